/*
 * Drives a SyncDiskTaskQueue through posted notices and checks what it hands to its handler and
 * which state its folder ends in. In the first class the handler records calls and settles
 * nothing, so a test decides when work ends: it posts events, waits for the handler's count to
 * rise, then calls removeTask, and that settlement is what lets the next batch out. The handler
 * and the clock are rebuilt around each test, while the folder counter runs on. The second class
 * runs the queue against real transfers and a test service, where stopping the queue has to halt
 * an upload and starting it again has to finish the same one.
 */
#include "SyncQueueSupport.h"

#include "../engine/ManagerTestSupport.h"

#include "NDTransferTaskStart.h"
#include "Reachability.h"
#include "SyncDiskTaskQueue.h"
#include "TestRegistry.h"

#include <QtTest>

#include <ctime>
#include <thread>

using namespace SyncQueueTest;

// The folder queue with a recording handler: batches, the change set that
// goes first and alone, settling, stop and start in the middle of a batch,
// the finish check and the retry of parked work.
class TestFolderQueue : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ShortClock> m_clock;
    std::shared_ptr<RecordingHandler> m_handler;
    QTemporaryDir m_root;   // the folders' local root, which a started queue watches
    // Counts up and is never reset, so each folder made through nextFolder() has its own name, the
    // first being queue-folder-1. Events left over from one folder therefore cannot be taken for
    // those of another.
    int m_folders = 0;

    std::shared_ptr<SyncDiskTaskQueue> makeQueue(std::shared_ptr<SyncDisk> disk)
    {
        // The queue collects events from its creation on, before any start, so a test can post
        // first and start later. The handler is set here so that it is in place before the first
        // batch can go out.
        std::shared_ptr<SyncDiskTaskQueue> queue = SyncDiskTaskQueue::initWithSyncDisk(std::move(disk));
        queue->setEventHandler(m_handler);
        return queue;
    }

    std::shared_ptr<SyncDisk> nextFolder()
    {
        return folder(QStringLiteral("queue-folder-%1").arg(++m_folders), m_root.path());
    }

    static void settleAll(SyncDiskTaskQueue &queue)
    {
        // Settles by event name and "filePath", which fits local events. The records of a change
        // set sit in its "entries" list and have to be settled one by one through removeTask.
        for (const SyncDiskTaskQueue::Item &item : queue.taskItems())
            queue.removeTask(item.first, item.second.value(QStringLiteral("filePath")).toString());
    }

    // Enough worker turns and delayed steps for anything pending to happen.
    static void settle() { QTest::qWait(Clock::intervalMs(int(SyncDiskTaskQueue::FinishCheckDelay.count())) * 4); }

