#include "SyncDiskRemoteChanges.h"

#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskHandlerSupport.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskServerVersion.h"
#include "SyncDiskTaskQueue.h"
#include "SyncDiskTool.h"
#include "SyncFileStamp.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <mutex>

using SyncDiskHandlerSupport::diskOf;
using SyncDiskHandlerSupport::isInvalidEntry;
using SyncDiskHandlerSupport::parentOf;
using SyncDiskHandlerSupport::store;

namespace {

bool isDeletion(const Entries &change)
{
    return change.isDeleted || (change.path.isEmpty() && change.path_type.isEmpty());
}

void settle(SyncDiskTaskQueue &queue, const Entries &change)
{
    if (change.path_type.toText().isEmpty())
        queue.removeTask(SyncDiskNotice::remoteDelta(), change.fileHash.toText());
    else
        queue.removeTask(SyncDiskNotice::remoteDelta(), change.path.toText(), change.path_type.toText());
}

// True only when the local file is what the server last saw: a row in step
// with a remote entry and the same content hash. Anything else is local data
// the server does not hold.
bool isInStepLocally(const QString &path, const std::optional<SyncDiskFile> &row)
{
    if (!row || row->syncFileTaskType != SyncFileTaskTypeInStep || isInvalidEntry(row->entry))
        return false;
    const QString recorded = row->entry.fileHash.isText() ? row->entry.fileHash.toText() : QString();
    if (recorded.isEmpty())
        return false;
    const std::optional<QString> hash = NDUtil::fileHash(path);
    return hash && *hash == recorded;
}

// True when the row already records this very version of the server's file
// and the local file is untouched since it was written: the feed's echo of
// the folder's own upload, or a version listed again. Nothing needs hashing,
// writing or fetching then; nothing local is touched either way.
bool isRecordedAsIs(const QString &path, const std::optional<SyncDiskFile> &row, const Entry &entry)
{
    if (!row || row->syncFileTaskType != SyncFileTaskTypeInStep || isInvalidEntry(row->entry))
        return false;
    const QString rev = entry.rev.isText() ? entry.rev.toText() : QString();
    const QString hash = entry.fileHash.isText() ? entry.fileHash.toText() : QString();
    if (rev.isEmpty() || hash.isEmpty() || row->entry.rev.toText() != rev || row->entry.fileHash.toText() != hash)
        return false;
    // In step, the local size is the server's; the row's stamp tells an
    // untouched file from one edited since, to the nanosecond.
    const std::optional<qint64> bytes = SyncDiskTool::byteCount(entry.bytes);
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    return bytes && attributes && attributes->type == NDUtil::FileAttributes::Regular && attributes->size == *bytes
           && SyncStoredStamp::ofRow(*row).match(*attributes) != SyncStampMatch::Different;
}

// The row names this very version of the server's file (by revision, or by
// content where the same bytes were stored again): the feed reports what the
// folder already holds, most often its own upload.
bool isRecordedVersion(const std::optional<SyncDiskFile> &row, const Entry &entry)
{
    return row && !isInvalidEntry(row->entry) && SyncDiskServerVersion::isSameVersion(row->entry, entry);
}

// The row takes the server's revision of content it already records, so
// that the next upload names the version the server holds; whether the
// local file is in step stays as it was.
void adoptServerEntry(const SyncDisk &disk, const QString &path, const Entry &entry)
{
    store().changeSyncDiskFile(
        disk, path, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            if (!row || isInvalidEntry(row->entry) || row->entry.rev.toText() == entry.rev.toText())
                return std::nullopt;
            row->entry = entry;
            return SyncDiskDatabaseManager::FileWrite{*row};
        });
}

// A report older than the row: the feed was read before the folder's later
// upload of the file and is handled after it. The server still holding the
// row's version says so; bringing the older version down would take back
// the later save.
bool isOutdatedReport(const std::optional<SyncDiskFile> &row)
{
    if (!row || isInvalidEntry(row->entry) || row->entry.rev.toText().isEmpty())
        return false;
    return SyncDiskServerVersion::compare(row->entry).holds == SyncDiskServerVersion::Holds::Recorded;
}

// Whether the change is the commit of the folder's own upload of the file.
// An upload still running is waited for: its commit may be what the feed
// reports, and its revision is known only once the commit is answered.
// Its row may still be on its way then, so the upload's own record answers.
enum class OwnUpload { None, ThisVersion, Stopped, StillRunning };

constexpr std::chrono::milliseconds OwnUploadWait{120000};
constexpr std::chrono::milliseconds OwnUploadPoll{100};

