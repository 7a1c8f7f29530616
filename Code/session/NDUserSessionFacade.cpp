// The session's listings and transfers: server listings with fixed
// arguments, requests for the transfer engine, and the legacy engine's tasks
// and folder walkers.

#include "NDUserSession.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDBrowse.h"
#include "NDConfig.h"
#include "NDDictionaryHelper.h"
#include "NDNewSeverApi.h"
#include "NDTaskManager.h"
#include "NDTaskStore.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDTransferTaskStart.h"
#include "NDUtilAlert.h"
#include "NDUtilFile.h"
#include "NDUtilJson.h"
#include "NDUtilPassword.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "SyncWait.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// browsePath asks for at most this many entries in one listing. The folder walker
// searchRemoteChildFile goes through metaDataAllChildren instead and is not bound by it.
constexpr long BrowseLimit = 1000;

using NDUtil::localized;

// The last component of a path, trailing separators ignored ("/a/b/" -> "b").
QString lastPathComponent(const QString &path)
{
    // The size test keeps one character, so "///" shrinks to "/" and not to an empty text.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // The root has no name after its separator: the mid() below would turn "/" into an empty text,
    // so it is returned as it is.
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a separator lastIndexOf gives -1, so mid starts at 0 and a bare name such as "b"
    // comes back whole. An empty path stays empty.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Joins with exactly one added separator at most: "/" and "a" give "/a", "/docs" and "a" give
// "/docs/a". An empty folder gives "/a", a path from the root. Separators inside the name are not
// looked at.
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Where a remote item lands inside a local folder; a null text when its name
// is refused.
QString localChildPath(const QString &folder, const QString &remotePath)
{
    // Only the last component of the remote path is used, so the local target stays a direct child
    // of the folder. The name check comes before joining because the result is later used as a
    // path on the local disk.
    const QString name = lastPathComponent(remotePath);
    if (!NDUtil::isSafeName(name)) {
        NBLogError(QStringLiteral("refused local target for the remote item %1").arg(remotePath));
        return QString();
    }
    // This result is never null, since it holds at least a separator or the folder's text. Callers
    // can therefore tell a refusal with isNull() alone.
    return joinPath(folder, name);
}

bool isFolder(const Entry &entry)
{
    return entry.isDir.toBool();
}

// Folds every text that NDUtil::IsEmpty counts as empty into a null QString, so a request sees one
// form of "no value". Other text passes unchanged.
QString orNull(const QString &text)
{
    return NDUtil::IsEmpty(text) ? QString() : text;
}

// A transfer request carrying the entry's remote address.
NDTransferInfo transferRequestFor(const Entry &entry, qint32 direction)
{
    // Local paths and the size are left unset, because they depend on the direction and each
    // caller fills them in. For a download the entry is the item itself; for an upload it is the
    // remote parent folder, so callers replace the path afterwards.
    NDTransferInfo request;
    request.setDirection(direction);
    request.setPath(entry.path);
    request.setPath_type(entry.path_type);
    request.setPrefix_neid(entry.prefix_neid);
    request.setNeid(entry.neid);
    request.setFrom(entry.from);
    request.setRev(entry.rev);
    request.setIsDir(isFolder(entry));
    request.setFileHash(entry.fileHash);
    return request;
}

// Built as an ordinary response with errorInfo set, so callers of the waiting listings test
// errorInfo and need no separate case for a wait that ran out.
EntryResponse timedOutResponse()
{
    EntryResponse answer;
    answer.errorInfo = NDNetworkError(NDNetworkError::TimedOut, QStringLiteral("The request timed out.")).toErrorInfo();
    return answer;
}

// Sends an asynchronous listing and waits for its answer, keeping the main
// thread's events flowing when called there. The answer arrives on the main
// thread; a worker waits for it on a condition.
EntryResponse waitForListing(const std::function<void(NDUserSession::EntryResult)> &send)
{
    // Twice the HTTP GET timeout leaves a request that hits its own limit some time to deliver its
    // own error before this wait gives up.
    const auto limit = Clock::interval(std::chrono::milliseconds(2 * qint64(NDHttpClient::GetTimeoutMs)));
    const std::optional<EntryResponse> answer =
        SyncWait::wait<EntryResponse>(limit, [&send](std::function<void(EntryResponse)> done) {
            // The callback owns done by value and holds no reference to this function's locals, so
            // it does not depend on this stack frame if the answer comes after the wait has ended.
            send([done = std::move(done)](const EntryResponse &response) { done(response); });
        });
    return answer.value_or(timedOutResponse());
}

} // namespace

