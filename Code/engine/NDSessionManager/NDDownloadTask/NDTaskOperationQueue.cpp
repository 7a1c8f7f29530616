#include "NDTaskOperationQueue.h"

#include "Clock.h"
#include "EngineConfig.h"
#include "NBFileManager.h"
#include "NBLog.h"
#include "NDBlockHasher.h"
#include "NDFlushGroup.h"
#include "NDHttpClient.h"
#include "NDNewSeverApi.h"
#include "NDSessionManager.h"
#include "NDSubTaskHelper.h"
#include "NDTaskFiles.h"
#include "NDTaskHelper.h"
#include "NDTaskOperation.h"
#include "NDTaskRecord.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "SyncFileStamp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int CommitRetryWaitMs = 1000;
// A flush of a shared disk can stall for a tenth of a second while other
// writers' data goes out, and a small file finishes in about a millisecond:
// a backlog of a few hundred ran dry during such a stall and held back the
// transfers. A finished file waiting for its flush holds a few KiB.
constexpr int MaxFlushBacklog = 1024;

// The source's size and time from one stat, in UTC: QFileInfo gives local
// times, and every conversion to one takes the time zone's lock, which all
// the transfer threads of the process share. Nothing for anything but a
// regular file.
std::optional<NDUtil::FileAttributes> regularFile(const QString &path)
{
    std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    if (attributes && attributes->type != NDUtil::FileAttributes::Regular)
        return std::nullopt;
    return attributes;
}

QString describedMessage(qint64 code, const QString &message)
{
    return message.isEmpty() ? NDUtil::ErrorDescription(code) : message;
}

} // namespace

std::shared_ptr<NDTaskOperationQueue> NDTaskOperationQueue::initTaskOperationQueue(std::shared_ptr<NDTaskRecord> record,
                                                                                   const NetworkParam &networkParam)
{
    return std::shared_ptr<NDTaskOperationQueue>(new NDTaskOperationQueue(std::move(record), networkParam));
}

NDTaskOperationQueue::NDTaskOperationQueue(std::shared_ptr<NDTaskRecord> record, const NetworkParam &networkParam)
    : m_record(std::move(record))
    , m_networkParam(networkParam)
    , m_context(NDSerialContext::create())
    , m_maxConcurrenceCount(qMax(1, EngineConfig::enginConfig().maxBlockCount()))
{
}

NDTaskOperationQueue::~NDTaskOperationQueue()
{
    if (m_hasher)
        m_hasher->stop();
}

void NDTaskOperationQueue::setOperationFinish(OperationFinish finish)
{
    m_context->run([self = shared_from_this(), finish = std::move(finish)]() mutable {
        self->m_operationFinish = std::move(finish);
    });
}

void NDTaskOperationQueue::setBytesWritten(std::function<void()> written)
{
    m_context->run([self = shared_from_this(), written = std::move(written)]() mutable {
        self->m_bytesWritten = std::move(written);
    });
}

bool NDTaskOperationQueue::isUpload() const
{
    return m_record->read([](const NDTaskInfo &task) { return NDTransferIsUploadDirection(task.direction()); });
}

void NDTaskOperationQueue::start(std::optional<NDTaskOperation::PreparedRequest> firstBlock)
{
    const quint64 request = m_record->edit([this](NDTaskInfo &) { return ++m_lastRequest; });
    m_context->run([self = shared_from_this(), request, firstBlock = std::move(firstBlock)]() mutable {
        self->doStart(request, std::move(firstBlock));
    });
}

void NDTaskOperationQueue::pause()
{
    // Takes effect at once: no completion already queued starts another
    // block, and a start still queued or under way does not set the record
    // running again.
    m_record->edit([this](NDTaskInfo &task) {
        ++m_lastRequest;
        m_queueTaskState = Paused;
        if (task.task_state() != NDTaskStateError && task.task_state() != NDTaskStateComplete)
            task.setTask_state(NDTaskStateStopped);
    });
    m_context->async([self = shared_from_this()] { self->pauseAllRuning(); });
}

