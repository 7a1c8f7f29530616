/*
 * Exercises the shared sync controller while alice is signed in to a local service, comparing its
 * list of queues with the folders in the store. Before each test a sign-in and a fresh temporary
 * root are set up; the test makes folder pairs, then either writes them to the store and loads the
 * queues or hands them to the controller to add. Cleanup deletes the folders while the session
 * still lasts, signs out and expects no queue to be left. Controller, store and session outlive a
 * single test, so what one leaves behind could reach the next.
 */
#include "../session/SignInTestSupport.h"
#include "SyncQueueSupport.h"
#include "SyncTestSupport.h"
#include "TestRegistry.h"

#include "BoxSystemDatabase.h"
#include "NDDownloadTableOperation.h"
#include "SyncDiskController.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskTaskQueue.h"

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

SyncDiskController &controller()
{
    return SyncDiskController::sharedSyncDiskController();
}

SyncDiskDatabaseManager &store()
{
    return SyncDiskDatabaseManager::sharedManager();
}

QStringList queueIds()
{
    QStringList ids;
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : controller().syncDiskQueueArray())
        ids << queue->syncDisk()->diskId;
    return ids;
}

std::shared_ptr<SyncDiskTaskQueue> queueOf(const QString &diskId)
{
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : controller().syncDiskQueueArray()) {
        if (queue->syncDisk()->diskId == diskId)
            return queue;
    }
    // Null when the controller has no queue for the folder, which some tests expect.
    return nullptr;
}

qint32 storedState(const QString &diskId)
{
    const std::optional<SyncDisk> disk = store().slelectSyncDisk(diskId);
    return disk ? disk->workingState : -1;
}

} // namespace

// The sync controller after a password sign-in against the local service:
// queues built from the stored folders (also when two loads overlap), the
// logout that drops them, and the deletion of a folder that leaves files alone.
class TestSyncController : public QObject
{
    Q_OBJECT

private:
    SessionTest::Fixture m_fixture;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_stored;   // diskIds the test stored