// Without waiting: an upload of the file that is running (or whose row is
// still on its way) answers StillRunning.
OwnUpload ownUploadNow(SyncDiskHandlerSupport::TaskIndex &tasks, const Entry &entry, const QString &localPath)
{
    if (tasks.isUploading(localPath))
        return OwnUpload::StillRunning;
    const std::optional<NDTaskInfo> task = tasks.task(NDTransferDirectionSyncUpload, entry.path.toText());
    if (!task)
        return OwnUpload::None;
    if (task->task_state() == NDTaskStateIdle || task->task_state() == NDTaskStateTransferring)
        return OwnUpload::StillRunning;
    if (task->task_state() != NDTaskStateComplete)
        return OwnUpload::None;
    Entry uploaded;
    uploaded.rev = task->rev();
    uploaded.fileHash = task->fileHash();
    return SyncDiskServerVersion::isSameVersion(uploaded, entry) ? OwnUpload::ThisVersion : OwnUpload::None;
}

OwnUpload ownUpload(SyncDiskTaskQueue &queue, const Entry &entry, const QString &localPath)
{
    const std::shared_ptr<SyncDiskHandlerSupport::TaskIndex> tasks =
        SyncDiskHandlerSupport::TaskIndex::forFolder(queue.syncDisk());
    const auto deadline = std::chrono::steady_clock::now() + Clock::interval(OwnUploadWait);
    for (;;) {
        const OwnUpload now = ownUploadNow(*tasks, entry, localPath);
        if (now != OwnUpload::StillRunning)
            return now;
        if (!queue.isRunning())
            return OwnUpload::Stopped;
        if (std::chrono::steady_clock::now() >= deadline)
            return OwnUpload::StillRunning;
        Clock::sleep(OwnUploadPoll);
    }
}

// The row of a local item that now matches the server's entry.
void recordInStep(const SyncDisk &disk, const Entry &entry, const QString &path)
{
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    if (!attributes)
        return;
    const SyncDiskFile file =
        SyncDiskHandlerSupport::inStepRow(disk, entry, path, *attributes, SyncDiskFileTypeDownload);
    store().deleteSyncDiskFile(disk, path, false);
    // A row the local detector wrote meanwhile is overwritten, not kept.
    store().changeSyncDiskFile(disk, path, [&](std::optional<SyncDiskFile>) {
        return std::optional<SyncDiskDatabaseManager::FileWrite>({file, true});
    });
}

// A local item the server no longer holds but the user changed or never
// synced: it stays, and goes up again as a new item.
void uploadAgain(const SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &path, bool isDir)
{
    SyncDiskTool::insertOrUpdateFileTODB(path, disk);
    const QVariantMap info{{QStringLiteral("filePath"), path},
                           {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}};
    NotificationCenter::defaultCenter().post(isDir ? SyncDiskNotice::createdDir() : SyncDiskNotice::createdItem(),
                                             info, info);
}

bool trash(const QString &path)
{
    if (Workspace::moveToTrash(path))
        return true;
    NBLogError(QStringLiteral("SyncDisk: could not move %1 to the Trash; it stays").arg(path));
    return false;
}

struct FolderWalk
{
    QStringList trashFiles;   // in step: the server's deletion applies
    QStringList keptFiles;    // changed or never synced: they stay
    QStringList dirs;         // every folder below, parents first
    bool complete = true;     // every folder could be listed
};

void walkFolder(const SyncDisk &disk, const QString &folder, FolderWalk &walk)
{
    const QFileInfo info(folder);
    if (!info.isReadable() || !info.isExecutable()) {
        walk.complete = false;
        return;
    }
    const QFileInfoList children =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &child : children) {
        const QString path = child.filePath();
        if (child.isDir() && !child.isSymLink()) {
            walk.dirs << path;
            walkFolder(disk, path, walk);
        } else if (isInStepLocally(path, store().selectSyncDiskFile(disk, path))) {
            walk.trashFiles << path;
        } else {
            walk.keptFiles << path;
        }
    }
}

} // namespace

SyncDiskRemoteChanges::SyncDiskRemoteChanges(std::weak_ptr<SyncDiskTaskQueue> queue)
    : SyncDiskHandlerPart(std::move(queue))
{
}

void SyncDiskRemoteChanges::RemoteDelta(const QVariantMap &object)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (!queue || object.isEmpty() || !queue->isRunning())
        return;
    const QList<Entries> entries = object.value(QStringLiteral("entries")).value<QList<Entries>>();
    for (const Entries &change : entries) {
        if (!queue->isRunning())
            return;   // the rest stays pending for the next start
        const SyncDisk disk = diskOf(*queue);
        if (isDeletion(change))
            deleteFileFromRemote(*queue, disk, change);
        else
            createFileFromRemote(*queue, disk, change);
    }
}

