/*
 * Drives NDTransferTaskStart and the transfer managers inside the test process, against the local
 * service. An upload is followed by its id: the starter returns or is given it, and the recorder,
 * the manager and the stored row are then asked about that id. The managers are shared by the
 * whole process, so initTestCase signs them in once for all tests and cleanupTestCase clears them.
 * Each test uses a remote path of its own.
 */
#include "ManagerTestSupport.h"
#include "NDTransferTaskStart.h"
#include "SyncDisk.h"
#include "TestRegistry.h"

using namespace EngineTest;
using namespace ManagerTest;

// The transfer starter: adding uploads, and the walk that resumes a folder upload.
class ResumeWalkTest : public QObject
{
    Q_OBJECT

    Service m_service;
    std::unique_ptr<Recorder> m_recorder;

    // No value means that the service has no such file, which is how the tests show that something
    // was not uploaded.
    std::optional<QByteArray> stored(const QString &path)
    {
        return m_service.harness.fileContent(QStringLiteral("alice"), QStringLiteral("self"), path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        // Has to exist before the sign-in below, which is handed the recorder.
        m_recorder = std::make_unique<Recorder>();
        QVERIFY(signInManagers(m_service.param, *m_recorder));
    }

    void cleanup() { m_service.harness.clearFaults(); }
    void cleanupTestCase() { forgetEverything(); }

    void startReturnsTheIdItAdded()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("one.txt"));
        QVERIFY(writeFile(local, "one"));
        NDTransferTaskStart starter;
        const QString id = starter.transferTaskStart(uploadRequest(local, QStringLiteral("/start/one.txt")));
        QVERIFY(!id.isEmpty());
        // Asked before waiting for the end: the manager has to know the operation by the time its
        // id is handed out.
        QVERIFY(NDTransferManager::manager(NDTransferDirectionUpload)->getTransferOperation(id));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(stored(QStringLiteral("/start/one.txt")), std::optional<QByteArray>("one"));

        // Only uploads are started here.
        const int downloads = NDTransferManager::manager(NDTransferDirectionDownload)->allOperation().size();
        QVERIFY(starter.transferTaskStart(downloadRequest(QStringLiteral("/x"), dir.filePath(QStringLiteral("x"))))
                    .isEmpty());
        // The number is compared with the one taken before, not with zero, because the manager is
        // shared. An empty id together with an unchanged number shows that the request was not
        // queued under some other id.
        QCOMPARE(NDTransferManager::manager(NDTransferDirectionDownload)->allOperation().size(), downloads);
    }

    void pausedSyncFolderUploadResumesAndCompletes()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("synced"));
        // One file on each of three levels, with different lengths and contents, so that a skipped
        // level or swapped files would show.
        const QMap<QString, QByteArray> files{{QStringLiteral("top.txt"), sample(10, 1)},
                                              {QStringLiteral("a/mid.txt"), sample(20, 2)},
                                              {QStringLiteral("a/b/low.txt"), sample(30, 3)}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(root + QLatin1Char('/') + it.key(), it.value()));
        // Lies between the real files so that the walk meets it; the check near the end makes sure
        // it was left out.
        QVERIFY(writeFile(root + QStringLiteral("/a/.DS_Store"), "hidden"));

        auto disk = std::make_shared<SyncDisk>();
        disk->diskId = QStringLiteral("DISK-RESUME");
        disk->diskPath = root;
        NDTransferInfo request = uploadRequest(root, QStringLiteral("/synced"), true);
        // The direction and the disk are both needed: further down, the manager is looked up by
        // this pair, and the pause addresses the disk.
        request.setDirection(NDTransferDirectionSyncUpload);
        request.setSyncDisk(disk);

        // The folder walk is held at its first server call and paused there.
        Fault slow;
        // The pause is called right after the start, well within these 800 ms, so it reaches the
        // walk before any file is sent.
        slow.delayMs = 800;
        m_service.harness.addFault(QStringLiteral("/v2/info/databox"), slow);
        NDTransferTaskStart starter;
        const QString id = starter.transferTaskStart(request);
        QVERIFY(!id.isEmpty());
        NDTransferManager::pauseAllTransferSyncDisk(disk);
        // The folder reports its stop once under its own id.
        QTRY_COMPARE(m_recorder->count(id, NDTaskStateStopped), 1);
        QTest::qWait(1200);
        m_service.harness.clearFaults();
        // The wait of 1200 ms is longer than the 800 ms delay, so the held call has been answered
        // by now. A walk that ignored the pause would have had time to send this file.
        QVERIFY(!stored(QStringLiteral("/synced/top.txt")));

        NDTransferManager *uploads = NDTransferManager::transferManagerSyncDiskSingleton(
            NDTransferDirectionSyncUpload, disk);
        // The same id is used again, so what is reported before and after the pause belongs to one
        // transfer.
        uploads->resumeTransferSyncDisk(disk, NDTransferDirectionSyncUpload, id);
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(stored(QStringLiteral("/synced/") + it.key()), std::optional<QByteArray>(it.value()));
        QVERIFY(!stored(QStringLiteral("/synced/a/.DS_Store")));
        // The folder counts as one transfer: its id completes once, however many files lie below
        // it.
        QCOMPARE(m_recorder->count(id, NDTaskStateComplete), 1);
        // The row can be written a little later than the state is reported, so it is polled
        // instead of read once.
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
    }

    void resumingEmptyFolderCompletesOnMainThread()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("hollow"));
        QVERIFY(QDir().mkpath(local));
        auto starter = std::make_shared<NDTransferTaskStart>();
        // The id comes from the caller and belongs to no earlier start. The folder holds no file
        // whose end could complete the transfer, so the walk itself has to report it as done.
        starter->resumeTransfer(uploadRequest(local, QStringLiteral("/hollow"), true), QStringLiteral("HOLLOW-1"));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, QStringLiteral("HOLLOW-1"));
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QVERIFY(m_recorder->allOnMainThread());
        // No uploaded file could have brought the folder into being, so the transfer has to create
        // it on the service itself.
        QVERIFY(m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/hollow"))
                    .value(QStringLiteral("is_dir"))
                    .toBool());
    }
};

NIMBRA_TEST(ResumeWalkTest)
#include "tst_ResumeWalk.moc"
