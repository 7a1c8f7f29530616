#include "SyncDiskTaskQueue.h"

#include "Clock.h"
#include "Entries.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDDownloadTableOperation.h"
#include "NDTransferManager.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "SyncDiskController.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskDetector.h"
#include "SyncDiskEventHandler.h"
#include "SyncDiskNotifications.h"

#include <QTimer>

#include <condition_variable>
#include <thread>

struct SyncDiskTaskQueue::Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    bool isNewTaskRunning = false;
    std::atomic<bool> cancelled{false};
};

namespace {

QString diskIdOf(const QVariant &value)
{
    if (value.canConvert<std::shared_ptr<SyncDisk>>()) {
        if (const std::shared_ptr<SyncDisk> disk = value.value<std::shared_ptr<SyncDisk>>())
            return disk->diskId;
    }
    if (value.canConvert<SyncDisk>())
        return value.value<SyncDisk>().diskId;
    return QString();
}

std::optional<SyncDisk> diskOf(const QVariant &value)
{
    if (value.canConvert<std::shared_ptr<SyncDisk>>()) {
        if (const std::shared_ptr<SyncDisk> disk = value.value<std::shared_ptr<SyncDisk>>()) {
            std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
            return *disk;
        }
    }
    if (value.canConvert<SyncDisk>())
        return value.value<SyncDisk>();
    return std::nullopt;
}

QString filePathOf(const QVariantMap &object)
{
    return object.value(QStringLiteral("filePath")).toString();
}

QList<Entries> entriesOf(const QVariantMap &object)
{
    return object.value(QStringLiteral("entries")).value<QList<Entries>>();
}

// What a removal names a change-feed record by: its path type and path, or,
// without a path type, its hash.
QString settleKey(const QString &pathType, const QString &path)
{
    return pathType + u'\n' + path;
}

QString settleKey(const Entries &change)
{
    const QString type = change.path_type.toText();
    return settleKey(type, type.isEmpty() ? change.fileHash.toText() : change.path.toText());
}

} // namespace

SyncDiskTaskQueue::SyncDiskTaskQueue(std::shared_ptr<SyncDisk> syncDisk)
    : m_syncDisk(syncDisk ? std::move(syncDisk) : std::make_shared<SyncDisk>())
    , m_diskId(m_syncDisk->diskId)
{
}

std::shared_ptr<SyncDiskTaskQueue> SyncDiskTaskQueue::initWithSyncDisk(std::shared_ptr<SyncDisk> syncDisk)
{
    std::shared_ptr<SyncDiskTaskQueue> queue(new SyncDiskTaskQueue(std::move(syncDisk)));
    queue->m_syncDiskDetector = std::make_unique<SyncDiskDetector>(queue->m_syncDisk);
    queue->m_syncDiskDeltaDetector = std::make_shared<SyncDiskDeltaDetector>(queue->m_syncDisk);
    std::weak_ptr<SyncDiskTaskQueue> weak = queue;
    // A feed tick that came while the start's scan walked the folder is made
    // up as soon as the scan ends, not a whole interval later.
    queue->m_syncDiskDetector->setScanEnded([weak] {
        runOnMain([weak] {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (self && self->m_feedAskMissed.exchange(false))
                self->checkRemoteDelta();
        });
    });
    // A finish check that waits only for the change feed runs once the
    // feed's answer is in, not after its whole delay.
    queue->m_syncDiskDeltaDetector->setFeedReadEnded([weak] {
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self || !self->m_finishCheckPending.exchange(false))
            return;
        ++self->m_finishCheckToken;
        self->checkIsFinished();
    });
    queue->m_syncDiskDeltaDetector->setHasParkedFeedRecords([weak] {
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self)
            return false;
        std::lock_guard<std::mutex> guard(self->m_mutex);
        for (const QueueItem &item : self->m_failDiskFileQueue) {
            if (item.name == SyncDiskNotice::remoteDelta())
                return true;
        }
        return false;
    });

    const SyncDisk disk = queue->snapshot();
    if (disk.workingState == SyncDiskStateDoneWithFailures) {
        // Not stored: the next state change stores the folder anyway.
        std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
        queue->m_syncDisk->workingState = SyncDiskStateWaiting;
    }
    if (!disk.isAutoSync) {
        queue->m_syncDiskDetector->detectorStop();
        if (disk.workingState != SyncDiskStateUnavailable)
            queue->postSyncDiskFinish(SyncDiskStateDone);
    }
    queue->observe();
    return queue;
}

