/*
 * Starts an upload by handing the request to its transfer manager, and resumes a folder upload by
 * dropping what the earlier run queued and walking the local folder afresh. A resume resets the
 * folder's record on the calling thread, then a detached thread collects one child request per
 * file, queues them together and settles whether the folder is already complete. The stop notice
 * and the walk meet in the atomic m_isRunning, which the walk polls between steps. The object must
 * be owned by a shared_ptr, because the thread holds on to it through shared_from_this.
 */
#include "NDTransferTaskStart.h"

#include "MainThread.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDSubTaskDB.h"
#include "NDTransferManager.h"
#include "NDUtilFile.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDisk.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <thread>

namespace {

// A request that carries a syncDisk belongs to that folder's own manager, any other to the shared
// manager of its direction. The caller tests the result for null before using it.
NDTransferManager *ownerOf(const NDTransferInfo &request)
{
    return request.syncDisk() ? NDTransferManager::transferManagerSyncDiskSingleton(request.direction(), request.syncDisk())
                              : NDTransferManager::manager(request.direction());
}

NDTransferManager *childManagerOf(const NDTransferInfo &request)
{
    return request.syncDisk() ? NDTransferManager::transferManagerSyncDiskSingleton(
                                    NDTransferDirectionFolderUploadChild, request.syncDisk())
                              : NDTransferManager::manager(NDTransferDirectionFolderUploadChild);
}

} // namespace

NDTransferTaskStart::NDTransferTaskStart()
{
    // The handler captures this, so the destructor has to remove the observer; a later notice
    // would otherwise call into a destroyed object.
    NotificationCenter::defaultCenter().addObserver(Notice::taskStateChanged(), this,
                                                    [this](const Notification &n) { taskChanged(n); });
}

NDTransferTaskStart::~NDTransferTaskStart()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString NDTransferTaskStart::transferTaskStart(const NDTransferInfo &transferInfo)
{
    m_currentTransfer = transferInfo;
    m_isRunning = true;
    if (transferInfo.direction() == NDTransferDirectionUpload)
        m_taskId = NDTransferManager::addFile(transferInfo);
    else if (transferInfo.direction() == NDTransferDirectionSyncUpload)
        m_taskId = NDTransferManager::addFile(transferInfo, transferInfo.syncDisk());
    else
        m_taskId.clear();
    return m_taskId;
}

void NDTransferTaskStart::resumeTransfer(const NDTransferInfo &transferInfo, const QString &taskId)
{
    m_currentTransfer = transferInfo;
    m_taskId = taskId.isEmpty() ? transferInfo.taskid() : taskId;
    m_isRunning = true;
    if (transferInfo.direction() == NDTransferDirectionUpload || transferInfo.direction() == NDTransferDirectionSyncUpload)
        addUploadSubFile();
}

void NDTransferTaskStart::addUploadSubFile()
{
    if (!m_currentTransfer.isDir())
        return;
    NDTransferManager *owner = ownerOf(m_currentTransfer);
    // Copied before the thread starts, so the whole walk uses one set of network settings. Without
    // an owner it falls back to a default set.
    m_networkParam = owner ? owner->networkParam() : NetworkParam();
    // The files of the earlier run are queued again by this walk.
    childManagerOf(m_currentTransfer)->deleteSubFileTaskByParentTaskId(m_taskId);
    NDSubTaskDB::shardSubTaskDB().deleteTaskWithParentTaskId(m_taskId);
    // The record goes back to an unfinished state with no child keys and no counted bytes before
    // the thread starts, because the walk adds its new keys to this same record.
    if (const auto folder = owner ? owner->getTransferOperation(m_taskId) : nullptr) {
        folder->clearCanceled();
        folder->editTaskInfo([](NDTaskInfo &task) {
            task.setSubFileHashArray({});
            task.setTotal_transferred_bytes(0);
            task.setInComplete(false);
            task.setIsAddSubFileFinished(false);
            task.setTask_state(NDTaskStateTransferring);
        });
    }
    // The captured shared_ptr keeps this object alive until the detached thread ends, even when
    // the caller lets go of it earlier.
    std::thread([self = shared_from_this()] {
        self->doAddUploadSubFile(self->m_currentTransfer.localPath(), self->m_currentTransfer.path());
        self->finishWalk();
    }).detach();
}

