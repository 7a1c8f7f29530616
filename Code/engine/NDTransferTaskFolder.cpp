// Folder tasks are never moved in blocks: a folder download lists the server
// folder level by level, makes the local folders and adds one child download
// (direction 4) per file; a folder upload walks the local folder, makes sure
// its folders exist on the server and adds one child upload (direction 5) per
// file. The folder's record keeps the keys of its unfinished children (the
// local target of a download child, the local source of an upload child); the
// folder's operation finishes the folder when the last of them ends.

#include "NDTransferTask.h"

#include "Clock.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDSubTaskDB.h"
#include "NDTaskHelper.h"
#include "NDTaskRecord.h"
#include "NDTransferManager.h"
#include "NDTransferTaskStart.h"
#include "NDUtilFile.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "SyncDisk.h"

#include <QFileInfo>

// The walks; a friend of the task, so that they share its record and its
// unit of work on the shared transfer operation queue.
class NDTransferTaskFolder
{
public:
    static void downLoadSubFiles(NDTransferTask &task);
    static void uploadSubFiles(NDTransferTask &task);

    // The local path of a server entry below the folder task's target, or
    // nothing when the entry's path does not lie below the folder's path or
    // has an empty, "." or ".." component.
    static std::optional<QString> absolutePathWithLocalPath(const NDTaskInfo &top, const QString &entryPath);
    // Whether a component of the target below the folder's root is a
    // symbolic link: writing through it would land outside the folder.
    static bool passesThroughLink(const QString &root, const QString &target);
    static QString getRemotePath(const QString &localPath, const QString &remotePath, const QString &rootPath);
    // The manager of a folder's children: its sync folder's, or the process-wide one.
    static NDTransferManager *childManager(const NDTaskInfo &folder, qint32 direction)
    {
        return folder.syncDisk() ? NDTransferManager::transferManagerSyncDiskSingleton(direction, folder.syncDisk())
                                 : NDTransferManager::manager(direction);
    }

private:
    // Lists one folder and walks below it; `failed` is set when a listing
    // failed or an entry was refused.
    static void doAddDownloadSubFile(NDTransferTask &task, const NDTaskInfo &folder, const NDTaskInfo &top,
                                     bool &failed);
    // Registers the child of one file with the folder; resumes an existing
    // child, or appends a new request to `added`. False when another
    // unfinished download has the child's target: the child is refused.
    static bool addTransferWithEntry(NDTransferTask &task, const Entry &entry, const QString &target,
                                     const NDTaskInfo &top, QList<NDTransferInfo> &added);
    // New children are added in batches, their rows written together; the
    // keys of a batch join the folder's record before its children are queued.
    static constexpr qsizetype BatchSize = 500;
    // A folder is listed in pages; its first page is short, so that the
    // first files start while the service still lists the rest.
    static constexpr long ListingPage = 1000;
    static constexpr long FirstListingPage = 100;
    // A deliberate throttle: the walk rests after each folder's listing, so a
    // deep tree does not send listing after listing.
    static constexpr std::chrono::milliseconds ListingPause{500};
    static void registerChildren(NDTransferTask &task, const QList<NDTransferInfo> &children)
    {
        if (children.isEmpty())
            return;
        QStringList keys;
        keys.reserve(children.size());
        for (const NDTransferInfo &child : children) {
            keys << (child.direction() == NDTransferDirectionFolderUploadChild ? child.localPath()
                                                                               : child.downloadPath());
        }
        task.m_record->edit([&keys](NDTaskInfo &record) { NDTransferTaskStart::addSubFileHashes(record, keys); });
    }
    static void resetFolderSize(NDTransferTask &task, const NDTaskInfo &top);
    static bool keepsWalking(const NDTransferTask &task)
    {
        return task.m_isRunning && !task.isOperationCancelled();
    }
    static std::shared_ptr<NDNewSeverApi> api(const NDTransferTask &task)
    {
        const NetworkParam param = task.networkParam();
        return NDNewSeverApi::initWithServer(param.server, param.fileServer, param.sessionId);
    }
};

void NDTransferTask::editTaskInfo(const std::function<void(NDTaskInfo &)> &change)
{
    m_record->edit(change);
}

void NDTransferTask::addDownloadSubFile()
{
    queueOperation([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            NDTransferTaskFolder::downLoadSubFiles(*self);
    });
}