void SyncDiskTaskQueue::observe()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
    const QStringList events{SyncDiskNotice::remoteDelta(),  SyncDiskNotice::createdDir(),
                             SyncDiskNotice::removedDir(),   SyncDiskNotice::renamedDir(),
                             SyncDiskNotice::createdItem(),  SyncDiskNotice::removedItem(),
                             SyncDiskNotice::renamedItem(),  SyncDiskNotice::modifiedItem()};
    for (const QString &name : events) {
        center.addObserver(name, this, [weak, name](const Notification &notice) {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (!self)
                return;
            const QVariantMap object =
                notice.object.typeId() == QMetaType::QVariantMap ? notice.object.toMap() : notice.userInfo;
            self->addTaskNotification(name, object);
        });
    }
    center.addObserver(SyncDiskNotice::stateChanged(), this, [weak](const Notification &notice) {
        if (!notice.object.canConvert<SyncDisk>())
            return;
        // The local detector announces a lost root from its own threads; the
        // folder's timers and the controller live on the main thread.
        const SyncDisk posted = notice.object.value<SyncDisk>();
        const auto handle = [weak, posted] {
            if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
                self->syncDiskDiskable(posted);
        };
        if (isMainThread())
            handle();
        else
            runOnMain(handle);
    });
    center.addObserver(SyncDiskNotice::typeChanged(), this, [weak](const Notification &notice) {
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            self->syncDiskTypeNotification(notice.object.toMap());
    });
    m_reachabilityToken = Reachability::shared().subscribe([weak](Reachability::Status status) {
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            self->netWorkChanged(status != Reachability::NotReachable);
    });
}

SyncDiskTaskQueue::~SyncDiskTaskQueue()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_reachabilityToken)
        Reachability::shared().unsubscribe(m_reachabilityToken);
    m_isRunning = false;
    cancelWorker();
    if (m_remoteDeltaCheckTimer)
        m_remoteDeltaCheckTimer->deleteLater();
}

void SyncDiskTaskQueue::setEventHandler(std::shared_ptr<SyncDiskEventHandler> handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handler = std::move(handler);
}

SyncDisk SyncDiskTaskQueue::snapshot() const
{
    std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
    return *m_syncDisk;
}

bool SyncDiskTaskQueue::hasItems() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_syncDiskTaskQueue.isEmpty() || !m_syncWaitingQueue.isEmpty();
}

std::shared_ptr<void> SyncDiskTaskQueue::endBeingRecorded()
{
    ++m_endsBeingRecorded;
    // Counted down by the last holder, on whatever thread lets it go.
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this()](void *) {
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            --self->m_endsBeingRecorded;
    });
}

bool SyncDiskTaskQueue::onlyEndsBeingRecordedLeft() const
{
    const int ends = m_endsBeingRecorded.load();
    std::lock_guard<std::mutex> guard(m_mutex);
    qsizetype open = 0;
    for (const QueueItem &item : m_syncDiskTaskQueue) {
        open += item.openCount();
        if (open > ends)
            return false;
    }
    return true;
}

namespace {
QList<SyncDiskTaskQueue::Item> itemsOf(const auto &list)
{
    QList<SyncDiskTaskQueue::Item> items;
    for (const auto &item : list)
        items << SyncDiskTaskQueue::Item(item.name, item.current());
    return items;
}
} // namespace

QList<SyncDiskTaskQueue::Item> SyncDiskTaskQueue::waitingItems() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return itemsOf(m_syncWaitingQueue);
}

QList<SyncDiskTaskQueue::Item> SyncDiskTaskQueue::taskItems() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return itemsOf(m_syncDiskTaskQueue);
}

QList<SyncDiskTaskQueue::Item> SyncDiskTaskQueue::failedItems() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return itemsOf(m_failDiskFileQueue);
}

// --- Intake and batches -------------------------------------------------------

