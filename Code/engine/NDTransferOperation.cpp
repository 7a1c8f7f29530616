#include "NDTransferOperation.h"

#include "MainThread.h"
#include "NBLog.h"
#include "NDDownloadTableOperation.h"
#include "NDSubTaskDB.h"
#include "NDSubTaskHelper.h"
#include "NDTransferManager.h"
#include "NDUtilFile.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"

#include <thread>

namespace {

QVariantMap singleRequest(const QVariant &param)
{
    return {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, param}};
}

bool isChildDirection(qint32 direction)
{
    return direction == NDTransferDirectionFolderDownloadChild || direction == NDTransferDirectionFolderUploadChild;
}

// Tasks that come by the thousand, a folder's children and a sync folder's
// files: once complete, their operation keeps the record and lets go of the
// block machinery. A sync folder's managers hold every task they ran.
bool keepsOnlyItsRecordWhenDone(const NDTaskInfo &task)
{
    const qint32 direction = task.direction();
    if (isChildDirection(direction))
        return true;
    return !task.isDir() && NDTransferIsSyncDirection(direction);
}

// The key under which a folder counts its child: the local path of an upload
// child, the target of a download child (two identical files are two children).
QString childKey(const NDTaskInfo &child)
{
    return child.direction() == NDTransferDirectionFolderUploadChild ? child.localPath() : child.downloadPath();
}

bool ended(qint32 state)
{
    return state == NDTaskStateComplete || state == NDTaskStateError;
}

// The fold of one child report into its folder's record. Returns whether the
// folder has just ended.
bool foldChild(NDTaskInfo &parent, const NDTaskInfo &child, qint64 newBytes)
{
    if (parent.task_state() != NDTaskStateError && parent.task_state() != NDTaskStateComplete)
        parent.setTask_state(NDTaskStateTransferring);
    if (child.direction() == NDTransferDirectionFolderUploadChild)
        parent.setStart_transferred_bytes(parent.total_transferred_bytes());
    parent.setTotal_transferred_bytes(qMax<qint64>(0, parent.total_transferred_bytes() + newBytes));

    bool folderEnded = false;
    if (ended(child.task_state())) {
        if (!parent.inComplete())
            parent.setInComplete(child.task_state() == NDTaskStateError);
        parent.removesubFileHash(childKey(child));
        if (parent.subFileHashCount() == 0 && parent.isAddSubFileFinished()
            && parent.task_state() != NDTaskStateComplete) {
            if (parent.task_state() != NDTaskStateError)
                parent.setTask_state(parent.inComplete() ? NDTaskStateError : NDTaskStateComplete);
            if (parent.task_state() == NDTaskStateComplete)
                parent.setTotal_transferred_bytes(qMax(parent.total_transferred_bytes(), parent.fileSize()));
            folderEnded = true;
        }
    }
    // Only a failed child's code describes the folder's failure.
    if (child.task_state() == NDTaskStateError) {
        parent.setError_Code(child.error_Code());
        parent.setMessage(child.message());
        parent.setTask_state(NDTaskStateError);
    }
    parent.setStart_time_ms(child.start_time_ms());
    return folderEnded;
}

} // namespace

std::shared_ptr<NDTransferOperation> NDTransferOperation::initWithTransferInfo(const NDTaskInfo &taskInfo,
                                                                               const NetworkParam &networkParam,
                                                                               bool isInsertDB)
{
    NDTaskInfo record = taskInfo.copy();
    if (record.isDir() && record.direction() == NDTransferDirectionUpload)
        record.setFileSize(NDUtil::folderSize(record.localPath()));
    auto operation = std::shared_ptr<NDTransferOperation>(new NDTransferOperation());
    operation->m_task = NDTransferTask::initDownloadTask(std::move(record));
    operation->m_task->setNetworkParam(networkParam);
    operation->m_task->setDownloadTaskDelegate(
        std::static_pointer_cast<DownloadTaskDelegate>(operation));
    if (isInsertDB && !taskInfo.isOriginalImage())
        insertTaskInfoToDb(operation->getTaskInfo());
    return operation;
}

void NDTransferOperation::start()
{
    m_failureLogged = false;
    task()->start1();
}

std::shared_ptr<NDTransferTask> NDTransferOperation::task() const
{
    std::lock_guard lock(m_taskMutex);
    return m_task;
}

QString NDTransferOperation::getTaskId() const
{
    return task()->taskId();
}

NDTaskInfo NDTransferOperation::getTaskInfo() const
{
    return task()->taskInfo();
}