void NDTransferTask::addUploadsSubFile()
{
    const NDTaskInfo folder = taskInfo();
    m_record->edit([](NDTaskInfo &task) {
        task.setSubFileHashArray({});
        task.setTotal_transferred_bytes(0);
        task.setStart_transferred_bytes(0);
        task.setStart_time_ms(0);
    });
    if (!folder.taskId().isEmpty()) {
        NDTransferTaskFolder::childManager(folder, NDTransferDirectionFolderUploadChild)
            ->deleteSubFileTaskByParentTaskId(folder.taskId());
        NDSubTaskDB::shardSubTaskDB().deleteTaskWithParentTaskId(folder.taskId());
    }
    queueOperation([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            NDTransferTaskFolder::uploadSubFiles(*self);
    });
}

// ---------------------------------------------------------------------------
// Download

void NDTransferTaskFolder::downLoadSubFiles(NDTransferTask &task)
{
    if (task.isOperationCancelled())
        return;
    task.m_record->edit([](NDTaskInfo &record) { record.setIsAddSubFileFinished(false); });
    NDTaskInfo top = task.taskInfo();
    if (!NDUtil::isSafeLocalPath(top.downloadPath())) {
        NBLogError(QStringLiteral("refused download target: %1").arg(top.downloadPath()));
        task.failTask(NDTransferErrorOther, QStringLiteral("The download target is not an acceptable local path"));
        return;
    }
    if (top.fileSize() == 0)
        resetFolderSize(task, top);
    NDUtil::createDir(top.downloadPath());
    bool failed = false;
    doAddDownloadSubFile(task, top, top, failed);
    if (!keepsWalking(task))
        return;   // paused: a resume walks again from the top

    task.m_record->edit([failed](NDTaskInfo &record) {
        if (failed) {
            record.setInComplete(true);
            record.setTask_state(NDTaskStateError);
            return;
        }
        record.setIsAddSubFileFinished(true);
        // Every child ended before the walk did (or there was none).
        if (record.subFileHashCount() == 0) {
            record.setTask_state(NDTaskStateComplete);
            record.setTotal_transferred_bytes(record.fileSize());
        }
    });
    task.report();
}

void NDTransferTaskFolder::resetFolderSize(NDTransferTask &task, const NDTaskInfo &top)
{
    const std::optional<Folder_Info> info = api(task)->getFolder(top.path(), top.path_type(), top.from(),
                                                                 top.prefix_neid(), top.neid());
    if (info)
        task.m_record->edit([&info](NDTaskInfo &record) { record.setFileSize(info->dir_bytes()); });
}

