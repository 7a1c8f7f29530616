/*
 * Provides the steps the folder handlers have in common: worker pools, conflict names, copies of
 * the folder record, new rows and the index of sync tasks. Folder data is copied under the record
 * lock, so callers decide on a stable copy while the shared record may go on changing. TaskIndex
 * keeps task ids by remote path and asks the transfer manager for the live task at each lookup; it
 * also holds the set of local files being uploaded, which callers mark before an upload and clear
 * after it.
 */
#include "SyncDiskHandlerSupport.h"

#include "NDUtilHash.h"
#include "SerialQueue.h"
#include "SyncDiskTool.h"

#include "NBFileManager.h"
#include "NBLog.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskTaskQueue.h"
#include "SyncFileStamp.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QVariant>

namespace SyncDiskHandlerSupport {

namespace {

// Made once and never destroyed: a late end may still be handed in at exit.
QThreadPool *newServerAskPool()
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(ServerAskThreads);
    return pool;
}

QString withSuffix(const QString &fileName, const QString &suffix)
{
    // The last dot splits the name: "a.tar.gz" with the suffix "-x" becomes "a.tar-x.gz". A dot at
    // index 0, as in ".profile", or no dot at all puts the suffix at the end.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return fileName + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

} // namespace

QThreadPool &rootCheckPool()
{
    static QThreadPool *pool = newServerAskPool();
    return *pool;
}

QThreadPool &transferEndPool()
{
    static QThreadPool *pool = newServerAskPool();
    return *pool;
}

SerialQueue &transferEndQueue()
{
    static SerialQueue *queue = new SerialQueue(QStringLiteral("sync transfer ends"));
    return *queue;
}

QString conflictCopyName(const QString &fileName, const QDateTime &when)
{
    return withSuffix(fileName,
                      QStringLiteral(" (conflict %1)").arg(when.toString(QStringLiteral("yyyy-MM-dd HHmmss"))));
}

std::optional<QString> moveToConflictCopy(const QString &path, const QDateTime &when)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    const QString folder = info.absolutePath() + QLatin1Char('/');
    const QString first = conflictCopyName(info.fileName(), when);
    // Attempt 1 uses the plain conflict name and attempts 2 to 100 add their number, so the second
    // try for "a.txt" ends in ") 2.txt".
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name = attempt == 1 ? first : withSuffix(first, QStringLiteral(" %1").arg(attempt));
        const QString target = folder + name;
        if (QFileInfo::exists(target))
            continue;
        // Without replacing: a file that appeared at the name in the meantime
        // is data too.
        if (NBFileManager::move(path, target))
            return target;
        if (!QFileInfo::exists(path))
            return std::nullopt;
    }
    NBLogError(QStringLiteral("no free conflict name beside %1").arg(path));
    return std::nullopt;
}

