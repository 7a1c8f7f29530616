/*
 * Files each transfer task under a manager by direction and, for sync folders, also by folder, and
 * routes requests to add, resume, pause, delete or look up a task to the manager that holds it. A
 * manager keeps its operations in a list with two indexes, by task id and by target, and hands
 * them to a queue that runs them. The static functions pick the manager; the member functions do
 * the work on its list, queue and database rows. setNetworkParam gives the managers their
 * connection parameters and reloads the stored rows, and a notification follows once the five
 * direction managers are loaded. Each manager's mutex guards its list, indexes and parameters,
 * while a task's state sits behind its own record's lock.
 */
#include "NDTransferManager.h"

#include "EngineConfig.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDDownloadTableOperation.h"
#include "NDSubTaskDB.h"
#include "NDTransferTaskStart.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDisk.h"

#include <QSet>

#include <array>

namespace {

// The method key alone, without parameters, stands for all rows. Queries use it, and so does the
// delete in deleteAllTransferSyncDisk, which passes the sync folder beside it.
QVariantMap allRowsRequest()
{
    return {{DBOperationMethodKey, DBOperationMethodValue_All}};
}

// The records travel as one QVariant holding the whole list, so a batch of rows takes a single
// call to the table.
QVariantMap multiRequest(const QList<NDTaskInfo> &records)
{
    return {{DBOperationMethodKey, DBOperationMethodValue_Multi}, {DBOperationParamsKey, QVariant::fromValue(records)}};
}

// True for the folder task itself, ordinary or sync. A task in the folder child direction does not
// match, so resumeOperation does not restart it as a tree of its own.
bool isFolderUpload(const NDTaskInfo &task)
{
    return task.isDir()
        && (task.direction() == NDTransferDirectionUpload || task.direction() == NDTransferDirectionSyncUpload);
}

// The direction that holds a folder's children.
qint32 childDirection(qint32 folderDirection)
{
    // Ordinary and sync folders share these two child directions. A sync folder's children stay
    // apart because they sit in managers made for that folder.
    return NDTransferIsUploadDirection(folderDirection) ? NDTransferDirectionFolderUploadChild
                                                        : NDTransferDirectionFolderDownloadChild;
}

// Compared by id, not by pointer, so two objects describing one folder match. A null matches
// nothing, not even another null.
bool sameDisk(const std::shared_ptr<SyncDisk> &a, const std::shared_ptr<SyncDisk> &b)
{
    return a && b && a->diskId == b->diskId;
}

} // namespace

// Without a sync folder the manager serves ordinary transfers, or is the base manager when the
// direction is 0. Nothing here deletes a manager, which is why raw pointers to it serve as the
// operations' delegate and in postponed loads.
NDTransferManager::NDTransferManager(qint32 direction, std::shared_ptr<SyncDisk> syncDisk)
    : m_direction(direction), m_syncDisk(std::move(syncDisk))
{
    m_maxTransferCount = EngineConfig::enginConfig().maxTransferCount();
}

// ---------------------------------------------------------------------------
// The managers

NDTransferManager *NDTransferManager::manager(qint32 direction)
{
    // A static local is initialised once even when threads race, so all five managers appear
    // together on the first call. The slot is the direction minus one: direction 3 is made first
    // but lands in slot 2.
    static const std::array<NDTransferManager *, 5> managers = [] {
        std::array<NDTransferManager *, 5> made{};
        for (const qint32 direction : {3, 1, 2, 4, 5})
            made[direction - 1] = new NDTransferManager(direction);
        return made;
    }();
    // The bound keeps the index within 0 to 4. Directions such as 0 or 6 give null, so callers
    // that take a direction from outside must test the answer.
    if (direction < 1 || direction > 5)
        return nullptr;
    return managers[direction - 1];
}

QList<NDTransferManager *> NDTransferManager::getAllTransferManagers()
{
    return {manager(1), manager(2), manager(3), manager(4), manager(5)};
}

NDTransferManager *NDTransferManager::baseSyncManager()
{
    // Holds the list of sync folder managers and the parameters that a newly made one copies.
    // Direction 0 keeps it out of manager() and makes its load a mere marking as done.
    static NDTransferManager *const base = new NDTransferManager(0);
    return base;
}

QList<NDTransferManager *> NDTransferManager::syncDiskManagers()
{
    NDTransferManager *base = baseSyncManager();
    // The answer is a copy taken under the lock, so callers can walk it while another thread adds
    // a manager.
    std::lock_guard lock(base->m_mutex);
    return base->m_syncDiskTransferManagerArray;
}