void NDTransferOperation::editTaskInfo(const std::function<void(NDTaskInfo &)> &change)
{
    task()->editTaskInfo(change);
}

QString NDTransferOperation::operationParentTaskId() const
{
    return getTaskInfo().parentTaskId();
}

bool NDTransferOperation::operationIsComplete() const
{
    return getTaskInfo().task_state() == NDTaskStateComplete;
}

void NDTransferOperation::pause()
{
    if (getTaskInfo().task_state() == NDTaskStateComplete)
        return;
    task()->pause();
    // The task may have completed since the check above (a commit answered
    // meanwhile): its end stands.
    editTaskInfo([](NDTaskInfo &task) {
        if (task.task_state() != NDTaskStateComplete)
            task.setTask_state(NDTaskStateStopped);
    });
    storeAndPost();
    ZROperation::cancel();
}

void NDTransferOperation::cancel()
{
    task()->pause();
    bool stopped = false;
    editTaskInfo([&stopped](NDTaskInfo &task) {
        // A task that was started but has not reported yet is paused as well.
        if (task.task_state() != NDTaskStateTransferring && task.task_state() != NDTaskStateIdle)
            return;
        task.setTask_state(NDTaskStateStopped);
        stopped = true;
    });
    if (stopped)
        storeAndPost();
    ZROperation::cancel();
}

void NDTransferOperation::remove(bool deleteFile)
{
    this->task()->cancel(deleteFile);
    const NDTaskInfo task = getTaskInfo();
    if (task.direction() == NDTransferDirectionFolderUploadChild) {
        NDSubTaskHelper::sharedSubTaskHelper().deleteHashFile(task.taskId());
        NDSubTaskDB::shardSubTaskDB().deleteTask(task.taskId());
    } else {
        deleteTaskInfoToDb(task);
    }
    ZROperation::cancel();
}

void NDTransferOperation::storeAndPost()
{
    std::lock_guard lock(m_writeMutex);
    storeLocked(true);
}

void NDTransferOperation::storeLocked(bool post)
{
    // The live record at this moment: whichever thread writes last writes
    // the newest state, so a late report never puts an older one back.
    const NDTaskInfo task = getTaskInfo();
    updateTaskInfoToDb(task);
    if (post)
        transferChangedCallBack(task);
}

void NDTransferOperation::downloadTaskProgress(const NDTaskInfo &taskInfo)
{
    // After a pause only an end is news: an upload whose commit was sent
    // before the pause completes when the service accepts it.
    if (isCanceled() && !ended(taskInfo.task_state()))
        return;
    if (taskInfo.task_state() == NDTaskStateError && !m_failureLogged.exchange(true))
        logFailure(taskInfo);
    transferProgressChanged(taskInfo);
    if (!ended(taskInfo.task_state()))
        return;
    if (taskInfo.task_state() == NDTaskStateComplete && keepsOnlyItsRecordWhenDone(taskInfo))
        releaseFinishedTask();
    ZROperation::cancel();
}

void NDTransferOperation::logFailure(const NDTaskInfo &taskInfo)
{
    // Once per run: the one line that says a transfer failed and why.
    const QString where = NDTransferIsUploadDirection(taskInfo.direction())
                              ? QStringLiteral("%1 -> %2").arg(taskInfo.localPath(), taskInfo.path())
                              : QStringLiteral("%1 -> %2").arg(taskInfo.path(), taskInfo.downloadPath());
    NBLogError(QStringLiteral("%1 failed (%2): %3: %4")
                   .arg(NDTransferIsUploadDirection(taskInfo.direction()) ? QStringLiteral("upload")
                                                                          : QStringLiteral("download"))
                   .arg(taskInfo.error_Code())
                   .arg(where, taskInfo.message()));
}

void NDTransferOperation::releaseFinishedTask()
{
    const std::shared_ptr<NDTransferTask> finished = task();
    // The kept record stays for the list: the commit answer and the source's
    // stamp, told with the end already, would otherwise stay with it for
    // every finished transfer.
    NDTaskInfo kept = finished->taskInfo();
    kept.setCommittedEntry(QVariantMap());
    kept.setSourceStamp(QString());
    std::shared_ptr<NDTransferTask> fresh = NDTransferTask::initDownloadTask(kept);
    fresh->setNetworkParam(finished->networkParam());
    fresh->setDownloadTaskDelegate(std::static_pointer_cast<NDTransferOperation>(shared_from_this()));
    std::lock_guard lock(m_taskMutex);
    m_task = std::move(fresh);
    // `finished` lets go of the spent task after the lock is released.
}

