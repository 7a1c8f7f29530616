/*
 * Checks the operation queue with fake operations and the transfer managers with real uploads and
 * downloads: the limit of four at a time, pause and resume, loading stored tasks, logged failures,
 * and what a finished task still does when asked. Nearly every test with transfers follows one
 * path: start a service, sign the managers in with a recorder, add a file, wait for its end, then
 * compare the posted state, the live task and the stored row. The managers are reached through
 * static calls and outlast a single test, so many tests delete their tasks at the end. Notices
 * arrive later than the calls that cause them, which is why counts and rows are often polled.
 */
#include "LogCapture.h"
#include "ManagerTestSupport.h"
#include "NBLog.h"
#include "NDTransferTask.h"
#include "SyncDisk.h"
#include "TestRegistry.h"
#include "ZROperationQueue.h"

#include <QScopeGuard>

using namespace EngineTest;
using namespace ManagerTest;

namespace {

// An operation that does no work: start() only counts, and the test sets complete by hand. It
// can't end on its own, so the queue changes only when the test acts on it.
class FakeOperation : public ZROperation
{
public:
    explicit FakeOperation(QString id) : id(std::move(id)) {}
    void start() override { ++starts; }
    QString operationTaskId() const override { return id; }
    QString operationParentTaskId() const override { return parent; }
    bool operationIsComplete() const override { return complete; }

    QString id;
    QString parent;
    bool complete = false;
    int starts = 0;
};

} // namespace

class TransferManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase() { forgetEverything(); }

    // Walks one queue of six operations through adding, cancelling, completing and pausing. The
    // steps build on each other, so changing one shifts which operations run in the later ones.
    void queueNeverRunsMoreThanItsLimit()
    {
        const auto queue = ZROperationQueue::create();
        QList<std::shared_ptr<FakeOperation>> ops;
        for (int i = 0; i < 6; ++i) {
            ops << std::make_shared<FakeOperation>(QString::number(i));
            queue->addOperation(ops.last());
        }
        // Operations 0 to 3 start as they are added, and 4 and 5 wait.
        QCOMPARE(queue->runningOperations().size(), 4);
        QCOMPARE(queue->waitingOperations().size(), 2);
        QCOMPARE(ops[4]->starts, 0);

        // Adding what already runs or waits does nothing.
        queue->addOperation(ops[0]);
        queue->addOperation(ops[5]);
        // A second start would show here as 2; the sizes below show that nothing was queued twice
        // either.
        QCOMPARE(ops[0]->starts, 1);
        QCOMPARE(queue->runningOperations().size(), 4);
        QCOMPARE(queue->waitingOperations().size(), 2);

        // A cancel starts the first waiting one before it returns, in order.
        ops[1]->cancel();
        // Operation 4 was first in line and takes the free place. Running are now 0, 2, 3 and 4,
        // and 5 still waits.
        QCOMPARE(ops[4]->starts, 1);
        QCOMPARE(ops[5]->starts, 0);
        QVERIFY(!queue->isRunning(ops[1]));

        // A cancelled operation that waits again leaves without exceeding the limit.
        queue->addOperation(ops[1]);
        // The cancelled operation is accepted again. All four places are taken, so it waits behind
        // operation 5.
        QVERIFY(queue->isWaiting(ops[1]));
        ops[1]->cancel();
        QVERIFY(!queue->isWaiting(ops[1]));
        QCOMPARE(queue->runningOperations().size(), 4);

        // A completed operation is not run again.
        auto done = std::make_shared<FakeOperation>(QStringLiteral("done"));
        done->complete = true;
        // The return value tells the caller that the operation was refused; it neither runs nor
        // waits.
        QVERIFY(!queue->addOperation(done));
        QCOMPARE(done->starts, 0);
        QVERIFY(!queue->isWaiting(done));

        // Complete operations that still count as running are cleared by any id.
        ops[2]->complete = true;
        // No operation has this id, yet the call also drops operation 2, which is marked complete
        // but still holds a place. Operation 5 moves up, so 0, 3, 4 and 5 are running.
        queue->cancelOperationsByTaskid(QStringLiteral("none"));
        QVERIFY(!queue->isRunning(ops[2]));
        QCOMPARE(ops[5]->starts, 1);

        // The parent is set only now, so the pause matches operation 3 alone. Nothing is left
        // waiting, so its place stays free.
        ops[3]->parent = QStringLiteral("folder");
        queue->pauseOperationsByParentTaskId(QStringLiteral("folder"));
        QVERIFY(!queue->isRunning(ops[3]));
        QVERIFY(ops[3]->isCanceled());

        queue->cancelAllOperations();
        QVERIFY(queue->runningOperations().isEmpty());
        QVERIFY(queue->waitingOperations().isEmpty());
    }

    // Directions outside the known range have no manager, and 0 and 6 are the first values beyond
    // either end.
    void managersAndDirections()
    {
        QVERIFY(!NDTransferManager::manager(0));
        QVERIFY(!NDTransferManager::manager(6));
        QCOMPARE(NDTransferManager::manager(4)->direction(), 4);
        NDTransferInfo request;
        request.setDirection(NDTransferDirectionSyncDownload);
        // An empty id is the sign of a refused request. This one names a sync direction but comes
        // without a sync disk, and without paths too.
        QVERIFY(NDTransferManager::addFile(request).isEmpty());
    }

    // Adds five downloads for four places, pauses the first so that the fifth moves up, then
    // resumes it and expects all five to finish, each reported complete exactly once.
    void fifthTaskWaitsUntilOnePauses()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        QList<QByteArray> contents;
        QStringList ids;
        Fault slow;
        // Holds the block requests long enough for the first four downloads to be still running
        // while the queue is inspected.
        slow.delayMs = 1500;
        service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        for (int i = 0; i < 5; ++i) {
            // Size and seed both change with i, so content that ended up in the wrong file would
            // be noticed.
            contents << sample(64 * 1024 + i, 7 + i);
            const QString remote = QStringLiteral("/limit/%1.bin").arg(i);
            service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, contents.last());
            ids << NDTransferManager::addFile(downloadRequest(remote, dir.filePath(QStringLiteral("%1.bin").arg(i))));
            QVERIFY(!ids.last().isEmpty());
        }
        NDTransferManager *downloads = NDTransferManager::manager(NDTransferDirectionDownload);
        const auto fifth = downloads->getTransferOperation(ids[4]);
        QCOMPARE(downloads->transferQueue()->runningOperations().size(), 4);
        QVERIFY(downloads->transferQueue()->isWaiting(fifth));
        // A waiting task is already stored, in the idle state, before it gets a place in the
        // queue.
        QCOMPARE(storedRow(ids[4])->task_state(), qint32(NDTaskStateIdle));

        NDTransferManager::pauseTransfer(ids[0]);
        // Checked without waiting: the pause must free the place and start the fifth task before
        // it returns.
        QVERIFY(downloads->transferQueue()->isRunning(fifth));
        QCOMPARE(downloads->transferQueue()->runningOperations().size(), 4);
        // The stop is reported later than the pause returns, so it is polled. Once it has arrived,
        // the row must already say stopped.
        QTRY_COMPARE(recorder.count(ids[0], NDTaskStateStopped), 1);
        QCOMPARE(storedRow(ids[0])->task_state(), qint32(NDTaskStateStopped));

        service.harness.clearFaults();
        // The resumed task is a fifth one again and may have to wait until another has ended.
        NDTransferManager::resumeTransfer(ids[0]);
        for (int i = 0; i < 5; ++i) {
            const std::optional<NDTaskInfo> end = waitForEnd(recorder, ids[i]);
            QVERIFY(end);
            QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
            QCOMPARE(readFile(dir.filePath(QStringLiteral("%1.bin").arg(i))), contents[i]);
            // The row may be written a little after the end was posted, so it is polled as well.
            QTRY_COMPARE(storedRow(ids[i])->task_state(), qint32(NDTaskStateComplete));
        }
        // Leaves time for a surplus notice to arrive before the exact counts are taken.
        QTest::qWait(50);
        for (const QString &id : ids)
            QCOMPARE(recorder.count(id, NDTaskStateComplete), 1);
        QCOMPARE(recorder.count(ids[0], NDTaskStateStopped), 1);
        QVERIFY(recorder.allOnMainThread());
        QVERIFY(downloads->transferQueue()->runningOperations().isEmpty());
    }

    // Pausing and resuming a small download whose server is slow must not
    // leave the abandoned requests holding the few senders that every small
    // transfer shares.
    void pausedSmallDownloadsLetTheirSendersGo()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        const QByteArray slowContent = sample(64 * 1024, 31);
        const QByteArray otherContent = sample(48 * 1024, 32);
        service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/held/slow.bin"),
                                slowContent);
        service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/held/other.bin"),
                                otherContent);
        // Far longer than the small download below needs, so a sender that is still blocked shows
        // clearly in the measured time.
        constexpr int DelayMs = 5000;
        Fault slow;
        slow.delayMs = DelayMs;
        const QString slowPath = QStringLiteral("/v2/dl_router/databox/held/slow.bin");
        service.harness.addFault(slowPath, slow);

        const QString id =
            NDTransferManager::addFile(downloadRequest(QStringLiteral("/held/slow.bin"), dir.filePath("slow.bin")));
        QVERIFY(!id.isEmpty());
        // One request per run waits at the service; as many runs as there are senders.
        for (int run = 1; run <= 4; ++run) {
            // Waits until the request of this run has reached the service, so that the pause
            // really hits a sender that is waiting for an answer. The count grows by one with each
            // resume.
            QTRY_COMPARE_WITH_TIMEOUT(service.harness.requests(slowPath).size(), run, 10000);
            NDTransferManager::pauseTransfer(id);
            QTRY_COMPARE_WITH_TIMEOUT(recorder.count(id, NDTaskStateStopped), run, 10000);
            // The last run is not resumed: the download stays paused while the other file is
            // fetched.
            if (run < 4)
                NDTransferManager::resumeTransfer(id);
        }

        // The clock starts when four abandoned requests may still be unanswered. If they kept
        // their senders, other.bin would have to wait for most of the 5 s; the limit below is 2.5
        // s.
        QElapsedTimer elapsed;
        elapsed.start();
        const QString other =
            NDTransferManager::addFile(downloadRequest(QStringLiteral("/held/other.bin"), dir.filePath("other.bin")));
        QVERIFY(!other.isEmpty());
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, other);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(readFile(dir.filePath("other.bin")), otherContent);
        // Well before the first abandoned request would have had its answer.
        QVERIFY2(elapsed.elapsed() < DelayMs / 2, qPrintable(QString::number(elapsed.elapsed())));
        // The paused download must not have put its file in place, even though its requests may
        // still be answered later.
        QVERIFY(!QFile::exists(dir.filePath("slow.bin")));

        // With the delay gone, the same task must still be able to finish: the pauses have not
        // spoiled it.
        service.harness.clearFaults();
        NDTransferManager::resumeTransfer(id);
        const std::optional<NDTaskInfo> resumed = waitForEnd(recorder, id);
        QVERIFY(resumed);
        QCOMPARE(resumed->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(readFile(dir.filePath("slow.bin")), slowContent);
    }

    // Blocks written before a pause are read again by the content check at
    // the finish: what happened to the temporary file in between counts.
    void blocksOfAnEarlierRunAreReadAgainAtTheFinish()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        EngineSettings settings;
        // With one block at a time, the pause can fall between blocks. With more in flight, all
        // three could be done before it takes effect.
        EngineConfig::enginConfig().setMaxBlockCount(1);
        QTemporaryDir dir;
        const QByteArray content = sample(3 * Block, 41);
        service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/again/three.bin"),
                                content);
        Fault slow;
        slow.delayMs = 300;
        service.harness.addFault(QStringLiteral("/v2/dl_router/databox/again"), slow);

        const QString path = dir.filePath("three.bin");
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/again/three.bin"), path));
        QVERIFY(!id.isEmpty());
        // Counts the blocks marked as done in the stored row. A missing row or one without flags
        // counts as 0, so it can be polled from the start.
        const auto doneBlocks = [&] {
            const std::optional<NDTaskInfo> row = storedRow(id);
            return row && row->fileBits() ? int(row->fileBits()->count(true)) : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(doneBlocks() >= 1, 10000);
        NDTransferManager::pauseTransfer(id);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(id, NDTaskStateStopped), 1, 10000);
        // If all blocks were done, the pause would have come too late and the resume would have
        // nothing left to fetch.
        QVERIFY(doneBlocks() < 3);
        service.harness.clearFaults();
        {
            // The first block's bytes change under its flag; the file keeps its size.
            QFile tmp(NDTaskHelper::tmpFilePath(path));
            // ReadWrite opens the file without truncating it, so the write replaces the first 4096
            // bytes and leaves the rest. The braces close the file, and so flush it, before the
            // task resumes.
            QVERIFY(tmp.open(QIODevice::ReadWrite));
            QCOMPARE(tmp.write(QByteArray(4096, 'X')), qint64(4096));
        }

        NDTransferManager::resumeTransfer(id);
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id);
        QVERIFY(end);
        // The altered block was already marked as done, so the resumed run ends in an error, and
        // the target file is not created.
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QVERIFY(!QFile::exists(path));
    }

    // Puts a row in the table by hand as if a transfer had been cut off while running, then signs
    // in. The loaded task must be stopped, in memory and in the table, and must not start by
    // itself.
    void loadStopsStoredTasksAndPostsLoadTask()
    {
        Service service;
        QVERIFY(service.start());
        NDTaskInfo stored;
        stored.setTaskId(QStringLiteral("STORED-RUNNING"));
        stored.setDirection(NDTransferDirectionDownload);
        stored.setPath(QStringLiteral("/x.bin"));
        stored.setDownloadPath(QStringLiteral("/tmp/x.bin"));
        stored.setTask_state(NDTaskStateTransferring);
        // The row goes in before the managers sign in, because signing in is what loads the table.
        NDDownloadTableOperation::shardDownloadTable().insertData(
            {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(stored)}});

        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QVERIFY(NDTransferManager::allManagerLoadDBFinish());
        const std::optional<NDTaskInfo> loaded = NDTransferManager::getTaskInfo(stored.taskId());
        QVERIFY(loaded);
        QCOMPARE(loaded->task_state(), qint32(NDTaskStateStopped));
        const auto operation = NDTransferManager::manager(2)->getTransferOperation(stored.taskId());
        QVERIFY(!NDTransferManager::manager(2)->transferQueue()->isRunning(operation));
        // The corrected state is written back to the table as well, possibly after the load has
        // returned, so it is polled.
        QTRY_COMPARE(storedRow(stored.taskId())->task_state(), qint32(NDTaskStateStopped));

        // A reload keeps the operation of a surviving id.
        QVERIFY(signInManagers(service.param, recorder));
        // Compares pointers: the second load must not replace the operation object, or a holder of
        // the old one would act on a task the manager no longer knows.
        QCOMPARE(NDTransferManager::manager(2)->getTransferOperation(stored.taskId()), operation);
        NDTransferManager::deleteTransfer(stored.taskId(), false);
        QVERIFY(!storedRow(stored.taskId()));
    }

    // Once the service has stored the file the task is complete, whatever
    // was asked of it meanwhile; a resume then sends nothing again.
    void pauseDuringTheCommitStillCompletes()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        const QString remote = QStringLiteral("/paused-at-commit.bin");
        const QString path = dir.filePath(QStringLiteral("paused-at-commit.bin"));
        QVERIFY(writeFile(path, sample(MiB, 31)));
        Fault slow;
        slow.delayMs = 1500;
        // Only the first commit is held. A second one would be answered at once and would show up
        // in the count of commits below.
        slow.times = 1;
        service.harness.addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remote, slow);

        const QString id = NDTransferManager::addFile(uploadRequest(path, remote));
        QVERIFY(!id.isEmpty());
        // The service has received the commit but its answer is still held back, which is the
        // moment the pause has to hit.
        QTRY_COMPARE_WITH_TIMEOUT(service.commits(remote).size(), 1, 30000);
        NDTransferManager::pauseTransfer(id);
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id, 20000);
        QVERIFY(end);
        // The pause has no visible effect on the outcome: the first end reported is the complete
        // state, not an error.
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(NDTransferManager::getTaskInfo(id)->task_state(), qint32(NDTaskStateComplete));
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));

        NDTransferManager::resumeTransfer(id);
        // The resume reports the complete state a second time, so whoever asked hears of an end,
        // while the number of commits stays at 1.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(id, NDTaskStateComplete), 2, 20000);
        QCOMPARE(service.commits(remote).size(), 1);
        QCOMPARE(NDTransferManager::getTaskInfo(id)->task_state(), qint32(NDTaskStateComplete));
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
        // The revision kept by the task equals the one at the service, so the answer to the held
        // commit was still taken in after the pause.
        QCOMPARE(service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remote)
                     .value(QStringLiteral("rev"))
                     .toString(),
                 NDTransferManager::getTaskInfo(id)->rev());
        NDTransferManager::deleteTransfer(id, false);
    }

    // A pause that arrives after the end must change neither the live task nor its row, and must
    // not post a stopped state.
    void pausingACompletedTaskLeavesItComplete()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/done.bin"),
                                sample(64 * 1024, 5));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/done.bin"),
                                                                      dir.filePath(QStringLiteral("done.bin"))));
        QVERIFY(!id.isEmpty());
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        // Waits for the finished row, so that the check after the pause can't mistake a late write
        // of the first run for a change.
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));

        NDTransferManager::pauseTransfer(id);
        // Whatever the pause posted is delivered by now (posts queue to this thread).
        QCoreApplication::processEvents();
        QCOMPARE(NDTransferManager::getTaskInfo(id)->task_state(), qint32(NDTaskStateComplete));
        // Looks at the last notice posted for the task, so a stopped state that followed the
        // complete one would be caught.
        QCOMPARE(recorder.posted(id).last().task.task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
        NDTransferManager::deleteTransfer(id, false);
    }

    // A failed transfer leaves one error line that names it and its code,
    // whichever direction failed and however early.
    void failedTransfersAreLoggedAsErrorsWithTheirCode_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("code");
        // This failure arises on the local disk, while the next row's comes from the service's
        // answer, so the two fail at different stages.
        QTest::newRow("upload of a missing file") << true << qint64(NDTransferErrorLocalFileNotFound);
        QTest::newRow("download of a missing file") << false << qint64(NDTransferErrorRemoteFileNotFound);
    }
    void failedTransfersAreLoggedAsErrorsWithTheirCode()
    {
        QFETCH(bool, upload);
        QFETCH(qint64, code);
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        auto failures = std::make_shared<LogCapture>();
        NBLog::Options options;
        // The capture takes the place of the system log, so the lines the engine writes can be
        // read back by the test.
        options.systemLog = failures;
        options.console = false;
        NBLog::setUp(options);
        // Puts the default options back on an early return as well; otherwise later tests would go
        // on logging into this capture.
        const auto restore = qScopeGuard([] { NBLog::setUp({}); });

        QTemporaryDir dir;
        // One path serves both rows: it is the missing source of the upload and the target of the
        // download. The remote file is not created either.
        const QString local = dir.filePath(QStringLiteral("missing.bin"));
        const QString remote = QStringLiteral("/logged/missing.bin");
        const QString id = NDTransferManager::addFile(upload ? uploadRequest(local, remote)
                                                             : downloadRequest(remote, local));
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QCOMPARE(end->error_Code(), code);
        QStringList named;
        for (const QString &line : failures->lines()) {
            // A line counts only if it holds both the error code and the remote path. Exactly one
            // must do so: none would hide the failure, two would report it twice.
            if (line.contains(QString::number(code)) && line.contains(remote))
                named << line;
        }
        QVERIFY2(named.size() == 1, qPrintable(failures->lines().join(QLatin1Char('\n'))));
        NDTransferManager::deleteTransfer(id, false);
    }

    // A finished download never runs again, whoever asks for it (a resume
    // read from a list that was current a moment earlier): a second run would
    // fetch the file into a new temporary file and put it over the target,
    // which the user may have changed since.
    void resumingAFinishedDownloadRunsNothing()
    {
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("finished.bin"));
        service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/finished.bin"),
                                sample(64 * 1024, 6));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/finished.bin"), target));
        QVERIFY(!id.isEmpty());
        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
        // Stands for the user's own edit. A second run would put the downloaded bytes back over
        // it.
        const QByteArray edited("changed by the user after the download");
        QVERIFY(writeFile(target, edited));
        // Empties the list of requests, so anything found in it later was sent because of the
        // resume.
        service.harness.clearRequests();

        NDTransferManager::resumeTransfer(id);
        // Something that must not happen can't be polled for, so the test gives a wrong second run
        // half a second to show itself.
        QTest::qWait(500);
        QVERIFY(service.harness.requests(QStringLiteral("/v2")).isEmpty());
        QVERIFY(!QFileInfo::exists(NDTaskHelper::tmpFilePath(target)));
        QCOMPARE(readFile(target), edited);
        QCOMPARE(NDTransferManager::getTaskInfo(id)->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
        NDTransferManager::deleteTransfer(id, false);
    }

    // A sync folder's managers keep every task they ran, one per file of the
    // folder: a finished one keeps its record and lets go of the rest.
    void finishedSyncTaskLetsGoOfItsMachinery_data()
    {
        QTest::addColumn<qint32>("direction");
        QTest::newRow("sync download") << qint32(NDTransferDirectionSyncDownload);
        QTest::newRow("sync upload") << qint32(NDTransferDirectionSyncUpload);
    }
    void finishedSyncTaskLetsGoOfItsMachinery()
    {
        QFETCH(qint32, direction);
        Service service;
        QVERIFY(service.start());
        Recorder recorder;
        QVERIFY(signInManagers(service.param, recorder));
        QTemporaryDir dir;
        auto disk = std::make_shared<SyncDisk>();
        disk->diskId = QStringLiteral("machinery");
        const QString local = dir.filePath(QStringLiteral("kept.bin"));
        const QString remote = QStringLiteral("/kept.bin");
        NDTransferInfo request;
        // The direction decides on which side the source file has to exist before the task is
        // added.
        if (direction == NDTransferDirectionSyncDownload) {
            service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, sample(40 * 1024, 9));
            request = downloadRequest(remote, local);
        } else {
            QVERIFY(writeFile(local, sample(40 * 1024, 9)));
            request = uploadRequest(local, remote);
        }
        // The helpers build requests for ordinary transfers, so the direction is replaced with the
        // sync one afterwards.
        request.setDirection(direction);
        const QString id = NDTransferManager::addFile(request, disk);
        QVERIFY(!id.isEmpty());
        const NDTransferManager::OperationPtr operation = NDTransferManager::findOperation(id, disk);
        QVERIFY(operation);
        // A weak pointer watches the task object without keeping it alive. It is taken before the
        // wait, while the operation still holds the task that runs.
        const std::weak_ptr<NDTransferTask> ran = operation->task();

        const std::optional<NDTaskInfo> end = waitForEnd(recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        // The task may be released only after its end was posted, so this is polled. The test
        // still holds the operation, so it is the operation that has to let go.
        QTRY_VERIFY(ran.expired());
        // The first task object is gone, so this is a different one, and it must still report the
        // finished state.
        QCOMPARE(operation->task()->taskInfo().task_state(), qint32(NDTaskStateComplete));

        // A resume asked for while it still ran (the change feed finds it
        // unfinished and posts one) arrives late: it starts nothing, and says
        // so, for no end will be told of it again.
        service.harness.clearRequests();
        // The return value matters: false tells the caller not to wait for an end that won't be
        // reported.
        QVERIFY(!NDTransferManager::transferManagerSyncDiskSingleton(direction, disk)
                     ->resumeTransferSyncDisk(disk, direction, id));
        QTest::qWait(200);
        QVERIFY(service.harness.requests(QStringLiteral("/v2")).isEmpty());
        QCOMPARE(operation->getTaskInfo().task_state(), qint32(NDTaskStateComplete));
        // The finished task can still be found by its remote path, under the id it was given when
        // it was added.
        const std::optional<NDTaskInfo> live = NDTransferManager::getTaskFromDBByFilePath(remote, disk, direction);
        QVERIFY(live);
        QCOMPARE(live->taskId(), id);
        // Removes the managers that belong to this disk, so the next data row, which uses the same
        // disk id, starts without the old task.
        NDTransferManager::deleteTransferSyncDisk(disk);
    }
};

NIMBRA_TEST(TransferManagerTest)
#include "tst_TransferManager.moc"