void SyncDiskRemoteChanges::createFileFromRemote(SyncDiskTaskQueue &queue, const SyncDisk &disk,
                                                 const Entries &change)
{
    const QString localPath = SyncDiskTool::getLocalPath(change.path.toText(), disk);
    if (localPath.isEmpty()) {
        NBLogError(QStringLiteral("SyncDisk: remote change %1 maps to no path below %2; skipped")
                       .arg(change.path.toText(), disk.diskPath));
        settle(queue, change);
        return;
    }
    bool found = true;
    if (!SyncDiskTool::isFreeOfLinks(localPath, disk, &found)) {
        settle(queue, change);
        return;
    }
    const Entry entry = Entries::convertEntriesToEntry(change);
    if (entry.isDir.toBool()) {
        const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, localPath);
        if (row && isInvalidEntry(row->entry) && localPath != disk.diskPath) {
            settle(queue, change);   // a local folder the server does not know yet: its creation handles it
            return;
        }
        NBLogInfo(QStringLiteral("SyncDisk: new remote folder %1").arg(change.path.toText()));
        createLocalFolder(queue, disk, change, localPath);
        return;
    }
    NBLogInfo(QStringLiteral("SyncDisk: new remote file %1").arg(change.path.toText()));
    downloadEntry(queue, disk, change, entry, localPath, found);
}

void SyncDiskRemoteChanges::createLocalFolder(SyncDiskTaskQueue &queue, const SyncDisk &disk,
                                              const Entries &change, const QString &localPath)
{
    const Entry entry = Entries::convertEntriesToEntry(change);
    const QFileInfo info(localPath);
    if (info.exists() && !info.isDir()) {
        NBLogInfo(QStringLiteral("SyncDisk: remote folder %1 would replace the local file %2; kept")
                      .arg(change.path.toText(), localPath));
        settle(queue, change);
        return;
    }
    // A known folder only takes the server's entry: one the user just removed
    // is not made again behind the removal on its way to the server.
    const bool known = !disk.isUploadOnly()
                       && store().changeSyncDiskFile(
                           disk, localPath,
                           [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
                               if (!row)
                                   return std::nullopt;
                               row->entry = entry;
                               row->syncFileTaskType = SyncFileTaskTypeInStep;
                               return SyncDiskDatabaseManager::FileWrite{*row};
                           });
    if (known) {
        settle(queue, change);
        return;
    }
    if (!info.exists() && !QDir().mkpath(localPath)) {
        NBLogError(QStringLiteral("SyncDisk: could not make the folder %1").arg(localPath));
        settle(queue, change);
        return;
    }
    recordInStep(disk, entry, localPath);
    settle(queue, change);
}