void NDTaskOperationQueue::doStart(quint64 request, std::optional<NDTaskOperation::PreparedRequest> firstBlock)
{
    // Serves this start's first block or nothing.
    m_firstBlock = std::move(firstBlock);
    const auto dropFirstBlock = qScopeGuard([this] { m_firstBlock.reset(); });
    if (request != m_lastRequest)
        return;
    if (m_commitInFlight || m_committed) {
        resumeAtCommit(request);
        return;
    }
    // Renamed already: the report waits only for the folder's flush.
    if (m_finishing)
        return;
    m_queueTaskState = Running;
    if (isUpload()) {
        resetUpload();
        if (m_queueTaskState != Running)
            return;
    }
    const bool current = m_record->edit([&](NDTaskInfo &task) {
        if (request != m_lastRequest) {
            // Paused meanwhile: the pause set the record, its cancel is queued.
            m_queueTaskState = Paused;
            return false;
        }
        task.setError_Code(0);
        task.setMessage(QString());
        task.setTask_state(NDTaskStateTransferring);
        m_waitingArray.clear();
        const QList<bool> bits = task.fileBits().value_or(QList<bool>());
        // A download's blocks of this start bring the digests of what they
        // wrote; the check at the finish reads only the others again.
        if (!NDTransferIsUploadDirection(task.direction()))
            m_fileHashes = QStringList(bits.size(), QString());
        for (qint32 i = 0; i < bits.size(); ++i) {
            // A block still being cancelled comes back to the list when it
            // reports; a block being flushed is in already.
            if (!bits.at(i) && !m_runingArray.contains(i) && !m_flushingArray.contains(i))
                m_waitingArray << i;
        }
        return true;
    });
    if (!current)
        return;
    if (m_waitingArray.isEmpty() && m_runingArray.isEmpty()
        && m_record->read([](const NDTaskInfo &task) { return NDTaskHelper::isFinishedAllBlocks(task); })) {
        // Every block was in already (a download resumed after its last block).
        m_record->edit([](NDTaskInfo &task) { NDTaskHelper::getTransferState(task); });
        finishDownload();
        return;
    }
    runTask();
}

void NDTaskOperationQueue::resumeAtCommit(quint64 request)
{
    // Sending the blocks again would end in a second commit, a second
    // revision of the file.
    const bool current = m_record->edit([&](NDTaskInfo &task) {
        if (request != m_lastRequest)
            return false;
        m_queueTaskState = m_committed ? Paused : Running;
        task.setTask_state(m_committed ? NDTaskStateComplete : NDTaskStateTransferring);
        // The task's start cleared the flags of an upload: every block is in.
        task.setFileBits(QList<bool>(NDTaskHelper::splitFileBits(task).size(), true));
        task.setTotal_transferred_bytes(task.fileSize());
        return true;
    });
    if (current && m_committed)
        report();
}

void NDTaskOperationQueue::resetUpload()
{
    const QString localPath = m_record->read([](const NDTaskInfo &task) { return task.localPath(); });
    const std::optional<NDUtil::FileAttributes> source = regularFile(localPath);
    if (!source) {
        m_record->edit([](NDTaskInfo &task) {
            task.setTask_state(NDTaskStateError);
            task.setError_Code(NDTransferErrorLocalFileNotFound);
            task.setMessage(NDUtil::ErrorDescription(NDTransferErrorLocalFileNotFound));
            task.setCurrentTransferbytes(0);
        });
        m_queueTaskState = Paused;
        report();
        return;
    }
    // Every start hashes the file again, under the size and time read now.
    m_sourceSize = source->size;
    m_sourceModified = source->modificationDate;
    m_commitStarted = false;
    const QString stamp = SyncFileStamp::of(*source).text();
    const qint64 blockSize = m_record->edit([this, &stamp](NDTaskInfo &task) {
        task.setSourceStamp(stamp);
        task.setFileSize(m_sourceSize);
        task.setFileBits(NDTaskHelper::splitFileBits(task));
        task.setTotal_transferred_bytes(0);
        task.setCurrentTransferbytes(0);
        m_fileHashes = QStringList(task.fileBits()->size(), QString());
        return NDTaskHelper::blockSize(task);
    });
    if (m_hasher)
        m_hasher->stop();
    // A small file's block is read and hashed by its operation, on the thread
    // that sends it: a hasher's own reading thread would cost more.
    m_hasher = m_sourceSize > NDTaskOperation::SmallFileLimit
        ? NDBlockHasher::start(localPath, m_sourceSize, blockSize)
        : nullptr;
    const bool isSync = m_record->read([](const NDTaskInfo &task) { return !task.storedSyncDiskId().isEmpty(); });
    m_hashQuery = NDTaskOperation::hashQueryTemplate(m_networkParam, isSync);
}

