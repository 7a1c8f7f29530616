/*
 * Drives previews, double-clicks and the online editor of the main window against a local service,
 * and checks the outcome in four places: the alerts, the addresses opened, the requests logged and
 * the windows kept in wcs(). A case usually stores the sample files, opens the private space, acts
 * on an entry and waits for the expected result. Where nothing more may happen it waits a little
 * longer and checks that the counts have not grown. Delayed or failing answers are set up as
 * faults before the action that triggers the request.
 */
#include "OpenersPanelTestSupport.h"

#include "EditOnLineWindowController.h"
#include "controls/MainCollectionView.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "PreviewWindowController.h"
#include "TestRegistry.h"

#include <QtTest>

using namespace OpenersPanelTest;

namespace {

// One sample for each branch of the preview decision. The capitals in drawing.DWG show that the
// ending is matched without regard to case, and part.prt.3 has its known ending before a number.
const QStringList Files = {QStringLiteral("a.txt"),        QStringLiteral("drawing.DWG"), QStringLiteral("plan.pdf.lock"),
                           QStringLiteral("part.prt.3"),   QStringLiteral("notes.zip"),   QStringLiteral("report.docx")};

// Picks the kept windows of one class, in the order they are kept. The cast gives null for other
// classes, so a mixed list is filtered and not misread.
template<typename T>
QList<T *> windowsOf(MainWindowController *window)
{
    QList<T *> found;
    for (KRWindowController *kept : window->wcs()) {
        if (auto *typed = qobject_cast<T *>(kept))
            found << typed;
    }
    return found;
}

// The jump address carries its target page as base64 in the "url" query item. Decoding it lets a
// case compare the page itself instead of the whole signed address.
QString pageOfJump(const QUrl &url)
{
    return QString::fromUtf8(QByteArray::fromBase64(QUrlQuery(url).queryItemValue(QStringLiteral("url")).toLatin1()));
}

} // namespace