void SyncDiskTaskQueue::addTaskNotification(const QString &name, const QVariantMap &object)
{
    const QString diskId = diskIdOf(object.value(QStringLiteral("syncDisk")));
    if (diskId.isEmpty() || diskId != m_diskId)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_syncWaitingQueue.append(QueueItem{name, object});
    }
    if (snapshot().workingState == SyncDiskStateDone)
        postSyncDiskFinish(SyncDiskStateRunning);

    bool workerHeld = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_syncDiskTaskQueue.isEmpty() || m_syncWaitingQueue.isEmpty())
            return;
        moveNextBatchLocked();
        workerHeld = m_worker != nullptr;
    }
    if (workerHeld)
        wakeWorker();
    else
        syncDiskQueueRunning();
}

QList<SyncDiskTaskQueue::QueueItem> SyncDiskTaskQueue::waitTaskArray()
{
    for (qsizetype i = 0; i < m_syncWaitingQueue.size(); ++i) {
        if (m_syncWaitingQueue.at(i).name == SyncDiskNotice::remoteDelta())
            return {m_syncWaitingQueue.takeAt(i)};
    }
    const qsizetype count = qMin<qsizetype>(BatchLimit, m_syncWaitingQueue.size());
    QList<QueueItem> batch = m_syncWaitingQueue.mid(0, count);
    m_syncWaitingQueue.remove(0, count);
    return batch;
}

void SyncDiskTaskQueue::moveNextBatchLocked()
{
    if (!m_isRunning || m_syncWaitingQueue.isEmpty())
        return;
    ++m_batchNumber;
    m_syncDiskTaskQueue.append(waitTaskArray());
}

void SyncDiskTaskQueue::waitingAddToTask()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    moveNextBatchLocked();
}

// --- Worker and dispatcher ----------------------------------------------------

void SyncDiskTaskQueue::syncDiskQueueRunning()
{
    if (!m_isRunning)
        return;
    postSyncDiskFinish(SyncDiskStateRunning);
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_worker) {
            worker = m_worker;
        } else {
            m_worker = std::make_shared<Worker>();
            m_worker->isNewTaskRunning = true;
            // Detached: the thread reaches the queue only through the weak
            // pointer, so letting go of the queue never waits for a handler.
            std::thread(&SyncDiskTaskQueue::runTask, weak_from_this(), m_worker).detach();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->isNewTaskRunning = true;
    }
    worker->wake.notify_all();
}

void SyncDiskTaskQueue::wakeWorker()
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        worker = m_worker;
    }
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->isNewTaskRunning = true;
    }
    worker->wake.notify_all();
}

void SyncDiskTaskQueue::cancelWorker()
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        worker = std::move(m_worker);
    }
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->cancelled = true;
    }
    worker->wake.notify_all();
}

void SyncDiskTaskQueue::runTask(std::weak_ptr<SyncDiskTaskQueue> weak, std::shared_ptr<Worker> worker)
{
    for (;;) {
        {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (!self || worker->cancelled || !self->m_isRunning)
                break;
            self->m_syncDiskDeltaDetector->setIsPauseCheckDelta(self->hasItems());
            bool dispatchNow = false;
            {
                std::lock_guard<std::mutex> guard(worker->mutex);
                std::swap(dispatchNow, worker->isNewTaskRunning);
            }
            if (dispatchNow)
                self->doSyncDiskQueueRunning(*worker);
        }
        // The timed wake keeps the server detector's pause flag current.
        std::unique_lock<std::mutex> lock(worker->mutex);
        worker->wake.wait_for(lock, Clock::interval(WorkerWait),
                              [&] { return worker->isNewTaskRunning || worker->cancelled.load(); });
    }
    if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock()) {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        if (self->m_worker == worker)
            self->m_worker.reset();
    }
}