void NDTaskOperationQueue::runTask()
{
    while (!m_waitingArray.isEmpty() && m_runingArray.size() < m_maxConcurrenceCount && m_queueTaskState == Running)
        startNextTask();
}

qint32 NDTaskOperationQueue::getNextBlockIndex()
{
    if (m_waitingArray.isEmpty())
        return -1;
    return m_waitingArray.takeFirst();
}

void NDTaskOperationQueue::startNextTask()
{
    m_record->edit([](NDTaskInfo &task) { task.setStart_time_ms(QDateTime::currentMSecsSinceEpoch()); });
    if (m_queueTaskState != Running || m_runingArray.size() >= m_maxConcurrenceCount)
        return;
    const qint32 index = getNextBlockIndex();
    if (index < 0)
        return;
    const std::shared_ptr<NDTaskOperation> operation = NDTaskOperation::initWithTaskInfo(m_record, index, m_networkParam);
    operation->setOperationDelegate(weak_from_this());
    operation->setBlockHasher(m_hasher);
    operation->setHashQueryTemplate(m_hashQuery);
    if (index == 0 && m_firstBlock) {
        operation->setPreparedRequest(std::move(*m_firstBlock));
        m_firstBlock.reset();
    }
    m_runingArray.insert(index, operation);
    operation->start();
}

void NDTaskOperationQueue::pauseAllRuning()
{
    m_queueTaskState = Paused;
    m_waitingArray.clear();
    // Cancelled blocks stay counted until they report, so a quick restart
    // never has more blocks in flight than allowed.
    for (const std::shared_ptr<NDTaskOperation> &operation : std::as_const(m_runingArray))
        operation->cancelTask();
    // After the cancels: blocks still waiting for their digest then report
    // the cancellation instead of hashing the block themselves.
    if (m_hasher)
        m_hasher->stop();
}

void NDTaskOperationQueue::uploadProgressChanged(qint32, qint64 bytes)
{
    m_context->run([self = shared_from_this(), bytes] {
        self->m_record->edit([&](NDTaskInfo &task) {
            task.setTotal_transferred_bytes(qMin(task.fileSize(), task.total_transferred_bytes() + bytes));
            task.setCurrentTransferbytes(bytes);
        });
    });
}

void NDTaskOperationQueue::operationCompletionDelegate(const std::optional<NDError> &error, qint32 index,
                                                       const QString &hash)
{
    m_context->run([self = shared_from_this(), error, index, hash] { self->blockCompleted(error, index, hash); });
}

void NDTaskOperationQueue::blockCompleted(const std::optional<NDError> &error, qint32 index, const QString &hash)
{
    if (!m_runingArray.remove(index))
        return;

    if (isCancellation(error)) {
        // A block cancelled by a pause that a restart has overtaken goes back in line.
        const bool done = m_record->read([index](const NDTaskInfo &task) {
            return task.fileBits() && index < task.fileBits()->size() && task.fileBits()->at(index);
        });
        if (m_queueTaskState == Running && !done) {
            m_waitingArray.insert(std::lower_bound(m_waitingArray.begin(), m_waitingArray.end(), index), index);
            runTask();
        }
        return;
    }

    if (error) {
        blockFailed(*error, index);
        return;
    }
    if (isUpload())
        blockDone(index, hash);
    else
        flushBlock(index, hash);
}

void NDTaskOperationQueue::blockFailed(const NDError &error, qint32 index)
{
    const bool firstFailure = m_record->edit([&](NDTaskInfo &task) {
        if (task.task_state() == NDTaskStateError && m_queueTaskState == Paused)
            return false;
        task.setError_Code(error.code);
        task.setMessage(describedMessage(error.code, error.message));
        task.setCurrentTransferbytes(0);
        NDTaskHelper::setBlockFinishState(task, index, true);
        return true;
    });
    if (!firstFailure)
        return;
    NBLogError(QStringLiteral("block %1 failed with %2").arg(index).arg(error.code));
    report();
    pauseAllRuning();
}

