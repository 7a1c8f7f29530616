#include "SyncDiskTransferEnd.h"

#include "Clock.h"
#include "Entries.h"
#include "HttpResponse.h"
#include "MainThread.h"
#include "NBFileManager.h"
#include "NBLog.h"
#include "NDTaskHelper.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SerialQueue.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDetector.h"
#include "SyncDiskHandlerSupport.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskTaskQueue.h"
#include "SyncDiskTool.h"
#include "SyncFileStamp.h"

#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

using namespace SyncDiskHandlerSupport;

using SyncDiskHandlerSupport::isInvalidEntry;
using SyncDiskHandlerSupport::parentOf;

namespace {

constexpr std::chrono::milliseconds SettlePause{500};
constexpr std::chrono::milliseconds RescanDelay{1000};

QString doneLine(const NDTaskInfo &task, const Entry &entry, const QString &localHash)
{
    const bool isUpload = task.direction() == NDTransferDirectionSyncUpload;
    const QString path = isUpload ? task.localPath() : task.downloadPath();
    const QString label = isUpload ? QStringLiteral("sync upload done") : QStringLiteral("sync download done");
    QString line = QStringLiteral("%1,file path:%2").arg(label, path);
    // A download's content was checked by the engine before it took the path.
    if (isUpload && entry.fileHash.toText() != localHash)
        line += QStringLiteral(" (server hash %1, local hash %2)").arg(entry.fileHash.toText(), localHash);
    return line;
}

// What was sent is what the server holds; a file that changed again since it
// was read is not in step and goes up once more.
bool isHeldByServer(const QString &localHash, const Entry &entry)
{
    return !localHash.isEmpty() && localHash == entry.fileHash.toText();
}

QString lastComponent(const QString &path)
{
    return path.section(u'/', -1);
}

bool isUploadConflictFile(const NDTaskInfo &task)
{
    return task.direction() == NDTransferDirectionSyncUpload && !task.isDir()
           && lastComponent(task.localPath()) != lastComponent(task.path());
}

QString sizeText(qint64 size)
{
    return QString::number(size);
}

// The server's fields of the transferred item, as the task knows them; an
// entry and a change of the feed name them alike.
template <typename Record>
Record recordOfTask(const NDTaskInfo &task)
{
    Record record;
    record.path = task.path();
    record.path_type = task.path_type();
    record.prefix_neid = task.prefix_neid();
    record.from = task.from();
    record.neid = task.neid();
    record.rev = task.rev();
    record.modified = task.mtime();
    record.bytes = sizeText(task.fileSize());
    record.fileHash = task.fileHash();
    return record;
}

Entry entryOfTask(const NDTaskInfo &task)
{
    Entry entry = recordOfTask<Entry>(task);
    entry.isDir = QString::number(task.isDir() ? 1 : 0);
    entry.size = sizeText(task.fileSize());
    return entry;
}

// The server's entry of an upload as its commit answered it, the same
// description a metadata read would give: only one naming the item the task
// uploaded, with its revision, stands for that read.
std::optional<Entry> committedEntryOf(const NDTaskInfo &task)
{
    if (task.committedEntry().isEmpty())
        return std::nullopt;
    std::optional<Entry> entry = Entry::initWithAttributes(task.committedEntry());
    if (!entry || entry->path.toText() != task.path() || entry->rev.toText().isEmpty())
        return std::nullopt;
    return entry;
}

// Whether the commit's answer can stand for that read and holds the hash
// the server stored.
bool isAnsweredByCommit(const NDTaskInfo &task)
{
    const std::optional<Entry> entry = committedEntryOf(task);
    return entry && !entry->fileHash.toText().isEmpty();
}

// A file with the stamp it had when the upload started to read it is what
// the commit stored: its hash is the committed one, and a large file is not
// read a second time. Any write since shows in the change time, and then
// the file is hashed as it is now.
bool isUnchangedSinceSent(const NDTaskInfo &task, const std::optional<NDUtil::FileAttributes> &attributes)
{
    return attributes && !task.sourceStamp().isEmpty() && SyncFileStamp::of(*attributes).text() == task.sourceStamp();
}

// What a finished transfer stores in the row of `local`: the server's entry,
// the file's time and size as they are now, and whether it is in step. The
// attributes of an upload are read before its hash: a change after them then
// shows as a stamp that no longer matches the file.
// It sets the row's entry whatever the row held: a later write of it need
// not read the stored one (LaterWrite::replacesEntry).
BoxSystemDatabase::SyncDiskFileChange finishedRow(const NDTaskInfo &task, const Entry &entry, const QString &local,
                                                  const QString &diskId,
                                                  const std::optional<NDUtil::FileAttributes> &attributes, bool inStep)
{
    const bool isUpload = task.direction() == NDTransferDirectionSyncUpload;
    const QString mtime = attributes ? SyncDiskTool::localMTimeText(attributes->modificationDate) : QString();
    const std::optional<qint64> size = attributes ? std::optional<qint64>(attributes->size) : std::nullopt;
    // The folder's own write is recorded in full, so that its file events are not taken for edits.
    const QString stamp = inStep && attributes ? SyncFileStamp::of(*attributes).text()
                                               : QString::fromLatin1(SyncFileStamp::kUnconfirmed);
    // Made here, not in the database's turn, which every folder's rows wait for.
    QString parentId = SyncDiskFile::fileIdForPath(parentOf(local));
    QString entryText = BoxSystemDatabase::storedEntryText(entry);
    return [taskId = task.taskId(), entry, entryText = std::move(entryText), local, diskId,
            parentId = std::move(parentId), isUpload, mtime, stamp, size,
            inStep](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
        SyncDiskFile file;
        if (row) {
            file = *row;
        } else {
            file.fileId = taskId;
            file.filePath = local;
            file.syncDiskId = diskId;
            file.parentFileId = parentId;
        }
        file.syncDiskFileType = isUpload ? SyncDiskFileTypeUpload : SyncDiskFileTypeDownload;
        file.syncFileTaskType = inStep ? SyncFileTaskTypeInStep : SyncFileTaskTypeNew;
        file.entry = entry;
        file.localMTime = mtime;
        file.localStamp = stamp;
        if (size)
            file.fileSize = *size;
        return SyncDiskDatabaseManager::FileWrite{file, true, entryText};
    };
}

// The change-feed record a failed download came from, wherever it waits in
// the task list; one made from the task when none is left, so the failure is
// parked all the same.
Entries feedRecordOf(const SyncDiskTaskQueue &queue, const NDTaskInfo &task)
{
    for (const SyncDiskTaskQueue::Item &item : queue.taskItems()) {
        if (item.first != SyncDiskNotice::remoteDelta())
            continue;
        for (const Entries &change : item.second.value(QStringLiteral("entries")).value<QList<Entries>>()) {
            if (change.path.toText() == task.path() && !change.path_type.toText().isEmpty())
                return change;
        }
    }
    Entries made = recordOfTask<Entries>(task);
    made.isDir = QStringLiteral("0");
    return made;
}

// The row of a finished upload is written: later uploads of the file may
// start again, naming it as their parent. An event of the file that came
// while it was marked was let go, so a file saved again since it was read
// for the row goes up once more. True when it must.
bool uploadRecorded(SyncDiskTaskQueue &queue, const QString &source, bool inStep,
                    const std::optional<NDUtil::FileAttributes> &readForRow)
{
    TaskIndex::forFolder(queue.syncDisk())->clearUploading(source);
    const std::optional<NDUtil::FileAttributes> now = NDUtil::fileAttributes(source);
    if (!now)
        return false;
    if (!inStep)
        return true;
    return !readForRow || now->size != readForRow->size || now->modificationDate != readForRow->modificationDate;
}

QVariantMap localEvent(const SyncDiskTaskQueue &queue, const QString &filePath)
{
    return QVariantMap{{QStringLiteral("filePath"), filePath},
                       {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}};
}

// Local data at a download's target that the folder has not seen in step
// (no row in step, or other bytes than the row's) is kept: it moves aside
// under its conflict name before the download takes the path. Its row stops
// naming a server item first, so the move reads as a new file that uploads,
// not as a user rename.
void keepUnseenTarget(const NDTaskInfo &task)
{
    if (!task.syncDisk() || task.isDir())
        return;
    const QString target = task.downloadPath();
    if (!QFileInfo(target).isFile())
        return;
    const SyncDisk disk = folderSnapshot(task.syncDisk());
    const std::optional<QString> hash = NDUtil::fileHash(target);
    bool seen = false;
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFile(
        disk, target, [&](std::optional<SyncDiskFile> row) -> std::optional<SyncDiskDatabaseManager::FileWrite> {
            if (!row)
                return std::nullopt;
            if (row->syncFileTaskType == SyncFileTaskTypeInStep && hash && *hash == row->entry.fileHash.toText()) {
                seen = true;
                return std::nullopt;
            }
            // The row loses its server entry rather than going away:
            // removing a row also removes the transfers of its file, this
            // download among them.
            row->entry = Entry();
            row->syncFileTaskType = SyncFileTaskTypeNew;
            return SyncDiskDatabaseManager::FileWrite{*row};
        });
    if (seen)
        return;
    if (const std::optional<QString> copy = moveToConflictCopy(target))
        NBLogInfo(QStringLiteral("local changes of %1 kept as %2").arg(target, *copy));
}

} // namespace