void SyncDiskTaskQueue::doSyncDiskQueueRunning(const Worker &worker)
{
    for (;;) {
        if (!m_isRunning || worker.cancelled)
            return;
        std::shared_ptr<SyncDiskEventHandler> handler;
        QueueItem item;
        bool handedOver = false;
        std::optional<quint64> nextBatch;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            handler = m_handler;
            // An item goes to the handler once per start: a retry that adds
            // to a batch in progress must not hand its older items over again.
            auto next = std::find_if(m_syncDiskTaskQueue.begin(), m_syncDiskTaskQueue.end(),
                                     [](const QueueItem &candidate) { return !candidate.dispatched; });
            if (next == m_syncDiskTaskQueue.end()) {
                handedOver = true;
                nextBatch = nextLocalBatchLocked();
            } else {
                next->dispatched = true;
                item = QueueItem{next->name, next->current()};
            }
        }
        // Everything of the batch is handed over: the worker sleeps until
        // the next batch wakes it, rather than looking again at once.
        if (handedOver) {
            if (nextBatch && handler)
                handler->nextBatchAhead(*nextBatch);
            return;
        }
        if (handler && !item.object.isEmpty())
            dispatch(*handler, item);
    }
}

// The number the next batch will have when it is one of local events: the
// waiting list holds some and no server change set, which would go first.
std::optional<quint64> SyncDiskTaskQueue::nextLocalBatchLocked() const
{
    if (!m_isRunning || m_syncDiskTaskQueue.isEmpty() || m_syncWaitingQueue.isEmpty())
        return std::nullopt;
    const bool changeSetWaits = std::any_of(m_syncWaitingQueue.cbegin(), m_syncWaitingQueue.cend(),
                                            [](const QueueItem &item) { return item.name == SyncDiskNotice::remoteDelta(); });
    if (changeSetWaits)
        return std::nullopt;
    return m_batchNumber + 1;
}

void SyncDiskTaskQueue::dispatch(SyncDiskEventHandler &handler, const QueueItem &item)
{
    const QString &name = item.name;
    if (name == SyncDiskNotice::remoteDelta())
        handler.RemoteDelta(item.object);
    else if (name == SyncDiskNotice::createdDir())
        handler.EventStreamEventFlagItemCreatedDir(filePathOf(item.object));
    else if (name == SyncDiskNotice::createdItem())
        handler.EventStreamEventFlagItemCreatedItem(item.object);
    else if (name == SyncDiskNotice::modifiedItem())
        handler.EventStreamEventFlagItemModifiedItem(filePathOf(item.object));
    else if (name == SyncDiskNotice::removedDir() || name == SyncDiskNotice::removedItem())
        handler.EventStreamEventFlagItemRemovedItem(filePathOf(item.object));
    else if (name == SyncDiskNotice::renamedDir() || name == SyncDiskNotice::renamedItem())
        handler.EventStreamEventFlagItemRenamedItem(item.object);
}

// --- Removal ------------------------------------------------------------------

// A change set settles record by record while hundreds of its records are
// open: a set of the open records' keys keeps each removal short under the
// queue's lock, where rewriting the list took time in proportion to the set.
void SyncDiskTaskQueue::QueueItem::settle(const QString &key)
{
    if (!openKeys) {
        openKeys.emplace();
        for (const Entries &change : entriesOf(object))
            openKeys->insert(settleKey(change));
    }
    openKeys->remove(key);
}

qsizetype SyncDiskTaskQueue::QueueItem::openCount() const
{
    if (openKeys)
        return openKeys->size();
    return name == SyncDiskNotice::remoteDelta() ? entriesOf(object).size() : 1;
}

QVariantMap SyncDiskTaskQueue::QueueItem::current() const
{
    if (!openKeys)
        return object;
    QList<Entries> open;
    for (const Entries &change : entriesOf(object)) {
        if (openKeys->contains(settleKey(change)))
            open << change;
    }
    QVariantMap updated = object;
    updated.insert(QStringLiteral("entries"), QVariant::fromValue(open));
    return updated;
}

void SyncDiskTaskQueue::removeTask(const QString &key, const QString &path, const QString &pathType)
{
    bool emptied = false;
    // A settled change set holds its whole list of records: it is let go
    // last, once the next batch is on its way.
    QList<QueueItem> settled;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (key == SyncDiskNotice::remoteDelta()) {
            for (qsizetype i = m_syncDiskTaskQueue.size() - 1; i >= 0; --i) {
                QueueItem &item = m_syncDiskTaskQueue[i];
                if (item.name != key)
                    continue;
                item.settle(settleKey(pathType, path));
                if (item.openKeys->isEmpty())
                    settled << m_syncDiskTaskQueue.takeAt(i);
            }
        } else {
            const auto samePath = [&](const QueueItem &item) { return filePathOf(item.object) == path; };
            auto match = std::find_if(m_syncDiskTaskQueue.begin(), m_syncDiskTaskQueue.end(),
                                      [&](const QueueItem &item) { return item.name == key && samePath(item); });
            if (match == m_syncDiskTaskQueue.end())
                match = std::find_if(m_syncDiskTaskQueue.begin(), m_syncDiskTaskQueue.end(), samePath);
            if (match != m_syncDiskTaskQueue.end())
                m_syncDiskTaskQueue.erase(match);
        }
        emptied = m_syncDiskTaskQueue.isEmpty();
    }
    afterTaskListChanged(emptied);
}

