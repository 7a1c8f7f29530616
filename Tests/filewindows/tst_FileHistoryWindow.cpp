/*
 * Drives the version window through the main window against a local service, then compares what
 * the window shows with the requests and file contents the service recorded. One fixture serves
 * the whole run: it is prepared once, and around each test init signs in and opens a new folder
 * while cleanup ends the session. Most tests upload three versions of a file, open its history and
 * wait for the list before acting. Restores, listings and alerts arrive asynchronously, so results
 * are polled, and a check that nothing happened comes after a short wait where a late answer could
 * still change it.
 */
#include "ItemWindowsTestSupport.h"
#include "TestRegistry.h"

#include "FileHistoryWindowController.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

using namespace ItemWindowsTest;
using NDUtil::localized;

namespace {

// Looks in the address first and falls back to the form body only when the key is missing there.
// An empty but non-null query value therefore counts as found and is returned as it is.
QString param(const RecordedRequest &request, const QString &key)
{
    const QString inQuery = request.queryItem(key);
    return inQuery.isNull() ? request.formItem(key) : inQuery;
}

// A role the model has no value for comes back as an invalid variant and so reads as an empty
// string.
QString text(const FileHistoryModel *model, int row, int column, int role = Qt::DisplayRole)
{
    return model->data(model->index(row, column), role).toString();
}

// The button flags are asked of the date column, the same cell in which clickCellButton looks for
// the buttons. A missing value reads as false, that is, as a hidden button.
bool shown(const FileHistoryModel *model, int row, int role)
{
    return model->data(model->index(row, FileHistoryModel::DateColumn), role).toBool();
}

} // namespace