void NDTransferOperation::transferProgressChanged(const NDTaskInfo &taskInfo)
{
    // A child's own state changes are written, not posted: the windows see its folder.
    {
        std::lock_guard lock(m_writeMutex);
        storeLocked(!isChildDirection(taskInfo.direction()));
    }
    if (!isChildDirection(taskInfo.direction()))
        return;
    const std::shared_ptr<NDTransferOperation> parent =
        NDTransferManager::findOperation(taskInfo.parentTaskId(), taskInfo.syncDisk());
    if (!parent) {
        foldIntoStoredParent(taskInfo);
        return;
    }
    parent->childProgress(taskInfo);
}

void NDTransferOperation::childProgress(const NDTaskInfo &child)
{
    // A committed upload has removed its hash file already.
    if (child.direction() == NDTransferDirectionFolderUploadChild && child.task_state() == NDTaskStateError)
        NDSubTaskHelper::sharedSubTaskHelper().deleteHashFile(child.taskId());
    bool folderEnded = false;
    {
        // Children report from their own threads: one fold at a time.
        std::lock_guard lock(m_writeMutex);
        const qint64 counted = m_childBytes.value(child.taskId());
        m_childBytes.insert(child.taskId(), child.total_transferred_bytes());
        bool stateChanged = false;
        const bool paused = isCanceled();
        editTaskInfo([&](NDTaskInfo &parent) {
            const qint32 before = parent.task_state();
            folderEnded = foldChild(parent, child, child.total_transferred_bytes() - counted);
            if (paused && !folderEnded && !parent.inComplete() && parent.task_state() != NDTaskStateComplete)
                parent.setTask_state(NDTaskStateStopped);
            stateChanged = parent.task_state() != before;
        });
        // A folder's row carries the keys of all its children: its progress
        // is written at most once a second, its state changes always.
        if (stateChanged || folderEnded || !m_lastProgressWrite.isValid() || m_lastProgressWrite.elapsed() >= 1000) {
            m_lastProgressWrite.start();
            storeLocked(true);
        }
        if (folderEnded)
            m_childBytes.clear();
    }
    if (!folderEnded)
        return;
    task()->pause();
    ZROperation::cancel();
}

void NDTransferOperation::foldIntoStoredParent(const NDTaskInfo &child)
{
    QList<NDTaskInfo> rows = NDDownloadTableOperation::shardDownloadTable().queryData(
        singleRequest(child.parentTaskId()));
    if (rows.isEmpty()) {
        NBLogWarning(QStringLiteral("no parent task found: taskid = %1").arg(child.parentTaskId()));
        return;
    }
    NDTaskInfo parent = rows.first();
    // A stored folder is not running: its bytes are recounted when it resumes.
    foldChild(parent, child, 0);
    if (parent.task_state() == NDTaskStateTransferring)
        parent.setTask_state(NDTaskStateStopped);
    updateTaskInfoToDb(parent);
    transferChangedCallBack(parent);
}

void NDTransferOperation::transferChangedCallBack(const NDTaskInfo &taskInfo)
{
    if (taskInfo.taskId().isEmpty())
        return;
    const NDTaskInfo snapshot = taskInfo.copy();
    runOnMain([snapshot] {
        NotificationCenter::defaultCenter().post(Notice::taskStateChanged(), QVariant::fromValue(snapshot));
    });
}

void NDTransferOperation::insertTaskInfoToDb(const NDTaskInfo &taskInfo)
{
    const QVariantMap request = singleRequest(QVariant::fromValue(taskInfo.copy()));
    if (taskInfo.direction() == NDTransferDirectionFolderUploadChild)
        NDSubTaskDB::shardSubTaskDB().insertData(request);
    else
        NDDownloadTableOperation::shardDownloadTable().insertData(request);
}

void NDTransferOperation::updateTaskInfoToDb(const NDTaskInfo &taskInfo)
{
    if (taskInfo.taskId().isEmpty())
        return;
    // Both stores apply the writes of one task in call order.
    NDTransferTask::updateDB(taskInfo);
}

void NDTransferOperation::deleteTaskInfoToDb(const NDTaskInfo &taskInfo)
{
    if (taskInfo.direction() == NDTransferDirectionFolderUploadChild) {
        NDSubTaskDB::shardSubTaskDB().deleteTask(taskInfo.taskId());
        return;
    }
    NDDownloadTableOperation::shardDownloadTable().deleteData(singleRequest(QVariant::fromValue(taskInfo.copy())));
}