// ---------------------------------------------------------------------------
// Listings

EntryResponse NDUserSession::browsePath(const QString &pathType, const QString &path, const QString &from,
                                        const QString &prefix_neid, const QString &neid, const QString &contentType)
{
    // The seventh argument selects the asynchronous overload below, so both forms send the same
    // query and a change to its fixed arguments reaches both.
    return waitForListing([&](EntryResult done) {
        browsePath(pathType, path, from, prefix_neid, neid, contentType, std::move(done));
    });
}

void NDUserSession::browsePath(const QString &pathType, const QString &path, const QString &from,
                               const QString &prefix_neid, const QString &neid, const QString &contentType,
                               EntryResult result)
{
    // Asks for the children without deleted items, at most BrowseLimit of them, with no offset,
    // ascending by name. The path type goes through selectPathType first, which the
    // metaDataWithPath methods do not do. The place of neid in the argument list selects the
    // server API overload, so arguments must not be reordered.
    getNDNewServerApi()->metaDatawithPathType(selectPathType(pathType), path, false, contentType, from, prefix_neid,
                                              neid, false, true, BrowseLimit, QString(), QStringLiteral("asc"),
                                              QStringLiteral("name"), std::move(result));
}

void NDUserSession::browseWithBrowse(const std::shared_ptr<NDBrowse> &browse, EntryResult respose)
{
    // With no browse object nothing is sent and respose is not called, so a caller must not wait
    // for an answer in that case.
    if (!browse)
        return;
    const NDBrowseParameters &p = browse->browseParamates;
    const auto api = getNDNewServerApi();
    // Every style other than List is sent as a search. The search takes the ordering field but not
    // the paging, the sort direction or the deleted-items flag, so those settings have no effect
    // there.
    if (browse->browseStyle == NDBrowse::List) {
        api->metaDatawithPathType(p.pathType, p.path, p.includeDeletedItems, p.contentType, p.from, p.prefixNeid,
                                  p.withSeed, p.list, long(p.requestLimit), p.requestOffset, p.sortBy, p.orderBy,
                                  std::move(respose));
        return;
    }
    api->searchWithPathType(p.pathType, p.path, p.from, p.prefixNeid, p.orderBy, p.searchContent, std::move(respose));
}

void NDUserSession::metaDataWithPathASync(const QString &pathType, const QString &path, const QString &from,
                                          const QString &prefix_neid, const QString &neid, EntryResult result)
{
    // The list flag is false and the limit is 1, so this asks about the item at the path and not
    // about its children. The waiting version below repeats these fixed arguments for worker
    // threads, and the two lists must be changed together.
    getNDNewServerApi()->metaDatawithPathType(pathType, path, neid, false, QStringLiteral(""), from, prefix_neid, false,
                                              false, 1, QStringLiteral("0"), QStringLiteral("asc"),
                                              QStringLiteral("mtime"), std::move(result));
}

EntryResponse NDUserSession::metaDataWithPathSync(const QString &pathType, const QString &path, const QString &from,
                                                  const QString &prefix_neid, const QString &neid)
{
    // A worker thread sends the request itself, without a trip through the
    // main thread; a thread with an event loop keeps serving it meanwhile.
    if (!servesEvents())
        return getNDNewServerApi()->metaDataWithPathTypeAndWait(pathType, path, neid, false, QStringLiteral(""), from,
                                                                prefix_neid, false, false, 1, QStringLiteral("0"),
                                                                QStringLiteral("asc"), QStringLiteral("mtime"),
                                                                Clock::intervalMs(2 * NDHttpClient::GetTimeoutMs));
    // On a thread that serves events the asynchronous request is reused and waited for. Both
    // branches allow twice the GET timeout.
    return waitForListing([&](EntryResult done) {
        metaDataWithPathASync(pathType, path, from, prefix_neid, neid, std::move(done));
    });
}