void NDTransferTaskFolder::doAddDownloadSubFile(NDTransferTask &task, const NDTaskInfo &folder, const NDTaskInfo &top,
                                                bool &failed)
{
    if (!keepsWalking(task))
        return;
    NDTransferManager *children = childManager(top, NDTransferDirectionFolderDownloadChild);
    QList<NDTransferInfo> added;
    const auto flush = [&] {
        if (added.isEmpty())
            return;
        registerChildren(task, added);
        children->addFilesToManager(added);
        added.clear();
    };
    qsizetype listed = 0;
    // Every page of the listing, however many children the folder has; the
    // children of a page are queued before the next page is asked for.
    const auto addPage = [&](const Entry &page) {
        listed += page.entryArray.size();
        for (const Entry &entry : page.entryArray) {
            if (!keepsWalking(task))
                return false;
            const std::optional<QString> target = absolutePathWithLocalPath(top, entry.path.toText());
            // A file's own name may be a link: the finished file replaces the
            // link, never what it points at.
            const bool throughLink =
                target
                && passesThroughLink(top.downloadPath(),
                                     entry.isDir.toBool() ? *target : NDTaskHelper::dirPath(*target));
            if (!target || throughLink) {
                // Nothing is written for an entry that would land outside the folder.
                NBLogError(QStringLiteral("refused server entry %1 below %2").arg(entry.path.toText(), top.path()));
                task.m_record->edit([throughLink](NDTaskInfo &record) {
                    record.setError_Code(NDTransferErrorOther);
                    record.setMessage(throughLink
                                          ? QStringLiteral("A symbolic link in the folder would lead a file outside it")
                                          : QStringLiteral("A server entry has a path outside the folder"));
                });
                failed = true;
                continue;
            }
            if (entry.isDir.toBool()) {
                NDTaskInfo sub = folder;
                sub.setDirection(NDTransferDirectionFolderDownloadChild);
                sub.setPath(entry.path.toText());
                if (!entry.path_type.isEmpty())
                    sub.setPath_type(entry.path_type.toText());
                sub.setNeid(entry.neid.toText());
                sub.setFrom(entry.from.isEmpty() ? folder.from() : entry.from.toText());
                sub.setPrefix_neid(entry.prefix_neid.isEmpty() ? folder.prefix_neid() : entry.prefix_neid.toText());
                sub.setDownloadPath(*target);
                NDUtil::createDir(*target);
                flush();
                doAddDownloadSubFile(task, sub, top, failed);
                continue;
            }
            if (!addTransferWithEntry(task, entry, *target, top, added))
                failed = true;
            if (added.size() >= BatchSize)
                flush();
        }
        if (!keepsWalking(task))
            return false;
        flush();
        return true;
    };
    const EntryResponse listing =
        api(task)->metaDataChildPages(folder.path_type(), folder.path(), folder.neid(), folder.from(),
                                      folder.prefix_neid(), addPage, ListingPage, QStringLiteral("asc"),
                                      QStringLiteral("name"), FirstListingPage);
    if (keepsWalking(task))
        Clock::sleep(ListingPause);
    // After a pause nothing more is queued; the resume walks again.
    if (!keepsWalking(task)) {
        registerChildren(task, added);
        return;
    }
    if (!listing.succeeded() || listing.status_code == QLatin1String("404")) {
        NBLogError(QStringLiteral("listing the folder failed: %1").arg(folder.path()));
        const qint64 code = listing.status_code == QLatin1String("403") ? NDTransferErrorPermissionDenied
                                                                         : NDTransferErrorRemoteFileNotFound;
        task.m_record->edit([code](NDTaskInfo &record) {
            record.setError_Code(code);
            record.setMessage(NDUtil::ErrorDescription(code));
            record.setTask_state(NDTaskStateError);
        });
        failed = true;
        return;
    }
    if (listed == 0)
        NBLogInfo(QStringLiteral("the folder has no children: %1").arg(folder.path()));
}

bool NDTransferTaskFolder::addTransferWithEntry(NDTransferTask &task, const Entry &entry, const QString &target,
                                                const NDTaskInfo &top, QList<NDTransferInfo> &added)
{
    NDTransferInfo child;
    child.setDirection(NDTransferDirectionFolderDownloadChild);
    child.setPath(entry.path.toText());
    child.setFileSize(entry.bytes.toLongLong());
    child.setPath_type(entry.path_type.isEmpty() ? top.path_type() : entry.path_type.toText());
    child.setPrefix_neid(entry.prefix_neid.isEmpty() ? top.prefix_neid() : entry.prefix_neid.toText());
    child.setNeid(entry.neid.toText());
    child.setFrom(entry.from.isEmpty() ? top.from() : entry.from.toText());
    child.setRev(entry.rev.toText());
    child.setFileHash(entry.fileHash.toText());
    child.setDownloadPath(target);
    child.setSyncDisk(top.syncDisk());
    child.setSyncDiskId(top.storedSyncDiskId());
    child.setParentTransferId(top.taskId());

    NDTransferManager *children = childManager(top, NDTransferDirectionFolderDownloadChild);
    if (const std::optional<NDTaskInfo> existing = children->getTaskByPath(child.path(), target)) {
        const bool sameContent = existing->fileHash() == child.fileHash();
        if (sameContent && existing->task_state() != NDTaskStateComplete) {
            task.m_record->edit([&target](NDTaskInfo &record) { record.addSubFileHash(target); });
            children->resumeOperation(existing->taskId());
            return true;
        }
        // Already downloaded and intact: nothing to wait for, not even a key
        // an earlier run left in the folder's record.
        if (sameContent && QFileInfo(target).isFile() && QFileInfo(target).size() == existing->fileSize()) {
            task.m_record->edit([&target](NDTaskInfo &record) { record.removesubFileHash(target); });
            return true;
        }
        children->deleteOperation(existing->taskId(), false);
    }
    // Two downloads to one target would write one temporary file. A child
    // this folder left there in an earlier run under another name gives way.
    const auto other = NDTransferManager::liveOperationWithTarget(NDTransferDirectionFolderDownloadChild, target);
    if (other && other->getTaskInfo().parentTaskId() == top.taskId()) {
        children->deleteOperation(other->getTaskId(), false);
    } else if (other) {
        NBLogError(QStringLiteral("another download is writing to %1; not downloading %2 there")
                       .arg(target, child.path()));
        task.m_record->edit([&target](NDTaskInfo &record) {
            record.setError_Code(NDTransferErrorOther);
            record.setMessage(QStringLiteral("Another download is writing to %1").arg(target));
        });
        return false;
    }
    // Its key joins the folder's record with its batch.
    added << child;
    return true;
}

