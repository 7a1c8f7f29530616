/*
 * Runs transfers against a local test service and checks which tray messages a TransferNotifier
 * raises for them. The presenter installed by listen() stores each message in m_shown, and the
 * notifier is then built on the stack, so it lives for one test run. initTestCase starts the
 * service, signs the managers in and lays out the files once for the tests to share. Each test
 * waits for its work to end and then a little longer, since a message too many could come late.
 */
#include "../engine/ManagerTestSupport.h"

#include "NDUtilText.h"
#include "SyncDiskController.h"
#include "SyncDiskNotifications.h"
#include "TestRegistry.h"
#include "TransferNotifier.h"

#include "../session/SignInTestSupport.h"

#include <QTemporaryDir>

#include <memory>

namespace {

// Expected titles are looked up by key and not written out, so the rows do not depend on the
// language in use.
QString text(const char *key)
{
    return NDUtil::getLocalizedStringBy(QString::fromLatin1(key));
}

struct Shown
{
    QString title;
    QString message;
};

} // namespace

// Tray messages for ends of work, as the user set them: one per transfer the
// user started, none for the files inside a folder or for a sync's own files,
// and one per failure state a sync folder falls into.
class tst_TransferNotifier : public QObject
{
    Q_OBJECT

private:
    EngineTest::Service m_service;
    std::unique_ptr<ManagerTest::Recorder> m_recorder;
    QTemporaryDir m_local;
    QList<Shown> m_shown;

    // Called before the notifier is built, so that no message is missed. Clearing first lets each
    // data row count from zero. The presenter captures this, which is why cleanupTestCase takes it
    // away again.
    void listen()
    {
        m_shown.clear();
        TrayNotificationPresenter::shared().setPresenter(
            [this](const QString &title, const QString &message, TrayNotificationPresenter::Kind) {
                m_shown << Shown{title, message};
            });
    }

    NDTransferInfo request(const QString &kind)
    {
        if (kind == QLatin1String("download"))
            return ManagerTest::downloadRequest(QStringLiteral("/n/one.txt"), m_local.filePath(QStringLiteral("one.txt")));
        if (kind == QLatin1String("folder"))
            return ManagerTest::downloadRequest(QStringLiteral("/n/folder"), m_local.filePath(QStringLiteral("folder")), true);
        if (kind == QLatin1String("folder upload"))
            return ManagerTest::uploadRequest(m_local.filePath(QStringLiteral("outbox")), QStringLiteral("/n/outbox"), true);
        if (kind == QLatin1String("upload"))
            return ManagerTest::uploadRequest(m_local.filePath(QStringLiteral("up.txt")), QStringLiteral("/n/up.txt"));
        // A kind not named above, such as "missing" in the table, ends here: an upload of
        // gone.txt, which initTestCase does not write, so the transfer has to fail.
        return ManagerTest::uploadRequest(m_local.filePath(QStringLiteral("gone.txt")), QStringLiteral("/n/gone.txt"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        QVERIFY(m_service.start());
        m_recorder = std::make_unique<ManagerTest::Recorder>();
        QVERIFY(ManagerTest::signInManagers(m_service.param, *m_recorder));
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/n/one.txt"), "one");
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                      QStringLiteral("/n/folder/") + QLatin1String(name), name);
        QVERIFY(EngineTest::writeFile(m_local.filePath(QStringLiteral("up.txt")), "up"));
        for (const char *name : {"x.txt", "y.txt", "sub/z.txt"})
            QVERIFY(EngineTest::writeFile(m_local.filePath(QStringLiteral("outbox/")) + QLatin1String(name), name));
    }

    void cleanupTestCase()
    {
        TrayNotificationPresenter::shared().setPresenter({});
        ManagerTest::forgetEverything();
    }

    void transferEnds_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // An empty title stands for no message at all; the download itself still runs to its end
        // in this row.
        QTest::newRow("setting off") << false << "download" << QString() << QString();
        QTest::newRow("download finishes") << true << "download" << text("Notify_Download_Finished") << "one.txt";
        QTest::newRow("upload finishes") << true << "upload" << text("Notify_Upload_Finished") << "up.txt";
        QTest::newRow("upload fails") << true << "missing" << text("Notify_Upload_Failed") << "gone.txt";
        // Its three files end first, each as a task of its own.
        QTest::newRow("folder download, once") << true << "folder" << text("Notify_Download_Finished") << "folder";
        QTest::newRow("folder upload, once") << true << "folder upload" << text("Notify_Upload_Finished") << "outbox";
    }