std::optional<Entry> NDUserSession::newFolderSynWithPathType(const QString &pathType, const QString &path,
                                                             const QString &from, const QString &prefix_neid)
{
    return getNDNewServerApi()->newFolderSynWithPathType(pathType, path, from, prefix_neid);
}

void NDUserSession::editOnLine_ServerJump(const QString &url, HttpResult result)
{
    getNDNewServerApi()->editOnLine_ServerJump(url, std::move(result));
}

// The completion gets the "comments" part of the answer, or an invalid QVariant when there are no
// files, the request failed or the part is null. Folders are filtered out before the request.
void NDUserSession::extraMetaDataWithEntryArray(const QList<Entry> &entries, ExtraMetaDataResult completion)
{
    QList<Entry> files;
    std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(files),
                 [](const Entry &entry) { return !isFolder(entry); });
    // With only folders, or an empty list, the completion runs at once inside this call and no
    // request is sent. Callers must be ready for it before this method returns.
    if (files.isEmpty()) {
        completion(QVariant());
        return;
    }
    getNDNewServerApi()->extraMetadataWithEntryArray(files, [completion](const HttpResponse &answer) {
        if (answer.errorInfo) {
            completion(QVariant());
            return;
        }
        // Text that does not parse to a map gives an empty map here, and the missing key then
        // gives an invalid value, so a malformed answer ends like an answer without comments.
        const QVariant comments =
            NDUtil::dictionaryWithJsonString(answer.response).toMap().value(QStringLiteral("comments"));
        completion(nd_isNull(comments) ? QVariant() : comments);
    });
}

// ---------------------------------------------------------------------------
// Transfer engine

QString NDUserSession::addTask(const Entry &entry, qint32 direction, const QString &localPath)
{
    // For a download localPath is the folder that receives the item; for an upload it is the item
    // to send and the entry is the remote folder. The returned text is null when the remote name
    // is refused and otherwise comes from the transfer manager.
    NDTransferInfo request = transferRequestFor(entry, direction);

    // Every direction except NDTransferDirectionUpload takes the download branch. Sync transfers
    // belong in the overload with a SyncDisk, which does not append a name to the local path.
    if (direction != NDTransferDirectionUpload) {
        // Tested before the folder size is asked for, so a refused name costs no server request.
        const QString target = localChildPath(localPath, entry.path);
        if (target.isNull())
            return QString();
        if (isFolder(entry)) {
            // A folder's total size comes from the server, and this call waits for it. Without an
            // answer the size is 0 and the transfer is still added.
            const std::optional<Folder_Info> info =
                getNDNewServerApi()->getFolder(entry.path, entry.path_type, entry.from, entry.prefix_neid, entry.neid);
            request.setFileSize(info ? info->dir_bytes() : 0);
        } else {
            request.setFileSize(entry.bytes.toLongLong());
        }
        request.setDownloadPath(target);
    } else {
        if (NDUtil::fileIsDir(localPath)) {
            // This overwrites the flag copied from the entry, which describes the remote parent
            // folder and not the item being sent.
            request.setIsDir(true); // the manager sizes a folder itself
        } else {
            request.setFileSize(NDUtil::fileSizeWithPath(localPath));
            request.setIsDir(false);
        }
        request.setLocalPath(localPath);
        // The entry's path is only the parent, so the item's name is added: "/docs" with the local
        // "/home/x.txt" gives "/docs/x.txt".
        request.setPath(joinPath(entry.path, lastPathComponent(localPath)));
    }
    return NDTransferManager::addFile(request);
}

void NDUserSession::addTaskArray(const QList<Entry> &entries, qint32 direction, const QString &localPath)
{
    // The returned ids are dropped, so one refused entry does not stop the others. Each downloaded
    // folder makes the calling thread wait for its size request.
    for (const Entry &entry : entries)
        addTask(entry, direction, localPath);
}

void NDUserSession::addUploadTaskArray(const QStringList &localPaths, const Entry &remoteEntry)
{
    // The shared session lives as long as the process, so the worker may use it.
    QThreadPool::globalInstance()->start([this, localPaths, remoteEntry] {
        // The list and the entry are captured as copies, so the caller may change or drop its own
        // at once. The paths are added one after another on a single pool thread.
        for (const QString &localPath : localPaths)
            addTask(remoteEntry, NDTransferDirectionUpload, localPath);
    });
}