void NDTaskOperationQueue::flushBlock(qint32 index, const QString &hash)
{
    // A flag persisted before its bytes would, after a power loss, make a
    // resume skip a block that reads back as zeros. The block's place in the
    // running list is free meanwhile: the next block need not wait.
    m_flushingArray.insert(index);
    const QString tmp = NDTaskHelper::tmpFilePath(m_record->read([](const NDTaskInfo &task) { return task.downloadPath(); }));
    NDFlushGroup::shared().flushFileData(tmp, [weak = weak_from_this(), index, hash](int error) {
        if (const auto self = weak.lock())
            self->m_context->async([self, index, hash, error] { self->blockFlushed(index, hash, error); });
    });
    runTask();
    // Many small files finish close together; while one waits for the disk
    // the next may transfer, and their flushes fall into one group. Past a
    // backlog the waiting files keep their places, so that a slow disk holds
    // back new transfers instead of piling up finished ones in memory.
    const bool allWritten = NDFlushGroup::shared().backlog() < MaxFlushBacklog && m_runingArray.isEmpty()
        && m_waitingArray.isEmpty() && m_queueTaskState == Running && m_record->read([this](const NDTaskInfo &task) {
               const QList<bool> bits = task.fileBits().value_or(QList<bool>());
               for (qint32 i = 0; i < bits.size(); ++i) {
                   if (!bits.at(i) && !m_flushingArray.contains(i))
                       return false;
               }
               return true;
           });
    if (allWritten && m_bytesWritten)
        m_bytesWritten();
}

void NDTaskOperationQueue::blockFlushed(qint32 index, const QString &hash, int error)
{
    m_flushingArray.remove(index);
    if (error == 0) {
        blockDone(index, hash);
        return;
    }
    const QString message = QString::fromLocal8Bit(std::strerror(error));
    NBLogError(QStringLiteral("flushing block %1 failed: %2").arg(index).arg(message));
    blockFailed(error == ENOSPC ? NDError{QString(), NDTransferErrorLocalSpace, message}
                                : NDError{QString(), NDTransferErrorOther, message},
                index);
}

void NDTaskOperationQueue::blockDone(qint32 index, const QString &hash)
{
    const bool upload = isUpload();
    const bool paused = m_queueTaskState != Running;
    m_record->edit([&](NDTaskInfo &task) {
        const qint32 state = task.task_state();
        if (!upload) {
            const qint64 length = NDTaskHelper::blockLength(task, index);
            task.setTotal_transferred_bytes(qMin(task.fileSize(), task.total_transferred_bytes() + length));
            task.setCurrentTransferbytes(length);
        }
        NDTaskHelper::setBlockFinishState(task, index, false);
        if (paused && state != NDTaskStateError)
            task.setTask_state(NDTaskStateStopped);
    });
    NDTaskHelper::setFileAllHashes(m_fileHashes, index, hash);
    if (paused) {
        report();
        return;
    }

    if (m_record->read([](const NDTaskInfo &task) { return NDTaskHelper::isFinishedAllBlocks(task); })) {
        if (!upload) {
            finishDownload();
        } else if (m_record->read([](const NDTaskInfo &task) { return task.fileSize() == 0; })) {
            // The empty file was stored by its one call; nothing to commit.
            report();
        } else {
            commitHash();
        }
        return;
    }
    report();
    runTask();
}

void NDTaskOperationQueue::finishDownload()
{
    const auto [state, downloadPath] = m_record->read([](const NDTaskInfo &task) {
        return std::make_pair(task.task_state(), task.downloadPath());
    });
    if (state != NDTaskStateComplete)
        return;
    if (!downloadedFileFits()) {
        m_queueTaskState = Paused;
        report();
        return;
    }
    NDError failure;
    if (!renameIntoPlace(downloadPath, &failure)) {
        NBLogError(QStringLiteral("moving the download onto %1 failed: %2").arg(downloadPath, failure.message));
        m_record->edit([&](NDTaskInfo &task) {
            task.setTask_state(NDTaskStateError);
            task.setError_Code(NDTransferErrorOther);
            task.setMessage(failure.message);
        });
        m_queueTaskState = Paused;
        report();
        return;
    }
    m_queueTaskState = Paused;
    reportWhenRenameDurable(downloadPath);
}

