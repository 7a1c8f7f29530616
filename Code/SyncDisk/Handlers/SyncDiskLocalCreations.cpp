/*
 * Turns created and modified local items into uploads and remote folders. A file goes through
 * uploadFile, which settles the event at once or picks a kind of upload, then askRootThenUpload,
 * which waits for the batch's answer about the remote root, then rootAnswered, which starts the
 * transfer. A folder goes through createRemoteDir, which asks the server about it and may go on to
 * createDir. Callbacks on other threads share RootCheck, guarded by its mutex, and hold the queue
 * weakly. Settled events leave through removeTask, those worth a retry through park.
 */
#include "SyncDiskLocalCreations.h"

#include "HttpResponse.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDTransferDefines.h"
#include "NDSessionManager.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskHandlerSupport.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskTaskQueue.h"
#include "SyncDiskTool.h"
#include "SyncFileStamp.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimeZone>

using namespace SyncDiskHandlerSupport;

using SyncDiskHandlerSupport::isInvalidEntry;
using SyncDiskHandlerSupport::parentOf;

namespace {

// Both fields must be filled; with either one empty, uploadFile treats the file as having no
// version on the server.
bool hasValidEntry(const SyncDiskFile &row)
{
    return !row.entry.path.toText().isEmpty() && !row.entry.path_type.toText().isEmpty();
}

bool isGoneOrForbidden(const QString &status)
{
    return status == QLatin1String("404") || status == QLatin1String("403");
}

// Transport failures and server errors heal by themselves; anything else
// answered is the server's last word on the item.
bool isRetriable(const QString &status)
{
    return status.isEmpty() || status.startsWith(u'5');
}

QVariantMap eventObject(const SyncDiskTaskQueue &queue, const QString &filePath)
{
    return QVariantMap{{QStringLiteral("filePath"), filePath},
                       {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}};
}

void park(SyncDiskTaskQueue &queue, const QString &key, const QString &filePath)
{
    // Filed as failed first, then taken off the queue, so the event is on record throughout.
    queue.addFailDiskFile(key, eventObject(queue, filePath));
    queue.removeTask(key, filePath);
}

// The server gave up the folder's root: the folder stops until it is set up again.
void rootGone(SyncDiskTaskQueue &queue)
{
    SyncDisk posted;
    {
        // State change and copy share one hold of the lock, so the posted record carries the new
        // state. The detector is stopped and observers are told after the lock is released, since
        // either may need the record and the mutex is not recursive.
        std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
        queue.syncDisk()->workingState = SyncDiskStateUnavailable;
        posted = *queue.syncDisk();
    }
    queue.syncDiskDeltaDetector().stopDetetor();
    NotificationCenter::defaultCenter().postOnMainThread(SyncDiskNotice::stateChanged(), QVariant::fromValue(posted));
}

void metaData(const Entry &entry, NDUserSession::EntryResult result)
{
    NDUserSession::shareUserSession()->metaDataWithPathASync(entry.path_type, entry.path, entry.from,
                                                             entry.prefix_neid, entry.neid, std::move(result));
}

} // namespace

// One question out, with the uploads of its batch waiting for the answer.
struct SyncDiskLocalCreations::RootAsk
{
    std::vector<std::function<void(const EntryResponse &)>> waiting;
};

// The remote root is asked about once per batch, not once per file: the
// uploads a batch decides wait for one answer, and a root that answered 200
// for the batch serves its later uploads too. A new batch (or a new start)
// asks again, and only a 200 is kept, so no upload goes out on an answer
// older than its batch, and a root found gone stops the folder as before.
struct SyncDiskLocalCreations::RootCheck
{
    using Upload = std::function<void(const EntryResponse &)>;

    // Guards the fields below and the waiting list of each question. held and pending are not set
    // together: a question is opened when nothing is held, or after held is reset, and pending is
    // cleared before held is filled.
    std::mutex mutex;
    quint64 batch = 0;
    std::optional<EntryResponse> held;   // a 200 answer asked for during `batch`
    std::shared_ptr<RootAsk> pending;       // of `batch`
};