    void transferEnds()
    {
        QFETCH(bool, setting);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, name);
        // The setting is in place before the notifier exists and before the task is added, so the
        // whole transfer runs under the row's value.
        QVERIFY(SessionTest::configure([setting](NDConfigInfoModel &config) { config.setIsShowStatus(setting); }));
        listen();
        TransferNotifier notifier;

        const QString taskId = NDTransferManager::addFile(request(kind));
        QVERIFY(!taskId.isEmpty());
        QVERIFY(ManagerTest::waitForEnd(*m_recorder, taskId));
        // Whatever else the engine announces about the task and its files.
        QTest::qWait(300);

        if (title.isEmpty()) {
            QCOMPARE(m_shown.size(), 0);
            return;
        }
        // Exactly one, for the folder rows too: "folder" holds a.txt, b.txt and c.txt, and a
        // message for each of them as well would make four.
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first().title, title);
        QVERIFY2(m_shown.first().message.startsWith(name), qPrintable(m_shown.first().message));
    }

    // A sync folder's files come and go all day: they are the folder's
    // business, and the folder is told of only when it fails.
    void syncFilesAreNotTold()
    {
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setIsShowStatus(true); }));
        listen();
        TransferNotifier notifier;
        m_service.harness.makeFolder(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Synced"));
        SyncDisk disk;
        disk.diskId = QStringLiteral("disk_Synced");
        disk.diskName = QStringLiteral("Synced");
        disk.diskPath = m_local.filePath(QStringLiteral("Synced"));
        disk.createTime = QStringLiteral("2026-12-12 10:00:00");
        disk.workingState = SyncDiskStateWaiting;
        disk.romteEntry.path = QStringLiteral("/Synced");
        disk.romteEntry.path_type = QStringLiteral("ent");
        disk.romteEntry.isDir = QStringLiteral("1");
        disk.romteEntry.accessMode = 0x3ff;
        QVERIFY(EngineTest::writeFile(disk.diskPath + QStringLiteral("/s.txt"), "synced"));
        auto syncEnds = std::make_shared<int>(0);
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("TASK_STATE_CHANGED"), this, [syncEnds](const Notification &n) {
            const NDTaskInfo task = n.object.value<NDTaskInfo>();
            // Only a completed sync upload counts. It shows that a sync transfer really took
            // place, without which the zero messages at the end would say nothing.
            if (task.direction() == NDTransferDirectionSyncUpload && task.task_state() == NDTaskStateComplete)
                ++*syncEnds;
        });
        SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
        controller.addSyncDisk(disk);
        controller.syncStart(disk);
        // The result is kept and checked further down, because a failing QVERIFY returns at once
        // and would leave the observer and the sync folder behind for the next test.
        const bool synced = QTest::qWaitFor([syncEnds] { return *syncEnds > 0; }, 20000);
        QTest::qWait(300);
        NotificationCenter::defaultCenter().removeObserver(this);
        controller.deleteSyncDisk(disk);
        QVERIFY(synced);
        QCOMPARE(m_shown.size(), 0);
    }

    // Told when it falls into a failure, not for every report of the same state.
    void syncFolderFailureOncePerChange()
    {
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setIsShowStatus(true); }));
        listen();
        TransferNotifier notifier;
        // This disk is not given to the controller: the test posts the state notices itself, so no
        // sync has to run.
        SyncDisk disk;
        disk.diskId = QStringLiteral("disk_Notes");
        disk.diskName = QStringLiteral("Notes");
        // Traced through: Running tells nothing, the first DoneWithFailures tells once, its repeat
        // nothing, Running and Done nothing, and Unavailable once more, which makes two messages.
        for (qint32 state : {SyncDiskStateRunning, SyncDiskStateDoneWithFailures, SyncDiskStateDoneWithFailures,
                             SyncDiskStateRunning, SyncDiskStateDone, SyncDiskStateUnavailable}) {
            disk.workingState = state;
            // fromValue stores a copy of the disk, so changing workingState in the next round
            // leaves earlier notices as they were.
            NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(disk));
        }
        // Waits until the second message is in, then 100 ms more, so that a third one coming late
        // would still break the count.
        QTRY_COMPARE(m_shown.size(), 2);
        QTest::qWait(100);
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown.at(0).title, text("Notify_Sync_Failed"));
        QVERIFY(m_shown.at(0).message.startsWith(QStringLiteral("Notes")));
        QVERIFY(m_shown.at(1).message.contains(text("Sync_State_Unavailable")));
    }
};

NIMBRA_TEST(tst_TransferNotifier)

#include "tst_TransferNotifier.moc"