std::optional<QString> NDTransferTaskFolder::absolutePathWithLocalPath(const NDTaskInfo &top, const QString &entryPath)
{
    const QString prefix = top.path().endsWith(QLatin1Char('/')) ? top.path() : top.path() + QLatin1Char('/');
    if (!entryPath.startsWith(prefix))
        return std::nullopt;
    const QString relative = entryPath.mid(prefix.size());
    if (!NDUtil::isSafeRelativePath(relative))
        return std::nullopt;
    return top.downloadPath() + QLatin1Char('/') + relative;
}

bool NDTransferTaskFolder::passesThroughLink(const QString &root, const QString &target)
{
    if (target.size() <= root.size())
        return false;
    QString path = root;
    for (const QString &part : target.mid(root.size() + 1).split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Upload

QString NDTransferTaskFolder::getRemotePath(const QString &localPath, const QString &remotePath,
                                            const QString &rootPath)
{
    QString relative = localPath.startsWith(rootPath) ? localPath.mid(rootPath.size()) : localPath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative.isEmpty())
        return remotePath;
    return remotePath + QLatin1Char('/') + relative;
}

void NDTransferTaskFolder::uploadSubFiles(NDTransferTask &task)
{
    if (task.isOperationCancelled())
        return;
    const NDTaskInfo folder = task.taskInfo();
    const std::optional<QStringList> paths = NDUtil::DFSSubPathFromLocalPath(folder.localPath());
    if (!paths) {
        task.failTask(NDTransferErrorLocalFileNotFound);
        return;
    }
    const NetworkParam param = task.networkParam();
    if (!NDTransferTaskStart::createFolder(param, folder.path_type(), folder.path(), folder.from(),
                                           folder.prefix_neid()))
        NBLogError(QStringLiteral("creating the remote folder failed: %1").arg(folder.path()));
    task.m_record->edit([](NDTaskInfo &record) { record.setIsAddSubFileFinished(false); });

    NDTransferManager *children = childManager(folder, NDTransferDirectionFolderUploadChild);
    QList<NDTransferInfo> added;
    for (const QString &path : *paths) {
        if (NDUtil::isHiddenFile(path))
            continue;
        if (!keepsWalking(task)) {
            registerChildren(task, added);
            return;   // the folder stays unfinished; a resume walks again
        }
        if (added.size() >= BatchSize) {
            registerChildren(task, added);
            children->addFilesToManager(added);
            added.clear();
        }
        const QString remote = getRemotePath(path, folder.path(), folder.localPath());
        if (NDUtil::fileIsDir(path)) {
            if (!NDTransferTaskStart::createFolder(param, folder.path_type(), remote, folder.from(),
                                                   folder.prefix_neid()))
                NBLogError(QStringLiteral("creating the remote folder failed: %1").arg(remote));
            else
                NBLogInfo(QStringLiteral("folder done: %1").arg(path));
            continue;
        }
        NDTransferInfo child;
        child.setDirection(NDTransferDirectionFolderUploadChild);
        child.setParentTransferId(folder.taskId());
        child.setPath(remote);
        child.setPath_type(folder.path_type());
        child.setFrom(folder.from());
        child.setPrefix_neid(folder.prefix_neid());
        child.setRev(folder.rev());
        child.setSyncDisk(folder.syncDisk());
        child.setSyncDiskId(folder.storedSyncDiskId());
        child.setLocalPath(path);
        child.setFileSize(NDTaskHelper::localFileSize(path).value_or(0));
        added << child;
    }
    registerChildren(task, added);
    if (!keepsWalking(task))
        return;
    if (!added.isEmpty())
        children->addFilesToManager(added);

    bool complete = false;
    task.m_record->edit([&complete](NDTaskInfo &record) { complete = record.finishAddingSubFiles(); });
    if (complete)
        task.report();
}