SyncDiskLocalCreations::SyncDiskLocalCreations(std::weak_ptr<SyncDiskTaskQueue> queue)
    : SyncDiskHandlerPart(std::move(queue))
    , m_rootCheck(std::make_shared<RootCheck>())
{
    // The engine's session brings the kept-alive connections that the
    // workers' metadata requests go out on.
    NDSessionManager::sessionManagerInstance();
}

SyncDiskLocalCreations::~SyncDiskLocalCreations() = default;

std::shared_ptr<TaskIndex> SyncDiskLocalCreations::tasks(const std::shared_ptr<SyncDiskTaskQueue> &queue)
{
    // Looked up on first use, when a live queue can name the folder; call_once lets several
    // threads arrive here together.
    std::call_once(m_tasksOnce, [&] { m_tasks = TaskIndex::forFolder(queue->syncDisk()); });
    return m_tasks;
}

void SyncDiskLocalCreations::EventStreamEventFlagItemCreatedDir(const QString &filePath)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (!queue)
        return;
    const SyncDisk disk = folderSnapshot(queue->syncDisk());
    // The local root stands for the folder that was set up, so its own event creates nothing. Both
    // paths are cleaned so that a trailing slash makes no difference.
    if (QDir::cleanPath(filePath) == QDir::cleanPath(disk.diskPath)) {
        queue->removeTask(SyncDiskNotice::createdDir(), filePath);
        return;
    }
    if (isFolderDragUpload(filePath, disk)) {
        queue->postSyncDiskFinish(SyncDiskStateRunning);
        createRemoteDir(*queue, filePath);
        if (const std::optional<SyncDiskFile> row = SyncDiskTool::syncDiskFileWithLocalPath(filePath, disk))
            SyncDiskTool::insertFinishedFile(*row, disk);
        feedFolder(*queue, filePath);
        return;
    }
    createRemoteDir(*queue, filePath);
}

void SyncDiskLocalCreations::EventStreamEventFlagItemCreatedItem(const QVariantMap &object)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (queue)
        uploadFile(*queue, object.value(QStringLiteral("filePath")).toString());
}

void SyncDiskLocalCreations::EventStreamEventFlagItemModifiedItem(const QString &filePath)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (queue)
        uploadFile(*queue, filePath);
}

bool SyncDiskLocalCreations::isFolderDragUpload(const QString &filePath, const SyncDisk &disk) const
{
    if (!QFileInfo(filePath).isDir())
        return false;
    // Exactly one row from the store selects the drag route; none, or two and more, leave the
    // folder to the plain one. A path that is no folder does not reach the store.
    return SyncDiskDatabaseManager::sharedManager().subFilesWithLocalPath(filePath, disk).size() == 1;
}

void SyncDiskLocalCreations::feedFolder(SyncDiskTaskQueue &queue, const QString &filePath)
{
    // The walk may be long; the worker goes on with the batch meanwhile.
    std::weak_ptr<SyncDiskTaskQueue> weak = queue.weak_from_this();
    QThreadPool::globalInstance()->start([weak, filePath] {
        // self is held until the walk ends, so the queue stays alive that long, and every path is
        // handled with one copy of the folder record.
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self)
            return;
        const SyncDisk disk = folderSnapshot(self->syncDisk());
        QDirIterator walk(filePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            const QFileInfo info = walk.fileInfo();
            // Links are skipped, and without FollowSymlinks the iterator does not enter a linked
            // folder, so a link to a parent cannot loop.
            if (info.isSymLink())
                continue;
            // The row is written before the event is queued, because the handler of the event
            // looks it up.
            SyncDiskTool::insertOrUpdateFileTODB(path, disk);
            retryLocalTask(*self, path, info.isDir() ? SyncDiskNotice::createdDir() : SyncDiskNotice::createdItem());
        }
    });
}