void retryLocalTask(SyncDiskTaskQueue &queue, const QString &path, const QString &key)
{
    queue.addTaskNotification(key, QVariantMap{{QStringLiteral("filePath"), path},
                                               {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
}

Entry remoteEntryFor(const SyncDisk &disk, const QString &remotePath, bool isDir)
{
    // path_type, from and prefix_neid stay those of the root, while rev and fileHash are emptied
    // so that the root's values do not pass for the item's.
    Entry entry = SyncDisk::entryCopy(disk.romteEntry);
    entry.path = remotePath;
    entry.neid = QString();
    entry.rev = QString();
    entry.fileHash = QString();
    entry.isDir = isDir ? QStringLiteral("1") : QStringLiteral("0");
    return entry;
}

SyncDisk folderSnapshot(const std::shared_ptr<SyncDisk> &disk)
{
    if (!disk)
        return SyncDisk();
    // The mutex is not recursive: a caller that already holds recordLock() must copy the record
    // itself, as calling here would lock it twice.
    std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
    return *disk;
}

SyncDisk diskOf(const SyncDiskTaskQueue &queue)
{
    return folderSnapshot(queue.syncDisk());
}

SyncDiskDatabaseManager &store()
{
    return SyncDiskDatabaseManager::sharedManager();
}

bool isInvalidEntry(const Entry &entry)
{
    return entry.path.isEmpty() && entry.path_type.isEmpty();
}

QString parentOf(const QString &path)
{
    // "/a/b" gives "/a"; "/a", with its slash at 0, and a name without a slash both give "/".
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

SyncDiskFile inStepRow(const SyncDisk &disk, const Entry &entry, const QString &path,
                       const NDUtil::FileAttributes &attributes, qint32 fileType)
{
    SyncDiskFile file;
    file.entry = entry;
    file.fileId = NDUtil::fileId(path, attributes);
    file.fileSize = attributes.size;
    file.modifiedTime = SyncDiskTool::localMTimeText(attributes.modificationDate);
    file.localMTime = file.modifiedTime;
    file.localStamp = SyncFileStamp::of(attributes).text();
    file.syncDiskId = disk.diskId;
    file.parentFileId = SyncDiskFile::fileIdForPath(parentOf(path));
    file.filePath = path;
    file.syncDiskFileType = fileType;
    file.syncFileTaskType = SyncFileTaskTypeInStep;
    return file;
}

std::shared_ptr<TaskIndex> TaskIndex::forFolder(const std::shared_ptr<SyncDisk> &disk)
{
    static std::mutex registryMutex;
    // Weak entries let an index end with its last holder; the next call then builds a new one,
    // which loads afresh. Lookup and insert share one lock, so two callers cannot make two indexes
    // for one folder.
    static QHash<QString, std::weak_ptr<TaskIndex>> registry;
    const QString diskId = disk ? disk->diskId : QString();
    std::lock_guard<std::mutex> guard(registryMutex);
    if (std::shared_ptr<TaskIndex> existing = registry.value(diskId).lock())
        return existing;
    auto index = std::make_shared<TaskIndex>(disk);
    registry.insert(diskId, index);
    return index;
}

TaskIndex::TaskIndex(std::shared_ptr<SyncDisk> disk)
    : m_disk(std::move(disk))
{
}

void TaskIndex::loadOnce()
{
    if (m_loaded || !m_disk)
        return;
    // The managers are walked once, with the lock held, so other callers wait until the maps are
    // full. Of two tasks with one path and direction, the later one stays in the map.
    m_loaded = true;
    for (const NDTaskInfo &task : NDTransferManager::tasksBySyncDisk(m_disk, NDTransferDirectionSyncUpload))
        m_upload.insert(task.path(), task.taskId());
    for (const NDTaskInfo &task : NDTransferManager::tasksBySyncDisk(m_disk, NDTransferDirectionSyncDownload))
        m_download.insert(task.path(), task.taskId());
}

std::optional<NDTaskInfo> TaskIndex::task(qint32 direction, const QString &remotePath)
{
    QString taskId;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        loadOnce();
        taskId = (direction == NDTransferDirectionSyncUpload ? m_upload : m_download).value(remotePath);
    }
    if (taskId.isEmpty())
        return std::nullopt;
    // The manager is asked after m_mutex is released. The map gives just an id; state and hash
    // come from the live record.
    std::optional<NDTaskInfo> live = NDTransferManager::getSyncDiskTaskInfo(taskId, direction, m_disk);
    // A task removed or moved on since it was noted answers for no path.
    if (!live || live->path() != remotePath)
        return std::nullopt;
    return live;
}

void TaskIndex::note(qint32 direction, const QString &remotePath, const QString &taskId)
{
    if (remotePath.isEmpty() || taskId.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Loading first matters: a load after the insert could put an older task's id over the one
    // noted now.
    loadOnce();
    if (direction == NDTransferDirectionSyncUpload)
        m_upload.insert(remotePath, taskId);
    else if (direction == NDTransferDirectionSyncDownload)
        m_download.insert(remotePath, taskId);
}

void TaskIndex::note(const NDTaskInfo &task)
{
    note(task.direction(), task.path(), task.taskId());
}

void TaskIndex::forget(qint32 direction, const QString &remotePath)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    (direction == NDTransferDirectionSyncUpload ? m_upload : m_download).remove(remotePath);
}

bool TaskIndex::markUploading(const QString &localPath)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Test and insert share one lock, so of two threads marking the same file one gets true and
    // the other false.
    if (m_uploading.contains(localPath))
        return false;
    m_uploading.insert(localPath);
    return true;
}

void TaskIndex::clearUploading(const QString &localPath)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_uploading.remove(localPath);
}

bool TaskIndex::isUploading(const QString &localPath)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_uploading.contains(localPath);
}

} // namespace SyncDiskHandlerSupport