QString NDUserSession::addTask(const Entry &entry, qint32 direction, const QString &localPath,
                               const std::shared_ptr<SyncDisk> &syncDisk)
{
    // Here localPath is already the complete local target of the item, not a folder to place it
    // in, so no name is appended or checked for a download.
    NDTransferInfo request = transferRequestFor(entry, direction);
    request.setSyncDisk(syncDisk);

    // The test is against the sync upload direction. A plain NDTransferDirectionUpload passed here
    // would be handled as a download.
    if (direction != NDTransferDirectionSyncUpload) {
        request.setMtime(entry.modified);
        request.setDownloadPath(localPath);
        request.setFileSize(entry.bytes.toLongLong());
    } else {
        // A folder gets no size here; only a file is measured on disk.
        if (!NDUtil::fileIsDir(localPath))
            request.setFileSize(NDUtil::fileSizeWithPath(localPath));
        request.setLocalPath(localPath);
        request.setPath(joinPath(entry.path, lastPathComponent(localPath)));
    }
    return NDTransferManager::addFile(request, syncDisk);
}

QString NDUserSession::addUploadTask(const QString &localPath, const std::shared_ptr<SyncDisk> &syncDisk,
                                     const Entry &remoteEntry)
{
    // This upload is handed directly to a new NDTransferTaskStart and does not pass through
    // NDTransferManager::addFile as the addTask methods do. The remote entry is the parent folder,
    // so the local name is added to its path.
    NDTransferInfo request;
    request.setSyncDisk(syncDisk);
    request.setDirection(NDTransferDirectionSyncUpload);
    request.setPath(joinPath(remoteEntry.path, lastPathComponent(localPath)));
    request.setFileSize(remoteEntry.bytes.toLongLong());
    request.setPath_type(remoteEntry.path_type);
    request.setIsDir(NDUtil::fileIsDir(localPath));
    request.setFrom(orNull(remoteEntry.from));
    request.setPrefix_neid(orNull(remoteEntry.prefix_neid));
    request.setLocalPath(localPath);
    request.setRev(remoteEntry.rev);
    return std::make_shared<NDTransferTaskStart>()->transferTaskStart(request);
}

// ---------------------------------------------------------------------------
// Legacy engine: counts and forwarders

qint64 NDUserSession::getAllTaskCount() const
{
    // The two stored counts are read from the task store and need no task manager, so they also
    // work when no session is running. The running count below comes from the live manager.
    return NDTaskStore().getAllTaskCount();
}

qint64 NDUserSession::getCompleteTaskCount() const
{
    return NDTaskStore().getCompleteTaskCount();
}

qint32 NDUserSession::getRunningTaskCount() const
{
    // The local shared pointer keeps the manager alive for the whole call, even if a logout clears
    // the session's reference meanwhile. The forwarders below rely on the same pattern and do
    // nothing when there is no manager.
    const auto manager = taskManager();
    return manager ? manager->getRunningTaskCount() : 0;
}

void NDUserSession::startTask(const QString &taskId)
{
    if (const auto manager = taskManager())
        manager->startTask(taskId);
}

void NDUserSession::pauseTask(const QString &taskId)
{
    if (const auto manager = taskManager())
        manager->pauseTask(taskId);
}

void NDUserSession::removeTask(const QString &taskId, bool isDeleteFile)
{
    if (const auto manager = taskManager())
        manager->removeTask(taskId, isDeleteFile);
}

void NDUserSession::deleteTask(const QString &taskId)
{
    // Passing false for isDeleteFile removes the task without asking for its file to be deleted.
    removeTask(taskId, false);
}

QList<std::shared_ptr<NDTask>> NDUserSession::getAllTask() const
{
    const auto manager = taskManager();
    return manager ? manager->getTaskArray() : QList<std::shared_ptr<NDTask>>();
}

void NDUserSession::startAllTasks()
{
    // The loop runs over its own list, so tasks that change the manager's list while starting do
    // not disturb it. It goes from the last task to the first, as pauseAllTask does.
    const QList<std::shared_ptr<NDTask>> tasks = getAllTask();
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it)
        startTask((*it)->getTaskInfo().taskStat.task_id);
}