// Finds or makes the one manager for a folder and direction. The answer is never null: without a
// folder it is the base manager, so callers for which that would be wrong test the folder first.
NDTransferManager *NDTransferManager::transferManagerSyncDiskSingleton(qint32 direction,
                                                                      const std::shared_ptr<SyncDisk> &syncDisk)
{
    NDTransferManager *base = baseSyncManager();
    if (!syncDisk)
        return base;
    NDTransferManager *made = nullptr;
    {
        // The search and the append share one lock. With two separate locks, two threads asking
        // for the same folder and direction could both miss and each make a manager, splitting the
        // folder's tasks.
        std::lock_guard lock(base->m_mutex);
        for (NDTransferManager *manager : std::as_const(base->m_syncDiskTransferManagerArray)) {
            if (sameDisk(manager->m_syncDisk, syncDisk) && manager->m_syncDiskDirectionType == direction)
                return manager;
        }
        made = new NDTransferManager(direction, syncDisk);
        made->m_syncDiskDirectionType = direction;
        base->m_syncDiskTransferManagerArray.append(made);
    }
    // Runs after the lock is released, since networkParam() takes the same mutex and the load
    // reads the database. The load completes before the return, so the caller's first lookup
    // already sees the stored tasks.
    made->setNetworkParamAndLoad(base->networkParam());
    return made;
}

// Only the five direction managers count; a sync folder's managers can still be loading when this
// is true.
bool NDTransferManager::allManagerLoadDBFinish()
{
    for (NDTransferManager *manager : getAllTransferManagers()) {
        if (!manager->m_loadDBDone)
            return false;
    }
    return true;
}