struct SyncDiskTransferEnd::Shared
{
    std::weak_ptr<SyncDiskTaskQueue> queue;
    std::shared_ptr<TaskIndex> tasks;
    // Ends already recorded (main thread only): a repeated notice must not
    // write the row or move the file a second time. An upload's id names the
    // file's path, size and time to the second, so an edit that keeps those
    // goes up again under the same id: an end is its id with its content.
    QSet<QString> finished;
};

SyncDiskTransferEnd::SyncDiskTransferEnd(std::weak_ptr<SyncDiskTaskQueue> queue)
    : d(std::make_shared<Shared>())
{
    static std::once_flag hookOnce;
    std::call_once(hookOnce, [] { NDTaskHelper::setBeforeSyncReplace(keepUnseenTarget); });
    d->queue = std::move(queue);
    if (const std::shared_ptr<SyncDiskTaskQueue> self = d->queue.lock())
        d->tasks = TaskIndex::forFolder(self->syncDisk());
    NotificationCenter::defaultCenter().addObserver(Notice::taskStateChanged(), this,
                                                    [this](const Notification &notice) {
                                                        if (notice.object.canConvert<NDTaskInfo>())
                                                            taskStateChanged(notice.object.value<NDTaskInfo>());
                                                    });
}

SyncDiskTransferEnd::~SyncDiskTransferEnd()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