void SyncDiskTaskQueue::afterTaskListChanged(bool emptied)
{
    if (!emptied)
        return;
    bool moved = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_syncWaitingQueue.isEmpty()) {
            moveNextBatchLocked();
            moved = !m_syncDiskTaskQueue.isEmpty();
        }
        if (!m_syncWaitingQueue.isEmpty() && !moved)
            return;   // stopped: the events wait for the next start
    }
    if (moved)
        wakeWorker();
    else
        reportDoneWhenIdle();
}

bool SyncDiskTaskQueue::isBusyElsewhere() const
{
    return m_syncDiskDetector->isScanning() || m_syncDiskDeltaDetector->isCheckingDelta();
}

void SyncDiskTaskQueue::reportDoneWhenIdle()
{
    // A transfer that ended after the folder was paused or went unavailable
    // settles its event, but the folder is not done: it keeps that state.
    const qint32 state = snapshot().workingState;
    if (!m_isRunning && (state == SyncDiskStatePaused || state == SyncDiskStateUnavailable))
        return;
    // A scan still walking, a feed page still out or a feed tick missed
    // while the scan walked may bring more work: the folder is not done
    // until all have ended, so look again later.
    if (isBusyElsewhere() || m_feedAskMissed || !m_feedAskedSinceStart) {
        // A feed ask that was held back goes out now that the folder is
        // idle; its answer ends the wait (setFeedReadEnded).
        if (!m_syncDiskDetector->isScanning() && (m_feedAskMissed || !m_feedAskedSinceStart)) {
            std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
            runOnMain([weak] {
                const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
                // Work that came meanwhile keeps the missed tick for later.
                if (!self || !self->m_isRunning || self->hasItems() || self->m_syncDiskDetector->isScanning())
                    return;
                if (self->m_feedAskMissed.exchange(false) || !self->m_feedAskedSinceStart)
                    self->checkRemoteDelta();
            });
        }
        scheduleFinishCheck();
        return;
    }
    postSyncDiskFinish(SyncDiskStateDone);
}

// --- Start, stop, finish check, change-feed timer -----------------------------

void SyncDiskTaskQueue::startSyncDiskQueue()
{
    m_feedAskedSinceStart = false;
    ++m_batchNumber;
    m_isRunning = true;
    m_iSContainErrors = false;
    m_canSyncUpload = true;
    m_canSyncDownload = true;
    bool unfinishedBatch = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (QueueItem &item : m_syncDiskTaskQueue) {
            // Handed over again, a change set holds only its open records.
            item.object = item.current();
            item.openKeys.reset();
            item.dispatched = false;
        }
        unfinishedBatch = !m_syncDiskTaskQueue.isEmpty();
    }
    if (unfinishedBatch)
        syncDiskQueueRunning();
    m_syncDiskDetector->detectorStart();
    m_syncDiskDeltaDetector->startDetetor();
    NDTransferManager::resumeTransferSyncDisk(m_syncDisk);
    reTryFailDiskFile();
    // Events that waited while the folder was stopped form a batch above, but
    // without a worker nobody would hand it over.
    bool workerNeeded = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        workerNeeded = !m_worker && !m_syncDiskTaskQueue.isEmpty();
    }
    if (workerNeeded)
        syncDiskQueueRunning();

    // Delayed steps run on the main loop whoever starts the folder.
    std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
    runOnMain([weak] {
        // The feed waits a moment for the scan to begin; it asks only while
        // the folder is idle anyway, so a benchmark without pauses skips it.
        const auto delay = Clock::pausesSkipped() ? std::chrono::milliseconds(0) : Clock::interval(DeltaTimerDelay);
        QTimer::singleShot(delay, [weak] {
            if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
                self->initDeltaCheckTimer();
        });
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            self->scheduleFinishCheck();
    });
}