void NDTaskOperationQueue::reportWhenRenameDurable(const QString &downloadPath)
{
    // The completed row goes out only once the rename is on the disk: after
    // a power loss it must not stand over a target that is not there.
    m_finishing = true;
    NDFlushGroup::shared().flushFolder(NDTaskHelper::dirPath(downloadPath), [weak = weak_from_this()](int error) {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_context->async([self, error] {
            self->m_finishing = false;
            if (error != 0) {
                const QString message = QString::fromLocal8Bit(std::strerror(error));
                NBLogError(QStringLiteral("flushing the download's folder failed: %1").arg(message));
                self->m_record->edit([&](NDTaskInfo &task) {
                    task.setTask_state(NDTaskStateError);
                    task.setError_Code(NDTransferErrorOther);
                    task.setMessage(message);
                });
            }
            self->report();
        });
    });
}

bool NDTaskOperationQueue::renameIntoPlace(const QString &downloadPath, NDError *failure)
{
    // A removal "with files" of this target waits for the rename and its
    // stamp, or the rename finds the temporary file gone.
    const auto guard = NDTaskFiles::lockTarget(downloadPath);
    // A removal that took the temporary file after it was checked: nothing
    // was renamed, so nothing may be reported complete.
    if (!NDTaskHelper::isFileExist(NDTaskHelper::tmpFilePath(downloadPath))) {
        *failure = NDError{QStringLiteral("NDTransferErrorDomain"), NDTransferErrorLocalFileNotFound,
                           QStringLiteral("The downloaded data of %1 is gone").arg(downloadPath)};
        return false;
    }
    const NDTaskInfo finished = m_record->snapshot();
    const bool moved = finished.direction() == NDTransferDirectionSyncDownload
                           ? renameIntoSyncPlace(finished, failure)
                           : NDTaskHelper::downloadFinishRename(downloadPath, failure);
    if (!moved)
        return false;
    const QString stamp = NDTaskFiles::stampOf(downloadPath);
    m_record->edit([&stamp](NDTaskInfo &task) { task.setCompletedTarget(stamp); });
    return true;
}

bool NDTaskOperationQueue::renameIntoSyncPlace(const NDTaskInfo &finished, NDError *failure)
{
    const QString downloadPath = finished.downloadPath();
    // Looked at again here: a link may have taken a folder's place while the
    // blocks came in.
    if (const std::optional<QString> refusal = NDTaskHelper::syncFolderRefusal(finished)) {
        *failure = NDError{QStringLiteral("NDTransferErrorDomain"), NDTransferErrorOther, *refusal};
        return false;
    }
    // Most targets are new names. The rename that replaces nothing tells
    // whether anything stands there; a look for a missing name first would
    // wait for the folder's lock, which every file made or renamed in that
    // folder takes.
    if (NBFileManager::moveOntoNothing(NDTaskHelper::tmpFilePath(downloadPath), downloadPath))
        return true;
    bool targetFound = true;
    if (const std::optional<QString> refusal = NDTaskHelper::syncTargetRefusal(finished, &targetFound)) {
        *failure = NDError{QStringLiteral("NDTransferErrorDomain"), NDTransferErrorOther, *refusal};
        return false;
    }
    if (targetFound)
        NDTaskHelper::beforeSyncReplace(finished);
    return NDTaskHelper::downloadFinishRename(downloadPath, failure);
}

bool NDTaskOperationQueue::downloadedFileFits()
{
    const std::optional<NDError> problem = NDTaskHelper::finishedDownloadProblem(m_record->snapshot(), m_fileHashes);
    if (!problem)
        return true;
    NBLogError(problem->message);
    // The flags promised bytes the file does not hold: the next start
    // fetches every block again into an emptied file.
    m_record->edit([&](NDTaskInfo &task) {
        task.setTask_state(NDTaskStateError);
        task.setError_Code(problem->code);
        task.setMessage(problem->message);
        task.setFileBits(NDTaskHelper::splitFileBits(task));
        task.setTotal_transferred_bytes(0);
        task.setCurrentTransferbytes(0);
    });
    return false;
}

bool NDTaskOperationQueue::sourceChangedSinceStart()
{
    const std::optional<NDUtil::FileAttributes> source =
        regularFile(m_record->read([](const NDTaskInfo &task) { return task.localPath(); }));
    return !source || source->size != m_sourceSize || source->modificationDate != m_sourceModified;
}