bool NDUserSession::pauseAllTask()
{
    const QList<std::shared_ptr<NDTask>> tasks = getAllTask();
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it)
        pauseTask((*it)->getTaskInfo().taskStat.task_id);
    // The result is true even when there is no manager or no task, so it does not tell whether
    // anything was paused.
    return true;
}

bool NDUserSession::hasStopTask() const
{
    const QList<std::shared_ptr<NDTask>> tasks = getAllTask();
    return std::any_of(tasks.cbegin(), tasks.cend(), [](const std::shared_ptr<NDTask> &task) {
        const qint32 state = task->getTaskInfo().taskStat.task_state;
        // State 4 is the one startConnectFailTask restarts when the network is back. States 0 and
        // 1, for example, do not count as stopped, and an empty list gives false.
        return state == 2 || state == 3 || state == 4;
    });
}

QList<TaskInfo> NDUserSession::loadAllTask() const
{
    // A store that returns no list is treated like one without rows, so callers cannot tell the
    // two apart.
    return NDTaskStore().loadAllTaskByUserId(userUUID()).value_or(QList<TaskInfo>());
}

bool NDUserSession::removeTransferTask(const QString &localPath)
{
    // The rows come from the task store, while deleteTask acts through the live manager, so
    // without a manager nothing is removed. The loop holds its own list, which deletions do not
    // touch.
    for (const TaskInfo &info : loadAllTask()) {
        // The path is compared as exact text with both ends of the task, so it matches uploads
        // from it and downloads to it. A trailing separator or another spelling of the same path
        // does not match.
        if (info.taskParam.src_path == localPath || info.taskParam.dst_path == localPath)
            deleteTask(info.taskStat.task_id);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Legacy engine: transfers

namespace {

// Common end of both upload overloads. The param is taken by value because it is completed here,
// and a null id means that no manager exists and no task was made.
QString startLegacyUpload(NDUserSession &session, TaskParam param, const QString &remotePathType,
                          const QString &remoteFrom, const QString &remotePrefix_neid, const QString &password,
                          qint64 priv, const QString &syncId)
{
    const auto manager = session.taskManager();
    if (!manager)
        return QString();
    // Only a positive configured count replaces the value that the param was created with.
    if (const auto config = NDConfig::getInfoFromXMLConfig(); config && config->threadCount() > 0)
        param.max_thread_size = config->threadCount();
    param.priority_level = priv;
    param.sync_id = syncId;
    param.dst_path_type = remotePathType;
    param.dst_from = remoteFrom;
    param.dst_prefix_neid = remotePrefix_neid;
    if (!NDUtil::IsEmpty(password)) {
        param.encryption = 1;
        param.password = NDUtil::decodePassword(password).value_or(QString());
    }
    // The task has to be registered first, because its id is what starts it.
    const QString taskId = manager->newTask(param);
    manager->startTask(taskId);
    return taskId;
}

} // namespace

QString NDUserSession::uploadFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                                  const QString &remoteFrom, const QString &remotePrefix_neid,
                                  const QString &password, bool isDir, const QString & /*rev*/, qint64 priv,
                                  const QString &syncId)
{
    // In this overload remotePath is the parent folder and the file name is appended: "/docs" and
    // "/home/a.txt" give "/docs/a.txt". The overload below takes the complete remote target
    // instead, so the number of arguments decides how the path is read.
    const QString folder = remotePath.endsWith(QLatin1Char('/')) ? remotePath : remotePath + QLatin1Char('/');
    const TaskParam param =
        TaskParam::initWithUploadTaskParam(isDir, localPath, folder + lastPathComponent(localPath));
    return startLegacyUpload(*this, param, remotePathType, remoteFrom, remotePrefix_neid, password, priv, syncId);
}

QString NDUserSession::uploadFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                                  const QString &remoteFrom, const QString &remotePrefix_neid,
                                  const QString &password, bool isDir, const QString &rev, qint64 priv,
                                  const QString &syncId, qint32 userOperType, bool overwrite)
{
    // The remote path is used as given, with no name appended, so a new revision can be sent to an
    // existing target. The overwrite flag becomes 1 or 0 for the task param.
    TaskParam param = TaskParam::initWithUploadTaskParam(isDir, localPath, remotePath);
    param.user_oper_type = userOperType;
    param.rev = rev;
    param.overwrite = overwrite ? 1 : 0;
    return startLegacyUpload(*this, param, remotePathType, remoteFrom, remotePrefix_neid, password, priv, syncId);
}