bool SyncDiskTransferEnd::isCurrentSyncDisk(const SyncDiskTaskQueue &queue, const NDTaskInfo &task)
{
    const QString diskId = queue.syncDisk()->diskId;
    if (task.syncDisk())
        return task.syncDisk()->diskId == diskId;
    return !task.syncDiskId().isEmpty() && task.syncDiskId() == diskId;
}

void SyncDiskTransferEnd::taskStateChanged(const NDTaskInfo &task)
{
    const std::shared_ptr<SyncDiskTaskQueue> queue = d->queue.lock();
    if (!queue || !isCurrentSyncDisk(*queue, task))
        return;
    const qint32 direction = task.direction();
    if (direction != NDTransferDirectionSyncUpload && direction != NDTransferDirectionSyncDownload)
        return;
    const qint32 state = task.task_state();
    if (d->tasks) {
        d->tasks->note(task);
        // A finished upload stays marked until its row is written (see
        // uploadRecorded): an upload of the file started before that would
        // name the version before it as its parent.
        if (direction == NDTransferDirectionSyncUpload && state == NDTaskStateError)
            d->tasks->clearUploading(task.localPath());
    }
    if (state == NDTaskStateComplete) {
        const QString end = task.taskId() + u'\n' + task.fileHash();
        if (d->finished.contains(end))
            return;
        d->finished.insert(end);
        // Also an upload that did not start from an event of the folder
        // (one resumed at a start) is marked until its row is written.
        if (direction == NDTransferDirectionSyncUpload && !task.isDir() && d->tasks)
            d->tasks->markUploading(task.localPath());
        // Recorded also while the folder is stopped: the data moved either way.
        if (queue->isRunning() && folderSnapshot(queue->syncDisk()).workingState != SyncDiskStateRunning)
            queue->postSyncDiskFinish(SyncDiskStateRunning);
        taskFinished(queue, task);
        return;
    }
    if (!queue->isRunning())
        return;
    if (direction == NDTransferDirectionSyncUpload && task.error_Code() == NDTransferErrorLocalFileNotFound
        && state == NDTaskStateError) {
        localSourceGone(*queue, task);
        return;
    }
    if (state == NDTaskStateError) {
        taskFailed(*queue, task);
        return;
    }
    if (state == NDTaskStateTransferring && folderSnapshot(queue->syncDisk()).workingState != SyncDiskStateRunning)
        queue->postSyncDiskFinish(SyncDiskStateRunning);
}

