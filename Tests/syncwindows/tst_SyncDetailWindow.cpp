/*
 * Fills the finished and transfer tables directly, opens the details window on them and compares
 * what it shows with what is stored. All the tests share one folder, m_folder, which is stored
 * once at the start; cleanup() empties both tables after each test, so row counts start from zero.
 * A window is given its folder twice, when it is made and again through windowWillActivation(),
 * before its tables are read. Changes to a running transfer reach the window as posted notices,
 * and some of them need the database to be updated first.
 */
#include "CreateSyncTestSupport.h"
#include "NDDBOperationBase.h"
#include "NDDownloadTableOperation.h"
#include "NDUtilJson.h"
#include "NotificationCenter.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskTaskQueue.h"
#include "TestRegistry.h"

#include <QDateTime>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

using namespace SyncWindowsTest;

namespace {

// Wraps one task in the parameter map that insertData() and updateData() take. Reading and
// deleting below use the "all" method instead, which needs no task.
QVariantMap single(const NDTaskInfo &task)
{
    return {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(task)}};
}

// Each task is 1000 bytes in size, the total that the size column is checked against. The folder's
// id ties it to the folder, and storedTasks() asks by that id.
NDTaskInfo syncTask(const SyncDisk &folder, const QString &taskId, const QString &path, qint32 state)
{
    NDTaskInfo task;
    task.setTaskId(taskId);
    task.setDirection(6);
    task.setPath(path);
    task.setFileSize(1000);
    task.setTask_state(state);
    task.setSyncDiskId(folder.diskId);
    return task;
}

// Reads the database and not the window, so a test can tell a row that is no longer shown from a
// task that is really gone.
QList<NDTaskInfo> storedTasks(const SyncDisk &folder)
{
    return NDDownloadTableOperation::shardDownloadTable().querySyncDiskData(
        {{DBOperationMethodKey, DBOperationMethodValue_All}}, folder.diskId);
}

} // namespace