// What the native main window does when the user previews or opens a file:
// which files are refused with which words, and which open the browser
// through a signed jump, the preview window or the online-editing window.
class tst_MainWindowPreview : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // The files are stored before the space is opened, so the first listing already has them. The
    // window comes straight from openPrivate, and callers check it before use.
    MainWindowController *openWithFiles()
    {
        for (const QString &name : Files)
            m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/") + name, "content");
        return m_fixture.openPrivate();
    }

    // Opens report.docx by a double-click, as the list does.
    void doubleClickReport()
    {
        // Clearing the log here makes later request counts start at the double-click and leaves
        // out those of opening the space.
        m_fixture.service.clearRequests();
        m_fixture.window->openFileOrDirectoryByDoubleClick(m_fixture.shown(QStringLiteral("report.docx")));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepareAll()); }
    void init() { QVERIFY(m_fixture.signInAll()); }
    void cleanup() { m_fixture.finishAll(); }

    // The selection comes in the order shown, in either view, whatever the
    // order the rows were picked in: "the first selected" is the topmost.
    void selectionInTheOrderShown_data()
    {
        QTest::addColumn<bool>("icons");
        QTest::newRow("list") << false;
        QTest::newRow("icons") << true;
    }

    void selectionInTheOrderShown()
    {
        QFETCH(bool, icons);
        MainWindowController *window = openWithFiles();
        QVERIFY(window);
        // 1 switches to the icons and 0 to the list. Both views are then driven with rows of the
        // same entry model, so the rest of the case need not tell them apart.
        window->goChangeListOrIcon(icons ? 1 : 0);
        QAbstractItemView *view = icons ? static_cast<QAbstractItemView *>(window->mCollectionView())
                                        : window->mTableViewUserList();
        const QList<int> picked = {m_fixture.rowOf(QStringLiteral("report.docx")), m_fixture.rowOf(QStringLiteral("a.txt")),
                                   m_fixture.rowOf(QStringLiteral("notes.zip"))};
        // Ascending row numbers are the order shown. Working from the rows found, and not from
        // fixed names, keeps the case independent of how the list is sorted.
        QList<int> shownOrder = picked;
        std::sort(shownOrder.begin(), shownOrder.end());
        view->clearSelection();
        // Select without Clear adds to the selection, so the rows are picked one after another in
        // the order of the picked list, which differs from the order of the sample names.
        for (int row : picked)
            view->selectionModel()->select(window->entryModel()->index(row, 0), QItemSelectionModel::Select
                                                                                    | QItemSelectionModel::Rows);
        QStringList expected;
        for (int row : shownOrder)
            expected << MainEntryModel::nameOf(*window->entryModel()->entryAt(row));
        QStringList selected;
        for (const Entry &entry : window->getSelectedBoxData())
            selected << MainEntryModel::nameOf(entry);
        QCOMPARE(selected, expected);
    }

    void previewDecision_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<QString>("alert");   // the refusal's text, empty for none
        QTest::addColumn<QString>("opens");   // "jump", "preview", "editing" or nothing
        // The refusal for an unsupported type begins with the file's name, hence the leading
        // space: for the archive it reads "notes.zip", a space, then the translated words.
        const QString cannot = QStringLiteral(" ") + NDUtil::localized("Filed cannot support preview");
        QTest::newRow("two") << QStringList{"a.txt", "report.docx"} << false
                             << NDUtil::localized("Multiple selection not support") << QString();
        QTest::newRow("none") << QStringList{} << false << NDUtil::localized("Please choose file or folder to preview")
                              << QString();
        // The prefix is a mark for the test and not part of the name: report.docx is selected and
        // its entry then flagged as deleted. Such an entry is passed over silently, with neither
        // an alert nor a window.
        QTest::newRow("deleted") << QStringList{"deleted:report.docx"} << false << QString() << QString();
        QTest::newRow("drawing") << QStringList{"drawing.DWG"} << false << QString() << "jump";
        QTest::newRow("encrypted") << QStringList{"plan.pdf.lock"} << false
                                   << NDUtil::localized("Encrypted file does not support preview") << QString();
        QTest::newRow("encrypted, double-click") << QStringList{"plan.pdf.lock"} << true
                                                 << NDUtil::localized("Encrypted file does not support preview") << QString();
        QTest::newRow("numbered 3D part") << QStringList{"part.prt.3"} << false << QString() << "preview";
        QTest::newRow("archive") << QStringList{"notes.zip"} << false << QStringLiteral("notes.zip") + cannot << QString();
        // The same file takes two ways: the toolbar's preview opens the preview window, while the
        // double-click in the next row opens it for editing.
        QTest::newRow("office file, toolbar") << QStringList{"report.docx"} << false << QString() << "preview";
        QTest::newRow("office file, double-click") << QStringList{"report.docx"} << true << QString() << "editing";
    }

    void previewDecision()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, doubleClick);
        QFETCH(QString, alert);
        QFETCH(QString, opens);
        MainWindowController *window = openWithFiles();
        QVERIFY(window);
        QList<int> rows;
        // section with -1 takes what follows the last colon, so "deleted:report.docx" gives
        // "report.docx" and a name without a colon stays whole.
        for (const QString &name : selected)
            rows << m_fixture.rowOf(name.section(u':', -1));
        QVERIFY(m_fixture.selectRows(rows));
        QList<Entry> entries = window->getSelectedBoxData();
        QCOMPARE(entries.size(), selected.size());
        // value(0) gives an empty text for an empty selection, so the "none" row gets past this
        // line, and first() is reached only when there is an entry. The flag is set on the local
        // list alone.
        if (selected.value(0).startsWith(QLatin1String("deleted:")))
            entries.first().isDeleted = QStringLiteral("1");
        m_fixture.service.clearRequests();

        // The double-click takes a single entry, so rows that use it need a selection. The preview
        // action takes the list as it is, even empty, which is how "none" and "two" reach their
        // refusals.
        if (doubleClick)
            window->openFileOrDirectoryByDoubleClick(entries.first());
        else
            window->previewAction(entries);

        if (!alert.isEmpty())
            QTRY_COMPARE(m_fixture.alertTexts(), QStringList{alert});
        if (opens == QLatin1String("jump")) {
            // The jump may be opened only after an answer from the service, so the address is
            // waited for before it is read.
            QTRY_COMPARE(m_fixture.opened.size(), 1);
            QCOMPARE(m_fixture.opened.first().path(), QStringLiteral("/v2/api/server/jump"));
            QCOMPARE(pageOfJump(m_fixture.opened.first()), NDUtil::cadPreviewFile(entries.first()));
        }
        if (opens == QLatin1String("preview")) {
            QTRY_COMPARE(windowsOf<PreviewWindowController>(window).size(), 1);
            PreviewWindowController *preview = windowsOf<PreviewWindowController>(window).first();
            QCOMPARE(preview->boxData()->path.toText(), entries.first().path.toText());
            QCOMPARE(preview->urlString(), NDUtil::preview_router(entries.first(), QStringLiteral("doc")));
            // One file was selected, yet the preview counts the whole folder: six for the six
            // sample names. The check holds as long as the space contains nothing else.
            QCOMPARE(preview->listCount(), qint64(Files.size()));
        }
        if (opens == QLatin1String("editing")) {
            // The editing window fetched the file and opened its local copy.
            QTRY_VERIFY(m_fixture.openedCopy(QStringLiteral("report.docx")));
            // The record is asked for exactly once for the double-click, separately from the
            // folder's listing. The lock setting is likewise read once, by its name.
            const QList<RecordedRequest> fresh = m_fixture.service.requests(QStringLiteral("/v2/metadata/databox/report.docx"));
            QCOMPARE(fresh.size(), 1);
            QCOMPARE(fresh.first().queryItem(QStringLiteral("limit")), QStringLiteral("500"));
            const QList<RecordedRequest> setting = m_fixture.service.requests(QStringLiteral("/v2/config/get"));
            QCOMPARE(setting.size(), 1);
            QCOMPARE(setting.first().queryItem(QStringLiteral("name")), QStringLiteral("file_lock_type"));
        }
        // Whatever else was decided, nothing more happened.
        QTest::qWait(100);
        // The checks above stop as soon as the expected thing has happened. The wait before this
        // line gives a second alert, page or window time to show up in these counts.
        QCOMPARE(m_fixture.alerts.size(), alert.isEmpty() ? 0 : 1);
        // The editing row opens a local copy, which webOpened does not count, so just the jump row
        // expects one here.
        QCOMPARE(m_fixture.webOpened().size(), opens == QLatin1String("jump") ? 1 : 0);
        // The editing window closes itself once the copy is open.
        QCOMPARE(window->wcs().size(), opens == QLatin1String("preview") ? 1 : 0);
    }

    // Another user's lock: after the read-only notice the file opens, read
    // only, and the list learns the lock owner.
    void fileLockedByAnotherUserOpensReadOnly()
    {
        m_fixture.service.putFile(Owner, QStringLiteral("self"), QStringLiteral("/locked.docx"), "content");
        QVERIFY(openWithFiles());
        // The lock is taken after the space was listed, so the shown entry does not know of it
        // yet. The window can learn of it only from what it asks for at the double-click.
        QVERIFY(m_fixture.lockAs(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/locked.docx")));
        m_fixture.window->openFileOrDirectoryByDoubleClick(m_fixture.shown(QStringLiteral("locked.docx")));
        QTRY_VERIFY(m_fixture.openedCopy(QStringLiteral("locked.docx")));
        // The notice is put together from two translated parts with the owner's name between them,
        // and no separator is added.
        QCOMPARE(m_fixture.alertTexts(),
                 QStringList{NDUtil::localized("The file has been locked by") + QStringLiteral("alice")
                             + NDUtil::localized("Will be opened as read-only")});
        // Read-only is checked on the local copy itself: the owner's write permission must be off,
        // whatever the notice said.
        const QFileInfo copy(m_fixture.openedCopy(QStringLiteral("locked.docx"))->toLocalFile());
        QVERIFY(!(copy.permissions() & QFileDevice::WriteOwner));
        // The list keeps the owner as a user number in text form, so alice's id is compared and
        // not her name.
        const QString alice = QString::number(m_fixture.userIdOf(QStringLiteral("alice")));
        QCOMPARE(m_fixture.shown(QStringLiteral("locked.docx")).lock_uid.toText(), alice);
    }

    // Without the fresh record nobody knows who holds the file: the error
    // is shown and no editing window opens, though the setting came.
    void failedRecordOpensNothing_data()
    {
        // Status 0 goes with a dropped connection, where no answer comes at all. Only the row with
        // a status has a body to read a message from.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("connection lost") << 0 << true;
    }

    void failedRecordOpensNothing()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        QVERIFY(openWithFiles());
        Fault fault;
        fault.status = status;
        fault.drop = drop;
        // The message in this body must appear as the alert, word for word. For the lost
        // connection only the number of alerts is checked.
        if (status)
            fault.body = R"({"type":"error","code":"io_error","message":"storage offline"})";
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox/report.docx"), fault);
        doubleClickReport();
        QTRY_COMPARE(m_fixture.alerts.size(), 1);
        if (status)
            QCOMPARE(m_fixture.alertTexts(), QStringList{QStringLiteral("storage offline")});
        // The setting is asked for although the record fails, so its arrival alone must not open
        // the window.
        QTRY_COMPARE(m_fixture.service.requests(QStringLiteral("/v2/config/get")).size(), 1);
        // Gives a window or a second alert time to appear before both are ruled out.
        QTest::qWait(200);
        QVERIFY(m_fixture.window->wcs().isEmpty());
        QCOMPARE(m_fixture.alerts.size(), 1);
    }

    // The setting arriving first does not open the window: it waits for the
    // fresh record.
    void editingWaitsForTheFreshRecord()
    {
        QVERIFY(openWithFiles());
        Fault slow;
        // Holds the record back for 600 ms, well beyond the 250 ms waited below, so the checks for
        // "nothing opened" fall between the setting's request and the record's answer.
        slow.delayMs = 600;
        slow.times = 1;
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox/report.docx"), slow);
        doubleClickReport();
        QTRY_COMPARE(m_fixture.service.requests(QStringLiteral("/v2/config/get")).size(), 1);
        QTest::qWait(250);
        QVERIFY(m_fixture.window->wcs().isEmpty());
        QVERIFY(!m_fixture.openedCopy(QStringLiteral("report.docx")));
        // Once the record has come the editing goes on by itself, without a second double-click.
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.openedCopy(QStringLiteral("report.docx")), 5000);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // The menu's online editor: the file is marked as being edited and the
    // editor's page opens in the browser through the server's jump.
    void onlineEditorMarksTheFile()
    {
        MainWindowController *window = openWithFiles();
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("report.docx"))}));
        window->runOperation(QStringLiteral("IBMDocsEditing"));
        // Checked without waiting: the mark must be on the shown entry as soon as the operation
        // returns, before the page has opened.
        QVERIFY(m_fixture.shown(QStringLiteral("report.docx")).isBeingEdited());
        QTRY_COMPARE(m_fixture.opened.size(), 1);
        // The address has to begin with the service's own base, which shows that the browser is
        // sent through the server and not straight to the editor.
        QVERIFY(m_fixture.opened.first().toString().startsWith(m_fixture.service.baseUrl()));
        QCOMPARE(m_fixture.webOpened().size(), 1);
        QVERIFY(window->wcs().isEmpty());
        // A double-click now tells the user instead of opening it again.
        window->openFileOrDirectoryByDoubleClick(m_fixture.shown(QStringLiteral("report.docx")));
        // The exact list also shows that opening the editor gave no alert of its own.
        QTRY_COMPARE(m_fixture.alertTexts(), QStringList{NDUtil::localized("file is being editted")});
    }

    // Kept windows are dropped once closed.
    void closedWindowsLeaveTheList()
    {
        MainWindowController *window = openWithFiles();
        QVERIFY(window);
        QVERIFY(m_fixture.selectRows({m_fixture.rowOf(QStringLiteral("part.prt.3"))}));
        // Previewing the same file twice opens two windows; the first is not reused. That gives
        // the case one to close and one that must stay.
        window->previewAction(window->getSelectedBoxData());
        window->previewAction(window->getSelectedBoxData());
        QTRY_COMPARE(window->wcs().size(), 2);
        window->wcs().first()->close();
        // The closed window may leave the list only after events have been processed, so the count
        // is waited for and not read at once.
        QTRY_COMPARE(window->wcs().size(), 1);
    }
};

NIMBRA_TEST(tst_MainWindowPreview)
#include "tst_MainWindowPreview.moc"
