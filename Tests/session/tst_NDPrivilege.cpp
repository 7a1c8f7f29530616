/*
 * Runs a table of access-right cases against NDPrivilege and NDPrivilegeOperate and checks both
 * the answer and the alerts raised on the way. A row in rights_data() names an operation and
 * describes its items in short words; rights() turns the words into Entry values, finds the
 * operation by name and calls it. Alerts pass through the shared AlertPresenter, where init()
 * installs a recorder that fills m_alerts. The presenter and the user session are shared by the
 * whole process, so cleanup() has to reset both after a row.
 */
#include "AlertPresenter.h"
#include "Entry.h"
#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QtTest>

#include <functional>
#include <map>

// Access rights: every operation against access bits and item states, in one
// table, with the alert each refusal shows.
class TestNDPrivilege : public QObject
{
    Q_OBJECT

    QStringList m_alerts;

    using Operation = std::function<bool(const QList<Entry> &entries, const QString &dst)>;

    // A key without a translation stands for itself. Expected and recorded texts both depend on
    // this lookup, so the rows hold keys and do not rely on one language.
    static QString localized(const QString &key)
    {
        const QString text = NDUtil::getLocalizedStringBy(key);
        return text.isNull() ? key : text;
    }

    // One item from words: m=0x46 (number) or mt=text (text access mode),
    // dir / file, del, team, lock / lock0, task, restricted, p=path,
    // pt=path type, dt=folder kind. Default: path "/x/f.pdf" in "ent".
    static Entry entryFrom(const QString &words)
    {
        // Starts as an ordinary item outside any team, so a row names just what differs. isDir,
        // accessMode and lock_uid stay unset unless a word sets them, and some rows rely on that.
        Entry entry;
        entry.path = QStringLiteral("/x/f.pdf");
        entry.path_type = QStringLiteral("ent");
        entry.teamId = QStringLiteral("0");
        for (const QString &word : words.split(u' ', Qt::SkipEmptyParts)) {
            // Takes everything after the first "=", and is empty for plain words such as "del".
            const QString value = word.section(u'=', 1);
            // "m=" is read as hexadecimal, so m=40 gives 0x40, which is 64. "mt=" keeps its text
            // for the code under test to parse; since blanks separate words, "_" stands for one,
            // and "mt=_12.9" becomes " 12.9".
            if (word.startsWith(QLatin1String("m=")))
                entry.accessMode = NDScalar(value.toLongLong(nullptr, 16));
            else if (word.startsWith(QLatin1String("mt=")))
                entry.accessMode = NDScalar(QString(value).replace(u'_', u' '));
            else if (word == QLatin1String("dir"))
                entry.isDir = NDScalar::boolean(true);
            else if (word == QLatin1String("file"))
                entry.isDir = NDScalar("0");
            else if (word == QLatin1String("del"))
                entry.isDeleted = NDScalar("true");
            else if (word == QLatin1String("team"))
                entry.teamId = QStringLiteral("1");
            else if (word == QLatin1String("lock"))
                entry.lock_uid = NDScalar(7);
            else if (word == QLatin1String("lock0"))
                entry.lock_uid = NDScalar(0);
            else if (word == QLatin1String("task"))
                entry.task_id = QStringLiteral("1");
            else if (word == QLatin1String("restricted"))
                entry.access_restriction = NDScalar(1);
            else if (word.startsWith(QLatin1String("p=")))
                entry.path = value;
            else if (word.startsWith(QLatin1String("pt=")))
                entry.path_type = value;
            else if (word.startsWith(QLatin1String("dt=")))
                entry.dir_type = NDScalar(value.toInt());
            else
                qFatal("unknown word %s", qPrintable(word));
        }
        // Reached with known words alone: qFatal() above aborts on a misspelt one, which would
        // otherwise leave a default item and a misleading result.
        return entry;
    }