void SyncDiskTransferEnd::localSourceGone(SyncDiskTaskQueue &queue, const NDTaskInfo &task)
{
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    NDTransferManager::deleteTransfer(queue.syncDisk(), task.path());
    SyncDiskDatabaseManager::sharedManager().deleteSyncDiskFile(disk, task.localPath(), false);
    queue.removeTask(SyncDiskNotice::createdItem(), task.localPath());
    std::weak_ptr<SyncDiskTaskQueue> weak = queue.weak_from_this();
    QTimer::singleShot(Clock::interval(RescanDelay), [weak] {
        if (const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock())
            self->syncDiskDetector().ScanningLocalFile();
    });
}

void SyncDiskTransferEnd::taskFinished(const std::shared_ptr<SyncDiskTaskQueue> &queue, const NDTaskInfo &task)
{
    std::weak_ptr<SyncDiskTaskQueue> weak = queue;
    if (task.direction() == NDTransferDirectionSyncDownload && !task.isDir()) {
        // A download needs no answer of the server: its row is written
        // without a thread waiting for it, together with the others then.
        // Its record is made off the main thread, which every transfer's
        // notices pass through.
        transferEndQueue().async([weak, task] {
            const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
            if (!self)
                return;
            saveDownloadLater(*self, task,
                              [weak, settlement = settlementOf(task), line = doneLine(task, Entry(), QString())] {
                                  NBLogInfo(line);
                                  settleSoon(weak, settlement);
                              });
        });
        return;
    }
    const auto save = [weak, task] {
        const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
        if (!self)
            return;
        saveTaskFinished(*self, task, [weak, settlement = settlementOf(task)] { settleSoon(weak, settlement); });
    };
    // An upload whose commit answered with its entry asks the server
    // nothing more. Only an end that must ask for its entry, hash a file
    // written since it was sent or move a file the server stored under
    // another name takes its time on the pool: the other ends do not wait
    // behind it. That is decided on the ends' thread, as reading the answer
    // would cost the main thread, which every transfer's notices pass through.
    if (task.direction() == NDTransferDirectionSyncUpload && !task.isDir() && !isUploadConflictFile(task)) {
        transferEndQueue().async([save, task] {
            if (isAnsweredByCommit(task) && isUnchangedSinceSent(task, NDUtil::fileAttributes(task.localPath())))
                save();
            else
                transferEndPool().start(save);
        });
        return;
    }
    transferEndPool().start(save);
}

SyncDiskTransferEnd::Settlement SyncDiskTransferEnd::settlementOf(const NDTaskInfo &task)
{
    if (task.isDir())
        return {SyncDiskNotice::createdDir(), task.localPath(), QString()};
    if (task.direction() == NDTransferDirectionSyncDownload)
        return {SyncDiskNotice::remoteDelta(), task.path(), task.path_type()};
    return {SyncDiskNotice::createdItem(), task.localPath(), QString()};
}

void SyncDiskTransferEnd::settleSoon(const std::weak_ptr<SyncDiskTaskQueue> &weak, const Settlement &settlement)
{
    if (Clock::pausesSkipped()) {
        if (const std::shared_ptr<SyncDiskTaskQueue> queue = weak.lock())
            settle(*queue, settlement);
        return;
    }
    // The pause lets the file events of the transfer itself arrive
    // before its event is settled; a timer waits, not a thread.
    runOnMain([weak, settlement] {
        QTimer::singleShot(Clock::interval(SettlePause), [weak, settlement] {
            if (const std::shared_ptr<SyncDiskTaskQueue> queue = weak.lock())
                settle(*queue, settlement);
        });
    });
}

