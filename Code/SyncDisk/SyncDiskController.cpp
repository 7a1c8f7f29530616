/*
 * Keeps the list of running folder queues in step with the stored folders and passes start, pause
 * and stop on to the right queue. A request finds its queue by diskId, gives it the caller's
 * settings and then acts on it. The list has its own mutex, while the folder record inside a queue
 * is guarded by the detectors' record lock. Loops run over a copy of the list, so queues can be
 * dropped while a loop is under way.
 */
#include "SyncDiskController.h"

#include "BoxSystemDatabase.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDDownloadTableOperation.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskEventHandlers.h"
#include "SyncPairRules.h"
#include "SyncDiskTaskQueue.h"

namespace {

// The queue's folder record is shared with its detectors, which write it
// under this lock.
void copySettings(SyncDisk &target, const SyncDisk &source)
{
    // Only the two settings cross over; the cursor and the working state in the target stay as the
    // queue has them.
    std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
    target.syncType = source.syncType;
    target.isAutoSync = source.isAutoSync;
}

SyncDisk recordOf(const SyncDiskTaskQueue &queue)
{
    // The copy is complete before the lock is released, so the caller can read it at leisure while
    // a detector writes the original.
    std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
    return *queue.syncDisk();
}

} // namespace

SyncDiskController &SyncDiskController::sharedSyncDiskController()
{
    static SyncDiskController controller;
    return controller;
}

SyncDiskController::SyncDiskController()
{
    // "Logout" is posted before the session forgets the user, so the stored
    // folders listed here are still that user's.
    NotificationCenter::defaultCenter().addObserver(Notice::logout(), this,
                                                    [this](const Notification &) { stopAllSyncDisk(); });
}

SyncDiskController::~SyncDiskController()
{
    // The observer holds a bare pointer to this object, so it must be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

QList<SyncDisk> SyncDiskController::storedSyncDisks()
{
    return SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql();
}

std::optional<SyncDisk> SyncDiskController::storedSyncDisk(const QString &diskId)
{
    return SyncDiskDatabaseManager::sharedManager().slelectSyncDisk(diskId);
}

std::optional<SyncDisk> SyncDiskController::storedSyncDiskWithRemotePath(const QString &remotePath)
{
    return SyncDiskDatabaseManager::sharedManager().selectSyncDiskWithPath(remotePath);
}

QList<std::shared_ptr<SyncDisk>> SyncDiskController::loadSyncDisk()
{
    QList<std::shared_ptr<SyncDisk>> folders;
    for (const SyncDisk &disk : SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql())
        folders << std::make_shared<SyncDisk>(disk);
    const QList<std::shared_ptr<SyncDiskTaskQueue>> queues = syncDiskQueueArray();
    // Loading is therefore not a pure read: it can change the settings of a live queue. The two
    // emptiness tests come first because first() needs an element.
    if (!folders.isEmpty() && !queues.isEmpty() && folders.first()->diskId == queues.first()->syncDisk()->diskId)
        copySettings(*queues.first()->syncDisk(), *folders.first());
    return folders;
}

void SyncDiskController::loadSyncDiskQueue()
{
    for (const std::shared_ptr<SyncDisk> &disk : loadSyncDisk())
        syncDiskAddQueue(disk);
    // Goes over the whole list, not just the queues added above, so a queue that was there before
    // the call is asked to start too.
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : syncDiskQueueArray()) {
        const SyncDisk disk = recordOf(*queue);
        if (disk.workingState == SyncDiskStatePaused || !disk.isAutoSync)
            continue;
        // Held weakly, so a start still waiting for the main thread does not keep a dropped queue
        // alive; once the queue is gone the call does nothing.
        std::weak_ptr<SyncDiskTaskQueue> weak = queue;
        runOnMain([weak] {
            if (const std::shared_ptr<SyncDiskTaskQueue> started = weak.lock())
                started->startSyncDiskQueue();
        });
    }
}

std::optional<ErrorInfo> SyncDiskController::addSyncDisk(const SyncDisk &disk)
{
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    // Checked here, not only by the window: a pair that overlaps another
    // would sync the same files twice, whoever asked for it.
    if (std::optional<ErrorInfo> refused = SyncPairRules::refusalOfPair(disk, store.seleteAllSyncDiskSql())) {
        NBLogWarning(QStringLiteral("sync pair %1 <-> %2 refused: %3")
                         .arg(disk.diskPath, disk.romteEntry.path.toText(), refused->code));
        return refused;
    }
    // The row is stored before the queue exists. The queue gets its own copy of the record, and no
    // start is requested here; that takes a call of syncStart.
    store.insertSyncDisk(disk);
    syncDiskAddQueue(std::make_shared<SyncDisk>(disk));
    return std::nullopt;
}