    // Gives operations of different signatures one common shape, so that a row can pick one by its
    // name. The table is built once, on the first call.
    static const std::map<QString, Operation> &operations()
    {
        // An empty selection becomes a null pointer, which is how the "-" rows test an operation
        // without an item. The function pointer is captured by value, so the adapter outlives this
        // call.
        auto one = [](bool (*check)(const Entry *)) -> Operation {
            return [check](const QList<Entry> &e, const QString &) { return check(e.isEmpty() ? nullptr : &e.first()); };
        };
        auto many = [](bool (*check)(const QList<Entry> &)) -> Operation {
            return [check](const QList<Entry> &e, const QString &) { return check(e); };
        };
        // Resolves the item's access mode first, then tests the bits alone. It takes the first
        // entry without a check, so rows for these operations must name an item.
        auto bits = [](bool (*check)(qint32)) -> Operation {
            return [check](const QList<Entry> &e, const QString &) { return check(NDPrivilege::accessModeWithEntry(e.first())); };
        };
        using O = NDPrivilegeOperate;
        using P = NDPrivilege;
        // Keys are case-sensitive: "canEdit" and "canedit" are two operations with different
        // rules.
        static const std::map<QString, Operation> table = {
            {"canEdit", bits(P::canEdit)},
            {"canedit", bits(P::canedit)},
            {"canSync", bits(P::canSync)},
            {"canSync_Bilateral", bits(P::canSync_Bilateral)},
            {"canSync_Upload", bits(P::canSync_Upload)},
            {"canUploader", bits(P::canUploader)},
            {"canDownloader", bits(P::canDownloader)},
            {"canMove:dstPriv", [](const QList<Entry> &e, const QString &dst) {
                 // The target mode is hexadecimal here, and an empty dst counts as 0. The dialog
                 // operations at the end of the table get the same column as plain text.
                 return P::canMove(P::accessModeWithEntry(e.first()), dst.toInt(nullptr, 16)); }},
            {"canCopy:dstPriv", [](const QList<Entry> &e, const QString &dst) {
                 return P::canCopy(P::accessModeWithEntry(e.first()), dst.toInt(nullptr, 16)); }},
            {"canCreateUploadLink", one(O::canCreateUploadLink)},
            {"canCreateLinkWithEntry", one(O::canCreateLinkWithEntry)},
            {"canDownloadWithEntry", one(O::canDownloadWithEntry)},
            {"canPreviewWithEntry", one(O::canPreviewWithEntry)},
            {"canCopyWithEntry", one(O::canCopyWithEntry)},
            {"canMoveWithEntry", one(O::canMoveWithEntry)},
            {"canRenameWithEntry", one(O::canRenameWithEntry)},
            {"canDeleteWithEntry", one(O::canDeleteWithEntry)},
            {"canLockWithEntry", one(O::canLockWithEntry)},
            {"canUnlockWithEntry", one(O::canUnlockWithEntry)},
            {"isLockedWithEntry", one(O::isLockedWithEntry)},
            {"isReadOnly", one(O::isReadOnly)},
            {"canUploadWithEntry", one([](const Entry *e) { return O::canUploadWithEntry(e, false); })},
            {"canCreateFolderWithEntry", one([](const Entry *e) { return O::canCreateFolderWithEntry(e, false); })},
            {"canUpload", one(O::canUpload)},
            {"canCreateFolder", one(O::canCreateFolder)},
            {"canPreview", one(O::canPreview)},
            {"canDeleteWith", many(O::canDeleteWith)},
            {"canUploadWith", many(O::canUploadWith)},
            {"candownloadWith", many(O::candownloadWith)},
            {"canCopyWith", many(O::canCopyWith)},
            {"canMoveWith", many(O::canMoveWith)},
            {"canRenameWith", many(O::canRenameWith)},
            {"canCopyOrMoveWithEntrys", many(O::canCopyOrMoveWithEntrys)},
            {"canDelete", many(O::canDelete)},
            {"isCanDownloadWithSrchPath", many(O::isCanDownloadWithSrchPath)},
            {"isCanCopyWithSrchPath", [](const QList<Entry> &e, const QString &dst) { return O::isCanCopyWithSrchPath(e, dst); }},
            {"isCanMoveWithSrchPath", [](const QList<Entry> &e, const QString &dst) { return O::isCanMoveWithSrchPath(e, dst); }},
        };
        return table;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test keeps one object for all rows, so alerts from the row before must be dropped.
        m_alerts.clear();
        // Records a request instead of showing it, so no row waits for a click.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            // Every refusal is the one-button "Alert"; modal ones warn, sheets inform.
            if (request.messageText != localized(QStringLiteral("Alert"))
                || request.buttons != QStringList{localized(QStringLiteral("OK"))})
                m_alerts.append(QStringLiteral("malformed"));
            // A malformed request gets this entry as well as the one above, so the list can no
            // longer match a row that expects a single alert.
            const QString kind = request.style == AlertRequest::Warning ? QStringLiteral("modal:") : QStringLiteral("sheet:");
            m_alerts.append(kind + request.informativeText);
            return 0;
        });
    }

    void cleanup()
    {
        // The recorder holds a pointer to this object, and the shared presenter must not keep it
        // after the tests end.
        AlertPresenter::shared().setPresenter({});
        // Clears the role, so that a row without one does not run as the administrator of an
        // earlier row.
        NDUserSession::shareUserSession()->setFirstGetUserinfo(std::nullopt);
    }

    void rights_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("items");   // items split by "|"; "-" for none
        QTest::addColumn<QString>("role");    // the signed-in user's role
        QTest::addColumn<QString>("dst");     // target access mode
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("alert");   // "modal:key" or "sheet:key|appended text"

        // The trailing defaults mean no alert, no role and no target mode. The alert comes first
        // among them, so a row with just a role has to pass an empty alert.
        auto row = [](const char *name, const char *operation, const char *items, bool allowed,
                      const char *alert = "", const char *role = "", const char *dst = "") {
            QTest::newRow(name) << QString::fromUtf8(operation) << QString::fromUtf8(items) << QString::fromUtf8(role)
                                << QString::fromUtf8(dst) << allowed << QString::fromUtf8(alert);
        };

        // Composite bit rules.
        row("edit: all twelve bits", "canEdit", "m=fff", true);
        // 0x7ff lacks just 0x800, which is enough to lose the full edit right.
        row("edit: eleven bits", "canEdit", "m=7ff", false);
        // 0x1ef is 0x1ff without 0x10, a bit this rule does not ask for. The next row also drops
        // 0x20 and is refused.
        row("edit lower: 0x1ef without download link", "canedit", "m=1ef", true);
        row("edit lower: no create folder", "canedit", "m=1cf", false);
        // 0x3e6 is 0x200, 0x100, 0x80, 0x40, 0x20, 0x4 and 0x2 together. 0x3e4 lacks the upload
        // bit 0x2, and 0x1e6 lacks the copy bit 0x200.
        row("sync: 0x3e6", "canSync", "m=3e6", true);
        row("sync: no upload", "canSync", "m=3e4", false);
        row("bilateral: needs copy", "canSync_Bilateral", "m=1e6", false);
        row("bilateral: all", "canSync_Bilateral", "m=3e6", true);
        row("sync upload: upload and create folder", "canSync_Upload", "m=22", true);
        row("sync upload: create folder only", "canSync_Upload", "m=20", false);
        row("uploader", "canUploader", "m=22", true);
        // Bit 0x4 alone is too little here, although canDownloadWithEntry accepts it below.
        row("downloader: download only", "canDownloader", "m=4", false);
        row("move to: target uploads", "canMove:dstPriv", "m=100", true, "", "", "2");
        row("move to: target read-only", "canMove:dstPriv", "m=100", false, "", "", "4");
        // Copying to a target depends on 0x4 at the source and 0x2 at the target. The source's
        // copy bit 0x200, which canCopyWithEntry looks for, does not help.
        row("copy to: needs download at the source", "canCopy:dstPriv", "m=200", false, "", "", "2");
        row("copy to: download and upload", "canCopy:dstPriv", "m=4", true, "", "", "2");

        // How the access mode is read.
        row("mode text with tail", "canDownloadWithEntry", "mt=4abc", true);
        row("mode text without number", "canDownloadWithEntry", "mt=abc", false);
        // Text is read as a decimal number up to the first character that does not fit: " 12.9"
        // gives 12, which is 8 + 4 and so contains the download bit 4.
        row("mode text with blank and fraction", "canDownloadWithEntry", "mt=_12.9", true);
        row("mode text -1 is every bit", "canEdit", "mt=-1", true);
        // The row holds whether the number is capped at 0x7fffffff or cut to its low 32 bits,
        // 0x4876e7ff, since both contain 0x4.
        row("mode text beyond 32 bits", "canDownloadWithEntry", "mt=99999999999", true);
        // The restriction outweighs the mode: all twelve bits are set and the download is still
        // refused.
        row("restricted item has no rights", "canDownloadWithEntry", "m=fff restricted", false);

        // Single items.
        row("link: folder with upload link", "canCreateLinkWithEntry", "dir m=8", true);
        // The upload-link bit 0x8 is enough for a folder, while a file needs the download-link bit
        // 0x10.
        row("link: file with upload link only", "canCreateLinkWithEntry", "file m=8", false);
        row("link: file with download link", "canCreateLinkWithEntry", "file m=10", true);
        row("link: no item", "canCreateLinkWithEntry", "-", false);
        row("upload link bit", "canCreateUploadLink", "m=8", true);
        row("download", "canDownloadWithEntry", "m=4", true);
        row("download: deleted", "canDownloadWithEntry", "del m=4", false);
        row("download: no item", "canDownloadWithEntry", "-", false);
        row("preview: upper-case kind", "canPreviewWithEntry", "m=1 p=/x/a.PDF", true);
        // The bit is not enough here: the file's extension must also be suitable, compared without
        // regard to case.
        row("preview: unsuitable kind", "canPreviewWithEntry", "m=1 p=/x/a.zip", false);
        row("preview: deleted", "canPreviewWithEntry", "m=1 del", false);
        row("copy", "canCopyWithEntry", "m=200", true);
        row("copy: deleted", "canCopyWithEntry", "m=200 del", false);
        row("read-only: preview only", "isReadOnly", "m=1", true);
        row("read-only: download", "isReadOnly", "m=4", false);

        // Folders directly under a space's root.
        row("team folder: no move", "canMoveWithEntry", "dir dt=1 p=/T m=100", false);
        // Depth decides: /T lies directly under the root and is protected, /T/a is not. Copying
        // the same folder stays allowed.
        row("team folder: copy", "canCopyWithEntry", "dir dt=1 p=/T m=200", true);
        row("team folder: no delete", "canDeleteWithEntry", "dir dt=1 p=/T m=40", false);
        row("team folder inside: delete", "canDeleteWithEntry", "dir dt=1 p=/T/a m=40", true);
        // For this kind the role decides. "4" and "admin" both count as administrator and are
        // refused, while role "1" may copy.
        row("kind 4 in ent, administrator: no copy", "canCopyWithEntry", "dir dt=4 p=/C m=200", false, "", "4");
        row("kind 4 in ent, administrator by name: no copy", "canCopyWithEntry", "dir dt=4 p=/C m=200", false, "", "admin");
        row("kind 4 in ent, user: copy", "canCopyWithEntry", "dir dt=4 p=/C m=200", true, "", "1");
        // The trailing slash in "/C/" does not make the folder count as deeper.
        row("cloud folder in self: no move", "canMoveWithEntry", "dir dt=2 pt=self p=/C/ m=100", false);
        row("top-level file of a kind: no move", "canMoveWithEntry", "file dt=2 pt=self p=/f m=100", false);
        // Differs from the row above in its path type words not at all, only in leaving isDir
        // unset; an explicit "0" is refused where a missing value is let through.
        row("top-level item without isDir: move", "canMoveWithEntry", "dt=2 pt=self p=/f m=100", true);
        row("shared folder in share_out: no rename", "canRenameWithEntry", "dir dt=6 pt=share_out p=/s m=80", false);

        // Rename and delete by item state.
        row("rename", "canRenameWithEntry", "m=80", true);
        row("rename: team item", "canRenameWithEntry", "m=80 team", false);
        row("rename: deleted", "canRenameWithEntry", "m=80 del", false);
        row("delete: pending task", "canDeleteWithEntry", "m=40 task", false);
        // The share itself, /s, cannot be deleted, but /s/x inside it can when 0x40 is set.
        row("delete: share under share_in root", "canDeleteWithEntry", "m=40 pt=share_in p=/s", false);
        row("delete: share under share_out root", "canDeleteWithEntry", "dir m=40 pt=share_out p=/s", false);
        row("delete: inside a received share", "canDeleteWithEntry", "m=40 pt=share_in p=/s/x", true);
        row("delete: deleted", "canDeleteWithEntry", "m=40 del", false);
        row("delete: team item", "canDeleteWithEntry", "m=40 team", false);
        // 0xbf is 0xff without 0x40, so no other low bit stands in for the delete right.
        row("delete: no bit", "canDeleteWithEntry", "m=bf", false);

        // Locks.
        row("lock: file with download and upload", "canLockWithEntry", "file m=6", true);
        // 0x6 joins download 0x4 and upload 0x2, and locking needs both. A lock_uid of 0 counts
        // the same as none.
        row("lock: lock_uid 0 is unlocked", "canLockWithEntry", "file m=6 lock0", true);
        row("lock: folder", "canLockWithEntry", "dir m=6", false);
        row("lock: already locked", "canLockWithEntry", "file m=6 lock", false);
        row("lock: deleted", "canLockWithEntry", "file m=6 del", false);
        row("lock: no upload", "canLockWithEntry", "file m=4", false);
        row("unlock: locked file", "canUnlockWithEntry", "file m=6 lock", true);
        row("unlock: not locked", "canUnlockWithEntry", "file m=6 lock0", false);
        // Unlocking needs the download bit too, even when the file is locked and upload is
        // allowed.
        row("unlock: no download", "canUnlockWithEntry", "file m=2 lock", false);
        row("is locked", "isLockedWithEntry", "lock", true);
        row("is locked: no item", "isLockedWithEntry", "-", false);

        // Share roots: no upload or new folder whatever the bits; alerts only when asked.
        row("upload: share_out root, quiet", "canUploadWithEntry", "dir p=/ pt=share_out m=fff", false);
        // The same refusal with an alert: canUpload reports it, while canUploadWithEntry is called
        // with false and stays silent.
        row("upload: share_in root", "canUpload", "dir p=/ pt=share_in m=fff", false, "modal:no privilege");
        row("upload: inside a share", "canUpload", "dir p=/s pt=share_in m=2", true);
        // The root path alone is no obstacle. In "ent" the upload bit counts, and just the two
        // share roots ignore it.
        row("upload: company root", "canUpload", "dir p=/ m=2", true);
        row("upload: no bit", "canUpload", "dir p=/a m=fd", false, "modal:no privilege");
        row("new folder: share_out root", "canCreateFolder", "dir p=/ pt=share_out m=fff", false, "modal:no privilege");
        row("new folder: share_in root, quiet", "canCreateFolderWithEntry", "dir p=/ pt=share_in m=fff", false);
        row("new folder", "canCreateFolder", "dir p=/a m=20", true);
        row("preview alert: no bit", "canPreview", "m=0", false, "modal:no privilege");
        // canPreview goes by the bit and accepts a .zip, unlike canPreviewWithEntry above.
        row("preview alert: bit, any kind", "canPreview", "m=1 p=/x/a.zip", true);

        // Selections.
        row("selection: empty is accepted", "canDeleteWith", "-", true);
        // The first item would pass; one refused item is enough to refuse the selection.
        row("selection: upload stops at a share root", "canUploadWith", "dir p=/a m=2 | dir p=/ pt=share_in m=2", false);
        row("selection: download refuses deleted", "candownloadWith", "m=4 | m=4 del", false);
        // Deleted items pass this check and the move check below, although canCopyWithEntry
        // refuses them one by one.
        row("selection: copy keeps deleted", "canCopyWith", "m=200 del", true);
        row("selection: move keeps deleted", "canMoveWith", "m=100 del", true);
        row("selection: rename refuses team", "canRenameWith", "m=80 | m=80 team", false);
        // An item needs one of the two bits, not both, and the items may differ in which one they
        // have.
        row("selection: copy or move", "canCopyOrMoveWithEntrys", "m=200 | m=100", true);
        row("selection: copy or move, deleted", "canCopyOrMoveWithEntrys", "m=300 del", false);
        row("delete alert: all pass", "canDelete", "m=40 | m=40 p=/y/z", true);
        // A refused selection raises one alert, not one for each item.
        row("delete alert: bit missing", "canDelete", "m=40 | m=0", false, "modal:no privilege");
        row("delete alert: team item", "canDelete", "m=40 | m=40 team", false, "modal:no privilege");
        row("download sheet: allowed", "isCanDownloadWithSrchPath", "m=4 p=/a | m=5 p=/b", true);
        // Both /b and /c lack bit 0x4, but the sheet names /b, the first refused path, and stops
        // there.
        row("download sheet: first refused path", "isCanDownloadWithSrchPath", "m=4 p=/a | m=1 p=/b | m=0 p=/c", false,
            "sheet:No permissions to download: |/b");
        row("download sheet: nothing chosen", "isCanDownloadWithSrchPath", "-", false, "sheet:Please choose a file");
        row("copy dialog: nothing chosen", "isCanCopyWithSrchPath", "-", false,
            "modal:Please choose only one file to move or copy");
        // The second item lacks 0x200. A refusal caused by the source shows the same text as one
        // caused by the target.
        row("copy dialog: source without copy", "isCanCopyWithSrchPath", "m=200 | m=100", false,
            "sheet:Lack of operating permission in the target folder", "", "2");
        row("copy dialog: target without upload", "isCanCopyWithSrchPath", "m=200", false,
            "sheet:Lack of operating permission in the target folder", "", "4");
        row("copy dialog: target uploads", "isCanCopyWithSrchPath", "m=200", true, "", "", "2");
        // With no target mode given, the target is not held against the copy and the source's
        // rights decide.
        row("copy dialog: target mode unknown", "isCanCopyWithSrchPath", "m=200", true);
        row("move dialog: source without move", "isCanMoveWithSrchPath", "m=200", false,
            "sheet:Lack of operating permission in the target folder");
        // 1022 contains the upload bit 0x2 whether it is read as decimal (0x3fe) or as
        // hexadecimal.
        row("move dialog", "isCanMoveWithSrchPath", "m=100 | m=100", true, "", "", "1022");
    }

    void rights()
    {
        QFETCH(QString, operation);
        QFETCH(QString, items);
        QFETCH(QString, role);
        QFETCH(QString, dst);
        QFETCH(bool, allowed);
        QFETCH(QString, alert);

        // Has to happen before the operation runs, as the role is taken from the shared session
        // and not passed in.
        if (!role.isEmpty()) {
            NDUserInfo user;
            user.role = role;
            NDUserSession::shareUserSession()->setFirstGetUserinfo(user);
        }
        QList<Entry> entries;
        // "-" leaves the list empty. Blanks around "|" do no harm, because entryFrom() skips empty
        // words.
        if (items != QLatin1String("-")) {
            for (const QString &words : items.split(u'|'))
                entries.append(entryFrom(words));
        }
        const auto found = operations().find(operation);
        // Stops on a misspelt operation name, before the end iterator could be dereferenced below.
        QVERIFY2(found != operations().end(), qPrintable(operation));

        // The call also fills m_alerts through the recorder, so it must come before the alert
        // check.
        QCOMPARE(found->second(entries, dst), allowed);

        QStringList expectedAlerts;
        if (!alert.isEmpty()) {
            // The first ":" ends the kind, and later ones stay in the text. "sheet:No permissions
            // to download: |/b" splits into "sheet", the key "No permissions to download: " and
            // the untranslated tail "/b".
            const QString kind = alert.section(u':', 0, 0);
            const QString text = alert.section(u':', 1);
            expectedAlerts.append(kind + u':' + localized(text.section(u'|', 0, 0)) + text.section(u'|', 1));
        }
        // An empty expectation is checked as well, so a row without an alert fails if the
        // operation shows one.
        QCOMPARE(m_alerts, expectedAlerts);
    }
};

// The class is declared in this source, so its generated meta-object code is included below.
NIMBRA_TEST(TestNDPrivilege)
#include "tst_NDPrivilege.moc"
