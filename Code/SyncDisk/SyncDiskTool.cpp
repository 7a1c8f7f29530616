#include "SyncDiskTool.h"

#include "NBLog.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilSafeName.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncFileStamp.h"

#include <QFile>

bool SyncDiskTool::isFreeOfLinks(const QString &localPath, const SyncDisk &disk, bool *found)
{
    const std::optional<QString> refusal = linkRefusal(localPath, disk.diskPath, found);
    if (!refusal)
        return true;
    NBLogError(QStringLiteral("SyncDisk: %1; nothing is written, replaced or removed at %2").arg(*refusal, localPath));
    return false;
}

std::optional<SyncDiskFile> SyncDiskTool::syncDiskFileWithLocalPath(const QString &path, const SyncDisk &disk)
{
    return SyncDiskDatabaseManager::sharedManager().selectSyncDiskFile(disk, path);
}

bool SyncDiskTool::fileExistInDB(const QString &path, const SyncDisk &disk)
{
    return syncDiskFileWithLocalPath(path, disk).has_value();
}

void SyncDiskTool::insertFinishedFile(const SyncDiskFile &file, const SyncDisk &disk)
{
    SyncDiskDatabaseManager::sharedManager().insertSyncDiskFinishedTable(file, disk);
}

void SyncDiskTool::insertOrUpdateFileTODB(const QString &path, const SyncDisk &disk)
{
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    if (!attributes)
        return;
    const QString mtime = localMTimeText(attributes->modificationDate);
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFile(
        disk, path, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            if (row) {
                row->entry.bytes = QString::number(attributes->size);
                row->fileSize = attributes->size;
                row->localMTime = mtime;
                row->localStamp = QString::fromLatin1(SyncFileStamp::kUnconfirmed);
                return SyncDiskDatabaseManager::FileWrite{*row};
            }
            return SyncDiskDatabaseManager::FileWrite{newLocalRow(path, *attributes)};
        });
}

SyncDiskFile SyncDiskTool::newLocalRow(const QString &path, const NDUtil::FileAttributes &attributes)
{
    const bool isDir = attributes.type == NDUtil::FileAttributes::Directory;
    const QString mtime = localMTimeText(attributes.modificationDate);
    SyncDiskFile file;
    file.syncFileTaskType = SyncFileTaskTypeNew;
    file.fileId = NDUtil::fileId(path, attributes);
    file.localMTime = mtime;
    file.localStamp = SyncFileStamp::of(attributes).text();
    file.fileSize = attributes.size;
    file.syncDiskFileType = SyncDiskFileTypeUpload;
    const qsizetype slash = path.lastIndexOf(u'/');
    file.parentFileId = NDUtil::fileId(slash > 0 ? path.left(slash) : QStringLiteral("/"));
    file.filePath = path;
    file.entry.isDir = NDScalar(isDir ? QStringLiteral("1") : QStringLiteral("0"));
    file.entry.modified = NDScalar(mtime);
    return file;
}