void SyncDiskRemoteChanges::downloadEntry(SyncDiskTaskQueue &queue, const SyncDisk &disk, const Entries &change,
                                          Entry entry, const QString &localPath, bool found)
{
    // One look at what the server's file would replace: a change set brings
    // hundreds of files, most of them here already. None where nothing was
    // found, and no link either: the path was looked at for links just now.
    const std::optional<NDUtil::FileAttributes> local =
        found ? NDUtil::fileAttributes(localPath) : std::optional<NDUtil::FileAttributes>();
    if (local) {
        if (local->type == NDUtil::FileAttributes::Directory) {
            NBLogInfo(QStringLiteral("SyncDisk: remote file %1 would replace the local folder %2; kept")
                          .arg(change.path.toText(), localPath));
            settle(queue, change);
            return;
        }
        if (NDUtil::isHiddenFile(localPath)) {
            settle(queue, change);
            return;
        }
        // The feed reports each of the folder's own uploads back to it: the
        // upload's record, kept in memory, says so without reading the row.
        const OwnUpload ended =
            ownUploadNow(*SyncDiskHandlerSupport::TaskIndex::forFolder(queue.syncDisk()), entry, localPath);
        if (ended != OwnUpload::ThisVersion
            && isRecordedAsIs(localPath, store().selectSyncDiskFile(disk, localPath), entry)) {
            settle(queue, change);
            return;
        }
        // Only an upload still running is waited for; any other answer stands.
        switch (ended == OwnUpload::StillRunning ? ownUpload(queue, entry, localPath) : ended) {
        case OwnUpload::Stopped:
            return;   // stays pending for the next start
        case OwnUpload::StillRunning:
            NBLogError(QStringLiteral("SyncDisk: the upload of %1 is still running; the remote change is parked")
                           .arg(localPath));
            queue.addFailDiskFile(SyncDiskNotice::remoteDelta(),
                                  QVariantMap{{QStringLiteral("entries"), QVariant::fromValue(QList<Entries>{change})},
                                              {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
            settle(queue, change);
            return;
        case OwnUpload::ThisVersion:
            NBLogInfo(QStringLiteral("SyncDisk: %1 reports this folder's own upload of %2")
                          .arg(entry.rev.toText(), localPath));
            settle(queue, change);
            return;
        case OwnUpload::None:
            break;
        }
        // Read after any upload of the file has ended.
        const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, localPath);
        if (isRecordedVersion(row, entry)) {
            // The version the row records, whatever the local file holds
            // now: a newer save is a local change, which goes up by its own
            // event over this version.
            adoptServerEntry(disk, localPath, entry);
            settle(queue, change);
            return;
        }
        const std::optional<QString> localHash = NDUtil::fileHash(localPath);
        const QString remoteHash = entry.fileHash.isText() ? entry.fileHash.toText() : QString();
        if (localHash && !remoteHash.isEmpty() && *localHash == remoteHash) {
            recordInStep(disk, entry, localPath);
            settle(queue, change);
            return;
        }
        if (isOutdatedReport(row)) {
            NBLogInfo(QStringLiteral("SyncDisk: the server still holds the version of %1 recorded here; the "
                                     "change %2 is older")
                          .arg(localPath, entry.rev.toText()));
            settle(queue, change);
            return;
        }
        const bool inStep = isInStepLocally(localPath, row);
        if (inStep && queue.ignoreDownload(entry, row)) {
            NBLogInfo(QStringLiteral("SyncDisk: %1 is current; no download").arg(localPath));
            settle(queue, change);
            return;
        }
        if (!inStep) {
            // The local bytes are not what the server has seen: keep them
            // under a conflict name before the server's version comes down.
            // The row goes first, so the rename reads as a new file (which
            // uploads) and never as a user rename of the synced one.
            store().deleteSyncDiskFile(disk, localPath, false);
            const std::optional<QString> copy = SyncDiskHandlerSupport::moveToConflictCopy(localPath);
            if (!copy) {
                NBLogError(QStringLiteral("SyncDisk: could not keep the local %1 aside; the remote version of %2 "
                                          "is not downloaded")
                               .arg(localPath, change.path.toText()));
                if (row)
                    store().insertSyncDiskFile(disk, row->entry, *row, row->fileId, false);
                settle(queue, change);
                return;
            }
            NBLogInfo(QStringLiteral("SyncDisk: local changes of %1 kept as %2").arg(localPath, *copy));
        }
    }

    const std::shared_ptr<SyncDisk> shared = queue.syncDisk();
    NDTransferManager *manager =
        NDTransferManager::transferManagerSyncDiskSingleton(NDTransferDirectionSyncDownload, shared);
    if (const std::optional<NDTaskInfo> task = SyncDiskHandlerSupport::TaskIndex::forFolder(shared)->task(
            NDTransferDirectionSyncDownload, entry.path.toText());
        manager && task && task->downloadPath() == localPath && task->direction() == NDTransferDirectionSyncDownload
        && task->rev() == entry.rev.toText()) {
        if (task->task_state() != NDTaskStateComplete) {
            if (queue.canSyncDownload()) {
                // A download that ended before the resume arrived has had
                // its end told already: the change is settled here instead.
                runOnMain([manager, shared, weak = queue.weak_from_this(), change, taskId = task->taskId()] {
                    if (manager->resumeTransferSyncDisk(shared, NDTransferDirectionSyncDownload, taskId))
                        return;
                    if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
                        settle(*self, change);
                });
            }
            return;
        }
        if (QFileInfo::exists(localPath)) {
            settle(queue, change);
            return;
        }
    }
    if (!queue.canSyncDownload() || !queue.isRunning())
        return;   // stays pending until the folder starts again
    entry.prefix_neid = disk.romteEntry.prefix_neid;
    entry.from = disk.romteEntry.from;
    NBLogInfo(QStringLiteral("SyncDisk: download %1 to %2").arg(entry.path.toText(), localPath));
    // Added here, as uploads are: a change set's downloads handed to the main
    // thread would hold it for every file, and the first download of the set
    // would wait behind whatever the main thread was doing.
    const QString taskId =
        NDUserSession::shareUserSession()->addTask(entry, NDTransferDirectionSyncDownload, localPath, shared);
    if (!taskId.isEmpty()) {
        SyncDiskHandlerSupport::TaskIndex::forFolder(shared)->note(NDTransferDirectionSyncDownload,
                                                                   entry.path.toText(), taskId);
        return;
    }
    NBLogError(QStringLiteral("SyncDisk: the download of %1 was refused").arg(entry.path.toText()));
    settle(queue, change);
}

void SyncDiskRemoteChanges::deleteFileFromRemote(SyncDiskTaskQueue &queue, const SyncDisk &disk,
                                                 const Entries &change)
{
    const QString remotePath = change.fileHash.toText();
    const QString localPath = SyncDiskTool::getLocalPath(remotePath, disk);
    if (localPath.isEmpty()) {
        NBLogError(QStringLiteral("SyncDisk: remote deletion %1 maps to no path below %2; skipped")
                       .arg(remotePath, disk.diskPath));
        settle(queue, change);
        return;
    }
    if (!SyncDiskTool::isFreeOfLinks(localPath, disk)) {
        settle(queue, change);
        return;
    }
    if (QDir::cleanPath(localPath) == QDir::cleanPath(disk.diskPath)) {
        // The server folder itself is gone: the local root is the user's
        // only copy now, so it stays and the folder stops.
        NBLogError(QStringLiteral("SyncDisk: the remote root of %1 was deleted").arg(disk.diskPath));
        settle(queue, change);
        queue.postSyncDiskFinish(SyncDiskStateUnavailable);
        return;
    }
    if (disk.isDownloadOnly() || SyncDiskFile::isFilteredFile(localPath, disk.filterType)) {
        settle(queue, change);
        return;
    }
    NBLogInfo(QStringLiteral("SyncDisk: remote deletion of %1").arg(remotePath));
    const QFileInfo info(localPath);
    if (info.isDir() && !info.isSymLink()) {
        deleteLocalFolder(queue, disk, localPath);
    } else if (info.exists() || info.isSymLink()) {
        const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, localPath);
        if (isInStepLocally(localPath, row)) {
            store().deleteSyncDiskFile(disk, localPath);
            if (!trash(localPath))
                uploadAgain(queue, disk, localPath, false);
        } else {
            NBLogInfo(QStringLiteral("SyncDisk: %1 changed since the last sync; kept and uploaded again")
                          .arg(localPath));
            store().deleteSyncDiskFile(disk, localPath, false);
            uploadAgain(queue, disk, localPath, false);
        }
    } else {
        store().deleteSyncDiskFile(disk, localPath);
        store().deleteSyncDiskFilesByParentPath(localPath, disk);
    }
    NDTransferManager::deleteTransfer(queue.syncDisk(), remotePath);
    settle(queue, change);
}

void SyncDiskRemoteChanges::deleteLocalFolder(SyncDiskTaskQueue &queue, const SyncDisk &disk,
                                              const QString &localPath)
{
    FolderWalk walk;
    walkFolder(disk, localPath, walk);
    if (walk.complete && walk.keptFiles.isEmpty()) {
        // Every row below goes first, so the local detector never reads the
        // Trash move as a user's removal.
        store().deleteSyncDiskFilesByParentPath(localPath, disk);
        store().deleteSyncDiskFile(disk, localPath);
        if (trash(localPath))
            return;
        uploadAgain(queue, disk, localPath, true);
        return;
    }
    // Something below is the user's alone (or could not be read): only what
    // the server had seen goes to the Trash; the rest stays and goes up again
    // under a folder made anew.
    for (const QString &file : std::as_const(walk.trashFiles)) {
        store().deleteSyncDiskFile(disk, file);
        if (!trash(file))
            walk.keptFiles << file;
    }
    QStringList keptDirs{localPath};
    for (auto it = walk.dirs.crbegin(); it != walk.dirs.crend(); ++it) {
        if (walk.complete && QDir(*it).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            store().deleteSyncDiskFile(disk, *it);
            if (trash(*it))
                continue;
        }
        keptDirs.prepend(*it);
    }
    std::sort(keptDirs.begin(), keptDirs.end(), [](const QString &a, const QString &b) {
        return a.count(u'/') < b.count(u'/');
    });
    for (const QString &dir : std::as_const(keptDirs)) {
        store().deleteSyncDiskFile(disk, dir, false);
        uploadAgain(queue, disk, dir, true);
    }
    for (const QString &file : std::as_const(walk.keptFiles)) {
        store().deleteSyncDiskFile(disk, file, false);
        uploadAgain(queue, disk, file, false);
    }
    NBLogInfo(QStringLiteral("SyncDisk: %1 kept %2 local items the server had not seen")
                  .arg(localPath)
                  .arg(walk.keptFiles.size()));
}