private Q_SLOTS:
    void init()
    {
        m_clock = std::make_unique<ShortClock>();
        m_handler = std::make_shared<RecordingHandler>();
    }

    void cleanup()
    {
        // A failed check returns from the test at once, possibly while the handler is still held,
        // so the hold is lifted here too. The backend is replaced because the network test's
        // lambda refers to a local variable that is gone once that test returns.
        m_handler->release();
        Reachability::shared().setBackend({});
        m_clock.reset();
    }

    void batchesHoldAtMostAHundredInArrivalOrder()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        for (int i = 0; i < 250; ++i)
            postLocal(disk, QStringLiteral("/root/f%1").arg(i));
        // The count below stays at 250, not 251: a queue takes the events of its own folder and
        // leaves those of others alone.
        postLocal(nextFolder(), QStringLiteral("/root/other"));   // another folder's event
        QCOMPARE(queue->waitingItems().size(), 250);
        QVERIFY(m_handler->calls().isEmpty());

        queue->startSyncDiskQueue();
        int first = 0;
        // The 250 events leave as 100, 100 and 50, with first at 0, 100 and 200. In the second
        // round the total reaches 200, call 100 is /root/f100 and the last call is /root/f199.
        for (const int size : {100, 100, 50}) {
            QTRY_COMPARE(m_handler->count(), first + size);
            // Reaching the expected count does not show that the queue stops there. The extra wait
            // gives a batch sent too early the time to appear before the count is compared again.
            settle();
            QCOMPARE(m_handler->count(), first + size);   // the next batch waits for this one
            QCOMPARE(m_handler->calls().at(first).second, QStringLiteral("/root/f%1").arg(first));
            QCOMPARE(m_handler->calls().last().second, QStringLiteral("/root/f%1").arg(first + size - 1));
            settleAll(*queue);
            first += size;
        }
        QTRY_COMPARE(disk->workingState, qint32(SyncDiskStateDone));
        QVERIFY(queue->waitingItems().isEmpty());

        // An event reaching the idle folder is a batch of one and moves it back to running.
        postLocal(disk, QStringLiteral("/root/late"));
        // Compared without waiting: the state has to change during the post itself, before the
        // worker hands the event over as call 251.
        QCOMPARE(disk->workingState, qint32(SyncDiskStateRunning));
        QTRY_COMPARE(m_handler->count(), 251);
        queue->stopSyncDiskQueue();
    }

    // A batch whose work is still out leaves the worker asleep until the
    // next batch: looking again and again kept a processor busy meanwhile.
    void workerSleepsWhileItsBatchIsOut()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        postLocal(disk, QStringLiteral("/root/out"));
        queue->startSyncDiskQueue();
        // The measurement must not begin before the batch is out. From here until settleAll the
        // event stays unsettled, which is the state in which the worker has to sleep.
        QTRY_COMPARE(m_handler->count(), 1);
        // The process clock adds up the processor time of all threads, so a worker that spins
        // shows up even though the main thread is the one measuring. A reading of 1 s and
        // 250,000,000 ns gives 1250 ms.
        const auto processorMs = [] {
            timespec used{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
            return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
        };
        const double before = processorMs();
        QTest::qWait(400);
        const double used = processorMs() - before;
        // A worker that kept looking would use close to the full 400 ms. The limit of 150 ms
        // leaves room for the event loop that qWait keeps running.
        QVERIFY2(used < 150, qPrintable(QStringLiteral("%1 ms of processor time in 400 ms").arg(used)));
        settleAll(*queue);
        QTRY_COMPARE(disk->workingState, qint32(SyncDiskStateDone));
        queue->stopSyncDiskQueue();
    }

    void changeSetGoesFirstAloneAndSettlesPerEntry()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        queue->startSyncDiskQueue();
        // This unsettled event keeps the queue's batch occupied, so everything posted next has to
        // wait and the order among the waiting items can be observed.
        postLocal(disk, QStringLiteral("/root/busy"));
        QTRY_COMPARE(m_handler->count(), 1);
        for (int i = 0; i < 30; ++i)
            postLocal(disk, QStringLiteral("/root/w%1").arg(i));
        // The same item twice in one set: one settlement covers both.
        postChangeSet(disk, {change(QStringLiteral("/r/a.txt")), deletion(QStringLiteral("/r/gone.txt")),
                             change(QStringLiteral("/r/c.txt")), change(QStringLiteral("/r/a.txt"))});
        // The change set counts as one waiting item whatever its number of entries: 30 local
        // events and 1 set make 31.
        QCOMPARE(queue->waitingItems().size(), 31);

        queue->removeTask(SyncDiskNotice::createdItem(), QStringLiteral("/root/busy"));
        // The set was posted last, yet it is the second call, ahead of the 30 older events. They
        // stay waiting although a batch has room for a hundred, because a change set shares its
        // batch with nothing.
        QTRY_COMPARE(m_handler->count(), 2);
        QCOMPARE(m_handler->calls().last(),
                 qMakePair(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/a.txt,/r/gone.txt,/r/c.txt,/r/a.txt")));
        QCOMPARE(queue->taskItems().size(), 1);
        QCOMPARE(queue->waitingItems().size(), 30);

        // A deletion is named by its path alone; a change needs its path type too.
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/a.txt"), QStringLiteral("ent"));
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/a.txt"), QStringLiteral("self"));
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/gone.txt"));
        const QList<SyncDiskTaskQueue::Item> left = queue->taskItems();
        QCOMPARE(left.size(), 1);
        // The set remains one task while its list of entries shrinks. It began with four; settling
        // a.txt takes out both of its entries, gone.txt takes out the third, and c.txt is left.
        const QList<Entries> entries = left.first().second.value(QStringLiteral("entries")).value<QList<Entries>>();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().path.toText(), QStringLiteral("/r/c.txt"));
        settle();
        QCOMPARE(m_handler->count(), 2);   // the rest of a change set is not handed over again

        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/c.txt"), QStringLiteral("self"));
        // Settling the last record ends the set and frees the queue. The 30 local events then go
        // out as one batch, bringing the count from 2 to 32; calls 0 and 1 were the busy event and
        // the set, so w0 is call 2.
        QTRY_COMPARE(m_handler->count(), 32);
        QCOMPARE(m_handler->calls().at(2).second, QStringLiteral("/root/w0"));
        queue->stopSyncDiskQueue();
    }

    void restartHandsOverOnlyTheOpenRecords()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        queue->startSyncDiskQueue();
        postChangeSet(disk, {change(QStringLiteral("/r/a.txt")), change(QStringLiteral("/r/b.txt"))});
        QTRY_COMPARE(m_handler->count(), 1);
        // Settles one of two records while the set is out, so the set is half done when the queue
        // stops. After the restart the handler must be given b.txt alone, since handing over a.txt
        // again would repeat finished work.
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/a.txt"), QStringLiteral("self"));

        queue->stopSyncDiskQueue();
        queue->startSyncDiskQueue();
        QTRY_COMPARE(m_handler->count(), 2);
        QCOMPARE(m_handler->calls().last(), qMakePair(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/b.txt")));
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/b.txt"), QStringLiteral("self"));
        // Once its last record is settled the set itself leaves the task list, with no wait
        // needed.
        QVERIFY(queue->taskItems().isEmpty());
        queue->stopSyncDiskQueue();
    }

    void removalMatchesNameThenPath()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        postLocal(disk, QStringLiteral("/root/x"), SyncDiskNotice::createdItem());
        postLocal(disk, QStringLiteral("/root/x"), SyncDiskNotice::removedItem());
        postLocal(disk, QStringLiteral("/root/x"), SyncDiskNotice::createdItem());
        queue->startSyncDiskQueue();
        // All three events share one path and differ in name at most, so the list left after each
        // removal shows which rule picked the item.
        QTRY_COMPARE(m_handler->count(), 3);

        // The name decides first. Were the path alone enough, the earliest created event would go
        // and a removed event would head the list; instead the middle item goes and the two
        // created ones remain.
        queue->removeTask(SyncDiskNotice::removedItem(), QStringLiteral("/root/x"));
        QList<SyncDiskTaskQueue::Item> left = queue->taskItems();
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).first, SyncDiskNotice::createdItem());
        QCOMPARE(left.at(1).first, SyncDiskNotice::createdItem());

        // No event of that name: the first one of the path goes.
        queue->removeTask(SyncDiskNotice::renamedItem(), QStringLiteral("/root/x"));
        QCOMPARE(queue->taskItems().size(), 1);
        // Neither the name nor the path matches here, so nothing is removed and the count stays at
        // 1.
        queue->removeTask(SyncDiskNotice::renamedItem(), QStringLiteral("/root/elsewhere"));
        QCOMPARE(queue->taskItems().size(), 1);
        queue->stopSyncDiskQueue();
    }

    // The rows of a batch's last ends are written without waiting for others
    // to share their commit only once nothing else of the batch is at work:
    // no local event and no change-set record beyond the ends being recorded.
    void onlyEndsBeingRecordedLeftCountsEveryHolder()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        postLocal(disk, QStringLiteral("/root/a"));
        postLocal(disk, QStringLiteral("/root/b"));
        queue->startSyncDiskQueue();
        QTRY_COMPARE(m_handler->count(), 2);

        // Each end being recorded is counted for as long as its holder lives, so the returned
        // pointer has to be kept. With two events open, one holder still leaves one event at work,
        // and the second holder brings the two counts level.
        std::shared_ptr<void> first = queue->endBeingRecorded();
        QVERIFY(!queue->onlyEndsBeingRecordedLeft());
        std::shared_ptr<void> second = queue->endBeingRecorded();
        QVERIFY(queue->onlyEndsBeingRecordedLeft());
        // A copy shares the same holder and adds no second end. Resetting the original therefore
        // changes nothing while the copy lives: there are still two ends for two events.
        std::shared_ptr<void> sharedHolder = second;
        second.reset();
        QVERIFY(queue->onlyEndsBeingRecordedLeft());   // still held
        // Now one end stands against two open events, so the answer turns false. Settling /root/a
        // below leaves one against one, and it is true again.
        first.reset();
        QVERIFY(!queue->onlyEndsBeingRecordedLeft());
        queue->removeTask(SyncDiskNotice::createdItem(), QStringLiteral("/root/a"));
        QVERIFY(queue->onlyEndsBeingRecordedLeft());
        sharedHolder.reset();

        // A change set counts its records still open, one per key.
        postChangeSet(disk, {change(QStringLiteral("/r/a.txt")), change(QStringLiteral("/r/b.txt")),
                             change(QStringLiteral("/r/c.txt")), change(QStringLiteral("/r/a.txt"))});
        // The change set waits until /root/b, the last event of the current batch, is settled. It
        // then goes out as the third call with three open records, because the repeated a.txt
        // shares a key.
        queue->removeTask(SyncDiskNotice::createdItem(), QStringLiteral("/root/b"));
        QTRY_COMPARE(m_handler->count(), 3);
        QVERIFY(!queue->onlyEndsBeingRecordedLeft());
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/r/c.txt"), QStringLiteral("self"));
        // After c.txt is settled two records are open, so one holder is not enough and the second
        // one is. Both holders stay in named variables so that they last through the checks.
        const std::shared_ptr<void> third = queue->endBeingRecorded();
        QVERIFY(!queue->onlyEndsBeingRecordedLeft());   // a.txt and b.txt are open
        const std::shared_ptr<void> fourth = queue->endBeingRecorded();
        QVERIFY(queue->onlyEndsBeingRecordedLeft());
        queue->stopSyncDiskQueue();
    }

    void stopMidBatchHandsTheBatchOverOnceAfterStart()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        const QStringList paths{QStringLiteral("/root/s0"), QStringLiteral("/root/s1"), QStringLiteral("/root/s2")};
        for (const QString &path : paths)
            postLocal(disk, path);
        // Holding the handler inside its first call fixes the moment of the stop: /root/s0 has
        // been handed over, while s1 and s2 have not.
        m_handler->holdAt(paths.first());
        queue->startSyncDiskQueue();
        QTRY_VERIFY(m_handler->isHolding());

        // Called while the handler is still held, and the release follows on this same thread. The
        // stop must therefore return without waiting for the held call, or the test would hang
        // here.
        queue->stopSyncDiskQueue();
        m_handler->release();
        settle();
        QCOMPARE(m_handler->count(), 1);   // the dispatcher stops before its next item
        // Being handed over does not settle an event. All three, s0 included, are still tasks and
        // go out again after the next start.
        QCOMPARE(queue->taskItems().size(), 3);

        // Empties the record so that the counts below cover the second run alone. Each path must
        // then appear once, which also shows that the first run's dispatcher did not carry on
        // beside the new one.
        m_handler->clear();
        queue->startSyncDiskQueue();
        QTRY_COMPARE(m_handler->count(), 3);
        settle();
        for (const QString &path : paths)
            QCOMPARE(m_handler->countOf(path), 1);
        queue->stopSyncDiskQueue();
    }

    void networkBackRetriesParkedWorkOnce()
    {
        Reachability::Status status = Reachability::ReachableViaWiFi;
        // The lambda reads status by reference, so a test step assigns the variable and then calls
        // refresh() to have the new value noticed.
        Reachability::shared().setBackend([&status] { return status; });
        Reachability::shared().refresh();

        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        queue->startSyncDiskQueue();
        postLocal(disk, QStringLiteral("/root/parked"));
        QTRY_COMPARE(m_handler->count(), 1);
        // The handler parks its event (a server-side failure) and settles it.
        queue->addFailDiskFile(SyncDiskNotice::createdItem(), localEvent(disk, QStringLiteral("/root/parked")));
        // The event is parked before it is settled, so the folder already has a failure on record
        // when its batch ends and finishes as done with failures.
        settleAll(*queue);
        QTRY_COMPARE(disk->workingState, qint32(SyncDiskStateDoneWithFailures));

        // A batch is in progress, and an event waits, when the network comes back.
        postLocal(disk, QStringLiteral("/root/a"));
        QTRY_COMPARE(m_handler->count(), 2);
        postLocal(disk, QStringLiteral("/root/b"));
        status = Reachability::NotReachable;
        Reachability::shared().refresh();
        status = Reachability::ReachableViaWiFi;
        Reachability::shared().refresh();
        // Event a is never settled during this stretch. The parked event, and b as checked below,
        // must go out all the same, and a must not be handed over a second time.
        QTRY_COMPARE(m_handler->countOf(QStringLiteral("/root/parked")), 2);
        // A change from one reachable status to another is not a return of the network, so the
        // parked event must stay at two calls.
        status = Reachability::ReachableViaWWAN;
        Reachability::shared().refresh();
        settle();
        QCOMPARE(m_handler->countOf(QStringLiteral("/root/parked")), 2);
        QCOMPARE(m_handler->countOf(QStringLiteral("/root/a")), 1);
        QCOMPARE(m_handler->countOf(QStringLiteral("/root/b")), 1);
        // The retry takes the event off the failed list. That is why the folder can end as done
        // below, where it ended with failures before.
        QVERIFY(queue->failedItems().isEmpty());

        settleAll(*queue);
        QTRY_COMPARE(disk->workingState, qint32(SyncDiskStateDone));
        queue->stopSyncDiskQueue();
    }

    // A transfer that ends after its folder was paused or went unavailable
    // ("late") settles its event; the folder keeps the state it was put in.
    void finishCheck_data()
    {
        // An empty step is a plain start on the main thread. The state column holds what the
        // folder must show at the end, after any late transfer has been settled.
        QTest::addColumn<QString>("step");
        QTest::addColumn<qint32>("state");
        QTest::addColumn<bool>("late");
        QTest::newRow("idle") << QString() << qint32(SyncDiskStateDone) << false;
        QTest::newRow("started off the main thread") << QStringLiteral("thread") << qint32(SyncDiskStateDone) << false;
        QTest::newRow("paused after start") << QStringLiteral("pause") << qint32(SyncDiskStatePaused) << false;
        QTest::newRow("unavailable") << QStringLiteral("unavailable") << qint32(SyncDiskStateUnavailable) << false;
        QTest::newRow("paused, a transfer ends later") << QStringLiteral("pause") << qint32(SyncDiskStatePaused) << true;
        QTest::newRow("unavailable, a transfer ends later")
            << QStringLiteral("unavailable") << qint32(SyncDiskStateUnavailable) << true;
    }

    void finishCheck()
    {
        QFETCH(QString, step);
        QFETCH(qint32, state);
        QFETCH(bool, late);
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        if (step == QLatin1String("thread"))
            std::thread([&] { queue->startSyncDiskQueue(); }).join();
        else
            queue->startSyncDiskQueue();
        const QString latePath = QStringLiteral("/root/late");
        if (late) {
            postLocal(disk, latePath);
            QTRY_COMPARE(m_handler->count(), 1);
        }
        if (step == QLatin1String("pause"))
            queue->pauseSyncDiskQueue();
        if (step == QLatin1String("unavailable")) {
            // The changed state is put into a copy and sent with the notice. The folder's own
            // object is not touched here, so the state expected below has to arrive through the
            // queue's handling of that notice.
            SyncDisk gone = *disk;
            gone.workingState = SyncDiskStateUnavailable;
            NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(gone));
        }
        if (late) {
            // The pause or the unavailable state must be in force before the transfer ends.
            // Otherwise the settlement could come first and the folder would finish as done in the
            // ordinary way.
            QTRY_COMPARE(disk->workingState, state);
            queue->removeTask(SyncDiskNotice::createdItem(), latePath);
        }
        // Gives the finish check time to run. In the paused and unavailable rows a check that
        // ignored the folder's state would overwrite it with done during this wait.
        settle();
        QCOMPARE(disk->workingState, state);
        queue->stopSyncDiskQueue();
    }

    void creation_data()
    {
        // The stored column is the state the folder had before its queue was created, and state is
        // the one it must have right after. Paused and unavailable are kept; otherwise an
        // automatic folder begins as waiting and a manual one as done.
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<qint32>("stored");
        QTest::addColumn<qint32>("state");
        QTest::newRow("automatic, done with failures") << true << qint32(SyncDiskStateDoneWithFailures)
                                                       << qint32(SyncDiskStateWaiting);
        QTest::newRow("automatic, paused") << true << qint32(SyncDiskStatePaused) << qint32(SyncDiskStatePaused);
        QTest::newRow("manual") << false << qint32(SyncDiskStateRunning) << qint32(SyncDiskStateDone);
        QTest::newRow("manual, unavailable") << false << qint32(SyncDiskStateUnavailable)
                                             << qint32(SyncDiskStateUnavailable);
    }

    void creation()
    {
        QFETCH(bool, automatic);
        QFETCH(qint32, stored);
        QFETCH(qint32, state);
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        // Both values are set before makeQueue because creating the queue is what adjusts the
        // state. No start follows, so the queue must not be running in any row.
        disk->isAutoSync = automatic;
        disk->workingState = stored;
        const std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        QCOMPARE(disk->workingState, state);
        QVERIFY(!queue->isRunning());
    }

    void droppedQueueTakesNoEventOrTimerCall()
    {
        const std::shared_ptr<SyncDisk> disk = nextFolder();
        std::shared_ptr<SyncDiskTaskQueue> queue = makeQueue(disk);
        queue->startSyncDiskQueue();
        // Drops the test's own reference right after the start. If a pending step or subscription
        // kept the queue working, the event posted next would reach the handler or the folder
        // would leave the waiting state.
        queue.reset();   // before its delayed steps have run
        postLocal(disk, QStringLiteral("/root/after"));
        settle();
        QCOMPARE(m_handler->count(), 0);
        QCOMPARE(disk->workingState, qint32(SyncDiskStateWaiting));
    }
};

