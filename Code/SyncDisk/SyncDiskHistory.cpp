/*
 * Serves the finished and the moving files from two stores: transfers come from the download
 * table, the history from the sync database. Nothing is kept between calls, so each one reads the
 * stores anew.
 */
#include "SyncDiskHistory.h"

#include "NDDBOperationBase.h"
#include "NDDownloadTableOperation.h"
#include "NDTransferManager.h"
#include "SyncDiskDatabaseManager.h"

#include <QSet>

#include <memory>

namespace SyncDiskHistory {

QList<NDTaskInfo> running(const std::optional<SyncDisk> &folder)
{
    return NDDownloadTableOperation::shardDownloadTable().querySyncDiskData(
        {{DBOperationMethodKey, DBOperationMethodValue_All}}, folder ? folder->diskId : QString());
}

void trimFinished()
{
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    for (const SyncDisk &folder : store.seleteAllSyncDiskSql())
        store.deleteMoreThan500FromFinishedTable(folder);
}

QList<SyncDiskFile> finished(const std::optional<SyncDisk> &folder)
{
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    // Cut before the read, so a folder with 620 rows loses 120 and gives at most 500. Without a
    // folder nothing is cut here; trimFinished does that.
    if (folder)
        store.deleteMoreThan500FromFinishedTable(*folder);
    return store.selectSyncDiskFilesFromFinishedTable(folder ? &*folder : nullptr);
}

void clearFinished(const std::optional<SyncDisk> &folder, const QList<SyncDiskFile> &cleared)
{
    SyncDiskDatabaseManager::sharedManager().deleteAllSyncDiskFileFinishedItems(folder ? &*folder : nullptr);
    // Without a folder only the history goes: `cleared` is not looked at and no transfer is
    // removed.
    if (!folder)
        return;
    QSet<QString> busy;
    for (const NDTaskInfo &task : NDTransferManager::getAllSyncDiskTaskWithSyncDiskId(folder->diskId)) {
        // Removal below goes by path, so one unfinished transfer, paused or waiting included,
        // keeps a path that also has a failed one.
        if (task.task_state() != NDTaskStateComplete && task.task_state() != NDTaskStateError)
            busy.insert(task.path());
    }
    const auto shared = std::make_shared<SyncDisk>(*folder);
    for (const SyncDiskFile &file : cleared) {
        if (!busy.contains(file.filePath))
            NDTransferManager::deleteTransfer(shared, file.filePath);
    }
}

} // namespace SyncDiskHistory