QString NDUserSession::downloadFile(const QString &localPath, const QString &remotePath,
                                    const QString &remotePathType, const QString &remoteFrom,
                                    const QString &remotePrefix_neid, const QString & /*password*/, bool isDir,
                                    const QString &rev, qint64 priv, const QString &syncId, qint32 userOperType)
{
    const auto manager = taskManager();
    if (!manager)
        return QString();
    TaskParam param = TaskParam::initWithDownloadTaskParam(isDir, remotePath, localPath);
    param.rev = rev;
    param.priority_level = priv;
    param.sync_id = syncId;
    param.user_oper_type = userOperType;
    param.src_path_type = remotePathType;
    param.src_from = remoteFrom;
    param.src_prefix_neid = remotePrefix_neid;
    // The text "EXIST" is returned in place of a task id, so callers must not pass the result on
    // as an id unchecked. The test comes before newTask, so a repeated request adds no second
    // task.
    if (manager->hasThisTask(param)) {
        // The counter is shared by the whole session, and the lock keeps increments from different
        // threads from being lost.
        std::lock_guard lock(m_mutex);
        ++m_existTaskcount;
        return QStringLiteral("EXIST");
    }
    // A positive configured size is multiplied by 1024, so 4096 becomes 4194304. The cast comes
    // before the multiplication so that it is done in 64 bits.
    if (const auto config = NDConfig::getInfoFromXMLConfig(); config && config->blockSize() > 0)
        param.block_size = qint64(config->blockSize()) * 1024;
    const QString taskId = manager->newTask(param);
    manager->startTask(taskId);
    return taskId;
}

// ---------------------------------------------------------------------------
// Legacy engine: walkers

void NDUserSession::downloadFile(const QList<Entry> &entries, const QString &localPath)
{
    // Reset once per batch, because the single-file downloads below, including those inside
    // folders, add to this count and the alert should cover only this call.
    setExistTaskcount(0);
    for (const Entry &entry : entries) {
        const QString local = localChildPath(localPath, entry.path);
        if (local.isNull())
            continue;
        if (isFolder(entry)) {
            // The folder walk finishes before the next entry is taken, so the count read after the
            // loop includes what it found.
            searchRemoteChildFile(entry.path, local, entry.path_type, entry.from, entry.prefix_neid);
        } else {
            downloadFile(local, entry.path, entry.path_type, entry.from, entry.prefix_neid, QStringLiteral(""), false,
                         entry.rev, 0, QString(), 0);
        }
    }
    const qint32 existing = existTaskcount();
    // One alert covers the whole batch instead of one for each repeated file. With nothing
    // repeated no alert is shown.
    if (existing < 1)
        return;
    AlertRequest alert;
    alert.messageText = QStringLiteral("%1 %2").arg(existing).arg(localized(QStringLiteral("task has been exist !")));
    alert.buttons = QStringList{localized(QStringLiteral("OK"))};
    AlertPresenter::shared().present(alert);
}

void NDUserSession::searchRemoteChildFile(const QString &remotePath, const QString &localPath,
                                          const QString &pathType, const QString &from, const QString &prefix_neid)
{
    // Every child, however many pages the listing takes.
    const EntryResponse answer =
        getNDNewServerApi()->metaDataAllChildren(pathType, remotePath, QString(), from, prefix_neid);
    // A folder that cannot be listed is skipped without a message. Only this branch of the walk
    // ends; the caller goes on with its next child.
    if (answer.errorInfo || answer.entry.path.isEmpty())
        return;
    // An empty folder has no file whose download could bring it into being, so it is created here
    // directly.
    if (answer.entry.entryArray.isEmpty()) {
        creatFloder(localPath);
        return;
    }
    for (const Entry &child : answer.entry.entryArray) {
        const QString local = localChildPath(localPath, child.path);
        // A refused child is left out together with everything below it, and its siblings are
        // still downloaded.
        if (local.isNull())
            continue;
        if (isFolder(child)) {
            searchRemoteChildFile(child.path, local, child.path_type, child.from, prefix_neid);
        } else {
            downloadFile(local, child.path, child.path_type, child.from, child.prefix_neid, QStringLiteral(""), false,
                         child.rev, 0, QString(), 0);
        }
    }
}