void NDTaskOperationQueue::commitHash()
{
    if (m_commitStarted || m_queueTaskState != Running)
        return;
    // A retry planned before a pause may fire after the resume has started
    // sending the blocks again.
    if (!m_record->read([](const NDTaskInfo &task) { return NDTaskHelper::isFinishedAllBlocks(task); }))
        return;
    if (sourceChangedSinceStart()) {
        const QString taskId = m_record->read([](const NDTaskInfo &task) { return task.taskId(); });
        NDSubTaskHelper::sharedSubTaskHelper().deleteHashFile(taskId);
        if (++m_sourceRestarts > MaxSourceRestarts) {
            m_record->edit([](NDTaskInfo &task) {
                task.setTask_state(NDTaskStateError);
                task.setError_Code(NDTransferErrorOther);
                task.setMessage(QStringLiteral("The file kept changing while it was uploaded"));
            });
            m_queueTaskState = Paused;
            report();
            return;
        }
        NBLogInfo(QStringLiteral("the file changed while it was uploaded; uploading it again: %1").arg(taskId));
        doStart(m_lastRequest, std::nullopt);
        return;
    }
    m_commitStarted = true;
    m_commitInFlight = true;
    if (commitMayHaveLanded()) {
        askWhetherCommitLanded();
        return;
    }
    sendCommit();
}

bool NDTaskOperationQueue::commitMayHaveLanded() const
{
    // The service's content hash is taken over blocks of kHashBlockSize; with
    // other blocks this task's digests cannot be compared with it.
    return !m_askedWhetherCommitLanded && m_record->read([](const NDTaskInfo &task) {
        return task.isRestored() && NDTaskHelper::blockSize(task) == NDUtil::kHashBlockSize;
    });
}

void NDTaskOperationQueue::askWhetherCommitLanded()
{
    m_askedWhetherCommitLanded = true;
    const NDURLRequest request = NDTaskHelper::metadataRequest(m_record->snapshot(), m_networkParam, false);
    NDSessionManager::runOnSender([self = shared_from_this(), request] {
        const NDSessionAnswer answer = NDSessionManager::sendAndWait(request);
        self->m_context->run([self, answer] { self->commitLandedAnswered(answer); });
    });
}

void NDTaskOperationQueue::commitLandedAnswered(const NDSessionAnswer &answer)
{
    const std::optional<QVariantMap> entry =
        answer.hasResponse && answer.statusCode >= 200 && answer.statusCode < 300 ? answer.object() : std::nullopt;
    const bool landed = entry && !entry->value(QStringLiteral("is_deleted")).toBool()
        && entry->value(QStringLiteral("type")).toString() != QLatin1String("error")
        && entry->value(QStringLiteral("bytes")).toLongLong() == m_sourceSize
        && entry->value(QStringLiteral("hash")).toString() == NDUtil::md5(m_fileHashes.join(u','));
    if (!landed) {
        // Paused while asking: the next start commits.
        if (m_queueTaskState != Running) {
            m_commitStarted = false;
            m_commitInFlight = false;
            return;
        }
        sendCommit();
        return;
    }
    NBLogInfo(QStringLiteral("the service holds this upload already; not committed again: %1")
                  .arg(entry->value(QStringLiteral("path")).toString()));
    NDSessionAnswer stored;
    stored.hasResponse = true;
    stored.statusCode = 200;
    stored.body = QJsonDocument(QJsonObject{{QStringLiteral("metadata"), QJsonObject::fromVariantMap(*entry)}}).toJson();
    commitAnswered(stored);
}

void NDTaskOperationQueue::sendCommit()
{
    const NDTaskInfo task = m_record->snapshot();
    const auto api = NDNewSeverApi::initWithServer(m_networkParam.server, m_networkParam.fileServer,
                                                   m_networkParam.sessionId);
    const NDURLRequest request =
        api->getCommitReuest(task.path(), task.path_type(), task.from(), task.prefix_neid(), task.fileSize(), true,
                             task.rev(), m_fileHashes, m_networkParam.fileServer, !task.storedSyncDiskId().isEmpty());
    // Sent whole in one go (see NDSessionManager::sendAndWait): the list of
    // digests is a body of tens of KiB, whose tail would otherwise wait for
    // the service to acknowledge the piece before it.
    NDSessionManager::runOnSender([self = shared_from_this(), request] {
        const NDSessionAnswer answer = NDSessionManager::sendAndWait(request);
        self->m_context->run([self, answer] { self->commitAnswered(answer); });
    });
}