void SyncDiskTransferEnd::settle(SyncDiskTaskQueue &queue, const Settlement &settlement)
{
    queue.removeTask(settlement.key, settlement.path, settlement.pathType);
}

void SyncDiskTransferEnd::saveTaskFinished(SyncDiskTaskQueue &queue, const NDTaskInfo &task,
                                           std::function<void()> then)
{
    Entry entry = entryOfTask(task);
    const bool isUpload = task.direction() == NDTransferDirectionSyncUpload;
    bool committed = false;
    if (isUpload) {
        if (const std::optional<Entry> answered = committedEntryOf(task)) {
            entry = *answered;
            committed = true;
        } else {
            const EntryResponse answer = NDUserSession::shareUserSession()->metaDataWithPathSync(
                entry.path_type, entry.path, entry.from, entry.prefix_neid, entry.neid);
            if (answer.status_code == QLatin1String("200"))
                entry = answer.entry;
        }
    }
    // A folder's end has no row to write here (file downloads are recorded
    // by saveDownloadLater). An upload the server stored under another name
    // moves its file, which must wait for the row; any other does not wait.
    if (task.isDir()) {
        NBLogInfo(doneLine(task, entry, QString()));
        then();
        return;
    }
    if (isUploadConflictFile(task)) {
        NBLogInfo(doneLine(task, entry, saveRenamedUpload(queue, entry, task)));
        then();
        return;
    }
    saveUploadLater(queue, entry, committed, task, std::move(then));
}

void SyncDiskTransferEnd::saveUploadLater(SyncDiskTaskQueue &queue, const Entry &entry, bool committed,
                                          const NDTaskInfo &task, std::function<void()> then)
{
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    const QString source = task.localPath();
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(source);
    const bool sentAsItIs = committed && !entry.fileHash.toText().isEmpty() && isUnchangedSinceSent(task, attributes);
    const QString localHash = sentAsItIs ? entry.fileHash.toText() : NDUtil::fileHash(source).value_or(QString());
    const bool inStep = isHeldByServer(localHash, entry);
    // Held until the event is settled (or, with the settle pause, until
    // its settling is under way).
    std::shared_ptr<void> recording = queue.endBeingRecorded();
    const bool awaited = queue.onlyEndsBeingRecordedLeft();
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFileLater(
        disk, source, finishedRow(task, entry, source, disk.diskId, attributes, inStep),
        [weak = queue.weak_from_this(), source, inStep, attributes, line = doneLine(task, entry, localHash),
         then = std::move(then), recording = std::move(recording)](bool) mutable {
            // Called once, on the database's thread: what it carries moves on.
            transferEndQueue().async([weak = std::move(weak), source = std::move(source), inStep, attributes,
                                  line = std::move(line), then = std::move(then), recording = std::move(recording)] {
                const std::shared_ptr<SyncDiskTaskQueue> self = weak.lock();
                if (self && uploadRecorded(*self, source, inStep, attributes))
                    retryLocalTask(*self, source, SyncDiskNotice::createdItem());
                NBLogInfo(line);
                then();
            });
        },
        {.awaited = awaited, .replacesEntry = true});
}

QString SyncDiskTransferEnd::saveRenamedUpload(SyncDiskTaskQueue &queue, const Entry &entry, const NDTaskInfo &task)
{
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    const QString source = task.localPath();
    QString local = parentOf(source) + u'/' + lastComponent(task.path());
    // Never over something already there: the row stays under the upload's
    // own path, not in step, and the next pass sorts it out.
    if (QFileInfo::exists(local) || QFileInfo(local).isSymLink()) {
        NBLogError(QStringLiteral("sync upload stored as %1, but that local name is taken").arg(task.path()));
        local = source;
    }
    if (local != source && !SyncDiskTool::isFreeOfLinks(parentOf(source), disk))
        local = source;
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(source);
    const QString localHash = NDUtil::fileHash(source).value_or(QString());
    const bool inStep = local != source && isHeldByServer(localHash, entry);

    store.changeSyncDiskFile(disk, local, finishedRow(task, entry, local, disk.diskId, attributes, inStep));
    if (local == source) {
        if (uploadRecorded(queue, source, false, attributes))
            retryLocalTask(queue, source, SyncDiskNotice::createdItem());
        return localHash;
    }
    // The row moves before the file does, so the rename the local detector
    // sees is no user rename.
    store.deleteSyncDiskFileRow(disk, source);
    if (!NBFileManager::move(source, local)) {
        NBLogError(QStringLiteral("renaming %1 to the name the server stored failed").arg(source));
        store.deleteSyncDiskFileRow(disk, local);
        const BoxSystemDatabase::SyncDiskFileChange fill =
            finishedRow(task, entry, local, disk.diskId, attributes, false);
        store.changeSyncDiskFile(disk, source, [&](std::optional<SyncDiskFile> row) {
            std::optional<SyncDiskDatabaseManager::FileWrite> write = fill(std::move(row));
            write->file.filePath = source;
            write->history = false;
            return write;
        });
    }
    TaskIndex::forFolder(queue.syncDisk())->clearUploading(source);
    return localHash;
}