// Settles the event early where it can: paths outside the folder, hidden files and files no longer
// on disk are removed from the queue. A file with a server version in its row is uploaded on top
// of that version; one without is checked against stored tasks first. What is left ends in
// askRootThenUpload with its UploadKind.
void SyncDiskLocalCreations::uploadFile(SyncDiskTaskQueue &queue, const QString &filePath)
{
    const QString key = SyncDiskNotice::createdItem();
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    const QString remotePath = SyncDiskTool::getRemotePath(filePath, disk);
    if (remotePath.isEmpty() || NDUtil::isHiddenFile(filePath)) {
        NBLogInfo(QStringLiteral("sync upload skipped, not a path of the folder: %1").arg(filePath));
        queue.removeTask(key, filePath);
        return;
    }
    if (!QFileInfo::exists(filePath)) {
        NBLogInfo(QStringLiteral("sync upload skipped, the local file is gone: %1").arg(filePath));
        NDTransferManager::deleteTransfer(queue.syncDisk(), remotePath);
        queue.removeTask(key, filePath);
        return;
    }
    // Unlike in the cases above, the event is left in the queue when the folder is not running.
    if (!queue.isRunning())
        return;

    const std::shared_ptr<SyncDiskTaskQueue> self = queue.shared_from_this();
    const std::shared_ptr<TaskIndex> index = tasks(self);
    // The target names the remote parent, not the file: for "/w/a/b.txt" its path is "/w/a".
    Entry target = remoteEntryFor(disk, parentOf(remotePath), false);

    const std::optional<SyncDiskFile> row = SyncDiskTool::syncDiskFileWithLocalPath(filePath, disk);
    if (row && hasValidEntry(*row)) {
        // Read before the rules hash the file: a change after it shows as a stamp that no longer matches.
        const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(filePath);
        if (queue.ignoreUploadSyncDiskFile(row)) {
            NBLogInfo(QStringLiteral("sync upload skipped, the server holds it: %1").arg(filePath));
            if (attributes)
                recordUnchanged(disk, filePath, *attributes, row->entry.fileHash.toText());
            queue.removeTask(key, filePath);
            return;
        }
        // An upload of the path still running settles this event too when
        // it ends; a second one would race it to the same name.
        const std::optional<NDTaskInfo> live = index->task(NDTransferDirectionSyncUpload, remotePath);
        if (live && (live->task_state() == NDTaskStateIdle || live->task_state() == NDTaskStateTransferring)) {
            queue.removeTask(key, filePath);
            return;
        }
        target.rev = row->entry.rev;
        askRootThenUpload(queue, filePath, target, UploadKind::WithRev, QString());
        return;
    }

    if (!queue.canSyncUpload())
        refreshCanUpload(queue);
    if (const std::optional<NDTaskInfo> stored = index->task(NDTransferDirectionSyncUpload, remotePath)) {
        const qint32 state = stored->task_state();
        if (state == NDTaskStateIdle || state == NDTaskStateTransferring) {
            queue.removeTask(key, filePath);
            return;
        }
        // Neither running nor complete: the stored task is taken up again by its id instead of
        // adding a second one for the path.
        if (state != NDTaskStateComplete) {
            askRootThenUpload(queue, filePath, target, UploadKind::Resume, stored->taskId());
            return;
        }
        // A finished upload of other content is no reason to keep this one back.
        if (NDUtil::fileHash(filePath).value_or(QString()) == stored->fileHash()) {
            NBLogInfo(QStringLiteral("sync upload already done: %1").arg(stored->localPath()));
            queue.removeTask(key, stored->localPath());
            return;
        }
    } else if (const std::optional<NDTaskInfo> download = index->task(NDTransferDirectionSyncDownload, remotePath)) {
        // The file is hashed just when the download is complete. Equal hashes mean the file still
        // holds what the sync brought down, so sending it back would gain nothing; an edit since
        // then changes the hash and leads to a new upload.
        if (download->task_state() == NDTaskStateComplete
            && NDUtil::fileHash(filePath).value_or(QString()) == download->fileHash()) {
            NBLogInfo(QStringLiteral("sync upload skipped, the sync downloaded it: %1").arg(filePath));
            queue.removeTask(key, filePath);
            return;
        }
    }
    // Reached when no task covers this content: none stored, a finished one with another hash, or
    // a download that is not complete.
    askRootThenUpload(queue, filePath, target, UploadKind::New, QString());
}

void SyncDiskLocalCreations::refreshCanUpload(SyncDiskTaskQueue &queue)
{
    std::weak_ptr<SyncDiskTaskQueue> weak = queue.weak_from_this();
    NDUserSession::shareUserSession()->getUserInfo([weak](const SessionResponse &answer) {
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self || !answer.userInfo)
            return;
        // Strictly less: with used 10 and quota 10 the flag becomes false. An answer without user
        // info leaves the flag as it was.
        self->setCanSyncUpload(answer.userInfo->used.toLongLong() < answer.userInfo->quota.toLongLong());
    });
}

