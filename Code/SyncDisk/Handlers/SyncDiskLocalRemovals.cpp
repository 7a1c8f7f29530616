/*
 * Carries local removals and renames over to the server and keeps the local rows in step with the
 * result. A removal is checked against the disk, the row and the server's present version before a
 * batch delete is sent. A rename becomes a server rename, or a batch move with a rename after it
 * when the folder changes, and its outcome decides whether rows are rewritten, the item is moved
 * back or the task is parked. Server calls that answer on the main thread are waited for through
 * one helper, and empty or zero statuses stand for no usable answer. The queue is held weakly and
 * locked for the length of an event.
 */
#include "SyncDiskLocalRemovals.h"

#include "MainThread.h"
#include "NBFileManager.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskHandlerSupport.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskServerVersion.h"
#include "SyncDiskTaskQueue.h"
#include "SyncDiskTool.h"

#include <QDateTime>
#include <QFileInfo>

#include <condition_variable>
#include <functional>
#include <mutex>

using SyncDiskHandlerSupport::diskOf;
using SyncDiskHandlerSupport::isInvalidEntry;
using SyncDiskHandlerSupport::parentOf;
using SyncDiskHandlerSupport::store;

namespace {

// Without a slash, lastIndexOf gives -1 and the whole string comes back; a path ending in a slash
// gives an empty name. "/a/b.txt" gives "b.txt".
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Runs a server call whose answer comes on the main thread and waits for it
// on the worker, at most `limit`; nothing when no answer came in time.
template<typename R>
std::optional<R> awaitAnswer(const std::function<void(std::function<void(const R &)>)> &start,
                             std::chrono::milliseconds limit)
{
    // Shared by the waiting thread and the callback. It lives on the heap because the answer may
    // come after the wait has timed out and this frame is gone.
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> answer;
    };
    auto state = std::make_shared<State>();
    // The call and the state are captured by value for the same reason; a reference here could
    // outlive the caller.
    runOnMain([start, state] {
        start([state](const R &answer) {
            {
                // The lock ends before the notify, so the woken thread can take the mutex at once.
                std::lock_guard<std::mutex> guard(state->mutex);
                state->answer = answer;
            }
            state->done.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers both an answer that arrived before the wait began and a wake-up without
    // an answer.
    state->done.wait_for(lock, limit, [&] { return state->answer.has_value(); });
    // The copy is made while the lock is still held, so a late callback cannot write to the answer
    // during it.
    return state->answer;
}

// A positive state in the error body wins over the HTTP status: status 200 with state 404 gives
// 404. A state that is empty, zero or not a number falls back to the status code.
int statusOf(const HttpResponse &answer)
{
    if (answer.errorInfo && !answer.errorInfo->state.isEmpty() && answer.errorInfo->state.toInt() > 0)
        return answer.errorInfo->state.toInt();
    return answer.status_code.toInt();
}

// What a batch answer says of its one item: the whole call's failure, an
// error body, or the first failed item.
int batchStatus(const HttpResponse &answer)
{
    // 0 means that nothing was heard, which callers must keep apart from a refusal.
    if (answer.status_code.isEmpty())
        return 0;
    if (!answer.succeeded())
        return statusOf(answer);
    // A call that succeeded as a whole can still report a failed item, so the body is read too. An
    // error without a usable state counts as 500: a failed entry with state 404 gives 404, one
    // with no state gives 500.
    const QVariantMap body = NDUtil::dictionaryWithJsonString(answer.response).toMap();
    if (body.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
        const int state = body.value(QStringLiteral("state")).toInt();
        return state > 0 ? state : 500;
    }
    // Looking at the first failed item is enough because the calls here send a single item each.
    const QVariantList failed = body.value(QStringLiteral("failed")).toList();
    if (!failed.isEmpty()) {
        const int state = failed.first().toMap().value(QStringLiteral("state")).toInt();
        return state > 0 ? state : 500;
    }
    return 200;
}

// Hands an item to the creation handling: its row is written first, then the notice for a folder
// or a file is posted. An item that has vanished meanwhile is left alone, with no row and no
// notice.
void uploadAsNew(const SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    SyncDiskTool::insertOrUpdateFileTODB(path, disk);
    const QVariantMap object{{QStringLiteral("filePath"), path},
                             {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}};
    NotificationCenter::defaultCenter().post(info.isDir() ? SyncDiskNotice::createdDir()
                                                          : SyncDiskNotice::createdItem(),
                                             object, object);
}

// The server's version of a removed file comes down as a change of the
// server would: the feed's handling downloads it and writes its row.
void downloadInstead(SyncDiskTaskQueue &queue, const Entry &recorded, Entry current)
{
    // The server's answer may lack a path type; the row's is used then. The path is always the
    // row's, so the change lands on the item that was removed.
    if (current.path_type.toText().isEmpty())
        current.path_type = recorded.path_type;
    current.path = recorded.path;
    const QList<Entries> entries{Entries::changeOfEntry(current)};
    queue.addTaskNotification(SyncDiskNotice::remoteDelta(),
                              QVariantMap{{QStringLiteral("entries"), QVariant::fromValue(entries)},
                                          {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
}

// The history line of a server change that did not happen.
void recordFailure(const SyncDisk &disk, const SyncDiskFile &row, const QString &remotePath)
{
    // Works on a copy, since the caller goes on using the row. In the history line the entry's
    // path is only the item's name, while filePath holds the full remote path.
    SyncDiskFile failed = row.copy();
    failed.createTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    failed.entry = SyncDisk::entryCopy(row.entry);
    failed.entry.path = lastComponent(remotePath);
    failed.filePath = remotePath;
    failed.syncDiskFileType = SyncDiskFileTypeRenameOrMove;
    store().insertSyncDiskFinishedTable(failed, disk);
}

// Puts a local item back under its old name; never over something there.
void moveBack(const QString &newPath, const QString &oldPath)
{
    // With nothing at the new path there is nothing to put back. A move that fails is only logged,
    // and the item then stays under its new name.
    if (!QFileInfo::exists(newPath))
        return;
    if (!NBFileManager::move(newPath, oldPath))
        NBLogError(QStringLiteral("SyncDisk: could not move %1 back to %2").arg(newPath, oldPath));
}

} // namespace

SyncDiskLocalRemovals::SyncDiskLocalRemovals(std::weak_ptr<SyncDiskTaskQueue> queue)
    : SyncDiskHandlerPart(std::move(queue))
{
}

void SyncDiskLocalRemovals::EventStreamEventFlagItemRemovedItem(const QString &filePath)
{
    // The strong reference keeps the queue alive until the event is handled; if the queue is
    // already gone, the event is dropped.
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (!queue || filePath.isEmpty())
        return;
    deleteRemoteFile(*queue, diskOf(*queue), filePath);
}

void SyncDiskLocalRemovals::deleteRemoteFile(SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &localPath)
{
    // The item is no longer on disk, so only its row can tell a folder from a file. Without a row
    // it counts as a file, and the task key follows from that.
    const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, localPath);
    const bool isDir = row ? row->entry.isDir.toBool() : false;
    const QString key = isDir ? SyncDiskNotice::removedDir() : SyncDiskNotice::removedItem();
    const QString remotePath = SyncDiskTool::getRemotePath(localPath, disk);

    if (QFileInfo::exists(localPath)) {
        // Saved by replacing: the path holds an item again, which is a change
        // of it, not a removal.
        NBLogInfo(QStringLiteral("SyncDisk: %1 exists again; uploaded instead of deleted").arg(localPath));
        queue.removeTask(key, localPath);
        uploadAsNew(queue, disk, localPath);
        return;
    }
    // Comes after the check above, so an item saved by replacing does not lose its transfer, and
    // before the row check, so it also happens when no server delete follows.
    if (!remotePath.isEmpty())
        NDTransferManager::deleteTransfer(queue.syncDisk(), remotePath);

    // Only what the server is known to hold from this folder is deleted
    // there; a name the server has from elsewhere is not this item.
    if (!row || isInvalidEntry(row->entry) || row->syncFileTaskType != SyncFileTaskTypeInStep) {
        // Nothing is asked of the server here: the local rows go, for a folder those below it too,
        // and the task ends.
        store().deleteSyncDiskFile(disk, localPath, false);
        if (isDir)
            store().deleteSyncDiskFilesByParentPath(localPath, disk);
        queue.removeTask(key, localPath);
        return;
    }

    const Entry &entry = row->entry;
    // The batch delete names a path, not a version: what the server holds
    // there is compared with the row's version right before it is sent.
    // A folder's revision says nothing of what is inside it.
    if (!isDir) {
        const SyncDiskServerVersion::Answer now = SyncDiskServerVersion::compare(entry);
        switch (now.holds) {
        case SyncDiskServerVersion::Holds::Recorded:
            break;
        // The server no longer has the file, so the delete counts as done and only the row and the
        // task remain to be cleared.
        case SyncDiskServerVersion::Holds::Gone:
            successDelete(queue, disk, localPath, false);
            return;
        case SyncDiskServerVersion::Holds::Other:
            // Changed elsewhere since the row: that version is not this
            // removal's to delete. It comes down, and its row follows.
            NBLogInfo(QStringLiteral("SyncDisk: %1 was removed here but changed on the server (%2); the server's "
                                     "version is downloaded instead of deleted")
                          .arg(localPath, now.entry.rev.toText()));
            downloadInstead(queue, entry, now.entry);
            queue.removeTask(key, localPath);
            return;
        // Without knowing the version, a delete could hit someone's newer content. The row stays,
        // so a retry can compare again.
        case SyncDiskServerVersion::Holds::Unknown:
            NBLogError(QStringLiteral("SyncDisk: the server's version of %1 is unknown; the delete is parked")
                           .arg(entry.path.toText()));
            recordFailure(disk, *row, remotePath);
            queue.addFailDiskFile(key, {{QStringLiteral("filePath"), localPath},
                                        {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
            queue.removeTask(key, localPath);
            return;
        }
    }
    // Posted only now, when a delete is really about to be sent; the cases settled above do not
    // show as running.
    queue.postSyncDiskFinish(SyncDiskStateRunning);
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const BatchResponse answer = api->batchDeletePathType({entry.path_type.toText()}, {entry.path.toText()},
                                                          {entry.from.toText()}, {entry.neid.toText()},
                                                          {entry.prefix_neid.toText()}, true);
    int status = batchStatus(answer);
    const QVariantMap body = NDUtil::dictionaryWithJsonString(answer.response).toMap();
    // For this kind of answer the 200 only says that the job was taken on. The real result comes
    // from waiting for the job named by task_id.
    if (status == 200 && body.value(QStringLiteral("task_type")).toInt() == 2) {
        const QString jobId = body.value(QStringLiteral("task_id")).toString();
        const std::optional<EntryResponse> job = awaitAnswer<EntryResponse>(
            [api, jobId](std::function<void(const EntryResponse &)> done) { api->waitForJob(jobId, done); },
            std::chrono::minutes(15));
        // No answer within the limit, or a job that has not finished, gives 0. That is neither 200
        // nor 404, so the delete is parked below and the row kept.
        status = !job ? 0 : NDNewSeverApi::isJobFinished(*job) ? batchStatus(*job) : 0;
    }
    // 404 counts as success: the item is gone from the server, which is what the removal wanted.
    if (status == 200 || status == 404) {
        successDelete(queue, disk, localPath, isDir);
        return;
    }
    NBLogError(QStringLiteral("SyncDisk: delete of %1 failed (%2); parked").arg(entry.path.toText()).arg(status));
    recordFailure(disk, *row, remotePath);
    queue.addFailDiskFile(key, {{QStringLiteral("filePath"), localPath},
                                {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
    // The task leaves the queue only after it has been added to the failed ones, so it is not lost
    // in between.
    queue.removeTask(key, localPath);
}

// Clears the local side once the server no longer holds the item, whether deleted just now or
// found gone. A folder's rows below it go as well, or they would name items that no longer exist.
void SyncDiskLocalRemovals::successDelete(SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &localPath,
                                          bool isDir)
{
    store().deleteSyncDiskFile(disk, localPath);
    if (isDir)
        store().deleteSyncDiskFilesByParentPath(localPath, disk);
    queue.removeTask(isDir ? SyncDiskNotice::removedDir() : SyncDiskNotice::removedItem(), localPath);
    // The notice is posted on the main thread, because this runs on a worker and observers may
    // touch the interface.
    runOnMain([] { NotificationCenter::defaultCenter().post(Notice::syncDiskDeleteFileFinish(), QVariant()); });
}

// The checks run from cheap to costly, and the server is asked only when the old name has a valid
// row, the old place is empty and the new path maps to a remote one. Each way out after the key is
// known settles the task.
void SyncDiskLocalRemovals::EventStreamEventFlagItemRenamedItem(const QVariantMap &object)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = m_queue.lock();
    if (!queue)
        return;
    const SyncDisk disk = diskOf(*queue);
    const QString oldName = object.value(QStringLiteral("oldName")).toString();
    const QString newName = object.value(QStringLiteral("newName")).toString();
    const std::optional<SyncDiskFile> oldRow = store().selectSyncDiskFile(disk, oldName);
    // The old row decides the kind, since the old path is normally gone; the disk is asked about
    // the new path only when there is no row.
    const bool isDir = oldRow ? oldRow->entry.isDir.toBool() : QFileInfo(newName).isDir();
    const QString key = isDir ? SyncDiskNotice::renamedDir() : SyncDiskNotice::renamedItem();
    // The task is filed under the new name, so that is the name needed to remove it.
    const auto settle = [&] { queue->removeTask(key, newName); };

    // The parent folders are checked, not the item itself. If either fails, the rename is dropped
    // without touching rows or server.
    if (!SyncDiskTool::isFreeOfLinks(parentOf(oldName), disk)
        || !SyncDiskTool::isFreeOfLinks(parentOf(newName), disk)) {
        settle();
        return;
    }
    // A name made only of blanks is not sent to the server; the item gets its old name back and
    // its row stays valid.
    if (lastComponent(newName).trimmed().isEmpty()) {
        moveBack(newName, oldName);
        settle();
        return;
    }
    if (!oldRow || isInvalidEntry(oldRow->entry)) {
        // The server never had the old name: the item is new to it.
        store().deleteSyncDiskFile(disk, oldName, false);
        settle();
        uploadAsNew(*queue, disk, newName);
        return;
    }
    if (!QFileInfo::exists(newName) && QFileInfo::exists(oldName)) {
        settle();   // already undone (a parked rename whose item was moved back)
        return;
    }
    // exists() follows links and is false for one whose target is missing, so isSymLink() is
    // needed to see that the old name is still taken.
    if (QFileInfo::exists(oldName) || QFileInfo(oldName).isSymLink()) {
        // Something stands at the old name again (the sync's own download
        // after it moved local changes aside, or the user's new item): the
        // server's item stays where it is, and the renamed one is new to it.
        settle();
        uploadAsNew(*queue, disk, newName);
        return;
    }
    const QString newRemotePath = SyncDiskTool::getRemotePath(newName, disk);
    if (newRemotePath.isEmpty()) {
        settle();
        return;
    }
    const Entry &old = oldRow->entry;
    // The same parent means a plain rename: "/t/a.txt" to "/t/b.txt" is in place, "/t/a.txt" to
    // "/t/sub/a.txt" is a move. Remote paths are compared, as the server sees them.
    const bool inPlace = parentOf(old.path.toText()) == parentOf(newRemotePath);
    const Outcome outcome =
        inPlace ? renameOnServer(disk, old, newRemotePath) : moveOnServer(disk, old, newName, newRemotePath);
    switch (outcome) {
    case Outcome::Done:
        recordMove(disk, *oldRow, newName, newRemotePath);
        break;
    case Outcome::Gone:
    case Outcome::Refused:
        NBLogError(QStringLiteral("SyncDisk: rename of %1 to %2 refused; moved back").arg(oldName, newName));
        recordFailure(disk, *oldRow, newRemotePath);
        moveBack(newName, oldName);
        // The item is back at its old name by now, so a retry of the parked rename meets the
        // already-undone case above and ends there.
        if (inPlace)
            queue->addFailDiskFile(key, object);
        break;
    case Outcome::Unreachable:
        // The server may not have heard it: the local rename stands and is
        // sent again on the next retry.
        NBLogError(QStringLiteral("SyncDisk: rename of %1 to %2 not answered; parked").arg(oldName, newName));
        // The row still carries the old name, which the retry needs to find the server's item.
        queue->addFailDiskFile(key, object);
        break;
    }
    settle();
}

// Sends one rename and sorts the answer by what the caller can do next. It serves renames in place
// and the second step of a move to a new name.
SyncDiskLocalRemovals::Outcome SyncDiskLocalRemovals::renameOnServer(const SyncDisk &, const Entry &old,
                                                                     const QString &newRemotePath)
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const std::optional<EntryResponse> answer = awaitAnswer<EntryResponse>(
        [api, old, newRemotePath](std::function<void(const EntryResponse &)> done) {
            // Only the path changes: path type, from and prefix_neid are the same for source and
            // target. The values are captured by copy because the call may outlast the wait.
            api->moveWithSrcPathType(old.path_type.toText(), old.path.toText(), old.from, old.prefix_neid, old.neid,
                                     old.path_type.toText(), newRemotePath, old.from, old.prefix_neid, NDScalar(),
                                     false, done);
        },
        AnswerWait);
    if (!answer || answer->status_code.isEmpty())
        return Outcome::Unreachable;
    const int status = statusOf(*answer);
    if (answer->succeeded() && status < 300)
        return Outcome::Done;
    if (status == 404)
        return Outcome::Gone;
    // A server error such as 503 may pass, so it is treated like no answer and tried again; a 403
    // would be repeated, so it is a refusal and the item is moved back.
    return status >= 500 ? Outcome::Unreachable : Outcome::Refused;
}

SyncDiskLocalRemovals::Outcome SyncDiskLocalRemovals::moveOnServer(const SyncDisk &disk, const Entry &old,
                                                                   const QString &newLocalPath,
                                                                   const QString &newRemotePath)
{
    // The batch move names the destination folder; the item keeps its name
    // there, so a new name follows as a rename.
    const QString folderLocal = parentOf(newLocalPath);
    const QString folderRemote = parentOf(newRemotePath);
    // The root has its own entry in the disk settings; any other destination folder is looked up
    // among the rows. Without a row the entry stays empty and the defaults below apply.
    Entry folder = disk.romteEntry;
    if (QFileInfo(folderLocal) != QFileInfo(disk.diskPath)) {
        const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(disk, folderLocal);
        folder = row ? row->entry : Entry();
    }
    // The neid is sent only if the row's path agrees with the destination; otherwise the folder is
    // named by its path alone.
    const NDScalar folderNeid = folder.path.toText() == folderRemote ? folder.neid : NDScalar();
    const QString pathType = folder.path_type.isEmpty() ? old.path_type.toText() : folder.path_type.toText();
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const std::optional<BatchResponse> answer = awaitAnswer<BatchResponse>(
        [api, old, pathType, folderRemote, folderNeid](std::function<void(const BatchResponse &)> done) {
            api->batchMoveWithUrlsPathType({old.path_type.toText()}, {old.path.toText()}, {old.from.toText()},
                                           {old.prefix_neid.toText()}, {old.neid.toText()}, pathType, folderRemote,
                                           old.from, old.prefix_neid, folderNeid, false, done);
        },
        AnswerWait);
    if (!answer || answer->status_code.isEmpty())
        return Outcome::Unreachable;
    const int status = batchStatus(*answer);
    if (status != 200)
        return status == 404 ? Outcome::Gone : status >= 500 ? Outcome::Unreachable : Outcome::Refused;
    // Moving "/t/a.txt" to "/t/sub/b.txt" first gives "/t/sub/a.txt". That differs from the wanted
    // path, so a rename to "b.txt" follows; had the name been kept, the move would be all.
    const QString movedPath = folderRemote + u'/' + lastComponent(old.path.toText());
    if (movedPath == newRemotePath)
        return Outcome::Done;
    Entry moved = old;
    moved.path = movedPath;
    // The rename names the item by its new path, without the neid recorded before the move.
    moved.neid = NDScalar();
    return renameOnServer(disk, moved, newRemotePath);
}

// Rewrites the rows after the server has accepted the change; called earlier, it would make them
// name items the server does not have.
void SyncDiskLocalRemovals::recordMove(const SyncDisk &disk, const SyncDiskFile &oldRow, const QString &newLocalPath,
                                       const QString &newRemotePath)
{
    const Entry &old = oldRow.entry;
    const EntryResponse meta = NDUserSession::shareUserSession()->metaDataWithPathSync(
        old.path_type.toText(), newRemotePath, old.from.toText(), old.prefix_neid.toText(), QString());
    // The server's fresh metadata is preferred. If it cannot be had, the old entry is carried over
    // under the new path, without its neid when the lookup failed, so the move is recorded either
    // way.
    Entry entry = meta.succeeded() && !isInvalidEntry(meta.entry) ? meta.entry : SyncDisk::entryCopy(old);
    entry.path = newRemotePath;
    if (!meta.succeeded())
        entry.neid = NDScalar();

    SyncDiskFile file = oldRow.copy();
    file.filePath = newLocalPath;
    // The row's id and its parent's id are both derived from local paths, so both must be worked
    // out anew or the row would still hang under the old folder.
    file.fileId = NDUtil::fileId(newLocalPath);
    file.parentFileId = SyncDiskFile::fileIdForPath(parentOf(newLocalPath));
    file.entry = entry;
    file.syncDiskFileType = SyncDiskFileTypeUpload;
    file.syncFileTaskType = SyncFileTaskTypeInStep;
    // The row for the old name goes before the new one is written, so the item is not recorded at
    // two places afterwards.
    store().deleteSyncDiskFile(disk, oldRow.filePath, false);
    store().insertSyncDiskFile(disk, entry, file, file.fileId, true);

    if (!entry.isDir.toBool())
        return;
    // The rows below follow the folder, renamed in place or moved, so later
    // changes inside it name the server items where they now are.
    const QString oldPrefix = oldRow.filePath + u'/';
    const QString oldRemotePrefix = old.path.toText() + u'/';
    for (SyncDiskFile below : store().subFilesWithLocalPath(oldRow.filePath, disk)) {
        // The prefix ends in a slash, so with "/d/a" renamed, a row for "/d/ab" is not taken for
        // one inside it.
        if (!below.filePath.startsWith(oldPrefix))
            continue;
        const QString oldPath = below.filePath;
        // With "/d/a" renamed to "/d/b", the row "/d/a/x/1.txt" becomes "/d/b/x/1.txt"; the part
        // below the folder is kept as it was.
        below.filePath = newLocalPath + u'/' + oldPath.mid(oldPrefix.size());
        below.fileId = NDUtil::fileId(below.filePath);
        below.parentFileId = SyncDiskFile::fileIdForPath(parentOf(below.filePath));
        const QString remote = below.entry.path.toText();
        // The remote path has its own prefix and is changed only if it lies under the old remote
        // folder; otherwise it is kept.
        if (remote.startsWith(oldRemotePrefix))
            below.entry.path = newRemotePath + u'/' + remote.mid(oldRemotePrefix.size());
        // Cleared because only the folder's metadata was fetched; the rows below are found by path
        // from now on.
        below.entry.neid = NDScalar();
        store().deleteSyncDiskFile(disk, oldPath, false);
        store().insertSyncDiskFile(disk, below.entry, below, below.fileId, false);
    }
}
