/*
 * Moves one file block by block, as an upload when direction is 0 and as a download otherwise.
 * doRun finds the size, opens the local file, lays out one flag per block and queues an operation
 * for each block still needed; the results come back through onBlockUploaded or onBlockDownloaded,
 * and the one that sets the last flag goes on to commitHash or finishDownload. m_mutex guards the
 * task's record, and methods ending in Locked expect it to be held; m_fileMutex guards the open
 * file and is taken second when both are needed. Each result is checked against its run's token,
 * so answers that arrive after a pause change nothing.
 */
#include "NDTask.h"

#include "Clock.h"
#include "NBLog.h"
#include "NDHttpClient.h"
#include "NDNewSeverApi.h"
#include "NDSessionManager.h"
#include "NDTaskOperations.h"
#include "NDTaskQueue.h"
#include "NDTaskStore.h"
#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "NDUtilFile.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

namespace {

// The pause reason that remove passes on; pause skips its save for it.
constexpr qint32 PausedByRemoval = 3;
// Tasks with this user operation type are never written to the store, see saveTask.
constexpr qint32 OnlineEditing = 8;
// Progress is announced once per this many bytes, not once per report.
constexpr qint64 DisplayStep = 102400;

// The engine's own failure codes, beside the service's and the network's.
const QString GetFileErrorCode = QStringLiteral("1005");
const QString ReadFailedCode = QStringLiteral("1003");
const QString WriteFailedCode = QStringLiteral("1004");
const QString MoveFailedCode = QStringLiteral("1007");
const QString KeepBothRefusedCode = QStringLiteral("1008");

using NDUtil::localized;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Queued, never delivered at once: observers run on the main thread after the
// task's lock is gone, in the order the task posted.
void postOnMainThread(const QString &name, const TaskStats &stats)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [name, stats] { NotificationCenter::defaultCenter().post(name, QVariant::fromValue(stats)); },
        Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<NDTask> NDTask::initWithTaskParam(const TaskParam &param, qint64 fileSize,
                                                  const std::shared_ptr<SharedNetworkParam> &networkParam)
{
    std::shared_ptr<NDTask> task(new NDTask(param, fileSize, networkParam));
    // Called here and not in the constructor, because saveTask relies on weak_from_this, which is
    // empty until a shared_ptr owns the task.
    task->saveTask();
    std::lock_guard lock(task->m_mutex);
    task->notifyLocked(QStringLiteral("task_add"));
    return task;
}

// A null networkParam is replaced by a default one, so the other methods use m_networkParam
// without a check. The operation type is also kept outside the record, where saveTask reads it
// without the lock.
NDTask::NDTask(const TaskParam &param, qint64 fileSize, const std::shared_ptr<SharedNetworkParam> &networkParam)
    : m_taskQueue(NDTaskQueue::create(param.max_thread_size)),
      m_networkParam(networkParam ? networkParam : std::make_shared<SharedNetworkParam>(NetworkParam())),
      m_userOperType(param.user_oper_type)
{
    m_info.taskParam = param;
    TaskStats &stats = m_info.taskStat;
    stats.task_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    stats.direction = param.direction;
    stats.userOperType = param.user_oper_type;
    stats.is_dir = param.is_dir;
    stats.sync_id = param.sync_id;
    // Assigns only the shared base part, which copies all eight source and destination fields in
    // one step.
    static_cast<LegacyTransferEnds &>(stats) = param;
    stats.rev = param.rev;
    stats.serverPath = m_networkParam->get().fileServer;
    stats.precalc_total_bytes = fileSize;
}

NDTask::~NDTask()
{
    m_taskQueue->cancelAllOperations();
}

// ---------------------------------------------------------------------------
// Reading

TaskInfo NDTask::getTaskInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_info.copy();
}

QString NDTask::getTaskId() const
{
    return statField(&TaskStats::task_id);
}

QString NDTask::getSrcPath() const
{
    return statField(&TaskStats::src_path);
}

QString NDTask::getDstPath() const
{
    return statField(&TaskStats::dst_path);
}

qint32 NDTask::getTaskState() const
{
    return statField(&TaskStats::task_state);
}

bool NDTask::isTransferring() const
{
    return getTaskState() == NDTaskStateTransferring;
}

std::shared_ptr<NDNewSeverApi> NDTask::getServerApi() const
{
    const NetworkParam param = m_networkParam->get();
    return NDNewSeverApi::initWithServer(param.server, param.fileServer, param.sessionId);
}