void SyncDiskTaskQueue::stopSyncDiskQueue()
{
    m_isRunning = false;
    // The root may have been asked about ahead for the next batch of this
    // run: the next start counts on from a number that question cannot carry.
    ++m_batchNumber;
    m_syncDiskDetector->detectorStop();
    m_syncDiskDeltaDetector->stopDetetor();
    pauseTransferDB();
    cancelWorker();
}

void SyncDiskTaskQueue::pauseSyncDiskQueue()
{
    stopSyncDiskQueue();
    postSyncDiskFinish(SyncDiskStatePaused);
}

void SyncDiskTaskQueue::pauseTransferDB()
{
    NDTransferManager::pauseAllTransferSyncDisk(m_syncDisk);
}

void SyncDiskTaskQueue::scheduleFinishCheck()
{
    if (m_finishCheckPending.exchange(true))
        return;
    const quint64 token = ++m_finishCheckToken;
    std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
    runOnMain([weak, token] {
        QTimer::singleShot(Clock::interval(FinishCheckDelay), [weak, token] {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (!self || self->m_finishCheckToken != token)
                return;
            self->m_finishCheckPending = false;
            self->checkIsFinished();
        });
    });
}

void SyncDiskTaskQueue::checkIsFinished()
{
    const qint32 state = snapshot().workingState;
    if (state == SyncDiskStateUnavailable || state == SyncDiskStatePaused)
        return;
    if (!m_isRunning) {
        postSyncDiskFinish(state);
        return;
    }
    if (hasItems()) {
        postSyncDiskFinish(SyncDiskStateRunning);
        return;
    }
    // A folder is not done before it has asked the server once since its
    // start: a first change-feed ask held back (a busy machine, a scan still
    // walking) would otherwise let it report done with nothing fetched.
    if (m_feedAskMissed.exchange(false) || !m_feedAskedSinceStart)
        checkRemoteDelta();
    if (isBusyElsewhere() || !m_feedAskedSinceStart) {
        postSyncDiskFinish(SyncDiskStateRunning);
        scheduleFinishCheck();
        return;
    }
    postSyncDiskFinish(SyncDiskStateDone);
}

void SyncDiskTaskQueue::initDeltaCheckTimer()
{
    if (!snapshot().isAutoSync) {
        checkRemoteDelta();
        return;
    }
    if (m_remoteDeltaCheckTimer && m_remoteDeltaCheckTimer->isActive()) {
        checkRemoteDelta();
        return;
    }
    invalidateTimers();
    m_remoteDeltaCheckTimer = new QTimer();
    m_remoteDeltaCheckTimer->setInterval(Clock::interval(DeltaCheckInterval));
    std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
    QObject::connect(m_remoteDeltaCheckTimer, &QTimer::timeout, m_remoteDeltaCheckTimer, [weak] {
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            self->checkRemoteDelta();
    });
    m_remoteDeltaCheckTimer->start();
    checkRemoteDelta();
}

void SyncDiskTaskQueue::checkRemoteDelta()
{
    const bool manual = !snapshot().isAutoSync;
    if (manual && m_isRunning && (m_syncDiskDetector->isScanning() || hasItems())) {
        // A manual folder asks the feed once per start, after its scan and
        // the local work it brought.
        std::weak_ptr<SyncDiskTaskQueue> weak = weak_from_this();
        QTimer::singleShot(Clock::interval(DeltaTimerDelay), [weak] {
            if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
                self->checkRemoteDelta();
        });
        return;
    }
    if (m_isRunning && !m_syncDiskDetector->isScanning() && !hasItems()) {
        m_feedAskMissed = false;
        m_feedAskedSinceStart = true;
        m_syncDiskDeltaDetector->checkDelta();
    } else if (m_isRunning && !manual && m_syncDiskDetector->isScanning() && !hasItems()) {
        m_feedAskMissed = true;
    }
    if (manual)
        invalidateTimers();
}