// Marks the file, then brings its upload to the one answer of its batch: at once if a 200 is held,
// by joining a question already out, or by sending the question itself.
void SyncDiskLocalCreations::askRootThenUpload(SyncDiskTaskQueue &queue, const QString &filePath,
                                               const Entry &target, UploadKind kind, const QString &taskId)
{
    const std::shared_ptr<SyncDiskTaskQueue> self = queue.shared_from_this();
    std::weak_ptr<SyncDiskTaskQueue> weak = self;
    const std::shared_ptr<TaskIndex> index = tasks(self);
    // The mark is set before the question goes out, so a second event during the wait is dropped
    // here.
    if (!index->markUploading(filePath)) {
        queue.removeTask(SyncDiskNotice::createdItem(), filePath);
        return;
    }
    RootCheck::Upload upload = [weak, index, filePath, target, kind, taskId](const EntryResponse &answer) {
        if (const std::shared_ptr<SyncDiskTaskQueue> queue = weak.lock())
            rootAnswered(queue, index, answer, filePath, target, kind, taskId);
    };
    const quint64 batch = queue.batchNumber();
    const std::shared_ptr<RootCheck> check = m_rootCheck;
    std::optional<EntryResponse> held;
    std::shared_ptr<RootAsk> ask;
    {
        std::lock_guard<std::mutex> guard(check->mutex);
        // With batch 4 noted and batch 5 asking, the 200 held for 4 is dropped, while a question
        // of 4 still out keeps its own waiting list.
        if (check->batch != batch) {
            // A question of an earlier batch still out answers only its own uploads.
            check->batch = batch;
            check->held.reset();
            check->pending.reset();
        }
        if (check->held) {
            // Copied out so that the upload runs without the mutex; upload itself is moved from in
            // the other two branches, not in this one.
            held = check->held;
        } else if (check->pending) {
            check->pending->waiting.push_back(std::move(upload));
        } else {
            ask = std::make_shared<RootAsk>();
            ask->waiting.push_back(std::move(upload));
            check->pending = ask;
        }
    }
    if (held) {
        upload(*held);
        return;
    }
    if (ask)
        sendRootAsk(check, ask, folderSnapshot(queue.syncDisk()).romteEntry);
}

// Opens the question of a batch with no uploads waiting yet. Those decided before the answer join
// it through pending, and later ones find it in held if it was a 200. A batch number already noted
// needs nothing.
void SyncDiskLocalCreations::askRootAhead(quint64 batch)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (!queue)
        return;
    const std::shared_ptr<RootCheck> check = m_rootCheck;
    auto ask = std::make_shared<RootAsk>();
    {
        std::lock_guard<std::mutex> guard(check->mutex);
        if (check->batch == batch)
            return;
        check->batch = batch;
        check->held.reset();
        check->pending = ask;
    }
    sendRootAsk(check, ask, folderSnapshot(queue->syncDisk()).romteEntry);
}

void SyncDiskLocalCreations::sendRootAsk(const std::shared_ptr<RootCheck> &check, const std::shared_ptr<RootAsk> &ask,
                                         const Entry &root)
{
    // Asked and answered on a worker: neither the main thread nor the
    // dispatcher waits for the server.
    rootCheckPool().start([check, root, ask] {
        const EntryResponse answer = NDUserSession::shareUserSession()->metaDataWithPathSync(
            root.path_type, root.path, root.from, root.prefix_neid, root.neid);
        std::vector<RootCheck::Upload> answered;
        {
            std::lock_guard<std::mutex> guard(check->mutex);
            // A question replaced by another batch's no longer equals pending: its answer goes to
            // its own uploads but is not kept. Clearing pending and taking the list under one lock
            // means no upload can join after the list was taken.
            if (check->pending == ask) {
                check->pending.reset();
                if (answer.status_code == QLatin1String("200"))
                    check->held = answer;
            }
            answered.swap(ask->waiting);
        }
        for (const RootCheck::Upload &upload : answered)
            upload(answer);
    });
}