// Rounds up, so a partly filled last block counts: 10 bytes in blocks of 4 give (10 + 3) / 4 = 3
// blocks. An empty file or a block size of zero or less gives 0, which also keeps the division
// valid.
qint64 NDTask::blockCount(qint64 fileSize, qint64 blockSize)
{
    if (blockSize <= 0 || fileSize <= 0)
        return 0;
    return (fileSize + blockSize - 1) / blockSize;
}

// Every block is full except possibly the last: 10 bytes in blocks of 4 give 4, 4 and 2. For 8
// bytes the remainder is 0, which means a full last block of 4 and not an empty one. An index out
// of range gives 0.
qint64 NDTask::blockLength(qint64 index, qint64 fileSize, qint64 blockSize)
{
    const qint64 count = blockCount(fileSize, blockSize);
    if (index < 0 || index >= count)
        return 0;
    if (index < count - 1)
        return blockSize;
    const qint64 rest = fileSize % blockSize;
    return rest == 0 ? blockSize : rest;
}

// ---------------------------------------------------------------------------
// Starting, pausing, removing

void NDTask::prepareTask()
{
    std::lock_guard lock(m_mutex);
    TaskStats &stats = m_info.taskStat;
    // The stored error code decides what is kept, so it must be read before it is cleared further
    // down.
    if (stats.task_state == NDTaskStateError) {
        // Only a network failure keeps what was moved: after any other the
        // blocks on disk or on the server cannot be trusted.
        if (!NDLegacyAnswer::isNetworkCode(stats.server_error_code)) {
            // An empty list makes calculateFileSection lay out fresh flags on the next run, so
            // every block is moved again.
            m_info.fileBits = QList<bool>();
            stats.start_time_ms = 0;
            stats.total_delayed_ms = 0;
            stats.total_elapsed_ms = 0;
            stats.files_complete = 0;
            stats.files_failed = 0;
            stats.precalc_total_bytes = 0;
            stats.precalc_total_files = 0;
            stats.total_lost_bytes = 0;
            stats.total_transferred_bytes = 0;
            stats.start_transferred_bytes = 0;
            stats.pause_reason = 0;
            stats.transferredDisplayBlock = 0;
            m_hashArr.clear();
        }
        stats.err_code = 0;
        stats.server_status_code = QString();
        stats.server_error_code = QString();
        stats.message = QString();
    } else if (stats.task_state == NDTaskStateStopped) {
        // The running total may include bytes of blocks that were cut off half-way. Those blocks
        // are sent again in full, so the total is rebuilt from the finished blocks alone.
        stats.total_transferred_bytes = realTransferredBytesLocked();
    }
    m_totalChunkBytes = 0;
    setStateLocked(NDTaskStateIdle);
}

void NDTask::run()
{
    std::lock_guard lock(m_mutex);
    const qint32 state = m_info.taskStat.task_state;
    if (state != NDTaskStateIdle && state != NDTaskStateStopped && state != NDTaskStateError)
        return;
    // The state changes under the same lock as the check, so a second call finds Transferring and
    // queues nothing. It has to be set before the operation runs, because doRun gives up when the
    // state is anything else.
    setStateLocked(NDTaskStateTransferring);
    m_taskQueue->addOperation([self = shared_from_this()](const std::shared_ptr<NDCancelToken> &token) {
        NDTaskRunOperation(self).main(token);
    });
}

void NDTask::pause(qint32 reason)
{
    {
        std::lock_guard lock(m_mutex);
        const qint32 state = m_info.taskStat.task_state;
        if (state == NDTaskStateStopped || state == NDTaskStateError || state == NDTaskStateComplete)
            return;
        // Set before the state, because setStateLocked posts a copy of the stats and observers
        // should find the reason in it.
        m_info.taskStat.pause_reason = reason;
        setStateLocked(NDTaskStateStopped);
        m_taskQueue->cancelAllOperations();
    }
    if (reason != PausedByRemoval)
        saveTask();
}

bool NDTask::remove(bool /*isDeleteFile*/)
{
    // Raised before the pause, so a save already waiting on the main thread finds it and does not
    // write the removed task back.
    m_removed = true;
    pause(PausedByRemoval);
    return true;
}

// Sets the state from outside without starting any work, even for Transferring. Any other state
// cancels the queued operations. When the state stays the same only the reason changes, and no
// notification is posted.
void NDTask::setTaskState(qint32 state, qint32 pauseReason)
{
    std::lock_guard lock(m_mutex);
    m_info.taskStat.pause_reason = pauseReason;
    if (state != NDTaskStateTransferring)
        m_taskQueue->cancelAllOperations();
    setStateLocked(state);
}