// The ordinary managers are searched first, whether or not a folder is given. The folder only
// narrows the second search: with none, the managers of every sync folder are tried.
NDTransferManager::OperationPtr NDTransferManager::findOperation(const QString &taskId,
                                                                 const std::shared_ptr<SyncDisk> &syncDisk)
{
    if (taskId.isEmpty())
        return nullptr;
    for (NDTransferManager *manager : getAllTransferManagers()) {
        if (OperationPtr operation = manager->getTransferOperation(taskId))
            return operation;
    }
    for (NDTransferManager *manager : syncDiskManagers()) {
        if (syncDisk && !sameDisk(manager->m_syncDisk, syncDisk))
            continue;
        if (OperationPtr operation = manager->getTransferOperation(taskId))
            return operation;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Class operations

void NDTransferManager::setNetworkParam(const NetworkParam &networkParam)
{
    // Every direction manager counts as loading before any load runs, so
    // "LOADTASK" waits for the last of them.
    for (NDTransferManager *manager : getAllTransferManagers())
        manager->m_loadDBDone = false;
    for (NDTransferManager *manager : getAllTransferManagers())
        manager->setNetworkParamAndLoad(networkParam);
    // Has to come before the loop below. A manager added after the loop took its copy of the list
    // reads the new parameters from the base; one added earlier is in that copy and gets them
    // there.
    baseSyncManager()->setNetworkParamAndLoad(networkParam);
    for (NDTransferManager *manager : syncDiskManagers())
        manager->setNetworkParamAndLoad(networkParam);
}

// The presence of a sync folder decides the route. An empty id means that the direction has no
// ordinary manager and nothing was added.
QString NDTransferManager::addFile(const NDTransferInfo &transferInfo)
{
    NDTransferManager *target = transferInfo.syncDisk()
        ? transferManagerSyncDiskSingleton(transferInfo.direction(), transferInfo.syncDisk())
        : manager(transferInfo.direction());
    if (!target)
        return QString();
    return target->addFileToManager(transferInfo);
}

// The request is taken by value so that the folder and its id can be set without touching the
// caller's. The id ends up in the task record, where keepsRow uses it to recognise the folder's
// rows.
QString NDTransferManager::addFile(NDTransferInfo transferInfo, const std::shared_ptr<SyncDisk> &syncDisk)
{
    if (!syncDisk)
        return QString();
    transferInfo.setSyncDiskId(syncDisk->diskId);
    transferInfo.setSyncDisk(syncDisk);
    return transferManagerSyncDiskSingleton(transferInfo.direction(), syncDisk)->addFileToManager(transferInfo);
}

// Looks at the ordinary managers alone. A sync folder's task gives null here, so the resume, pause
// and delete calls that take just an id leave it untouched.
NDTransferManager *NDTransferManager::managerFromTransferId(const QString &taskId)
{
    for (NDTransferManager *manager : getAllTransferManagers()) {
        if (manager->getTransferOperation(taskId))
            return manager;
    }
    return nullptr;
}

void NDTransferManager::resumeTransfer(const QString &taskId)
{
    if (NDTransferManager *holder = managerFromTransferId(taskId))
        holder->resumeOperation(taskId);
}

void NDTransferManager::pauseTransfer(const QString &taskId)
{
    NDTransferManager *holder = managerFromTransferId(taskId);
    if (!holder)
        return;
    const NDTaskInfo task = holder->getTransferOperation(taskId)->getTaskInfo();
    // The files of a folder are tasks of another manager and know their folder only by its id, so
    // they are paused there, ahead of the folder task.
    if (task.isDir())
        manager(childDirection(task.direction()))->pauseOperationsByParentTaskId(taskId);
    holder->pauseOperation(taskId);
}

void NDTransferManager::deleteTransfer(const QString &taskId, bool isDeleteFile)
{
    NDTransferManager *holder = managerFromTransferId(taskId);
    if (!holder)
        return;
    const NDTaskInfo task = holder->getTransferOperation(taskId)->getTaskInfo();
    if (task.isDir()) {
        // The children take their own files; the folder then only the folders left empty.
        manager(childDirection(task.direction()))->deleteSubFileTaskByParentTaskId(taskId, isDeleteFile);
        // Child rows live in two stores: those of downloads in the download table, those of
        // uploads in the sub-task store. Clearing the matching store also reaches rows whose tasks
        // are not in the live list.
        if (!NDTransferIsUploadDirection(task.direction()))
            NDDownloadTableOperation::shardDownloadTable().deleteSubTask(task);
        else
            NDSubTaskDB::shardSubTaskDB().deleteTaskWithParentTaskId(taskId);
    }
    holder->deleteOperation(taskId, isDeleteFile);
}

// Answers from the live operation, so progress not yet written to the database is included. Sync
// folder tasks are found through getSyncDiskTaskInfo instead.
std::optional<NDTaskInfo> NDTransferManager::getTaskInfo(const QString &taskId)
{
    for (NDTransferManager *manager : getAllTransferManagers()) {
        if (const OperationPtr operation = manager->getTransferOperation(taskId))
            return operation->getTaskInfo();
    }
    return std::nullopt;
}

QList<NDTaskInfo> NDTransferManager::getTranferList(qint32 direction)
{
    NDTransferManager *holder = manager(direction);
    return holder ? holder->getTranferList() : QList<NDTaskInfo>();
}

void NDTransferManager::pauseAllTransferTask()
{
    for (NDTransferManager *manager : getAllTransferManagers())
        manager->pauseAllTransfer();
}

// Asking for the manager makes and loads it when the folder has none yet, so an unfinished task
// stored by an earlier run can be found without any other call before.
std::optional<NDTaskInfo> NDTransferManager::getSyncDiskTaskInfo(const QString &taskId, qint32 direction,
                                                                 const std::shared_ptr<SyncDisk> &syncDisk)
{
    const OperationPtr operation = transferManagerSyncDiskSingleton(direction, syncDisk)->getTransferOperation(taskId);
    if (!operation)
        return std::nullopt;
    return operation->getTaskInfo();
}

// The table supplies the ids of the tasks at the path, and the managers then drop the live
// operations. A row may be of either direction, so both sync managers are tried; the one without
// the id does nothing.
void NDTransferManager::deleteTransfer(const std::shared_ptr<SyncDisk> &syncDisk, const QString &path)
{
    if (!syncDisk)
        return;
    NDTransferManager *uploads = transferManagerSyncDiskSingleton(NDTransferDirectionSyncUpload, syncDisk);
    NDTransferManager *downloads = transferManagerSyncDiskSingleton(NDTransferDirectionSyncDownload, syncDisk);
    const QList<NDTaskInfo> rows =
        NDDownloadTableOperation::shardDownloadTable().querySyncDiskRowsAtPath(syncDisk->diskId, path);
    for (const NDTaskInfo &row : rows) {
        // The children go before their folder. For a row that is a plain file no operation names
        // it as parent, and the call ends without a change.
        transferManagerSyncDiskSingleton(childDirection(row.direction()), syncDisk)
            ->deleteSubFileTaskByParentTaskId(row.taskId());
        uploads->deleteOperation(row.taskId(), false);
        downloads->deleteOperation(row.taskId(), false);
    }
}

void NDTransferManager::deleteTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk)
{
    if (!syncDisk)
        return;
    for (const qint32 direction : {NDTransferDirectionSyncUpload, NDTransferDirectionSyncDownload})
        transferManagerSyncDiskSingleton(direction, syncDisk)->deleteAllTransferSyncDisk(syncDisk);
}

// Brings a folder's loaded tasks back to work under the given SyncDisk object. Complete tasks are
// passed over, failed downloads are dropped, and the rest, failed uploads included, are queued
// again.
void NDTransferManager::resumeTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk)
{
    if (!syncDisk)
        return;
    for (const qint32 direction : {NDTransferDirectionSyncUpload, NDTransferDirectionSyncDownload}) {
        NDTransferManager *folderManager = transferManagerSyncDiskSingleton(direction, syncDisk);
        // The loop walks a copy of the list, so deleteOperation inside it can shorten the real one
        // without disturbing the iteration.
        for (const OperationPtr &operation : folderManager->allOperation()) {
            const NDTaskInfo task = operation->getTaskInfo();
            if (task.task_state() == NDTaskStateComplete)
                continue;
            if (direction == NDTransferDirectionSyncDownload && task.task_state() == NDTaskStateError) {
                folderManager->deleteOperation(task.taskId(), false);
                continue;
            }
            // Taken out of the queue first, because adding an operation that is still queued does
            // nothing and the task would go on with its former run.
            folderManager->transferQueue()->cancelOperationsByTaskid(task.taskId());
            // The record may still hold an earlier object for the same folder, so it gets the
            // caller's before the task runs again.
            operation->editTaskInfo([&syncDisk](NDTaskInfo &record) { record.setSyncDisk(syncDisk); });
            folderManager->resumeOperation(task.taskId());
        }
    }
}