void SyncDiskTaskQueue::invalidateTimers()
{
    if (!m_remoteDeltaCheckTimer)
        return;
    m_remoteDeltaCheckTimer->stop();
    m_remoteDeltaCheckTimer->deleteLater();
    m_remoteDeltaCheckTimer = nullptr;
}

// --- Folder state, failures, network, settings --------------------------------

void SyncDiskTaskQueue::postSyncDiskFinish(qint32 state)
{
    if (state == SyncDiskStateDone) {
        m_iSContainErrors = hasFailTask();
        if (!snapshot().isAutoSync) {
            m_syncDiskDetector->detectorStop();
            std::lock_guard<std::mutex> guard(m_mutex);
            m_syncWaitingQueue.clear();
            m_syncDiskTaskQueue.clear();
        }
        if (m_iSContainErrors)
            state = SyncDiskStateDoneWithFailures;
    }
    SyncDisk disk;
    {
        std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
        m_syncDisk->workingState = state;
        disk = *m_syncDisk;
    }
    SyncDiskController::sharedSyncDiskController().updateSyncDisk(disk);
    postSyncDiskState(disk);
}

void SyncDiskTaskQueue::postSyncDiskState(const SyncDisk &disk)
{
    runOnMain([disk] {
        NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(disk));
    });
}

bool SyncDiskTaskQueue::hasFailTask() const
{
    if (!NDDownloadTableOperation::shardDownloadTable().getSyncFailTask(m_diskId).isEmpty())
        return true;
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_failDiskFileQueue.isEmpty();
}

void SyncDiskTaskQueue::addFailDiskFile(const QString &name, const QVariantMap &object)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failDiskFileQueue.append(QueueItem{name, object});
}

void SyncDiskTaskQueue::failDiskFileAddToWaiting()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_syncWaitingQueue.append(m_failDiskFileQueue);
    m_failDiskFileQueue.clear();
}

void SyncDiskTaskQueue::reTryFailDiskFile()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_failDiskFileQueue.isEmpty() && m_syncWaitingQueue.isEmpty() && m_syncDiskTaskQueue.isEmpty())
            return;
    }
    m_iSContainErrors = false;
    failDiskFileAddToWaiting();
    waitingAddToTask();
    wakeWorker();
}

void SyncDiskTaskQueue::netWorkChanged(bool reachable)
{
    bool workerHeld = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        workerHeld = m_worker != nullptr;
    }
    if (m_isRunning && reachable && workerHeld) {
        NBLogInfo(QStringLiteral("network is back: retrying the parked work of %1").arg(snapshot().diskPath));
        reTryFailDiskFile();
        return;
    }
    if (!reachable)
        NBLogWarning(QStringLiteral("network is lost"));
}

void SyncDiskTaskQueue::syncDiskDiskable(const SyncDisk &posted)
{
    if (posted.diskId != m_diskId || posted.workingState != SyncDiskStateUnavailable)
        return;
    SyncDisk disk;
    {
        std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
        m_syncDisk->workingState = SyncDiskStateUnavailable;
        disk = *m_syncDisk;
    }
    SyncDiskController::sharedSyncDiskController().updateSyncDisk(disk);
    m_isRunning = false;
    ++m_batchNumber;
    m_syncDiskDetector->detectorStop();
    m_syncDiskDeltaDetector->stopDetetor();
    cancelWorker();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_syncWaitingQueue.clear();
        m_syncDiskTaskQueue.clear();
    }
    NDTransferManager::deleteTransferSyncDisk(m_syncDisk);
}

void SyncDiskTaskQueue::syncDiskTypeNotification(const QVariantMap &object)
{
    const std::optional<SyncDisk> changed = diskOf(object.value(QStringLiteral("syncDisk")));
    if (!changed || changed->diskId != m_diskId)
        return;
    SyncDisk disk;
    {
        std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
        m_syncDisk->filterType = changed->filterType;
        m_syncDisk->isAutoSync = changed->isAutoSync;
        m_syncDisk->syncType = changed->syncType;
        disk = *m_syncDisk;
    }
    // Stored at once, so a restart before the next state change keeps the settings.
    SyncDiskController::sharedSyncDiskController().updateSyncDisk(disk);
    if (disk.isAutoSync)
        startSyncDiskQueue();
}