// Takes only the file lock, so it can be called with or without m_mutex held. A readBlock on
// another thread either completes first or finds no file.
void NDTask::closeFile()
{
    std::lock_guard fileLock(m_fileMutex);
    if (m_file)
        m_file->close();
    m_file.reset();
}

// ---------------------------------------------------------------------------
// The start step

void NDTask::doRun(const std::shared_ptr<NDCancelToken> &token)
{
    TaskParam param;
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        param = m_info.taskParam;
        if (param.is_dir) {
            setStateLocked(NDTaskStateComplete);
            return;
        }
    }
    // Runs without the lock because it may wait for the network. The run can be paused meanwhile,
    // so its validity is checked again before the result is used.
    if (!fetchFileSize(token)) {
        failRun(token, GetFileErrorCode, localized("Get file error"));
        return;
    }
    const bool upload = param.direction == 0;
    qint64 fileSize = 0;
    QList<qint64> blocks;
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        fileSize = m_info.taskStat.precalc_total_bytes;
        if (fileSize > 0) {
            if (upload) {
                // A source that changed since its blocks were hashed is sent
                // again from its first block, read afresh.
                const SourceStamp stamp = currentSourceStamp();
                // A stamp with a negative size is not compared, so a first run clears nothing. The
                // file is closed as well, since openFile would otherwise keep using the handle
                // that is already open.
                if (m_sourceStamp.size >= 0 && !(stamp == m_sourceStamp)) {
                    clearBlocksLocked();
                    closeFile();
                }
                m_sourceStamp = stamp;
            }
            // The file first: a size beyond the free space must fail before
            // a flag per block is laid out for it.
            if (param.block_size <= 0 || !openFile()) {
                // openFile has left its message in the stats where it has one, so only the state
                // is set here. The save follows below, once the lock is released.
                m_taskQueue->cancelAllOperations();
                setStateLocked(NDTaskStateError);
            } else {
                calculateFileSection();
                const QList<bool> &bits = *m_info.fileBits;
                for (qint64 i = 0; i < bits.size(); ++i) {
                    // An upload also needs a hash for each block, so a finished block whose hash
                    // is not held is queued again. With flags true, false, true and only the first
                    // hash present, an upload queues blocks 1 and 2, a download only block 1.
                    if (!bits.at(i) || (upload && m_hashArr.value(i).isEmpty()))
                        blocks << i;
                }
            }
        }
    }
    if (fileSize == 0) {
        transferZeroSizeFile(token);
        return;
    }
    if (getTaskState() == NDTaskStateError) {
        saveTask();
        return;
    }
    const std::shared_ptr<NDTask> self = shared_from_this();
    if (upload) {
        if (getTaskInfo().taskStat.serverPath.isEmpty()) {
            // The answer is not waited for, and the weak pointer keeps it from prolonging the
            // task's life. The blocks are queued meanwhile; commitHash reads serverPath from the
            // record when it builds its request.
            std::weak_ptr<NDTask> weak = self;
            NDUserSession::shareUserSession()->getNDNewServerApi()->regionGet([weak](const RegionResponse &answer) {
                const auto task = weak.lock();
                if (!task || !answer.succeeded())
                    return;
                std::lock_guard lock(task->m_mutex);
                task->m_info.taskStat.serverPath = answer.serverPath;
            });
        }
        // Every block is on the server already (a commit that failed on the
        // network): the commit is what is left.
        if (blocks.isEmpty()) {
            commitHash(token);
            return;
        }
        const NDUploadFileInfo info{fileSize, param.block_size};
        for (qint64 index : blocks) {
            m_taskQueue->addOperation(
                [self, info, index](const std::shared_ptr<NDCancelToken> &t) { NDTaskUploadOperation(self, info, index).main(t); },
                token);
        }
        return;
    }
    // Every block was already written in an earlier run, so only closing the file and moving it
    // into place are left.
    if (blocks.isEmpty()) {
        finishDownload(token);
        return;
    }
    // The stats are read afresh because the size lookup may just have filled in the revision,
    // while param was copied before it. All blocks are then requested for that one revision.
    const TaskStats stats = getTaskInfo().taskStat;
    const NDDownloadFileInfo info{stats.src_path,     stats.rev, param.src_from, param.src_path_type,
                                  param.src_prefix_neid, fileSize, param.block_size};
    for (qint64 index : blocks) {
        m_taskQueue->addOperation(
            [self, info, index](const std::shared_ptr<NDCancelToken> &t) { NDTaskDownloadOperation(self, info, index).main(t); },
            token);
    }
}