// The version window: the list newest first with its texts and buttons,
// restoring a version (rights, locks, the server's refusals) and the
// lifetimes of the windows the main window opens.
class tst_FileHistoryWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Each test has a folder of its own: a lock left by one never meets another.
    int m_round = 0;
    // Set by init before each test, "/Hist1" in the first round; at() depends on it.
    QString m_folder;

    QString at(const QString &name) const { return m_folder + QLatin1Char('/') + name; }

    // A file of three versions (an upload and two updates).
    Entry threeVersions(const QString &name)
    {
        // Three uploads to one path give revisions 1 to 3. The contents differ so that a restore
        // can be recognised by them: "one" belongs to the oldest.
        for (const char *content : {"one", "two two", "three 3 3"})
            m_fixture.service.putFile(Bob, Ent, at(name), content);
        // Read after the last upload, so the entry describes the newest version.
        return m_fixture.item(at(name));
    }

    // Counts since init last cleared the recorded requests, so each test starts from zero.
    int restores() const { return int(m_fixture.service.requests(QStringLiteral("/v2/restore/databox")).size()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepareItems()); }

    // Qt Test runs this before every data row too, so each row gets a new sign-in, window and
    // folder.
    void init()
    {
        QVERIFY(m_fixture.signIn());
        QVERIFY(m_fixture.open());
        // The user record arrives after the window opens. The history tests hand it on, and
        // without it even the user's own lock blocks a restore.
        QTRY_VERIFY(m_fixture.window->userInfo());
        m_folder = QStringLiteral("/Hist%1").arg(++m_round);
        m_fixture.service.makeFolder(Bob, Ent, m_folder);
        // The main window has to stand in the file's folder, because restoreByButton expects that
        // folder to be listed again.
        m_fixture.window->openFileOrDirectory(m_fixture.item(m_folder));
        QVERIFY(m_fixture.settle());
        // Comes last, once the window has settled, so that requests made by the setup are not
        // counted as the test's own.
        m_fixture.service.clearRequests();
    }

    // Runs after a failed test as well, so paused transfers, downloads and a changed alert answer
    // don't reach the next one.
    void cleanup() { m_fixture.finishItems(); }

    // Newest first, the current version marked and without a restore
    // button; the download button only with the download right (0x4).
    void rows_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("download");
        QTest::newRow("all rights") << 0x3FF << true;
        // 0x3FF & ~0x4 is 0x3FB: every other right stays, so only the download button may change.
        QTest::newRow("no download right") << (0x3FF & ~0x4) << false;
    }

    void rows()
    {
        QFETCH(int, mode);
        QFETCH(bool, download);
        Entry file = threeVersions(QStringLiteral("plan.txt"));
        // Changes only the entry handed to the window; the service still holds the file with its
        // own rights.
        file.accessMode = NDScalar(mode);
        FileHistoryWindowController *history = m_fixture.openHistory(file);
        QVERIFY(history);
        const FileHistoryModel *model = history->historyModel();
        QCOMPARE(model->rowCount(), 3);
        // Row and version number run in opposite directions: row 0 is version 3 and row 2 is
        // version 1.
        QCOMPARE(text(model, 0, FileHistoryModel::VersionColumn),
                 QStringLiteral("3(%1)").arg(localized(QStringLiteral("Current Version"))));
        QCOMPARE(text(model, 1, FileHistoryModel::VersionColumn), QStringLiteral("2"));
        QCOMPARE(text(model, 2, FileHistoryModel::VersionColumn), QStringLiteral("1"));
        QCOMPARE(text(model, 0, FileHistoryModel::DescriptionColumn),
                 QStringLiteral("%1 %2 %3").arg(localized(QStringLiteral("From")), Bob, localized(QStringLiteral("Update"))));
        QCOMPARE(text(model, 2, FileHistoryModel::DescriptionColumn),
                 QStringLiteral("%1 %2 %3").arg(localized(QStringLiteral("From")), Bob, localized(QStringLiteral("Creater"))));
        for (int row = 0; row < 3; ++row) {
            const Revision *revision = model->revisionAt(row);
            // Checked apart from the comparison below, which would also pass if both texts were
            // empty.
            QVERIFY(!text(model, row, FileHistoryModel::DateColumn).isEmpty());
            QCOMPARE(text(model, row, FileHistoryModel::DateColumn), NDUtil::dateFromServerDate(revision->modified.toText()));
            QCOMPARE(shown(model, row, FileHistoryModel::RecoverShownRole), row != 0);
            QCOMPARE(shown(model, row, FileHistoryModel::DownloadShownRole), download);
        }
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), localized(QStringLiteral("Version Number")));
        QCOMPARE(history->windowTitle(), localized(QStringLiteral("Version")));
    }

    void operationWords_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("word");   // empty: none
        QTest::newRow("create") << "create" << "Creater";
        QTest::newRow("modified") << "modified" << "Update";
        QTest::newRow("update") << "update" << "Update";
        QTest::newRow("delete") << "delete" << "Delete";
        QTest::newRow("recovered") << "recovered" << "Restore";
        QTest::newRow("restore") << "restore" << "Restore";
        QTest::newRow("rename") << "rename" << "Rename";
        QTest::newRow("undelete") << "undelete" << "Undelete";
        // An operation without a word of its own leaves just the user, "From carol", with no
        // trailing space.
        QTest::newRow("outside the table") << "copy" << "";
    }

    void operationWords()
    {
        QFETCH(QString, op);
        QFETCH(QString, word);
        Revision revision;
        revision.user = QStringLiteral("carol");
        revision.op = op;
        FileHistoryModel model;
        // The model is filled directly, so the words are tested without a window or a service
        // answer.
        model.setRevisions({revision}, true);
        const QString from = localized(QStringLiteral("From"));
        QCOMPARE(text(&model, 0, FileHistoryModel::DescriptionColumn),
                 word.isEmpty() ? QStringLiteral("%1 carol").arg(from)
                                : QStringLiteral("%1 carol %2").arg(from, localized(word)));
    }

    // The restore button of the oldest row sends its rev with the file's
    // neid; the list comes again with the restore on top, and the main
    // window lists its folder again.
    void restoreByButton()
    {
        const Entry file = threeVersions(QStringLiteral("plan.txt"));
        FileHistoryWindowController *history = m_fixture.openHistory(file);
        QVERIFY(history);
        // Taken before the restore, since the new revision on top moves this one from row 2 to row
        // 3.
        const QString oldest = history->historyModel()->revisionAt(2)->rev.toText();
        const qsizetype listingsBefore = m_fixture.listings().size();
        Fixture::clickCellButton(history, 0, true);   // the current version has no restore button
        QCOMPARE(restores(), 0);
        Fixture::clickCellButton(history, 2, true);
        QTRY_COMPARE(restores(), 1);
        // Being the first request, it would carry the newest rev if the click on row 0 had sent
        // anything, and the next comparison would fail.
        const RecordedRequest sent = m_fixture.service.requests(QStringLiteral("/v2/restore/databox")).first();
        QCOMPARE(param(sent, QStringLiteral("rev")), oldest);
        QCOMPARE(param(sent, QStringLiteral("neid")), file.neid.toText());
        QVERIFY(m_fixture.waitForAlerts(1));
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("Recover version successfully."))});
        // A restore adds a revision and removes none, so three rows become four.
        QTRY_COMPARE(history->historyModel()->rowCount(), 4);
        QCOMPARE(text(history->historyModel(), 0, FileHistoryModel::DescriptionColumn),
                 QStringLiteral("%1 %2 %3").arg(localized(QStringLiteral("From")), Bob, localized(QStringLiteral("Restore"))));
        // The oldest content is current again.
        QCOMPARE(m_fixture.service.fileContent(Bob, Ent, at(QStringLiteral("plan.txt"))), std::optional<QByteArray>("one"));
        QTRY_VERIFY(m_fixture.listings().size() > listingsBefore);
    }

    // Another user's lock blocks the restore and names its holder; the
    // user's own lock does not, unless the window has no user record.
    void locks_data()
    {
        QTest::addColumn<QString>("holder");     // empty: no lock
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<bool>("restored");
        QTest::newRow("unlocked") << "" << true << true;
        QTest::newRow("alice's lock") << "alice" << true << false;
        QTest::newRow("own lock") << Bob << true << true;
        QTest::newRow("own lock, no user record") << Bob << false << false;
    }

    void locks()
    {
        QFETCH(QString, holder);
        QFETCH(bool, withUser);
        QFETCH(bool, restored);
        threeVersions(QStringLiteral("locked.txt"));
        // The lock is set before the entry is read below, so the window gets the file as the
        // service describes it when locked.
        if (!holder.isEmpty())
            QVERIFY(m_fixture.lockAs(holder, at(QStringLiteral("locked.txt"))));
        const Entry file = m_fixture.item(at(QStringLiteral("locked.txt")));
        // Called directly because openHistory always passes the user record, which one row has to
        // leave out.
        m_fixture.window->showFileHistory(file, withUser ? m_fixture.window->userInfo() : std::nullopt);
        FileHistoryWindowController *history = m_fixture.window->fileHistoryWC();
        QVERIFY(history);
        QTRY_COMPARE(history->historyModel()->rowCount(), 3);
        history->goRecoverFile(1);
        QVERIFY(m_fixture.waitForAlerts(1));
        // The count is read only when the window has stopped asking, whether the restore went
        // through or was blocked.
        QTRY_VERIFY(!history->isAsking());
        QCOMPARE(restores(), restored ? 1 : 0);
        if (restored) {
            QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("Recover version successfully."))});
        } else {
            // The holder stands between two translated pieces; in the row without a user record
            // that is the signed-in user's own name.
            QCOMPARE(m_fixture.alertTexts(),
                     QStringList{localized(QStringLiteral("The file has been locked by")) + holder
                                 + localized(QStringLiteral("Please contact to unlock and try again"))});
        }
    }

    // A refused restore shows the server's message; one that failed without
    // an error body is no success either. The list stays as it was.
    void restoreRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");   // empty: any but the success
        // The angle brackets check that the server's message reaches the alert unchanged, not
        // taken as markup.
        QTest::newRow("error answer") << 400 << QByteArray(R"({"type":"error","message":"Version <gone>"})")
                                      << "Version <gone>";
        QTest::newRow("error without a body") << 502 << QByteArray("") << "";
    }

    void restoreRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const Entry file = threeVersions(QStringLiteral("plan.txt"));
        FileHistoryWindowController *history = m_fixture.openHistory(file);
        QVERIFY(history);
        // Added after the list has loaded and only for the restore path, so opening the window is
        // not affected.
        m_fixture.service.addFault(QStringLiteral("/v2/restore/databox"), {.status = status, .body = body});
        history->goRecoverFile(2);
        QVERIFY(m_fixture.waitForAlerts(1));
        if (!message.isEmpty())
            QCOMPARE(m_fixture.alertTexts(), QStringList{message});
        QVERIFY(m_fixture.alertTexts().first() != localized(QStringLiteral("Recover version successfully.")));
        // Gives an unwanted reload time to show. The single revisions request counted below is the
        // one that opened the window.
        QTest::qWait(50);
        QCOMPARE(history->historyModel()->rowCount(), 3);
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/revisions/databox")).size(), 1);
    }

    // Restoring asks for both download and upload rights.
    void restoreWithoutRights()
    {
        Entry file = threeVersions(QStringLiteral("plan.txt"));
        // 0x3FF & ~0x2 is 0x3FD: the download bit 0x4 is still set, so the refusal comes from the
        // missing 0x2 alone.
        file.accessMode = NDScalar(0x3FF & ~0x2);
        FileHistoryWindowController *history = m_fixture.openHistory(file);
        QVERIFY(history);
        history->goRecoverFile(1);
        // Compared without waiting: the refusal has to be shown before goRecoverFile returns.
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("No permission"))});
        QTest::qWait(50);
        QCOMPARE(restores(), 0);
    }

    // A list that cannot be fetched is reported; the rows shown stay.
    void listFailing()
    {
        const Entry file = threeVersions(QStringLiteral("plan.txt"));
        FileHistoryWindowController *history = m_fixture.openHistory(file);
        QVERIFY(history);
        // The first fetch has already filled the list, so the fault meets only the repeated one.
        m_fixture.service.addFault(QStringLiteral("/v2/revisions/databox"), {.status = 500});
        history->getFileHistory();
        QVERIFY(m_fixture.waitForAlerts(1));
        QCOMPARE(m_fixture.alertTexts(), QStringList{localized(QStringLiteral("Retrieve file or directory information failed"))});
        QCOMPARE(history->historyModel()->rowCount(), 3);
    }

    // A second version window leaves the first open; a window closed before
    // its answer came is freed and hears nothing.
    void windowsLiveWhileOpen()
    {
        const Entry plan = threeVersions(QStringLiteral("plan.txt"));
        const Entry memo = threeVersions(QStringLiteral("memo.txt"));
        const QPointer<FileHistoryWindowController> first = m_fixture.openHistory(plan);
        QVERIFY(first);
        m_fixture.service.addFault(QStringLiteral("/v2/revisions/databox"), {.delayMs = 300, .status = 500});
        // openHistory would wait for the answer, but this window must be closed while its request
        // is still held back for 300 ms.
        m_fixture.window->showFileHistory(memo, m_fixture.window->userInfo());
        const QPointer<FileHistoryWindowController> second = m_fixture.window->fileHistoryWC();
        QVERIFY(second && second != first);
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->historyModel()->rowCount(), 3);

        MainWindowTest::Fixture::closeByUser(second);
        // The guarded pointer turns null once the window is destroyed.
        QTRY_VERIFY(!second);
        // Longer than the 300 ms delay, so the failing answer has come by then; a window still
        // listening would have raised an alert.
        QTest::qWait(500);
        QVERIFY(m_fixture.alerts.isEmpty());
        QVERIFY(first && first->isVisible());
    }
};

NIMBRA_TEST(tst_FileHistoryWindow)

#include "tst_FileHistoryWindow.moc"