void NDUserSession::uploadFile(const QStringList &localPaths, const Entry &remoteEntry)
{
    // All paths go into the same remote folder, and a missing one does not stop those after it.
    for (const QString &localPath : localPaths)
        searchLocalChildFile(localPath, remoteEntry.path, remoteEntry.path_type, remoteEntry.from,
                             remoteEntry.prefix_neid);
}

void NDUserSession::searchLocalChildFile(const QString &localPath, const QString &remotePath,
                                         const QString &remotePathType, const QString &remoteFrom,
                                         const QString &remotePrefix_neid)
{
    // This also runs for each folder reached by the walk, so one that disappears after its parent
    // was listed raises the alert and ends only its own branch.
    if (!NDUtil::existFileWithFilePath(localPath)) {
        NDUtil::showAlert(localized(QStringLiteral("Can not find file:")) + lastPathComponent(localPath));
        return;
    }
    // A file named directly by the caller is sent even if its name begins with a dot; the filter
    // on hidden files applies only to the children of a folder. The upload overload used here adds
    // the file name to remotePath itself.
    if (!NDUtil::fileIsDir(localPath)) {
        uploadFile(localPath, remotePath, remotePathType, remoteFrom, remotePrefix_neid, QStringLiteral(""), false,
                   QString(), 0, QString());
        return;
    }
    // Children go below a remote folder of the same name: "/home/pics" sent to "/docs" has the
    // target "/docs/pics", and its subfolder "old" goes to "/docs/pics/old".
    const QString target = joinPath(remotePath, lastPathComponent(localPath));
    // Hidden entries are listed so that hidden folders are walked too; hidden files are dropped in
    // the loop. A folder without files to send produces no task.
    const QFileInfoList children =
        QDir(localPath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
        if (child.isDir()) {
            // A link to a folder could lead back into the tree: never walked.
            if (!child.isSymLink())
                searchLocalChildFile(child.absoluteFilePath(), target, remotePathType, remoteFrom, remotePrefix_neid);
            continue;
        }
        // Only regular files (or links to them) are sent; hidden ones stay local.
        if (!child.isFile() || child.fileName().startsWith(QLatin1Char('.')))
            continue;
        {
            // Only the first target that receives a file is remembered, and a value already set is
            // kept, also across calls. The inner scope releases the lock before the upload is
            // started.
            std::lock_guard lock(m_mutex);
            if (m_uploadFolderPath.isNull()) {
                m_uploadFolderPath = target;
                m_uploadFolderPathType = remotePathType;
            }
        }
        uploadFile(child.absoluteFilePath(), target, remotePathType, remoteFrom, remotePrefix_neid,
                   QStringLiteral(""), false, QString(), 0, QString());
    }
}

// ---------------------------------------------------------------------------
// Local helpers

void NDUserSession::creatFloder(const QString &path)
{
    NDUtil::createDir(path);
}

QList<Entry> NDUserSession::isExistFileWithFilePath(const QString &folder, const QList<Entry> &entries)
{
    // Returns the entries whose local counterpart is already on disk, in their given order. An
    // entry with a refused name counts as not existing, because its path is null.
    QList<Entry> existing;
    for (const Entry &entry : entries) {
        const QString local = filePathWithBoxDataPath(entry.path, folder);
        if (!local.isNull() && NDUtil::existFileWithFilePath(local))
            existing.append(entry);
    }
    return existing;
}

QString NDUserSession::filePathWithBoxDataPath(const QString &remotePath, const QString &folder)
{
    QString name = lastPathComponent(remotePath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Drops a final ".lock", so "report.docx.lock" maps to "report.docx". The dot must not be the
    // first character, which keeps a file named just ".lock" whole. The comparison is
    // case-sensitive.
    if (dot > 0 && name.mid(dot + 1) == QLatin1String("lock"))
        name.truncate(dot);
    // The check has to follow the shortening, because cutting can create a new name: "...lock"
    // becomes "..".
    if (!NDUtil::isSafeName(name))
        return QString();
    // Both texts are filled in by one arg call, so a "%2" that occurs in the folder's own path is
    // not replaced by the name.
    return QStringLiteral("%1/%2").arg(folder, name);
}