    // A folder of alice's own space, with its local and server folders made.
    SyncDisk makeFolder(const QString &diskId, bool isAuto, qint32 state)
    {
        // The diskId names both sides: CTRL-RUN becomes the folder CTRL-RUN under the test's root
        // and /CTRL-RUN on the service. The result isn't stored yet; the caller inserts it or
        // passes it to addSyncDisk().
        const QString local = m_root->filePath(diskId);
        QDir().mkpath(local);
        const QString remote = QStringLiteral("/") + diskId;
        const QJsonObject made = m_fixture.service.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), remote);
        SyncDisk disk = SyncTestSupport::folderAt(local, diskId, remote);
        disk.romteEntry.path_type = QStringLiteral("self");
        // Going through a variant gives the text whether the service sent the id as a number or as
        // a string; a JSON value's own toString() is empty for a number.
        disk.romteEntry.neid = made.value(QStringLiteral("neid")).toVariant().toString();
        disk.syncType = SyncDiskTypeBothWays;
        disk.isAutoSync = isAuto;
        disk.workingState = state;
        // Noted before anything is stored, so cleanup() finds the folder even when the test stops
        // halfway.
        m_stored << diskId;
        return disk;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        m_clock = std::make_unique<SyncQueueTest::ShortClock>();
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
    }

    void cleanup()
    {
        // Deletion is done only with a user signed in. The test that ends logged out has already
        // removed its folder's row, and a refused candidate was never stored, which the lookup
        // allows for.
        if (m_fixture.session()->getLoginUserInfo()) {
            for (const QString &diskId : std::as_const(m_stored)) {
                if (const std::optional<SyncDisk> disk = store().slelectSyncDisk(diskId))
                    controller().deleteSyncDisk(*disk);
            }
        }
        m_stored.clear();
        m_fixture.signOut();
        QVERIFY(controller().syncDiskQueueArray().isEmpty());
    }

    void cleanupTestCase() { m_clock.reset(); }

    void signInBuildsOneQueuePerStoredFolder()
    {
        const SyncDisk running = makeFolder(QStringLiteral("CTRL-RUN"), true, SyncDiskStateDone);
        const SyncDisk paused = makeFolder(QStringLiteral("CTRL-PAUSED"), true, SyncDiskStatePaused);
        const SyncDisk manual = makeFolder(QStringLiteral("CTRL-MANUAL"), false, SyncDiskStateWaiting);
        for (const SyncDisk &disk : {running, paused, manual})
            store().insertSyncDisk(disk);

        // The main window loads on a background thread while the sign-in
        // loads on the main one.
        std::thread background([] { controller().loadSyncDiskQueue(); });
        // Whichever load comes second must not add the folders again. The join comes before the
        // check so that both have finished.
        controller().loadSyncDiskQueue();
        background.join();
        QCOMPARE(queueIds(), (QStringList{running.diskId, paused.diskId, manual.diskId}));

        // Of the three only the first runs, though its stored state was already done. The manual
        // folder goes from waiting to done without its queue running, and the paused one keeps its
        // state.
        QTRY_VERIFY(queueOf(running.diskId)->isRunning());
        QTRY_COMPARE(storedState(manual.diskId), qint32(SyncDiskStateDone));
        QVERIFY(!queueOf(paused.diskId)->isRunning());
        QVERIFY(!queueOf(manual.diskId)->isRunning());
        QCOMPARE(storedState(paused.diskId), qint32(SyncDiskStatePaused));

        const QList<std::shared_ptr<SyncDiskTaskQueue>> before = controller().syncDiskQueueArray();
        controller().loadSyncDiskQueue();
        // Compares pointers, so a further load must keep the very same queues and not replace them
        // by equal ones.
        QCOMPARE(controller().syncDiskQueueArray(), before);

        m_fixture.session()->logout();
        QVERIFY(controller().syncDiskQueueArray().isEmpty());
        // The list copied earlier keeps the dropped queues alive, so they can still be asked
        // whether they stopped.
        for (const std::shared_ptr<SyncDiskTaskQueue> &queue : before)
            QVERIFY(!queue->isRunning());

        // Signing in again builds them anew from the store.
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        controller().loadSyncDiskQueue();
        QCOMPARE(queueIds().size(), 3);
    }

    void logoutStopsAQueueTheStoreNoLongerLists()
    {
        const SyncDisk disk = makeFolder(QStringLiteral("CTRL-UNLISTED"), true, SyncDiskStateWaiting);
        // addSyncDisk() answers with an error or nothing, so the negation means that the folder
        // was accepted.
        QVERIFY(!controller().addSyncDisk(disk));
        controller().syncStart(disk);
        const std::shared_ptr<SyncDiskTaskQueue> queue = queueOf(disk.diskId);
        QVERIFY(queue && queue->isRunning());

        BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
        // Deletes the row behind the controller's back, leaving a running queue with no stored
        // folder. A logout that went by the store's list would miss it, so it has to go by the
        // queues themselves.
        database.executeData(database.deleteSyncDiskSql(disk));
        QVERIFY(!store().slelectSyncDisk(disk.diskId));

        m_fixture.session()->logout();
        QVERIFY(controller().syncDiskQueueArray().isEmpty());
        QVERIFY(!queue->isRunning());
    }

    // The controller refuses a pair that shares a folder with a stored one,
    // whoever asks: nothing is stored and no queue is made. A link to the
    // stored folder is the stored folder.
    void addSyncDiskRefusesAnOverlappingPair_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("refusal");
        // An empty refusal marks a pair that must be accepted. The other texts are compared word
        // for word with the error's code, so a change of wording in the controller has to be
        // repeated here.
        const QString none;
        QTest::newRow("same local folder") << "CTRL-HELD" << "/Other" << "The local folder you selected or itssubfolders has been set";
        QTest::newRow("link to the local folder") << "link" << "/Other" << "The local folder you selected or itssubfolders has been set";
        QTest::newRow("inside the local folder") << "CTRL-HELD/in" << "/Other" << "Parent folder of the local folder exists as synchronization disk";
        QTest::newRow("holding the local folder") << "" << "/Other" << "Sub folder of the local folder exists as synchronization disk";
        QTest::newRow("same cloud folder") << "free" << "/CTRL-HELD/" << "Sub folder of the cloud folder exists as synchronization disk";
        QTest::newRow("inside the cloud folder") << "free" << "/CTRL-HELD/in" << "Parent folder of the cloud folder exists as synchronization disk";
        QTest::newRow("holding the cloud folder") << "free" << "/" << "Sub folder of the cloud folder exists as synchronization disk";
        // /CTRL-HELDX begins with /CTRL-HELD but is a sibling, so paths have to be compared by
        // whole components and not as bare text.
        QTest::newRow("cloud name prefix only") << "free" << "/CTRL-HELDX" << none;
        QTest::newRow("local name prefix only") << "CTRL-HELDX" << "/Other" << none;
        // Resolved, this would be /Other, which is free; the path is refused for containing "..",
        // not for an overlap.
        QTest::newRow("unsafe cloud path") << "free" << "/CTRL-HELD/../Other" << "Please select cloud path";
        QTest::newRow("the data folder") << "~/Documents/nimbra/Box" << "/Other" << "Please select local folder";
    }

    void addSyncDiskRefusesAnOverlappingPair()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, refusal);
        const SyncDisk held = makeFolder(QStringLiteral("CTRL-HELD"), false, SyncDiskStateWaiting);
        QVERIFY(!controller().addSyncDisk(held));
        QVERIFY(QFile::link(held.diskPath, m_root->filePath(QStringLiteral("link"))));

        // Relative to the test's root, where the stored folder is "CTRL-HELD"; "~" is the home folder.
        const QString candidateRoot = local.startsWith(QLatin1Char('~'))
                                          ? QDir::homePath() + local.mid(1)
                                          : QDir::cleanPath(m_root->path() + QLatin1Char('/') + local);
        // The folder is really made on disk, so a refusal can't come from a missing folder. Where
        // it exists already, as with the link, mkpath() changes nothing.
        QDir().mkpath(candidateRoot);
        SyncDisk candidate = SyncTestSupport::folderAt(candidateRoot, QStringLiteral("CTRL-CANDIDATE"), remote);
        candidate.romteEntry.path_type = QStringLiteral("self");
        m_stored << candidate.diskId;

        const std::optional<ErrorInfo> answer = controller().addSyncDisk(candidate);
        QCOMPARE(answer ? answer->code : QString(), refusal);
        // The store and the queue list must agree with the answer: both hold the candidate after
        // an acceptance, neither after a refusal.
        QCOMPARE(store().slelectSyncDisk(candidate.diskId).has_value(), refusal.isEmpty());
        QCOMPARE(queueOf(candidate.diskId) != nullptr, refusal.isEmpty());
    }

    void deletingAFolderKeepsItsFiles()
    {
        const SyncDisk disk = makeFolder(QStringLiteral("CTRL-DELETED"), true, SyncDiskStateWaiting);
        QVERIFY(SyncTestSupport::writeFile(disk.diskPath + QStringLiteral("/kept.txt"), "local"));
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/CTRL-DELETED/kept.txt"),
                                  "local");
        QVERIFY(!controller().addSyncDisk(disk));

        // A file row and a transfer are added so that the deletion has something to remove in both
        // tables, and the checks before it prove they were there.
        SyncDiskFile row;
        row.fileId = QStringLiteral("ROW1");
        row.filePath = disk.diskPath + QStringLiteral("/kept.txt");
        row.syncDiskFileType = SyncDiskFileTypeUpload;
        row.syncFileTaskType = SyncFileTaskTypeInStep;
        row.entry.path = QStringLiteral("/CTRL-DELETED/kept.txt");
        row.entry.path_type = QStringLiteral("self");
        store().insertSyncDiskFile(disk, row.entry, row, row.fileId, true);
        NDTaskInfo transfer;
        transfer.setTaskId(QStringLiteral("CTRL-TASK"));
        transfer.setDirection(6);
        transfer.setPath(row.entry.path.toText());
        transfer.setSyncDisk(std::make_shared<SyncDisk>(disk));
        NDDownloadTableOperation::shardDownloadTable().insertData(
            {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(transfer)}});
        QVERIFY(!store().selectSyncDiskFinishedFiles(disk).isEmpty());
        const QVariantMap all{{DBOperationMethodKey, DBOperationMethodValue_All}};
        QVERIFY(!NDDownloadTableOperation::shardDownloadTable().querySyncDiskData(all, disk.diskId).isEmpty());

        controller().deleteSyncDisk(disk);

        QVERIFY(!queueOf(disk.diskId));
        QVERIFY(!store().slelectSyncDisk(disk.diskId));
        BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
        // The statement fails because the folder's file table itself is gone, not merely emptied.
        QVERIFY(!database.executeData(database.deleteSyncDiskFileSql(disk)));   // no file table
        QVERIFY(store().selectSyncDiskFinishedFiles(disk).isEmpty());
        QVERIFY(NDDownloadTableOperation::shardDownloadTable().querySyncDiskData(all, disk.diskId).isEmpty());
        // Both copies outlive the pair: the local file still exists and the service still returns
        // its content.
        QCOMPARE(QFile(disk.diskPath + QStringLiteral("/kept.txt")).exists(), true);
        QCOMPARE(m_fixture.service.fileContent(QStringLiteral("alice"), QStringLiteral("self"),
                                               QStringLiteral("/CTRL-DELETED/kept.txt")),
                 std::optional<QByteArray>("local"));

        // Deleting it again finds everything gone and still succeeds.
        controller().deleteSyncDisk(disk);
        QVERIFY(!store().slelectSyncDisk(disk.diskId));
    }
};

NIMBRA_TEST(TestSyncController)
#include "tst_SyncController.moc"