void NDTransferManager::pauseAllTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk)
{
    for (const qint32 direction : {NDTransferDirectionSyncUpload, NDTransferDirectionSyncDownload})
        pauseSyncDisk(syncDisk, direction);
}

void NDTransferManager::pauseSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction)
{
    // The test matters because a null folder would lead to the base manager, whose queue would
    // then be cancelled instead.
    if (syncDisk)
        transferManagerSyncDiskSingleton(direction, syncDisk)->pauseAllTransfer();
}

void NDTransferManager::pauseAllTransfer(qint32 direction)
{
    if (NDTransferManager *holder = manager(direction))
        holder->pauseAllTransfer();
}

void NDTransferManager::deleteAllTransfer(qint32 direction)
{
    NDTransferManager *holder = manager(direction);
    if (!holder)
        return;
    holder->deleteAllTransfer();
    manager(NDTransferDirectionFolderDownloadChild)->deleteAllTransfer();
    manager(NDTransferDirectionFolderUploadChild)->deleteAllTransfer();
}

void NDTransferManager::deleteTransfer(const QString &taskId, bool isDeleteFile,
                                       const std::shared_ptr<SyncDisk> &syncDisk)
{
    if (!syncDisk)
        return;
    for (const qint32 direction : {NDTransferDirectionSyncUpload, NDTransferDirectionSyncDownload})
        transferManagerSyncDiskSingleton(direction, syncDisk)->deleteOperation(taskId, isDeleteFile);
}

// Reads the database by id, so no SyncDisk object is needed and rows in any state are returned,
// including complete ones, which the folder's managers do not load.
QList<NDTaskInfo> NDTransferManager::getAllSyncDiskTaskWithSyncDiskId(const QString &syncDiskId)
{
    QList<NDTaskInfo> tasks;
    for (const NDTaskInfo &row : NDDownloadTableOperation::shardDownloadTable().queryData(allRowsRequest())) {
        if (row.syncDiskId() == syncDiskId && NDTransferIsSyncDirection(row.direction()))
            tasks << row;
    }
    return tasks;
}

std::optional<NDTaskInfo> NDTransferManager::getTaskFromDBByFilePath(const QString &path, const QString &fileHash)
{
    return NDTransferTask::getTaskFromDBByFilePath(path, fileHash);
}