// Stores the size in precalc_total_bytes and returns whether one was found. For an upload the
// source must be an existing regular file, so a folder or a missing path fails.
bool NDTask::fetchFileSize(const std::shared_ptr<NDCancelToken> &token)
{
    const TaskInfo info = getTaskInfo();
    if (info.taskParam.direction != 0)
        return getRemoteFileSize(token);
    const QFileInfo source(info.taskStat.src_path);
    if (!source.exists() || !source.isFile())
        return false;
    std::lock_guard lock(m_mutex);
    m_info.taskStat.precalc_total_bytes = source.size();
    return true;
}

// A task that names a revision takes its size from the matching entry of the revision list.
// Without one, the current entry is looked up and its revision is adopted, so a later run of this
// task asks for the same version.
bool NDTask::getRemoteFileSize(const std::shared_ptr<NDCancelToken> &token)
{
    const TaskParam param = getTaskInfo().taskParam;
    const auto applyError = [this](const ErrorInfo &error, const QString &status) {
        std::lock_guard lock(m_mutex);
        TaskStats &stats = m_info.taskStat;
        stats.err_code = quint64(error.code.toLongLong());
        stats.server_status_code = status;
        stats.server_error_code = error.code;
        stats.message = error.message;
    };
    if (!NDUtil::IsEmpty(param.rev)) {
        // Shared with the callback, which may still arrive after this method has stopped waiting
        // and returned.
        auto answer = std::make_shared<std::optional<RevisionResponse>>();
        getServerApi()->revisionList(param.src_path, param.src_path_type, NDScalar(param.src_from),
                                     NDScalar(param.src_prefix_neid), QStringLiteral("1000"),
                                     [token, answer](const RevisionResponse &response) {
                                         token->notify([&] { *answer = response; });
                                     });
        // Bounded: a service that never answers ends as a time-out, and a
        // pause ends the wait at once.
        const bool answered = token->waitFor([answer] { return answer->has_value(); },
                                             Clock::interval(std::chrono::milliseconds(2 * NDHttpClient::PostTimeoutMs)));
        // No error is recorded for a cancelled wait: doRun then calls failRun, which finds that
        // the run is no longer current and leaves the state alone.
        if (token->isCancelled())
            return false;
        if (!answered) {
            applyError(NDNetworkError(NDNetworkError::TimedOut, QStringLiteral("timed out")).toErrorInfo(), QString());
            return false;
        }
        RevisionResponse response;
        // Copied out through the token, the same way the callback writes it, since the two may run
        // on different threads.
        token->notify([&] { response = **answer; });
        if (response.errorInfo) {
            applyError(*response.errorInfo, response.status_code);
            return false;
        }
        bool found = false;
        std::lock_guard lock(m_mutex);
        for (const Revision &revision : response.revisions) {
            if (revision.rev.toText() == param.rev) {
                found = true;
                m_info.taskStat.precalc_total_bytes = revision.bytes.toLongLong();
            }
        }
        // A named revision missing from the list fails the lookup; the size of another version is
        // never used in its place.
        return found;
    }
    const EntryResponse response = NDUserSession::shareUserSession()->browsePath(
        param.src_path_type, param.src_path, param.src_from, param.src_prefix_neid, QString(), QStringLiteral("file"));
    if (response.errorInfo) {
        applyError(*response.errorInfo, response.status_code);
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_info.taskParam.rev = response.entry.rev.toText();
    m_info.taskStat.rev = m_info.taskParam.rev;
    m_info.taskStat.precalc_total_bytes = response.entry.bytes.toLongLong();
    return true;
}

void NDTask::transferZeroSizeFile(const std::shared_ptr<NDCancelToken> &token)
{
    const TaskInfo info = getTaskInfo();
    if (info.taskParam.direction == 0 && info.taskParam.overwrite == 0) {
        // The store of an empty file always replaces what is at its path: an
        // upload that must keep that file fails rather than replace it.
        failRun(token, KeepBothRefusedCode, localized("An empty file cannot be stored beside another"));
        return;
    }
    if (info.taskParam.direction == 0) {
        // The answer arrives later, so the callback holds the task weakly and checks the run
        // again; an answer that comes after a pause is dropped.
        std::weak_ptr<NDTask> weak = shared_from_this();
        getServerApi()->putFileWithFileName(
            info.taskStat.dst_path, info.taskParam.dst_path_type, info.taskParam.dst_from,
            info.taskParam.dst_prefix_neid, QByteArray(), info.taskParam.rev,
            [weak, token](const EntryResponse &answer) {
                const auto task = weak.lock();
                if (!task)
                    return;
                {
                    std::lock_guard lock(task->m_mutex);
                    if (!task->isCurrentRunLocked(token))
                        return;
                    if (answer.errorInfo) {
                        task->onErrorLocked(answer.errorInfo->code, answer.errorInfo->message);
                    } else {
                        task->noteCommittedRevLocked(answer.entry.rev.toText());
                        task->setStateLocked(NDTaskStateComplete);
                        task->notifyLocked(Notice::legacyTaskFinished());
                        return;
                    }
                }
                task->saveTask();
            });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        // Opening creates the temporary file and sets its length to 0, which drops leftovers of an
        // earlier run; finishDownload then moves it to the target as the whole result.
        if (!openFile()) {
            m_taskQueue->cancelAllOperations();
            setStateLocked(NDTaskStateError);
        }
    }
    if (getTaskState() == NDTaskStateError) {
        saveTask();
        return;
    }
    finishDownload(token);
}

// ---------------------------------------------------------------------------
// Blocks and the local file (under the lock)

void NDTask::calculateFileSection()
{
    const qint64 count = blockCount(m_info.taskStat.precalc_total_bytes, m_info.taskParam.block_size);
    // Flags are kept only while their number still fits the file. With blocks of 4, a size change
    // from 10 to 13 bytes turns 3 blocks into 4, so all flags and hashes start over.
    if (!m_info.fileBits || m_info.fileBits->isEmpty() || m_info.fileBits->size() != count) {
        m_info.fileBits = QList<bool>(count, false);
        m_hashArr = QStringList(count, QString());
        return;
    }
    // The flags can be valid while the hashes are not held; blank entries let doRun spot the
    // blocks whose hash has to be computed again.
    if (m_hashArr.size() != count)
        m_hashArr = QStringList(count, QString());
}

void NDTask::clearBlocksLocked()
{
    m_info.fileBits = QList<bool>();
    m_hashArr.clear();
    m_info.taskStat.total_transferred_bytes = 0;
    m_info.taskStat.transferredDisplayBlock = 0;
    // Reset with the blocks, so the way the next pass ends depends on its own blocks only.
    m_info.isNoSecTransfer = false;
    m_totalChunkBytes = 0;
}

NDTask::SourceStamp NDTask::currentSourceStamp() const
{
    const QFileInfo source(m_info.taskStat.src_path);
    if (!source.exists())
        return SourceStamp{};
    return SourceStamp{source.size(), source.lastModified()};
}

// The target stays in taskParam, while openFile points the dst_path of the stats to the temporary
// file. Code that needs the real target of a download must come through here.
QString NDTask::finalDownloadPath() const
{
    return m_info.taskParam.dst_path;
}

// Expects m_mutex to be held, since it writes to the stats. An open file is reused as it is. On
// failure m_file stays unset, so a later run tries again from the start.
bool NDTask::openFile()
{
    std::lock_guard fileLock(m_fileMutex);
    if (m_file && m_file->isOpen())
        return true;
    TaskStats &stats = m_info.taskStat;
    if (m_info.taskParam.direction == 0) {
        auto file = std::make_unique<QFile>(stats.src_path);
        if (!file->open(QIODevice::ReadOnly))
            return false;
        m_file = std::move(file);
        return true;
    }
    // Always appended, so a target that itself ends in ".tmp" never shares
    // its name with the file being written.
    const QString temp = finalDownloadPath() + QStringLiteral(".tmp");
    stats.dst_path = temp;
    auto file = std::make_unique<QFile>(temp);
    // Read-write keeps what an earlier run wrote; write-only would truncate.
    if (!file->open(QIODevice::ReadWrite)) {
        // The folder is created only after a first open has failed and no temporary file is there;
        // then the open is tried once more.
        if (!QFileInfo::exists(temp))
            QDir().mkpath(QFileInfo(temp).absolutePath());
        if (!file->open(QIODevice::ReadWrite)) {
            stats.message = file->errorString();
            return false;
        }
    }
    if (stats.precalc_total_bytes > NDUtil::fileSystemFreeSize(temp)) {
        stats.message = localized("The space is insufficient, please choose another location");
        return false;
    }
    // The full length is set up front so blocks can be written at their offsets in any order.
    // Bytes already inside that length are kept, which a resumed download relies on.
    if (!file->resize(stats.precalc_total_bytes)) {
        stats.message = file->errorString();
        return false;
    }
    m_file = std::move(file);
    return true;
}

QByteArray NDTask::readBlock(qint64 offset, qint64 length)
{
    // Seek and read share one lock because the file has a single position; another thread's seek
    // between them would return the wrong block. An empty result stands for a closed file, a
    // failed seek, a failed read or a length of zero or less.
    std::lock_guard fileLock(m_fileMutex);
    if (!m_file || !m_file->isOpen() || length <= 0 || !m_file->seek(offset))
        return QByteArray();
    return m_file->read(length);
}

// Counts finished blocks at their real length: 10 bytes in blocks of 4 with flags true, false,
// true give 4 + 2 = 6.
qint64 NDTask::realTransferredBytesLocked() const
{
    if (!m_info.fileBits)
        return 0;
    qint64 total = 0;
    const QList<bool> &bits = *m_info.fileBits;
    for (qint64 i = 0; i < bits.size(); ++i) {
        if (bits.at(i))
            total += blockLength(i, m_info.taskStat.precalc_total_bytes, m_info.taskParam.block_size);
    }
    return total;
}

bool NDTask::isCompletedLocked() const
{
    // An empty flag list also counts as complete. Both callers get here only after
    // blockAnswerLocked has checked their index against the list, so it is not empty then.
    return m_info.fileBits && !m_info.fileBits->contains(false);
}

bool NDTask::isCurrentRunLocked(const std::shared_ptr<NDCancelToken> &token) const
{
    // The state alone is not enough: after a pause and a new run it is Transferring again, and
    // only the cancelled token tells a late answer of the old run apart.
    return m_info.taskStat.task_state == NDTaskStateTransferring && token && !token->isCancelled();
}

NDTask::BlockAnswer NDTask::blockAnswerLocked(const std::shared_ptr<NDCancelToken> &token, qint64 index,
                                              const std::optional<ErrorInfo> &error, const char *networkKey)
{
    // The index is checked too, because the flags may have been cleared or laid out anew since the
    // block was queued.
    if (!isCurrentRunLocked(token) || !m_info.fileBits || index < 0 || index >= m_info.fileBits->size())
        return BlockAnswer::Stale;
    if (!error)
        return BlockAnswer::Usable;
    const QString message =
        NDLegacyAnswer::isNetworkCode(error->code) ? localized(QString::fromLatin1(networkKey)) : error->message;
    onErrorLocked(error->code, message);
    return BlockAnswer::Failed;
}

// ---------------------------------------------------------------------------
// Block results

void NDTask::onBlockDownloaded(const std::shared_ptr<NDCancelToken> &token, qint64 index,
                               const std::optional<ErrorInfo> &error, const QByteArray &data)
{
    bool complete = false;
    {
        std::lock_guard lock(m_mutex);
        const BlockAnswer answer = blockAnswerLocked(token, index, error, "Network error, please try again later");
        if (answer == BlockAnswer::Stale)
            return;
        if (answer == BlockAnswer::Usable) {
            bool written = false;
            QString failure;
            {
                std::lock_guard fileLock(m_fileMutex);
                // Blocks arrive in any order, so each is written at its own offset: with blocks of
                // 4 bytes, block 2 starts at byte 8. A short write counts as a failure, and the
                // flag stays false.
                written = m_file && m_file->seek(m_info.taskParam.block_size * index)
                          && m_file->write(data) == data.size();
                if (!written)
                    failure = m_file ? m_file->errorString() : QString();
            }
            if (!written) {
                onErrorLocked(WriteFailedCode, failure);
            } else {
                // Must come before the flag is set, because bytes of a block already flagged are
                // not counted.
                onBlockTransferredLocked(index, data.size());
                (*m_info.fileBits)[index] = true;
                complete = isCompletedLocked();
            }
        }
    }
    saveTask();
    // Called after the lock is released, since finishDownload takes it itself.
    if (complete)
        finishDownload(token);
}

void NDTask::onHashCalculated(qint64 index, const QString &hash)
{
    std::lock_guard lock(m_mutex);
    // An index outside the list is ignored, as happens when the blocks were cleared while the hash
    // was being computed.
    if (index >= 0 && index < m_hashArr.size())
        m_hashArr[index] = hash;
}

void NDTask::onBlockTransferred(qint64 index, qint64 length)
{
    std::lock_guard lock(m_mutex);
    onBlockTransferredLocked(index, length);
}

void NDTask::onBlockTransferredLocked(qint64 index, qint64 length)
{
    if (m_info.fileBits && index >= 0 && index < m_info.fileBits->size() && m_info.fileBits->at(index))
        return;
    TaskStats &stats = m_info.taskStat;
    if (stats.task_state != NDTaskStateTransferring)
        return;
    stats.total_transferred_bytes += length;
    // Remembers the bytes counted since a block was last confirmed; onBlockUploaded replaces them
    // with the block's exact length.
    m_totalChunkBytes += length;
    const qint64 shown = stats.total_transferred_bytes / DisplayStep;
    // With a step of 102400, going from 90000 to 110000 bytes moves the quotient from 0 to 1 and
    // posts; going on to 150000 leaves it at 1 and posts nothing.
    if (shown > stats.transferredDisplayBlock) {
        stats.transferredDisplayBlock = shown;
        notifyLocked(Notice::legacyTaskChanged());
    }
}

void NDTask::onBlockUploaded(const std::shared_ptr<NDCancelToken> &token, qint64 index, qint64 length,
                             bool isSecTransfer, const std::optional<ErrorInfo> &error)
{
    bool complete = false;
    {
        std::lock_guard lock(m_mutex);
        const BlockAnswer answer =
            blockAnswerLocked(token, index, error, "Network connection error, please try again later");
        if (answer == BlockAnswer::Stale)
            return;
        if (answer == BlockAnswer::Usable) {
            if (!m_info.fileBits->at(index)) {
                TaskStats &stats = m_info.taskStat;
                // Swaps all provisional bytes for the confirmed length, which also holds with
                // blocks in parallel. Take two blocks of 100 with 100 and 40 bytes reported, total
                // 140: confirming the first adds 100 - 140 and gives 100. The second reports its
                // last 60, total 160, and its confirmation adds 100 - 60 and gives 200.
                stats.total_transferred_bytes += length - m_totalChunkBytes;
                m_totalChunkBytes = 0;
                (*m_info.fileBits)[index] = true;
            }
            // A single block reported with isSecTransfer false is enough for commitHash to end in
            // Complete and not in InstantDone. It stands outside the flag check, so blocks sent
            // again count as well.
            if (!isSecTransfer)
                m_info.isNoSecTransfer = true;
            complete = isCompletedLocked();
        }
    }
    saveTask();
    if (complete)
        commitHash(token);
}

void NDTask::onBlockUnreadable(const std::shared_ptr<NDCancelToken> &token, qint64 /*index*/)
{
    failRun(token, ReadFailedCode, localized("The file could not be read"));
}

// For callers that do not hold the lock; those that do use onErrorLocked and save afterwards. A
// run that was paused or replaced is left untouched and not saved.
void NDTask::failRun(const std::shared_ptr<NDCancelToken> &token, const QString &code, const QString &message)
{
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        onErrorLocked(code, message);
    }
    saveTask();
}