void SyncDiskController::deleteSyncDisk(const SyncDisk &disk)
{
    // The queue goes first, so that it is stopped before its rows are removed. The rows are then
    // cleared before deleteSyncDisk drops the table they live in.
    syncDiskRemoveQueue(disk);
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    store.deleteSyncDiskFile(disk);
    store.deleteSyncDisk(disk);
    NDDownloadTableOperation::shardDownloadTable().deleteData({{QStringLiteral("DBOperationMethodKey"), QStringLiteral("DBOperationMethodValue_All")}},
                                                        &disk);
}

void SyncDiskController::updateSyncDisk(const SyncDisk &disk) const
{
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    SyncDisk record = disk;
    // The record handed in may be older than the last sync pass, so its cursor is replaced by the
    // stored one. Without a stored folder of that id, the caller's cursor stays.
    if (const std::optional<SyncDisk> stored = store.slelectSyncDisk(disk.diskId))
        record.deltaCursor = stored->deltaCursor;
    store.updateSyncDisk(record);
}

void SyncDiskController::syncStart(const SyncDisk &disk)
{
    // The lookup also copies the caller's settings, so the queue starts with the type the caller
    // has just chosen.
    if (const std::shared_ptr<SyncDiskTaskQueue> queue = queueWithSyncDisk(disk))
        queue->startSyncDiskQueue();
}

void SyncDiskController::syncPause(const SyncDisk &disk)
{
    if (const std::shared_ptr<SyncDiskTaskQueue> queue = queueWithSyncDisk(disk))
        queue->pauseSyncDiskQueue();
}

void SyncDiskController::syncStop(const SyncDisk &disk)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = queueWithSyncDisk(disk);
    if (!queue)
        return;
    // Stopped before the mutex is taken: the mutex is not recursive, and a stop that led back to
    // the queue list would deadlock.
    queue->stopSyncDiskQueue();
    std::lock_guard<std::mutex> guard(m_mutex);
    // Compares pointers, so only the queue stopped above leaves the list, not another one added
    // for the same folder.
    m_syncDiskQueueArray.removeAll(queue);
}

void SyncDiskController::stopAllSyncDisk()
{
    for (const std::shared_ptr<SyncDisk> &disk : loadSyncDisk())
        syncStop(*disk);
    // A queue whose folder the store no longer lists (its row deleted behind
    // the controller, or the database unreadable) would otherwise go on
    // syncing for a user who has left.
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : syncDiskQueueArray())
        syncStop(recordOf(*queue));
}

void SyncDiskController::pauseAllSyncDisk()
{
    for (const std::shared_ptr<SyncDisk> &disk : loadSyncDisk())
        syncPause(*disk);
}

std::shared_ptr<SyncDiskTaskQueue> SyncDiskController::queueWithSyncDisk(const SyncDisk &disk)
{
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : syncDiskQueueArray()) {
        if (queue->syncDisk()->diskId != disk.diskId)
            continue;
        // The caller's record wins here, so it must carry the current syncType and isAutoSync; an
        // outdated one would set the queue back.
        copySettings(*queue->syncDisk(), disk);
        return queue;
    }
    return nullptr;
}

void SyncDiskController::syncDiskAddQueue(const std::shared_ptr<SyncDisk> &disk)
{
    if (!disk)
        return;
    // The search and the append share one lock, so two threads loading the same folder cannot both
    // add a queue for it.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : m_syncDiskQueueArray) {
        if (queue->syncDisk()->diskId == disk->diskId)
            return;
    }
    // Runs with the mutex held, so building the queue and its handler must not call back into
    // methods that lock it. The handler is set before the queue enters the list, so nobody finds a
    // queue without one.
    const std::shared_ptr<SyncDiskTaskQueue> queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
    queue->setEventHandler(std::make_shared<SyncDiskEventHandlers>(queue));
    m_syncDiskQueueArray << queue;
}

void SyncDiskController::syncDiskRemoveQueue(const SyncDisk &disk)
{
    QList<std::shared_ptr<SyncDiskTaskQueue>> removed;
    {
        // Unlike syncStop, this takes the queues off the list before stopping them, so a lookup no
        // longer finds one that is on its way out. The stop itself runs after the lock is
        // released.
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto it = m_syncDiskQueueArray.begin(); it != m_syncDiskQueueArray.end();) {
            if ((*it)->syncDisk()->diskId == disk.diskId) {
                removed << *it;
                it = m_syncDiskQueueArray.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<SyncDiskTaskQueue> &queue : removed)
        queue->stopSyncDiskQueue();
}

QList<std::shared_ptr<SyncDiskTaskQueue>> SyncDiskController::syncDiskQueueArray() const
{
    // The returned copy shares ownership, so each queue stays alive for the caller even when
    // another thread drops it meanwhile.
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_syncDiskQueueArray;
}