// Despite the name, this searches the manager's live list. A task completed in an earlier session
// is not found, since keepsRow leaves its row out of the load.
std::optional<NDTaskInfo> NDTransferManager::getTaskFromDBByFilePath(const QString &path,
                                                                     const std::shared_ptr<SyncDisk> &syncDisk,
                                                                     qint32 direction)
{
    if (!syncDisk)
        return std::nullopt;
    for (const NDTaskInfo &task : tasksBySyncDisk(syncDisk, direction)) {
        if (task.path() == path && task.storedSyncDiskId() == syncDisk->diskId)
            return task;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// One manager

NetworkParam NDTransferManager::networkParam() const
{
    std::lock_guard lock(m_mutex);
    return m_networkParam;
}

// The copy lets callers loop without the lock and call functions that take it, such as
// deleteOperation. Operations added meanwhile are not in it.
QList<NDTransferManager::OperationPtr> NDTransferManager::allOperation() const
{
    std::lock_guard lock(m_mutex);
    return m_allOperationArray;
}

// The list and both indexes change under one lock, so no lookup sees them disagree. One target can
// have several operations: a complete download stays listed when a new one to the same path is
// added.
void NDTransferManager::appendOperation(const OperationPtr &operation)
{
    std::lock_guard lock(m_mutex);
    m_allOperationArray.append(operation);
    const NDTaskInfo task = operation->getTaskInfo();
    m_operationsById.insert(task.taskId(), operation);
    m_operationsByTarget.insert(task.downloadPath(), operation);
}

// The index keys are read from the record again, so a task's id and downloadPath must not change
// while it is listed, or its entries stay behind.
void NDTransferManager::removeOperation(const OperationPtr &operation)
{
    std::lock_guard lock(m_mutex);
    m_allOperationArray.removeAll(operation);
    const NDTaskInfo task = operation->getTaskInfo();
    // The id entry goes only while it points at this operation; otherwise a newer operation under
    // the same id would vanish from lookups.
    if (m_operationsById.value(task.taskId()) == operation)
        m_operationsById.remove(task.taskId());
    // Removes this pair alone and leaves other operations with the same target indexed.
    m_operationsByTarget.remove(task.downloadPath(), operation);
}

// Replaces the list and rebuilds both indexes from it. It takes no lock itself, so the caller must
// hold m_mutex.
void NDTransferManager::setOperations(const QList<OperationPtr> &operations)
{
    m_allOperationArray = operations;
    m_operationsById.clear();
    m_operationsByTarget.clear();
    for (const OperationPtr &operation : operations) {
        const NDTaskInfo task = operation->getTaskInfo();
        m_operationsById.insert(task.taskId(), operation);
        m_operationsByTarget.insert(task.downloadPath(), operation);
    }
}

void NDTransferManager::setNetworkParamAndLoad(const NetworkParam &networkParam)
{
    {
        std::lock_guard lock(m_mutex);
        m_networkParam = networkParam;
    }
    // Called with the lock released, because a load that runs at once takes the mutex again for
    // the parameters and the list.
    initTransferListFromDb();
}

void NDTransferManager::initTransferListFromDb()
{
    // Cleared here and not only in the load itself, so that the manager does not count as loaded
    // while its load is still waiting for the main thread's next turn.
    m_loadDBDone = false;
    // The direction managers load on the main thread's next turn, after the
    // session's call has returned; a sync folder's managers load at once, so
    // that the folder's first task finds its stored siblings.
    if (isMainThread() && !m_syncDisk && m_direction < 6) {
        runOnMain([this] { doInitTransferListFromDb(); });
        return;
    }
    doInitTransferListFromDb();
}

// Decides which stored rows belong in this manager's list. An ordinary manager takes rows without
// a folder id, complete ones included, so finished transfers stay listed. A sync folder's manager
// takes only its own unfinished rows.
bool NDTransferManager::keepsRow(const NDTaskInfo &record) const
{
    if (record.direction() != m_direction)
        return false;
    if (!m_syncDisk)
        return record.syncDiskId().isEmpty();
    return record.syncDiskId() == m_syncDisk->diskId && record.task_state() != NDTaskStateComplete;
}

void NDTransferManager::doInitTransferListFromDb()
{
    if (m_direction == 0) {
        // The base sync manager holds no tasks of its own.
        m_loadDBDone = true;
        return;
    }
    m_loadDBDone = false;
    const NetworkParam param = networkParam();
    // A sync folder's own transfers are found by its id: the rows of every
    // other transfer of the user may be many thousands.
    const bool folderRows = m_syncDisk
                            && (m_direction == NDTransferDirectionSyncUpload
                                || m_direction == NDTransferDirectionSyncDownload);
    NDDownloadTableOperation &table = NDDownloadTableOperation::shardDownloadTable();
    // A sync folder's child managers use the full query as well, and keepsRow then picks out their
    // rows.
    const QList<NDTaskInfo> rows = folderRows ? table.querySyncDiskData(allRowsRequest(), m_syncDisk->diskId)
                                              : table.queryData(allRowsRequest());
    const QList<OperationPtr> live = allOperation();
    QList<OperationPtr> loaded;
    QList<NDTaskInfo> stopped;
    for (NDTaskInfo record : rows) {
        if (!keepsRow(record))
            continue;
        // A task already in memory keeps its operation. A second one built from the row would
        // stand for the same transfer with older progress, while the first might still be running.
        if (const OperationPtr operation = getTransferOperation(record.taskId())) {
            loaded << operation;
            continue;
        }
        if (m_syncDisk)
            record.setSyncDisk(m_syncDisk);
        // Nothing restarts by itself after a load.
        if (record.task_state() == NDTaskStateIdle || record.task_state() == NDTaskStateTransferring) {
            // Such a state was left by a run that has ended, since live tasks were handled above.
            // The changed records are collected and written back in one batch after the list is in
            // place.
            record.setTask_state(NDTaskStateStopped);
            stopped << record;
        }
        record.setRestored(true);
        const OperationPtr operation = NDTransferOperation::initWithTransferInfo(record, param, false);
        operation->setTransferOperationDelegate(this);
        loaded << operation;
    }
    // Live operations for which no row was found are taken out of the queue and fall off the list.
    // This is how a reload after a database delete stops the tasks concerned.
    for (const OperationPtr &operation : live) {
        if (loaded.contains(operation))
            continue;
        // Files of folder uploads keep their rows in the sub-task store.
        if (m_direction == NDTransferDirectionFolderUploadChild)
            loaded << operation;
        else
            m_transferringQueue->cancelOperationsByTaskid(operation->getTaskId());
    }
    {
        std::lock_guard lock(m_mutex);
        setOperations(loaded);
    }
    if (!stopped.isEmpty())
        NDDownloadTableOperation::shardDownloadTable().updateData(multiRequest(stopped));
    // Set before the check, as this manager may be one of the five. Whichever load finishes last
    // posts the notification, and any later reload posts it again while all five are loaded.
    m_loadDBDone = true;
    if (allManagerLoadDBFinish())
        NotificationCenter::defaultCenter().postOnMainThread(Notice::loadTask());
}

// Adds one task and queues it, unless a download to the same target is already known. The returned
// id may therefore belong to a task that an earlier request made.
QString NDTransferManager::addFileToManager(const NDTransferInfo &transferInfo)
{
    OperationPtr operation;
    // Made before the lock: the record's id looks at the file, and the
    // workers of a sync folder add their files at once.
    const NDTaskInfo record = taskInfoWithTransferInfo(transferInfo);
    {
        // Two requests for one target at the same moment: the second finds the first.
        static std::mutex adding;
        // The mutex is static and so shared by all managers, because the search below crosses
        // them. The new operation is listed before the lock is released, which is what lets the
        // next request find it.
        std::lock_guard lock(adding);
        // A stopped or failed download to the target counts too: its id is returned, but it is not
        // queued again here. Starting it takes a resume.
        if (const OperationPtr existing = liveOperationWithTarget(m_direction, transferInfo.downloadPath())) {
            NBLogInfo(QStringLiteral("a task already downloads to %1; answering it").arg(transferInfo.downloadPath()));
            return existing->getTaskId();
        }
        operation = NDTransferOperation::initWithTransferInfo(record, networkParam());
        operation->setTransferOperationDelegate(this);
        appendOperation(operation);
    }
    m_transferringQueue->addOperation(operation);
    return operation->getTaskId();
}

// Searches the ordinary and the sync managers of the direction through the target index. Uploads
// and empty targets give null at once, so addFileToManager makes a new task for them each time.
NDTransferManager::OperationPtr NDTransferManager::liveOperationWithTarget(qint32 direction, const QString &target)
{
    // Two downloads to one target would write one temporary file.
    if (target.isEmpty() || NDTransferIsUploadDirection(direction))
        return nullptr;
    QList<NDTransferManager *> holders = getAllTransferManagers();
    holders << syncDiskManagers();
    for (NDTransferManager *holder : std::as_const(holders)) {
        if (holder->m_direction != direction)
            continue;
        QList<OperationPtr> candidates;
        {
            std::lock_guard lock(holder->m_mutex);
            candidates = holder->m_operationsByTarget.values(target);
        }
        for (const OperationPtr &operation : std::as_const(candidates)) {
            // A complete task writes nothing any more; any other may run again.
            if (operation->getTaskInfo().task_state() != NDTaskStateComplete)
                return operation;
        }
    }
    return nullptr;
}

// Adds many tasks with one database write. Unlike addFileToManager it does not look for existing
// tasks with the same target. The ids come back in the order of the requests, one for each.
QStringList NDTransferManager::addFilesToManager(const QList<NDTransferInfo> &transferInfos)
{
    const NetworkParam param = networkParam();
    QList<OperationPtr> operations;
    QList<NDTaskInfo> rows;
    QStringList ids;
    operations.reserve(transferInfos.size());
    rows.reserve(transferInfos.size());
    ids.reserve(transferInfos.size());
    for (const NDTransferInfo &transferInfo : transferInfos) {
        const OperationPtr operation =
            NDTransferOperation::initWithTransferInfo(taskInfoWithTransferInfo(transferInfo), param, false);
        operation->setTransferOperationDelegate(this);
        operations << operation;
        ids << operation->getTaskId();
        // Original-image tasks run like the others but get no row in this batch.
        if (!transferInfo.isOriginalImage())
            rows << operation->getTaskInfo();
    }
    // The rows are written before the first operation is queued, so a task that starts at once
    // finds its row in place. Folder upload children go to the sub-task store, which is why a
    // reload keeps them without a row in the download table.
    if (!rows.isEmpty()) {
        if (m_direction == NDTransferDirectionFolderUploadChild)
            NDSubTaskDB::shardSubTaskDB().insertData(multiRequest(rows));
        else
            NDDownloadTableOperation::shardDownloadTable().insertData(multiRequest(rows));
    }
    for (const OperationPtr &operation : std::as_const(operations)) {
        appendOperation(operation);
        m_transferringQueue->addOperation(operation);
    }
    return ids;
}

NDTaskInfo NDTransferManager::taskInfoWithTransferInfo(const NDTransferInfo &transferInfo)
{
    NDTaskInfo record;
    record.setTaskId(transferInfo.taskid());
    record.setDirection(transferInfo.direction());
    record.setFileSize(transferInfo.fileSize());
    record.setDownloadPath(transferInfo.downloadPath());
    record.setLocalPath(transferInfo.localPath());
    record.setPath(transferInfo.path());
    record.setMtime(transferInfo.mtime());
    record.setPath_type(transferInfo.path_type());
    record.setFrom(transferInfo.from());
    record.setPrefix_neid(transferInfo.prefix_neid());
    record.setNeid(transferInfo.neid());
    record.setRev(transferInfo.rev());
    record.setIsDir(transferInfo.isDir());
    record.setParentTaskId(transferInfo.parentTransferId());
    record.setFileHash(transferInfo.fileHash());
    record.setIsOriginalImage(transferInfo.isOriginalImage());
    record.setVersion(transferInfo.version());
    record.setSyncDisk(transferInfo.syncDisk());
    // The folder object's id wins over the one in the request. With neither, the id is left as the
    // request has it; an empty one marks an ordinary transfer for keepsRow.
    record.setSyncDiskId(transferInfo.syncDisk() ? transferInfo.syncDisk()->diskId : transferInfo.syncDiskId());
    return record;
}

void NDTransferManager::resumeOperation(const QString &taskId)
{
    const OperationPtr operation = getTransferOperation(taskId);
    if (!operation)
        return;
    const NDTaskInfo task = operation->getTaskInfo();
    if (isFolderUpload(task)) {
        // A folder upload starts over: its files are walked and queued again.
        NDTransferManager *children = task.syncDisk()
            ? transferManagerSyncDiskSingleton(NDTransferDirectionFolderUploadChild, task.syncDisk())
            : manager(NDTransferDirectionFolderUploadChild);
        // The old children leave both the list and the store before the folder is walked again;
        // otherwise the walk would add a second task for each file still listed.
        children->deleteSubFileTaskByParentTaskId(taskId);
        NDSubTaskDB::shardSubTaskDB().deleteTaskWithParentTaskId(taskId);
        m_transferringQueue->cancelOperationsByTaskid(taskId);
        // The counts restart with the files. A folder that had moved 30 of 100 bytes would
        // otherwise begin at 30 and end at 130.
        operation->editTaskInfo([](NDTaskInfo &record) {
            record.setTotal_transferred_bytes(0);
            record.setCurrentTransferbytes(0);
        });
    }
    // A finished download never runs again: its temporary file is gone, so a
    // second run would fetch the whole file into a new one and put it over a
    // target the user may have changed since. The state is tested where it
    // changes, under the record's lock: a download that completes meanwhile
    // is either seen complete here, or still in its queue, where the add
    // below does nothing.
    bool finished = false;
    operation->editTaskInfo([&finished](NDTaskInfo &record) {
        // Only downloads are held back. A complete upload passes the test and goes back to
        // transferring, so resuming it sends it again.
        finished = record.task_state() == NDTaskStateComplete && !NDTransferIsUploadDirection(record.direction());
        if (finished)
            return;
        record.setInComplete(false);
        record.setTask_state(NDTaskStateTransferring);
        record.setIsAddSubFileFinished(false);
    });
    if (finished) {
        NBLogInfo(QStringLiteral("a finished download is not run again: %1").arg(task.downloadPath()));
        return;
    }
    m_transferringQueue->addOperation(operation);
}

void NDTransferManager::pauseOperation(const QString &taskId)
{
    if (const OperationPtr operation = getTransferOperation(taskId))
        operation->pause();
}

// An id this manager does not hold is ignored, which lets callers try both sync directions without
// knowing which one has the task.
void NDTransferManager::deleteOperation(const QString &taskId, bool isDeleteFile)
{
    const OperationPtr operation = getTransferOperation(taskId);
    if (!operation)
        return;
    operation->remove(isDeleteFile);
    removeOperation(operation);
}

// An unknown id gives a null pointer, so the caller has to test it. The shared pointer keeps the
// operation alive even if it leaves the list right after.
NDTransferManager::OperationPtr NDTransferManager::getTransferOperation(const QString &taskId) const
{
    std::lock_guard lock(m_mutex);
    return m_operationsById.value(taskId);
}

QList<NDTaskInfo> NDTransferManager::getTranferList() const
{
    std::lock_guard lock(m_mutex);
    const QList<NDTaskInfo> rows = NDDownloadTableOperation::shardDownloadTable().queryData(allRowsRequest());
    QList<NDTaskInfo> list;
    // Walked backwards, so the rows come out in the reverse of the query's order. Sync and folder
    // child rows are filtered out.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (it->direction() == NDTransferDirectionUpload || it->direction() == NDTransferDirectionDownload)
            list << *it;
    }
    return list;
}

// Only the queue is emptied. The operations stay in the list with their rows, so resumeOperation
// can still find them.
void NDTransferManager::pauseAllTransfer()
{
    m_transferringQueue->cancelAllOperations();
}

void NDTransferManager::pauseOperationsByParentTaskId(const QString &parentTaskId)
{
    m_transferringQueue->pauseOperationsByParentTaskId(parentTaskId);
}

void NDTransferManager::cancelOperationTaskId(const QString &taskId)
{
    m_transferringQueue->cancelOperationsByTaskid(taskId);
}

void NDTransferManager::deleteAllTransfer()
{
    const QList<NDTaskInfo> rows = getTranferList();
    NDDownloadTableOperation::shardDownloadTable().deleteData(multiRequest(rows));
    // Has to run while the list is still filled, because it walks the operations there. The list
    // is cleared as the last step.
    discardTasks();
    m_transferringQueue->cancelAllOperations();
    std::lock_guard lock(m_mutex);
    setOperations({});
}

void NDTransferManager::deleteAllTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk)
{
    NDDownloadTableOperation::shardDownloadTable().deleteData(allRowsRequest(), syncDisk.get());
    discardTasks();
    m_transferringQueue->cancelAllOperations();
    std::lock_guard lock(m_mutex);
    setOperations({});
}