// ---------------------------------------------------------------------------
// The end of a run

void NDTask::commitHash(const std::shared_ptr<NDCancelToken> &token)
{
    TaskInfo info;
    QStringList hashes;
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        if (!(currentSourceStamp() == m_sourceStamp)) {
            // The blocks hashed no longer make up the file: start again from
            // its first block rather than commit a mix of old and new.
            clearBlocksLocked();
            closeFile();
            // Queued under the same token with the state still Transferring, so the repeat belongs
            // to this run and a pause stops it as usual.
            m_taskQueue->addOperation([self = shared_from_this()](const std::shared_ptr<NDCancelToken> &t) {
                NDTaskRunOperation(self).main(t);
            }, token);
            return;
        }
        // Copied so that the request below, which blocks this thread until it is answered, is
        // built and sent without holding the lock.
        info = m_info;
        hashes = m_hashArr;
    }
    const TaskParam &param = info.taskParam;
    const TaskStats &stats = info.taskStat;
    NDURLRequest request = getServerApi()->getCommitReuest(
        stats.dst_path, param.dst_path_type, NDScalar(param.dst_from), NDScalar(param.dst_prefix_neid),
        stats.precalc_total_bytes, param.overwrite != 0, NDScalar(stats.rev.isNull() ? QStringLiteral("") : stats.rev),
        hashes, stats.serverPath, !param.sync_id.isEmpty());
    const NDSessionAnswer answer = NDSessionManager::sendAndWait(request);
    const std::optional<ErrorInfo> error = NDLegacyAnswer::errorOf(answer, true);
    const QString committedRev = error ? QString() : committedRevision(answer);
    {
        std::lock_guard lock(m_mutex);
        // Checked again because the task may have been paused while the commit was on its way; the
        // answer is then dropped.
        if (!isCurrentRunLocked(token))
            return;
        if (error) {
            onErrorLocked(error->code, error->message);
        } else {
            // Stored before the notifications are posted, since these carry a copy of the stats
            // and should name the new revision.
            noteCommittedRevLocked(committedRev);
            setStateLocked(m_info.isNoSecTransfer ? NDTaskStateComplete : NDTaskStateInstantDone);
            notifyLocked(Notice::legacyTaskFinished());
        }
    }
    saveTask();
}

