/*
 * Passes the transfer windows' requests on to the engine's managers, which find a task by its id.
 * childrenOf() does work of its own: it merges the live tasks of a folder transfer with the stored
 * ones into one sorted list.
 */
#include "TransferControl.h"

#include "NDSubTaskDB.h"
#include "NDTransferManager.h"

#include <QSet>

#include <algorithm>

namespace TransferControl {

QList<NDTaskInfo> tasks(qint32 direction)
{
    return NDTransferManager::getTranferList(direction);
}

bool isHeld(const QString &taskId)
{
    return NDTransferManager::managerFromTransferId(taskId) != nullptr;
}

void pause(const QString &taskId)
{
    NDTransferManager::pauseTransfer(taskId);
}

void resume(const QString &taskId)
{
    NDTransferManager::resumeTransfer(taskId);
}

void remove(const QString &taskId)
{
    NDTransferManager::deleteTransfer(taskId, false);
}


QList<NDTaskInfo> childrenOf(const NDTaskInfo &folder)
{
    // An empty id would match every task that has no parent id.
    if (!folder.isDir() || folder.taskId().isEmpty())
        return {};
    qint32 childDirection = 0;
    if (folder.direction() == NDTransferDirectionUpload)
        childDirection = NDTransferDirectionFolderUploadChild;
    else if (folder.direction() == NDTransferDirectionDownload)
        childDirection = NDTransferDirectionFolderDownloadChild;
    else
        return {};

    QList<NDTaskInfo> children;
    // Ids already taken. The manager is read first, so a live child wins over its stored row.
    QSet<QString> held;
    if (NDTransferManager *manager = NDTransferManager::manager(childDirection)) {
        for (const NDTransferManager::OperationPtr &operation : manager->allOperation()) {
            NDTaskInfo child = operation->getTaskInfo();
            if (child.parentTaskId() != folder.taskId() || held.contains(child.taskId()))
                continue;
            // Recorded before the move below, after which the child's id can no longer be relied
            // on.
            held.insert(child.taskId());
            children << std::move(child);
        }
    }
    // Only folder uploads are completed from the sub-task store; a download's children come from
    // the manager alone.
    if (childDirection == NDTransferDirectionFolderUploadChild) {
        for (NDTaskInfo &stored : NDSubTaskDB::shardSubTaskDB().allSubTaskWithParentTaskId(folder.taskId())) {
            if (held.contains(stored.taskId()))
                continue;
            held.insert(stored.taskId());
            children << std::move(stored);
        }
    }
    // Live and stored children were appended one group after the other, so sorting is what mixes
    // them.
    std::sort(children.begin(), children.end(),
              [](const NDTaskInfo &a, const NDTaskInfo &b) { return a.path() < b.path(); });
    return children;
}

} // namespace TransferControl