void SyncDiskTransferEnd::saveDownloadLater(SyncDiskTaskQueue &queue, const NDTaskInfo &task,
                                            std::function<void()> then)
{
    const SyncDisk disk = folderSnapshot(queue.syncDisk());
    const QString local = task.downloadPath();
    std::shared_ptr<void> recording = queue.endBeingRecorded();
    const bool awaited = queue.onlyEndsBeingRecordedLeft();
    SyncDiskDatabaseManager::sharedManager().changeSyncDiskFileLater(
        disk, local, finishedRow(task, entryOfTask(task), local, disk.diskId, NDUtil::fileAttributes(local), true),
        [then = std::move(then), recording = std::move(recording)](bool) mutable {
            // Called once, on the database's thread: what it carries moves on.
            transferEndQueue().async([then = std::move(then), recording = std::move(recording)] { then(); });
        },
        {.awaited = awaited, .replacesEntry = true});
}

void SyncDiskTransferEnd::taskFailed(SyncDiskTaskQueue &queue, const NDTaskInfo &task)
{
    if (task.isDir()) {
        queue.removeTask(SyncDiskNotice::createdDir(), task.localPath());
        return;
    }
    const qint64 code = task.error_Code();
    if (task.direction() == NDTransferDirectionSyncUpload) {
        NBLogError(QStringLiteral("sync upload failed (%1), parked: %2").arg(code).arg(task.localPath()));
        queue.addFailDiskFile(SyncDiskNotice::createdItem(), localEvent(queue, task.localPath()));
        if (code == 405 || code == NDTransferErrorRemoteSpace)
            queue.setCanSyncUpload(false);
        queue.removeTask(SyncDiskNotice::createdItem(), task.localPath());
        return;
    }
    if (code == NDTransferErrorLocalSpace)
        queue.setCanSyncDownload(false);
    if (code == NDTransferErrorRemoteFileNotFound) {
        if (SyncDiskTool::isFreeOfLinks(tmpFilePath(task.downloadPath()), folderSnapshot(queue.syncDisk())))
            deleteTmpFile(task.downloadPath());
        NDTransferManager::deleteTransfer(queue.syncDisk(), task.path());
    } else if (!SyncDiskTool::isFreeOfLinks(task.downloadPath(), folderSnapshot(queue.syncDisk()))) {
        // Refused for a link on the way: another try would be refused again.
        NDTransferManager::deleteTransfer(queue.syncDisk(), task.path());
    } else {
        NBLogError(QStringLiteral("sync download failed (%1), parked: %2").arg(code).arg(task.path()));
        const QList<Entries> records{feedRecordOf(queue, task)};
        queue.addFailDiskFile(SyncDiskNotice::remoteDelta(),
                              QVariantMap{{QStringLiteral("entries"), QVariant::fromValue(records)},
                                          {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
    }
    queue.removeTask(SyncDiskNotice::remoteDelta(), task.path(), task.path_type());
}

QString SyncDiskTransferEnd::tmpFilePath(const QString &downloadPath)
{
    return NDTaskHelper::tmpFilePath(downloadPath);
}

void SyncDiskTransferEnd::deleteTmpFile(const QString &downloadPath)
{
    const QString tmp = tmpFilePath(downloadPath);
    if (QFileInfo::exists(tmp))
        QFile::remove(tmp);
}