// Reads rev from the answer's metadata member. A missing member gives an empty text, which
// noteCommittedRevLocked ignores, so the earlier revision stays.
QString NDTask::committedRevision(const NDSessionAnswer &answer)
{
    const std::optional<QVariantMap> body = answer.members({QLatin1String("metadata")});
    return body ? body->value(QStringLiteral("metadata")).toMap().value(QStringLiteral("rev")).toString() : QString();
}

void NDTask::noteCommittedRevLocked(const QString &rev)
{
    // The finished upload's own revision: whoever sends the file again names
    // it as the version that upload is based on.
    if (rev.isEmpty())
        return;
    m_info.taskParam.rev = rev;
    m_info.taskStat.rev = rev;
}

void NDTask::finishDownload(const std::shared_ptr<NDCancelToken> &token)
{
    {
        std::lock_guard lock(m_mutex);
        if (!isCurrentRunLocked(token))
            return;
        // Closing first flushes what QFile still buffers, so the file that appears at the target
        // is complete. The finished notification is posted only after the move has succeeded.
        closeFile();
        if (!renameTempDownloadPathBack()) {
            onErrorLocked(MoveFailedCode, localized("The downloaded file could not be put in place"));
        } else {
            setStateLocked(NDTaskStateComplete);
            notifyLocked(Notice::legacyTaskFinished());
        }
    }
    saveTask();
}