// Recurses with both paths in step: for localPath /home/a and remotePath /docs/a, the file
// /home/a/b/y.txt is reached through a call for /home/a/b and /docs/a/b and gets the remote path
// /docs/a/b/y.txt.
void NDTransferTaskStart::doAddUploadSubFile(const QString &localPath, const QString &remotePath)
{
    if (!m_isRunning)
        return;
    const NDTransferInfo &top = m_currentTransfer;
    if (!createFolder(m_networkParam, top.path_type(), remotePath, top.from(), top.prefix_neid()))
        NBLogError(QStringLiteral("creating the remote folder failed: %1").arg(remotePath));
    const QStringList entries = NDUtil::subfilesFromFolder(localPath);
    const auto folder = NDTransferManager::findOperation(m_taskId, top.syncDisk());
    // The keys of this level's files join the folder's record together; the
    // children themselves are queued once the whole walk is done.
    QStringList keys;
    // The guard runs on every way out of this level, the early return after a pause included, so
    // the keys collected so far still reach the record, in one edit per folder.
    const auto registerKeys = qScopeGuard([&] {
        if (folder && !keys.isEmpty())
            folder->editTaskInfo([&keys](NDTaskInfo &task) { addSubFileHashes(task, keys); });
    });
    for (const QString &entry : entries) {
        if (!m_isRunning)
            return;
        if (NDUtil::isHiddenFile(entry))
            continue;
        const QFileInfo info(entry);
        const QString remote = remotePath + QLatin1Char('/') + info.fileName();
        if (info.isDir()) {
            // Linked folders are left out: a link pointing back to a parent folder would make this
            // recursion endless.
            if (!info.isSymLink())
                doAddUploadSubFile(entry, remote);
            continue;
        }
        if (!info.isFile())
            continue;
        NDTransferInfo child;
        child.setDirection(NDTransferDirectionFolderUploadChild);
        child.setParentTransferId(m_taskId);
        child.setPath(remote);
        child.setPath_type(top.path_type());
        child.setFrom(top.from());
        child.setPrefix_neid(top.prefix_neid());
        child.setLocalPath(entry);
        child.setFileSize(info.size());
        child.setSyncDisk(top.syncDisk());
        child.setSyncDiskId(top.syncDiskId());
        m_currentTransfer.setFileSize(m_currentTransfer.fileSize() + info.size());
        keys << entry;
        m_subTaskWaitingArray << child;
    }
}

void NDTransferTaskStart::finishWalk()
{
    if (!m_isRunning)
        return;
    // Queued only after the walk, when the keys of all levels are registered; a child that
    // finished during the walk could meet a record that lists only some of its siblings.
    for (const NDTransferInfo &child : std::as_const(m_subTaskWaitingArray)) {
        if (!m_isRunning)
            return;
        NDTransferManager::addFile(child);
    }
    const auto folder = NDTransferManager::findOperation(m_taskId, m_currentTransfer.syncDisk());
    if (!folder) {
        // With no live folder operation and nothing to upload, no child will ever end this task,
        // so its completed record is stored and announced right here.
        if (!m_subTaskWaitingArray.isEmpty())
            return;
        NDTaskInfo record = convertTransferToTask(m_currentTransfer, m_taskId);
        record.setTask_state(NDTaskStateComplete);
        record.setTotal_transferred_bytes(record.fileSize());
        NDTransferOperation::updateTaskInfoToDb(record);
        NDTransferOperation::transferChangedCallBack(record);
        return;
    }
    // Every child is queued now: the folder ends with its last child, or at
    // once when it has none outstanding.
    bool complete = false;
    folder->editTaskInfo([&complete](NDTaskInfo &task) { complete = task.finishAddingSubFiles(); });
    if (!complete)
        return;
    // Captures values and not this, so the posted step does not depend on this object's lifetime.
    // The record is stored and posted before the owner is told to cancel the operation.
    runOnMain([folder, syncDisk = m_currentTransfer.syncDisk(), direction = m_currentTransfer.direction()] {
        folder->storeAndPost();
        NDTransferManager *owner = syncDisk ? NDTransferManager::transferManagerSyncDiskSingleton(direction, syncDisk)
                                            : NDTransferManager::manager(direction);
        if (owner)
            owner->cancelOperationTaskId(folder->getTaskId());
    });
}

bool NDTransferTaskStart::createFolder(const NetworkParam &param, const QString &pathType, const QString &path,
                                       const QString &from, const QString &prefixNeid)
{
    const auto api = NDNewSeverApi::initWithServer(param.server, param.fileServer, param.sessionId);
    if (api->getFolder(path, pathType, from, prefixNeid, NDScalar()))
        return true;
    if (api->newFolderSynWithPathType(pathType, path, from, prefixNeid))
        return true;
    // Made by someone else in the meantime.
    return api->getFolder(path, pathType, from, prefixNeid, NDScalar()).has_value();
}

NDTaskInfo NDTransferTaskStart::convertTransferToTask(const NDTransferInfo &transferInfo, const QString &taskId)
{
    NDTaskInfo record = NDTransferManager::taskInfoWithTransferInfo(transferInfo);
    record.setTaskId(taskId);
    return record;
}

void NDTransferTaskStart::addSubFileHashes(NDTaskInfo &record, const QStringList &keys)
{
    record.addSubFileHashes(keys);
}

void NDTransferTaskStart::taskChanged(const Notification &notification)
{
    // Checked before the conversion, since value() on another payload type would yield a
    // default-constructed record and not the sender's data.
    if (notification.object.typeId() != qMetaTypeId<NDTaskInfo>())
        return;
    const NDTaskInfo task = notification.object.value<NDTaskInfo>();
    if (task.taskId() == m_taskId && task.task_state() == NDTaskStateStopped)
        m_isRunning = false;
}