// The details of one sync folder: finished and running files, "Clear", and
// pause/start of the folder.
class tst_SyncDetailWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Session> m_session;
    // Filled in once by initTestCase(). The tests read later states from the database, since
    // nothing here refreshes this copy.
    SyncDisk m_folder;

    // Names run from 0: a count of 3 gives the ids f0, f1 and f2, with f0.txt to f2.txt both under
    // the local folder and under /Docs. A second call with the same prefix would repeat those ids,
    // so another set needs its own prefix.
    void addFinished(int count, const QString &prefix = QStringLiteral("f"))
    {
        for (int i = 0; i < count; ++i) {
            SyncDiskFile file;
            file.syncDiskFileType = 2;
            file.syncFileTaskType = SyncFileTaskTypeInStep;
            file.fileId = QStringLiteral("%1%2").arg(prefix).arg(i);
            file.filePath = m_folder.diskPath + QStringLiteral("/%1%2.txt").arg(prefix).arg(i);
            file.entry.path = QStringLiteral("/Docs/%1%2.txt").arg(prefix).arg(i);
            file.entry.isDir = NDScalar::boolean(false);
            file.entry.path_type = QStringLiteral("ent");
            SyncDiskDatabaseManager::sharedManager().insertSyncDiskFinishedTable(file, m_folder);
        }
    }

    // Replaces the current presenter but goes on adding to the session's list of alerts, so that
    // alertTexts() still sees them. The answer stays in force until the next call; cleanup() sets
    // it back to 0.
    void answerAlerts(int button)
    {
        AlertPresenter::shared().setPresenter([this, button](const AlertRequest &request) {
            m_session->fixture.alerts << request;
            return button;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<Session>();
        QVERIFY(m_session->start());
        const QString local = QDir::homePath() + QStringLiteral("/Docs");
        QVERIFY(QDir().mkpath(local));
        m_session->service().makeFolder(Alice, QStringLiteral("ent"), QStringLiteral("/Docs"));
        m_folder.diskPath = local;
        m_folder.diskName = QStringLiteral("Docs");
        m_folder.diskId = NDUtil::fileId(local);
        m_folder.createTime = NDUtil::currentDateTime();
        // Needs /Docs to exist at the service, so the folder is made there first. The id above
        // comes from the local path, the same way the create window's test expects it.
        m_folder.romteEntry = NDUserSession::shareUserSession()->metaDataWithPathSync(
            QStringLiteral("ent"), QStringLiteral("/Docs"), QString(), QString(), QString()).entry;
        SyncDiskController::sharedSyncDiskController().addSyncDisk(m_folder);
    }

    void cleanup()
    {
        answerAlerts(0);
        SyncDiskDatabaseManager::sharedManager().deleteAllSyncDiskFileFinishedItems(&m_folder);
        NDDownloadTableOperation::shardDownloadTable().deleteData({{DBOperationMethodKey, DBOperationMethodValue_All}});
    }

    void cleanupTestCase() { m_session.reset(); }

    void finishedListKeepsTheNewest500()
    {
        // Of 700 files, 500 remain in the window's list, in its table and in the database alike,
        // so the other 200 are removed from storage and not merely hidden.
        addFinished(700);
        SyncDiskDetailListWindowController window(m_folder);
        window.windowWillActivation(m_folder);
        QCOMPARE(window.syncFileFinishedArray().size(), 500);
        QCOMPARE(window.syncFinishedTableView()->rowCount(), 500);
        QCOMPARE(SyncDiskDatabaseManager::sharedManager().selectSyncDiskFilesFromFinishedTable(&m_folder).size(), 500);
        QCOMPARE(window.syncFinishedTableView()->item(0, 4)->text(), localized(QStringLiteral("file")));
    }

    void runningRowFollowsItsTask()
    {
        NDDownloadTableOperation::shardDownloadTable().insertData(
            single(syncTask(m_folder, QStringLiteral("T6"), QStringLiteral("/Docs/big.bin"), 0)));
        SyncDiskDetailListWindowController window(m_folder);
        window.windowWillActivation(m_folder);
        window.syncDetailTabView()->setCurrentIndex(1);
        QTableWidget *table = window.syncUnFinishedTableView();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("big.bin"));

        // Has the same task id as the stored task, so it belongs to the row already shown. It is
        // only posted and not stored, which means the new size and state must come from the notice
        // itself.
        NDTaskInfo progress = syncTask(m_folder, QStringLiteral("T6"), QStringLiteral("/Docs/big.bin"), 1);
        progress.setTotal_transferred_bytes(500);
        NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"), QVariant::fromValue(progress));
        QCOMPARE(table->item(0, SyncDiskDetailListWindowController::SizeColumn)->text(),
                 NDUtil::resultSizeForBytes(500) + QLatin1Char('/') + NDUtil::resultSizeForBytes(1000));
        QCOMPARE(table->item(0, SyncDiskDetailListWindowController::StateColumn)->text(), localized(QStringLiteral("Synchronizing")));

        // Finished: the tab is loaded again and the row is gone.
        NDTaskInfo done = progress;
        done.setTask_state(5);
        // Stored before the notice is posted, because the tab is loaded again from the database.
        // In the other order it could read the old state and keep the row.
        NDDownloadTableOperation::shardDownloadTable().updateData(single(done));
        NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"), QVariant::fromValue(done));
        QVERIFY(QTest::qWaitFor([&] { return table->rowCount() == 0; }, 5000));
    }

    // Clearing the history never takes away a transfer that is running.
    void clearKeepsRunningTransfers_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("finishedAfter");
        // The number is the index of the button that answers the question: 0 confirms and leaves
        // no finished files, 1 cancels and leaves all three.
        QTest::newRow("OK") << 0 << 0;
        QTest::newRow("Cancel") << 1 << 3;
    }

    void clearKeepsRunningTransfers()
    {
        QFETCH(int, button);
        QFETCH(int, finishedAfter);
        addFinished(3);
        // The running transfer has the path of f1.txt, which is also in the finished list.
        // Clearing that finished entry must not take the transfer along with it.
        const QString again = m_folder.diskPath + QStringLiteral("/f1.txt");
        NDDownloadTableOperation::shardDownloadTable().insertData(single(syncTask(m_folder, QStringLiteral("T1"), again, 1)));
        SyncDiskDetailListWindowController window(m_folder);
        window.windowWillActivation(m_folder);
        // Has to be in place before the click, since the alert is answered while the click is
        // being handled.
        answerAlerts(button);
        QTest::mouseClick(window.clearSyncItemsButton(), Qt::LeftButton);
        QCOMPARE(m_session->alertTexts().last(),
                 localized(QStringLiteral("Are you sure to clear completed synchronization information?")));
        QCOMPARE(window.syncFinishedTableView()->rowCount(), finishedAfter);
        QCOMPARE(SyncDiskDatabaseManager::sharedManager().selectSyncDiskFilesFromFinishedTable(&m_folder).size(), finishedAfter);
        // One task is expected for both answers, as the running transfer has to survive a
        // confirmed clear as well.
        QCOMPARE(storedTasks(m_folder).size(), 1);
    }

    void pauseAndStartTheFolder()
    {
        // Started first, so that the button offers a pause at the beginning whatever state the
        // folder was in.
        SyncDiskController::sharedSyncDiskController().syncStart(m_folder);
        SyncDiskDetailListWindowController window(m_folder);
        window.windowWillActivation(m_folder);
        QPushButton *control = window.syncControllerButton();
        QVERIFY(control->isEnabled());
        QCOMPARE(control->text(), localized(QStringLiteral("Sync_Pause")));

        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(control->text(), localized(QStringLiteral("Start")));
        const auto queue = SyncDiskController::sharedSyncDiskController().queueWithSyncDisk(m_folder);
        QVERIFY(!queue->isRunning());
        // The button's text changes at once, but the stored state is polled because it may be
        // written a little later; 3 is the state a paused folder is stored with.
        QVERIFY(QTest::qWaitFor(
            [&] { return SyncDiskDatabaseManager::sharedManager().slelectSyncDisk(m_folder.diskId)->workingState == 3; }, 5000));

        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(control->text(), localized(QStringLiteral("Sync_Pause")));
        // Either sign of a restart is enough: the queue is running, or the stored state has moved
        // away from 3.
        QVERIFY(queue->isRunning() || SyncDiskDatabaseManager::sharedManager().slelectSyncDisk(m_folder.diskId)->workingState != 3);
    }

    // Saved only when NIMBRA_GRAB_DIR names a folder (scripts/grab-sync-windows).
    void pictures()
    {
        const QString folder = qEnvironmentVariable("NIMBRA_GRAB_DIR");
        if (folder.isEmpty())
            QSKIP("set NIMBRA_GRAB_DIR to a folder to save pictures");
        addFinished(12);
        NDDownloadTableOperation::shardDownloadTable().insertData(
            single(syncTask(m_folder, QStringLiteral("P1"), QStringLiteral("/Docs/report.pdf"), 1)));
        SyncDiskDetailListWindowController window(m_folder);
        window.show();
        window.windowWillActivation(m_folder);
        QVERIFY(window.grab().save(folder + QStringLiteral("/sync-details-finished.png")));
        // The finished list is saved first, from the tab the window opens with; index 1 then
        // brings up the running transfers for the second picture.
        window.syncDetailTabView()->setCurrentIndex(1);
        QVERIFY(window.grab().save(folder + QStringLiteral("/sync-details-running.png")));
    }

    // Last: the notice also ends the sync engine's folders.
    void windowsCloseOnLogoutNotice()
    {
        SyncDiskDetailListWindowController window(m_folder);
        window.show();
        window.windowWillActivation(m_folder);
        CreateSyncFolderWindowController create;
        create.show();
        // Checked before the notice as well, so that the opposite result at the end shows a real
        // change.
        QVERIFY(window.currentWindowVisible());
        NotificationCenter::defaultCenter().post(QStringLiteral("Logout"));
        // Both windows must close on the one notice, and they are given time to do so because they
        // need not be hidden by the time post() returns.
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible() && !create.isVisible(); }, 5000));
        QVERIFY(!window.currentWindowVisible());
    }
};

NIMBRA_TEST(tst_SyncDetailWindow)

#include "tst_SyncDetailWindow.moc"