// Acts on the root's answer for one file: anything but 200 stops the folder, parks the event or
// drops it, while 200 resumes or adds the transfer. The upload mark is cleared on each way out
// that starts no transfer and stays on the others, so further events of the file are dropped
// meanwhile.
void SyncDiskLocalCreations::rootAnswered(const std::shared_ptr<SyncDiskTaskQueue> &queue,
                                          const std::shared_ptr<TaskIndex> &tasks, const EntryResponse &answer,
                                          const QString &filePath, Entry target, UploadKind kind,
                                          const QString &taskId)
{
    const QString key = SyncDiskNotice::createdItem();
    const QString status = answer.status_code;
    if (status != QLatin1String("200"))
        tasks->clearUploading(filePath);
    // 404 and 403 come before the retry test and end the folder, not just this file; the event is
    // neither parked nor removed here.
    if (isGoneOrForbidden(status)) {
        NBLogError(QStringLiteral("sync folder root is gone (%1): %2")
                       .arg(status, queue->syncDisk()->romteEntry.path.toText()));
        rootGone(*queue);
        return;
    }
    if (status != QLatin1String("200")) {
        // An empty status or a 503 is parked for another try, a 400 is dropped.
        if (isRetriable(status)) {
            NBLogError(QStringLiteral("sync upload parked (root answer %1): %2").arg(status, filePath));
            park(*queue, key, filePath);
        } else {
            NBLogError(QStringLiteral("sync upload dropped (root answer %1): %2").arg(status, filePath));
            queue->removeTask(key, filePath);
        }
        return;
    }
    const std::shared_ptr<SyncDisk> disk = queue->syncDisk();
    if (kind == UploadKind::Resume) {
        NBLogInfo(QStringLiteral("sync upload resumed: %1").arg(filePath));
        // An upload that ended meanwhile (a commit sent before a pause) has
        // had its end told already: the event is settled here instead.
        if (!NDTransferManager::transferManagerSyncDiskSingleton(NDTransferDirectionSyncUpload, disk)
                 ->resumeTransferSyncDisk(disk, NDTransferDirectionSyncUpload, taskId)) {
            tasks->clearUploading(filePath);
            queue->removeTask(key, filePath);
        }
        return;
    }
    NBLogInfo(QStringLiteral("sync upload: %1").arg(filePath));
    const QString added =
        NDUserSession::shareUserSession()->addTask(target, NDTransferDirectionSyncUpload, filePath, disk);
    // An empty id means no task was added; parking keeps the event for another try and the cleared
    // mark lets it through.
    if (added.isEmpty()) {
        tasks->clearUploading(filePath);
        park(*queue, key, filePath);
        return;
    }
    // Noted under the file's own remote path, the one uploadFile looks up, not under the parent
    // path in target.
    tasks->note(NDTransferDirectionSyncUpload, SyncDiskTool::getRemotePath(filePath, folderSnapshot(disk)), added);
}

// Settles the event when the row already names the remote path or the queue's rule says to ignore
// it; otherwise the server is asked about the folder before any attempt to create it.
void SyncDiskLocalCreations::createRemoteDir(SyncDiskTaskQueue &queue, const QString &filePath)
{
    const QString key = SyncDiskNotice::createdDir();
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    const QString remotePath = SyncDiskTool::getRemotePath(filePath, disk);
    if (remotePath.isEmpty()) {
        queue.removeTask(key, filePath);
        return;
    }
    const Entry request = remoteEntryFor(disk, remotePath, true);
    const std::optional<SyncDiskFile> row = SyncDiskTool::syncDiskFileWithLocalPath(filePath, disk);
    if (row && row->entry.path.toText() == remotePath) {
        queue.removeTask(key, filePath);
        return;
    }
    if (row && queue.ignoreUploadFolderWithSyncDiskFile(row)) {
        queue.removeTask(key, filePath);
        return;
    }
    std::weak_ptr<SyncDiskTaskQueue> weak = queue.weak_from_this();
    metaData(request, [weak, request, filePath](const EntryResponse &answer) {
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self)
            return;
        const QString key = SyncDiskNotice::createdDir();
        if (answer.status_code == QLatin1String("200") && answer.succeeded()) {
            Entry found = answer.entry;
            found.isDir = QStringLiteral("1");
            const SyncDisk disk = folderSnapshot(self->syncDisk());
            // The write runs on a pool thread and the event is removed after it, so the event
            // stays queued until the write has been tried.
            QThreadPool::globalInstance()->start([weak, found, filePath, disk] {
                insertOrUpdateSyncFile(found, filePath, disk);
                if (const std::shared_ptr<SyncDiskTaskQueue> queue = weak.lock())
                    queue->removeTask(SyncDiskNotice::createdDir(), filePath);
            });
            return;
        }
        if (isRetriable(answer.status_code)) {
            park(*self, key, filePath);
            return;
        }
        // What is left, such as a 404 or a 200 that did not succeed, is taken as the folder not
        // being there.
        createDir(self, request, filePath);
    });
}