void NDTaskOperationQueue::commitAnswered(const NDSessionAnswer &answer)
{
    m_commitInFlight = false;
    const std::optional<QVariantMap> body = answer.hasResponse ? answer.object() : std::nullopt;
    const QVariant metadata = body ? body->value(QStringLiteral("metadata")) : QVariant();
    if (metadata.typeId() == QMetaType::QVariantMap) {
        const QVariantMap entry = metadata.toMap();
        const bool refused = body->value(QStringLiteral("type")).toString() == QLatin1String("error");
        m_committed = !refused;
        m_record->edit([&](NDTaskInfo &task) {
            task.setFileHash(entry.value(QStringLiteral("hash")).toString());
            task.setRev(entry.value(QStringLiteral("rev")).toString());
            task.setNeid(entry.value(QStringLiteral("neid")).toString());
            if (!NDUtil::IsEmpty(entry.value(QStringLiteral("prefix_neid"))))
                task.setPrefix_neid(entry.value(QStringLiteral("prefix_neid")).toString());
            if (!NDUtil::IsEmpty(entry.value(QStringLiteral("from"))))
                task.setFrom(entry.value(QStringLiteral("from")).toString());
            task.setPath(entry.value(QStringLiteral("path")).toString());
            task.setMtime(entry.value(QStringLiteral("modified")).toString());
            task.setFileSize(entry.value(QStringLiteral("bytes")).toLongLong());
            task.setCommittedEntry(refused ? QVariantMap() : entry);
            if (refused) {
                task.setError_Code(answer.statusCode);
                task.setMessage(body->value(QStringLiteral("message")).toString());
                task.setTask_state(NDTaskStateError);
            } else {
                // The file is stored, whether or not a pause came meanwhile.
                task.setTask_state(NDTaskStateComplete);
            }
        });
        if (!refused) {
            const QString taskId = m_record->read([](const NDTaskInfo &task) { return task.taskId(); });
            NDSubTaskHelper::sharedSubTaskHelper().deleteHashFile(taskId);
        }
        m_fileHashes.clear();
        m_waitingArray.clear();
        m_queueTaskState = Paused;
        report();
        // Told with the end; the live record need not carry it any longer.
        m_record->edit([](NDTaskInfo &task) { task.setCommittedEntry(QVariantMap()); });
        return;
    }

    const bool spaceLimit = body && body->value(QStringLiteral("state")).toLongLong() == 405
        && body->value(QStringLiteral("code")).toString() == QLatin1String("user space limit");
    if (spaceLimit) {
        m_record->edit([&](NDTaskInfo &task) {
            task.setTask_state(NDTaskStateError);
            task.setError_Code(NDTransferErrorRemoteSpace);
            task.setMessage(describedMessage(NDTransferErrorRemoteSpace, body->value(QStringLiteral("message")).toString()));
        });
        m_queueTaskState = Paused;
        report();
        return;
    }

    if (++m_commitRetryTimes >= MaxCommitAttempts) {
        const qint64 code = answer.hasResponse ? qint64(NDTransferErrorOther) : qint64(NDTransferErrorRequestTimeout);
        const QString message = body ? body->value(QStringLiteral("message")).toString()
                                     : answer.error.localizedDescription();
        m_record->edit([&](NDTaskInfo &task) {
            task.setTask_state(NDTaskStateError);
            task.setError_Code(code);
            task.setMessage(describedMessage(code, message));
        });
        m_queueTaskState = Paused;
        report();
        return;
    }
    NBLogError(QStringLiteral("commit failed (%1), trying again").arg(answer.statusCode));
    m_commitStarted = false;
    NDSessionManager::sessionManagerInstance().performAfter(
        Clock::intervalMs(CommitRetryWaitMs * m_commitRetryTimes),
        [self = shared_from_this()] { self->m_context->async([self] { self->commitHash(); }); });
}

void NDTaskOperationQueue::report()
{
    if (m_operationFinish)
        m_operationFinish(m_record->snapshot());
}