bool NDTask::renameTempDownloadPathBack()
{
    // One step that replaces a file at the target; a folder there, or any
    // other refusal, leaves the temporary file and fails the task.
    const QByteArray from = QFile::encodeName(m_info.taskStat.dst_path);
    // std::rename takes the platform's narrow path form, hence encodeName. The temporary file lies
    // in the target's own folder, differing only by its suffix.
    const QByteArray to = QFile::encodeName(finalDownloadPath());
    return std::rename(from.constData(), to.constData()) == 0;
}

// ---------------------------------------------------------------------------
// State, errors, notifications, saving

void NDTask::setStateLocked(qint32 state)
{
    TaskStats &stats = m_info.taskStat;
    if (stats.task_state == state)
        return;
    if (state == NDTaskStateTransferring) {
        stats.start_time_ms = nowMs();
        // The baseline for this run: the total minus this value is what the run itself has moved,
        // without the blocks of earlier runs.
        stats.start_transferred_bytes = stats.total_transferred_bytes;
    } else if (state == NDTaskStateError || state == NDTaskStateComplete) {
        stats.total_elapsed_ms = nowMs() - stats.start_time_ms;
    }
    stats.task_state = state;
    notifyLocked(Notice::legacyTaskChanged());
}

void NDTask::onErrorLocked(const QString &code, const QString &message)
{
    TaskStats &stats = m_info.taskStat;
    // The first error wins; later failures do not replace its code and message.
    if (stats.task_state == NDTaskStateError)
        return;
    stats.server_error_code = code;
    // Such messages are replaced by a time-out text in the stats; the log line below keeps the
    // original.
    const bool unhelpful = message.toLower().contains(QLatin1String("hash")) || message.contains(QStringLiteral("元服务器"));
    stats.message = unhelpful ? localized("time out!") : message;
    NBLogError(QStringLiteral("task failed (%1): %2 -> %3: %4").arg(code, stats.src_path, stats.dst_path, message));
    m_taskQueue->cancelAllOperations();
    setStateLocked(NDTaskStateError);
}

void NDTask::notifyLocked(const QString &name) const
{
    // Observers get a copy of the stats as they are at this moment, so later changes do not alter
    // a notification still waiting in the queue.
    postOnMainThread(name, m_info.taskStat.copy());
}

void NDTask::saveTask()
{
    if (m_userOperType == OnlineEditing || m_removed)
        return;
    // One save waiting at a time is enough: it writes the task as it is when
    // it runs, so later changes ride along.
    if (m_savePending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            // The weak pointer means a waiting save does not keep the task alive; a task that is
            // gone by then is not written.
            const auto task = weak.lock();
            if (!task)
                return;
            // Cleared before the record is read: a change that comes in during the write then
            // queues another save and is not lost.
            task->m_savePending = false;
            if (task->m_removed)
                return;
            NDTaskStore().saveTaskInfo(task->getTaskInfo());
        },
        Qt::QueuedConnection);
}