void SyncDiskLocalCreations::createDir(const std::shared_ptr<SyncDiskTaskQueue> &queue, const Entry &folder,
                                       const QString &filePath)
{
    std::weak_ptr<SyncDiskTaskQueue> weak = queue;
    NDUserSession::shareUserSession()->getNDNewServerApi()->newFolderWithPathType(
        folder.path_type, folder.path, folder.from, folder.prefix_neid,
        [weak, folder, filePath](const EntryResponse &answer) {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (!self)
                return;
            const QString key = SyncDiskNotice::createdDir();
            const QString status = answer.status_code;
            // 409 counts as success: the folder is already there, for instance made by another
            // device since the question.
            if (status != QLatin1String("200") && status != QLatin1String("409")) {
                NBLogError(QStringLiteral("sync folder create failed (%1): %2").arg(status, filePath));
                if (isRetriable(status))
                    park(*self, key, filePath);
                else
                    self->removeTask(key, filePath);
                return;
            }
            // After a 409 the requested entry is recorded, with its neid and rev empty, rather
            // than the answer's.
            Entry made = status == QLatin1String("200") ? answer.entry : folder;
            made.isDir = QStringLiteral("1");
            const SyncDisk disk = folderSnapshot(self->syncDisk());
            // Here the event is removed before the row is written; the write needs the copied
            // record alone, not the queue.
            self->removeTask(key, filePath);
            QThreadPool::globalInstance()->start([made, filePath, disk] { insertOrUpdateSyncFile(made, filePath, disk); });
        });
}

void SyncDiskLocalCreations::recordUnchanged(const SyncDisk &disk, const QString &filePath,
                                             const NDUtil::FileAttributes &attributes, const QString &comparedHash)
{
    // Only a row still naming the version just compared: the file was not
    // hashed against any other.
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFile(
        disk, filePath, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            if (!row || row->syncFileTaskType != SyncFileTaskTypeInStep || !hasValidEntry(*row)
                || row->entry.fileHash.toText() != comparedHash)
                return std::nullopt;
            row->localMTime = SyncDiskTool::localMTimeText(attributes.modificationDate);
            row->localStamp = SyncFileStamp::of(attributes).text();
            return SyncDiskDatabaseManager::FileWrite{*row};
        });
}

void SyncDiskLocalCreations::insertOrUpdateSyncFile(Entry entry, const QString &filePath, const SyncDisk &disk)
{
    const QString modified = entry.modified.toText();
    bool isNumber = false;
    const qint64 milliseconds = modified.toLongLong(&isNumber);
    // Milliseconds turn into ISO text in UTC: "90000" becomes the time 90 seconds after the epoch.
    // Text that is no number, such as an ISO time, stays as it is.
    if (isNumber)
        entry.modified = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toString(Qt::ISODate);
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(filePath);
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFile(
        disk, filePath, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            // An existing row keeps its id, size and parent. Its entry and task type are replaced,
            // and its local time and stamp too if the attributes could be read; without them a
            // missing row is not created.
            if (row) {
                row->syncFileTaskType = SyncFileTaskTypeInStep;
                row->entry = entry;
                if (attributes) {
                    row->localMTime = SyncDiskTool::localMTimeText(attributes->modificationDate);
                    row->localStamp = SyncFileStamp::of(*attributes).text();
                }
                return SyncDiskDatabaseManager::FileWrite{*row, true};
            }
            if (!attributes)
                return std::nullopt;
            return SyncDiskDatabaseManager::FileWrite{
                inStepRow(disk, entry, filePath, *attributes, SyncDiskFileTypeUpload), true};
        });
}