// Leaves the list and the queue as they are; both callers clear them straight afterwards.
void NDTransferManager::discardTasks()
{
    // Their rows are gone in one statement; each task still stops and takes
    // its temporary file, which nobody would ever remove otherwise.
    for (const OperationPtr &operation : allOperation())
        operation->task()->cancel(false);
}

void NDTransferManager::deleteSubFileTaskByParentTaskId(const QString &parentTaskId, bool deleteFiles)
{
    // A folder may have thousands of children: they leave the list in one pass.
    QSet<const NDTransferOperation *> removed;
    for (const OperationPtr &operation : allOperation()) {
        if (operation->getTaskInfo().parentTaskId() != parentTaskId)
            continue;
        operation->remove(deleteFiles);
        // The raw pointers serve only for comparing addresses in the passes below and are never
        // followed.
        removed.insert(operation.get());
    }
    if (removed.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // With 1000 children among 5000 operations, one removal per child would compare about 5
    // million entries; this pass makes 5000 set lookups.
    m_allOperationArray.removeIf([&](const OperationPtr &operation) { return removed.contains(operation.get()); });
    // erase() returns the next valid iterator, so the loop advances by itself only when the entry
    // stays. Both indexes are swept by operation, not by key, and need nothing from the records.
    for (auto it = m_operationsById.begin(); it != m_operationsById.end();)
        it = removed.contains(it.value().get()) ? m_operationsById.erase(it) : std::next(it);
    for (auto it = m_operationsByTarget.begin(); it != m_operationsByTarget.end();)
        it = removed.contains(it.value().get()) ? m_operationsByTarget.erase(it) : std::next(it);
}

// Finds a folder download's child by both of its paths. The target index narrows the search, then
// the direction and the other path must match, since one target may have several operations.
std::optional<NDTaskInfo> NDTransferManager::getTaskByPath(const QString &path, const QString &downloadPath) const
{
    QList<OperationPtr> candidates;
    {
        std::lock_guard lock(m_mutex);
        candidates = m_operationsByTarget.values(downloadPath);
    }
    for (const OperationPtr &operation : std::as_const(candidates)) {
        const NDTaskInfo task = operation->getTaskInfo();
        if (task.direction() == NDTransferDirectionFolderDownloadChild && task.path() == path)
            return task;
    }
    return std::nullopt;
}

std::optional<NDTaskInfo> NDTransferManager::getTaskFromDBByTaskid(const QString &taskId)
{
    const QList<NDTaskInfo> rows = NDDownloadTableOperation::shardDownloadTable().queryData(
        {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, taskId}});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void NDTransferManager::deleteSubDBDataByParentFilePath(const QString &path)
{
    NDDownloadTableOperation::shardDownloadTable().deleteSubFileBDDataByParentFilePath(path, m_direction);
    // The reload is called directly, without waiting for the main thread's next turn, so the list
    // already matches the table when this returns.
    doInitTransferListFromDb();
}

// Resumes one task of a sync folder, fetching it from the database when it is not in memory. True
// is also the answer when no row exists, as there is nothing to resume; otherwise a file's answer
// comes from the queue.
bool NDTransferManager::resumeTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction,
                                               const QString &taskId)
{
    NDTransferManager *folderManager = transferManagerSyncDiskSingleton(direction, syncDisk);
    OperationPtr operation = folderManager->getTransferOperation(taskId);
    if (!operation) {
        std::optional<NDTaskInfo> row = getTaskFromDBByTaskid(taskId);
        if (!row)
            return true;
        // The stored row carries no folder object that the task could use, so the caller's is
        // attached before the operation is made and listed with the folder's manager.
        row->setSyncDisk(syncDisk);
        operation = NDTransferOperation::initWithTransferInfo(*row, folderManager->networkParam(), false);
        operation->setTransferOperationDelegate(folderManager);
        folderManager->appendOperation(operation);
    }
    const NDTaskInfo task = operation->getTaskInfo();
    // A folder upload is not queued here. Its record is turned back into a request and started
    // under the same task id, so the id the caller knows stays valid.
    if (task.isDir() && task.direction() == NDTransferDirectionSyncUpload) {
        NDTransferInfo request = NDTaskInfo::convertTaskToTransfer(task);
        request.setSyncDisk(syncDisk);
        auto starter = std::make_shared<NDTransferTaskStart>();
        starter->resumeTransfer(request, taskId);
        return true;
    }
    return folderManager->transferQueue()->addOperation(operation);
}

// Returns the records as they are at the moment of the call; later progress does not show in the
// list. The folder's manager is made and loaded if this is its first use.
QList<NDTaskInfo> NDTransferManager::tasksBySyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction)
{
    QList<NDTaskInfo> tasks;
    for (const OperationPtr &operation : transferManagerSyncDiskSingleton(direction, syncDisk)->allOperation())
        tasks << operation->getTaskInfo();
    return tasks;
}