// Stop and start reach the folder's own transfers in the real engine.
class TestFolderQueueTransfers : public QObject
{
    Q_OBJECT

    EngineTest::Service m_service;
    std::unique_ptr<ManagerTest::Recorder> m_recorder;

private Q_SLOTS:
    void initTestCase()
    {
        // The managers sign in with the service's parameters and report to the recorder, so both
        // the running service and the recorder have to exist before the last step.
        QVERIFY(m_service.start());
        m_recorder = std::make_unique<ManagerTest::Recorder>();
        QVERIFY(ManagerTest::signInManagers(m_service.param, *m_recorder));
    }

    void cleanupTestCase()
    {
        // The test clears its fault itself, but a check that fails before that point returns early
        // and would leave the delay in place.
        m_service.harness.clearFaults();
        ManagerTest::forgetEverything();
    }

    void stopPausesAndStartResumesTheFolderTransfers()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("synced"));
        QVERIFY(EngineTest::writeFile(root + QStringLiteral("/a/one.txt"), "one"));
        const std::shared_ptr<SyncDisk> disk = folder(QStringLiteral("queue-transfers"), root);
        NDTransferInfo request = ManagerTest::uploadRequest(root, QStringLiteral("/synced"), true);
        // The direction and the folder tie the upload to this queue. The stop and start calls
        // below name no transfer, yet they have to find this one.
        request.setDirection(NDTransferDirectionSyncUpload);
        request.setSyncDisk(disk);
        const std::shared_ptr<SyncDiskTaskQueue> queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        queue->startSyncDiskQueue();

        // The folder walk is held at its first server call while the folder stops.
        Fault slow;
        slow.delayMs = 800;
        m_service.harness.addFault(QStringLiteral("/v2/info/databox"), slow);
        NDTransferTaskStart starter;
        const QString id = starter.transferTaskStart(request);
        QVERIFY(!id.isEmpty());
        queue->stopSyncDiskQueue();
        QTRY_COMPARE(m_recorder->count(id, NDTaskStateStopped), 1);
        // Longer than the 800 ms delay, so the held answer has come back by the end of the wait. A
        // walk that ignored the stop would have had some 400 ms to go on and upload the file,
        // which must not be on the server.
        QTest::qWait(1200);
        m_service.harness.clearFaults();
        QVERIFY(!m_service.harness.fileContent(QStringLiteral("alice"), QStringLiteral("self"),
                                               QStringLiteral("/synced/a/one.txt")));

        queue->startSyncDiskQueue();
        // Waits on the id from the first start: the stopped transfer itself has to resume and
        // complete, not a new one in its place.
        const std::optional<NDTaskInfo> end = ManagerTest::waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        queue->stopSyncDiskQueue();
    }
};

// The moc include at the end is needed because classes with Q_OBJECT are declared in this source
// file and not in a header.
NIMBRA_TEST(TestFolderQueue)
NIMBRA_TEST(TestFolderQueueTransfers)
#include "tst_FolderQueue.moc"
