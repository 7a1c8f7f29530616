#include "NDTransferTask.h"

#include "EngineConfig.h"
#include "NBLog.h"
#include "NDDownloadTableOperation.h"
#include "NDDownloadTargets.h"
#include "NDHttpClient.h"
#include "NDPrivilege.h"
#include "NDSerialContext.h"
#include "NDSessionManager.h"
#include "NDSubTaskDB.h"
#include "NDSubTaskHelper.h"
#include "NDTaskFiles.h"
#include "NDTaskHelper.h"
#include "NDTaskOperationQueue.h"
#include "NDTaskRecord.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "OperationQueue.h"
#include "SessionParam.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <memory>
#include <utility>

namespace {

bool isDownloadShortcutDirection(qint32 direction)
{
    return direction == NDTransferDirectionDownload || direction == NDTransferDirectionReserved
        || direction == NDTransferDirectionFolderDownloadChild || direction == NDTransferDirectionSyncDownload;
}

// Free bytes on the volume that will hold the target: the nearest folder
// of the target's path that exists already.
qint64 freeSpaceForTarget(const QString &downloadPath)
{
    QString folder = NDTaskHelper::dirPath(downloadPath);
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && folder != QLatin1String("/"))
        folder = NDTaskHelper::dirPath(folder);
    return NDUtil::fileSystemFreeSize(folder.isEmpty() ? QStringLiteral("/") : folder);
}

// What the start of a download reads of the metadata answer (see
// metadataRefused, metadataAnswered and resumeWithFlags).
QVariantMap metadataOf(const NDSessionAnswer &answer)
{
    if (!answer.hasResponse)
        return {};
    return answer
        .members({QLatin1String("state"), QLatin1String("access_mode"), QLatin1String("message"),
                  QLatin1String("modified"), QLatin1String("bytes"), QLatin1String("hash"), QLatin1String("rev")})
        .value_or(QVariantMap());
}

// Whether the blocks a resumed download flagged are of the version the
// server describes now (its rev, content hash and size; empty when the
// answer does not name them). The flags say nothing of which version their
// bytes came from: only the rev or hash stored with them does. A row without
// a rev, or with a rev but no hash where the server has one, may hold blocks
// of an older version under a rev pinned later, and only the whole file's
// hash, if there is one, would notice before the rename.
bool flagsHoldVersion(const NDTaskInfo &task, const QString &rev, const QString &hash, qint64 bytes)
{
    if (bytes != task.fileSize())
        return false;
    if (!task.rev().isEmpty() && !rev.isEmpty() && task.rev() != rev)
        return false;
    if (!hash.isEmpty())
        return !task.fileHash().isEmpty() && task.fileHash().compare(hash, Qt::CaseInsensitive) == 0;
    return !task.rev().isEmpty();
}

QVariantMap singleRequest(const NDTaskInfo &taskInfo)
{
    return {{DBOperationMethodKey, DBOperationMethodValue_Single},
            {DBOperationParamsKey, QVariant::fromValue(taskInfo)}};
}

} // namespace

std::shared_ptr<NDTransferTask> NDTransferTask::initDownloadTask(NDTaskInfo taskInfo)
{
    return std::shared_ptr<NDTransferTask>(new NDTransferTask(std::move(taskInfo)));
}

NDTransferTask::NDTransferTask(NDTaskInfo taskInfo)
    : m_record(std::make_shared<NDTaskRecord>(std::move(taskInfo)))
    , m_reports(NDSerialContext::create())
{
    m_record->edit([](NDTaskInfo &task) {
        if (task.taskId().isEmpty())
            task.setTaskId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        if (task.isDir())
            return;
        // Resumed download flags count blocks of the size they were made
        // with; a changed setting applies to the next fresh start.
        if (!NDTransferIsUploadDirection(task.direction()) && task.fileBits() && task.block_size() > 0)
            return;
        const EngineConfig &config = EngineConfig::enginConfig();
        task.setBlock_size(NDTransferIsUploadDirection(task.direction()) ? config.uploadBlockSize()
                                                                         : config.downloadBlockSize());
    });
}

NDTransferTask::~NDTransferTask()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    cancelOperation();
    // A complete task has nothing in flight left to stop.
    const bool complete =
        m_record->read([](const NDTaskInfo &task) { return task.task_state() == NDTaskStateComplete; });
    if (m_operationQueue && !complete)
        m_operationQueue->pause();
}

NDTaskInfo NDTransferTask::taskInfo() const
{
    return m_record->snapshot();
}

QString NDTransferTask::taskId() const
{
    return m_record->read([](const NDTaskInfo &task) { return task.taskId(); });
}

void NDTransferTask::setNetworkParam(const NetworkParam &networkParam)
{
    std::lock_guard lock(m_mutex);
    m_networkParam = networkParam;
}

NetworkParam NDTransferTask::networkParam() const
{
    std::lock_guard lock(m_mutex);
    return m_networkParam;
}

void NDTransferTask::setDownloadTaskDelegate(std::weak_ptr<DownloadTaskDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

// ---------------------------------------------------------------------------
// Start

void NDTransferTask::start1()
{
    if (!m_observing.exchange(true)) {
        NotificationCenter::defaultCenter().addObserver(
            Notice::stopTransfer(), this, [weak = weak_from_this()](const Notification &notification) {
                if (const auto self = weak.lock())
                    self->stopTransfer(notification);
            });
    }
    m_isRunning = true;

    const NDTaskInfo task = taskInfo();
    if (task.isDir()) {
        if (NDTransferIsUploadDirection(task.direction()))
            addUploadsSubFile();
        else
            addDownloadSubFile();
        return;
    }
    checkSpaceCapacity([this](bool enough, qint64 code) {
        if (enough) {
            start();
            return;
        }
        failTask(code,
                 NDUtil::ErrorDescription(code, NDUtil::getLocalizedStringBy(QStringLiteral(
                                                    "Space of Nimbra Box is not enough for the selected file or folder"))),
                 true);
    });
}

void NDTransferTask::checkSpaceCapacity(const std::function<void(bool, qint64)> &completion)
{
    const NDTaskInfo task = taskInfo();
    if (task.isDir()) {
        completion(true, 0);
        return;
    }
    if (NDTransferIsUploadDirection(task.direction())) {
        const std::optional<NDUserInfo> user = SessionParam::loginUser();
        const qint64 quota = user ? user->quota.toLongLong() : 0;
        const qint64 used = user ? user->used.toLongLong() : 0;
        const qint64 size = NDTaskHelper::localFileSize(task.localPath()).value_or(0);
        if (size < quota - used)
            completion(true, 0);
        else
            completion(false, NDTransferErrorRemoteSpace);
        return;
    }
    if (task.fileSize() > freeSpaceForTarget(task.downloadPath()))
        completion(false, NDTransferErrorLocalSpace);
    else
        completion(true, 0);
}

OperationQueue &NDTransferTask::transferOperationQueue()
{
    static OperationQueue *queue = new OperationQueue(4);
    return *queue;
}

namespace {

// The operation whose body runs on this thread, and its task (compared, never
// used). Bodies can nest: a body that waits for the server runs other tasks'
// work meanwhile.
thread_local const NDTransferTask *runningTask = nullptr;
thread_local const std::atomic<bool> *runningCancelled = nullptr;

class RunningOperation
{
public:
    RunningOperation(const NDTransferTask *task, const std::atomic<bool> *cancelled)
        : m_task(std::exchange(runningTask, task))
        , m_cancelled(std::exchange(runningCancelled, cancelled))
    {
    }
    ~RunningOperation()
    {
        runningTask = m_task;
        runningCancelled = m_cancelled;
    }
    RunningOperation(const RunningOperation &) = delete;
    RunningOperation &operator=(const RunningOperation &) = delete;

private:
    const NDTransferTask *m_task;
    const std::atomic<bool> *m_cancelled;
};

} // namespace

void NDTransferTask::queueOperation(std::function<void()> body, bool onSender)
{
    auto operation = std::make_shared<Operation>();
    const NDTaskInfo task = taskInfo();
    operation->name = task.localPath().isNull() ? task.downloadPath() : task.localPath();
    auto run = [this, operation, body = std::move(body)] {
        if (operation->cancelled)
            return;
        const RunningOperation running(this, &operation->cancelled);
        body();
    };
    std::lock_guard lock(m_mutex);
    m_operation = operation;
    if (onSender)
        NDSessionManager::performOnSender(std::move(run));
    else
        operation->queueId = qint64(transferOperationQueue().add(std::move(run)));
}

bool NDTransferTask::isOperationCancelled() const
{
    // A step of a start asks about the operation it runs in. After a pause
    // and a resume the task's newest operation is the new start's: a paused
    // start whose answer came late would take it for its own and go on
    // beside the new one, with that answer.
    if (runningTask == this && runningCancelled)
        return runningCancelled->load();
    std::lock_guard lock(m_mutex);
    return !m_operation || m_operation->cancelled;
}

void NDTransferTask::cancelOperation()
{
    std::lock_guard lock(m_mutex);
    if (!m_operation)
        return;
    m_operation->cancelled = true;
    transferOperationQueue().cancel(OperationQueue::Id(m_operation->queueId));
}

void NDTransferTask::start()
{
    // The start of a file runs on a sender thread: a download sends its
    // metadata request from there and goes on with the answer where it is.
    queueOperation(
        [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->doStart();
        },
        true);
}

void NDTransferTask::doStart()
{
    if (isOperationCancelled() || taskInfo().isDir())
        return;
    m_isRunning = true;
    {
        // Only this start's own first block request is ever sent.
        std::lock_guard lock(m_mutex);
        m_preparedBlock.reset();
    }
    const NDTaskInfo task = taskInfo();

    if (NDTransferIsUploadDirection(task.direction())) {
        if (!NDUtil::existFileWithFilePath(task.localPath())) {
            failTask(NDTransferErrorLocalFileNotFound);
            return;
        }
        // An upload always splits again and sends every block from the first.
        m_record->edit([](NDTaskInfo &t) { t.setFileBits(std::nullopt); });
        splitFile([this] { splitCompleted(); });
        return;
    }

    if (!NDUtil::isSafeLocalPath(task.downloadPath())) {
        NBLogError(QStringLiteral("refused download target: %1").arg(task.downloadPath()));
        failTask(NDTransferErrorOther, QStringLiteral("The download target is not an acceptable local path"));
        return;
    }
    if (const std::optional<QString> refusal = NDTaskHelper::syncTargetRefusal(task)) {
        NBLogError(QStringLiteral("refused sync download target: %1").arg(*refusal));
        failTask(NDTransferErrorOther, *refusal);
        return;
    }
    if (!holdTarget())
        return;
    if (task.fileBits()) {
        resumeWithFlags();
        return;
    }
    splitFile([this] { splitCompleted(); });
}

bool NDTransferTask::holdTarget()
{
    if (m_record->holdsTarget())
        return true;
    // A removed task makes no file again, so it needs no target either.
    if (m_record->tmpFileGate().isClosed())
        return false;
    std::shared_ptr<Operation> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting = m_operation;
    }
    const QString target = taskInfo().downloadPath();
    std::unique_ptr<NDDownloadTargets::Hold> hold =
        NDDownloadTargets::take(target, [weak = weak_from_this(), waiting] {
            if (const auto self = weak.lock())
                self->startAfterWait(waiting);
        });
    if (!hold) {
        NBLogInfo(QStringLiteral("another download writes to %1; this one waits for it").arg(target));
        return false;
    }
    m_record->keepTargetHold(std::move(hold));
    return true;
}

void NDTransferTask::startAfterWait(const std::shared_ptr<Operation> &waiting)
{
    {
        // Paused, removed or started anew since it began to wait: that
        // start is the one that counts.
        std::lock_guard lock(m_mutex);
        if (m_operation != waiting || (waiting && waiting->cancelled))
            return;
    }
    if (m_isRunning)
        start();
}

void NDTransferTask::resumeWithFlags()
{
    // The server is asked first: flags of another version of the file are
    // worth nothing.
    const NDSessionAnswer answer = NDSessionManager::sendAndWait(metadataRequest());
    if (!m_isRunning || isOperationCancelled())
        return;
    const QVariantMap dict = metadataOf(answer);
    if (metadataRefused(answer, dict))
        return;
    bool startOver = false;
    const bool described = dict.contains(QStringLiteral("modified"));
    m_record->edit([&](NDTaskInfo &task) {
        const QString rev = described ? dict.value(QStringLiteral("rev")).toString() : QString();
        const QString hash = described ? dict.value(QStringLiteral("hash")).toString() : QString();
        const qint64 bytes = described ? dict.value(QStringLiteral("bytes")).toLongLong() : task.fileSize();
        startOver = !flagsHoldVersion(task, rev, hash, bytes);
        if (!startOver) {
            // The flagged blocks are of this version: the rest are pinned to it.
            if (task.rev().isEmpty())
                task.setRev(rev);
            return;
        }
        NBLogInfo(QStringLiteral("the blocks held may be of another version of the server file; starting over: %1")
                      .arg(task.downloadPath()));
        if (described) {
            task.setRev(rev);
            task.setFileSize(bytes);
            task.setFileHash(hash);
            task.setMtime(dict.value(QStringLiteral("modified")).toString());
        }
        task.setFileBits(NDTaskHelper::splitFileBits(task));
    });
    const std::optional<bool> prepared = prepareResumedFile(startOver);
    if (!prepared)
        return; // removed meanwhile: its file is not made again
    if (!*prepared) {
        failTask(NDTransferErrorOther, QStringLiteral("The temporary file cannot be created"));
        return;
    }
    run();
}

std::optional<bool> NDTransferTask::prepareResumedFile(bool startOver)
{
    const QString downloadPath = taskInfo().downloadPath();
    const QString tmp = NDTaskHelper::tmpFilePath(downloadPath);
    const QFileInfo file(tmp);
    const bool present = file.exists() && !file.isSymLink() && file.isFile();
    qint64 fileSize = 0;
    bool cleared = startOver || !present;
    m_record->edit([&](NDTaskInfo &task) {
        // A missing temporary file holds no block at all.
        if (cleared)
            task.setFileBits(NDTaskHelper::splitFileBits(task));
        else if ((cleared = NDTaskHelper::fitFlagsToFile(task, file.size())))
            NBLogInfo(QStringLiteral("block flags beyond the temporary file were cleared: %1").arg(downloadPath));
        fileSize = task.fileSize();
    });
    if (cleared)
        storeClearedFlags();
    bool prepared = false;
    const bool open = m_record->tmpFileGate().pass([&] {
        if (startOver || !present)
            prepared = NDTaskHelper::createEmptyTmpFile(downloadPath);
        else // bytes past the end belong to no block of this file
            prepared = file.size() <= fileSize || QFile::resize(tmp, fileSize);
    });
    return open ? std::optional<bool>(prepared) : std::nullopt;
}

void NDTransferTask::splitFile(std::function<void()> completion)
{
    if (NDTransferIsUploadDirection(taskInfo().direction()))
        setFileSizeByAttributes(std::move(completion));
    else
        setFileSizeByMetadata(std::move(completion));
}

void NDTransferTask::setFileSizeByAttributes(std::function<void()> completion)
{
    const qint64 size = NDTaskHelper::localFileSize(taskInfo().localPath()).value_or(0);
    m_record->edit([size](NDTaskInfo &task) { task.setFileSize(size); });
    completion();
}

NDURLRequest NDTransferTask::metadataRequest() const
{
    return NDTaskHelper::metadataRequest(taskInfo(), networkParam(), true);
}

void NDTransferTask::setFileSizeByMetadata(std::function<void()> completion)
{
    // A new download makes its temporary file once the answer lets it go on
    // (splitCompleted). It is made while the service works on the request
    // instead: for a folder of small files that is a good part of each file's
    // own time. Before the answer nothing but the file itself is made: a
    // missing folder, or a link in the file's place, waits for it. A refusal
    // takes the file back.
    const auto [fresh, target] = m_record->read([](const NDTaskInfo &task) {
        return std::make_pair(task.task_state() == NDTaskStateIdle, task.downloadPath());
    });
    const NDURLRequest request = metadataRequest();
    bool madeTmpFile = false;
    // The first block's request is built meanwhile too; its block sends it
    // unless the answer changed what it asks for (a new version).
    std::optional<NDTaskOperation::PreparedRequest> firstBlock;
    // Sent from the task's operation (a sender thread, or the shared queue),
    // never from a session lane.
    const NDSessionAnswer answer = NDSessionManager::sendAndWait(request, [&, target = target] {
        if (!fresh)
            return;
        m_record->tmpFileGate().pass([&] { madeTmpFile = NDTaskHelper::createEmptyTmpFile(target, false); });
        firstBlock = NDTaskOperation::prepareDownloadRequest(taskInfo(), 0, networkParam());
    });
    // A paused start leaves what the task holds to the start that may run by
    // now. Its file is kept, as a pause after the split keeps it; the next
    // start empties it.
    if (!m_isRunning || isOperationCancelled())
        return;
    {
        // Taken when this start runs its blocks (run), moments later.
        std::lock_guard lock(m_mutex);
        m_preparedBlock = std::move(firstBlock);
    }
    m_tmpFileReady = madeTmpFile;
    // A task that ran before may find its target in place and hash it: that
    // runs as the task's next operation, on the shared queue, so that it
    // keeps no sender thread. A new task goes on where the answer arrives.
    if (taskInfo().task_state() == NDTaskStateIdle) {
        metadataAnswered(answer, completion);
        return;
    }
    queueOperation([weak = weak_from_this(), answer, completion = std::move(completion)] {
        if (const auto task = weak.lock())
            task->metadataAnswered(answer, completion);
    });
}

void NDTransferTask::metadataAnswered(const NDSessionAnswer &answer, const std::function<void()> &completion)
{
    const QVariantMap dict = metadataOf(answer);
    if (metadataRefused(answer, dict))
        return;
    if (dict.contains(QStringLiteral("modified"))) {
        m_record->edit([&](NDTaskInfo &task) {
            task.setFileSize(dict.value(QStringLiteral("bytes")).toLongLong());
            task.setFileHash(dict.value(QStringLiteral("hash")).toString());
            task.setMtime(dict.value(QStringLiteral("modified")).toString());
            // Every block of this download asks for the version whose size
            // and hash were just taken, in this run and in any resumed one.
            const QString rev = dict.value(QStringLiteral("rev")).toString();
            if (!rev.isEmpty())
                task.setRev(rev);
        });
    }
    completion();
}

bool NDTransferTask::metadataRefused(const NDSessionAnswer &answer, const QVariantMap &dict)
{
    const auto refuse = [this](qint64 code, const QString &message = QString()) {
        // Taken back before the failure is told: whoever hears of it finds
        // nothing of the download left, and a task started on that news for
        // the same target does not lose its own temporary file to this one.
        discardEarlyTmpFile();
        failTask(code, message);
        return true;
    };
    const qint32 direction = taskInfo().direction();
    if (dict.value(QStringLiteral("state")).toLongLong() == 404)
        return refuse(NDTransferErrorRemoteFileNotFound);
    if (isSessionExpired(answer.statusCode))
        return refuse(NDTransferErrorRequestTimeout);
    if (hasPermission(direction, dict.value(QStringLiteral("access_mode"))))
        return false;
    if (answer.hasResponse && ((answer.statusCode >= 200 && answer.statusCode < 300) || answer.statusCode == 403))
        return refuse(NDTransferErrorPermissionDenied);
    if (answer.hasResponse)
        return refuse(NDTransferErrorOther, dict.value(QStringLiteral("message")).toString());
    if (answer.error.code() == NDNetworkError::NotConnectedToInternet)
        return refuse(NDTransferErrorNetworkUnavailable);
    return refuse(NDTransferErrorRequestTimeout, answer.error.localizedDescription());
}

void NDTransferTask::splitCompleted()
{
    m_record->edit([](NDTaskInfo &task) { task.setFileBits(NDTaskHelper::splitFileBits(task)); });
    const NDTaskInfo task = taskInfo();
    const bool downloadSide = !NDTransferIsUploadDirection(task.direction());

    if (task.task_state() != NDTaskStateIdle && isDownloadShortcutDirection(task.direction()) && isFileExist(task)) {
        // The target is the file already: nothing to fetch.
        discardEarlyTmpFile();
        if (isOperationCancelled())
            return;
        m_record->edit([](NDTaskInfo &t) {
            t.setTask_state(NDTaskStateComplete);
            t.setCurrentTransferbytes(t.fileSize());
            t.setTotal_transferred_bytes(t.fileSize());
        });
        report();
        return;
    }
    // A fresh start owns nothing of a leftover temporary file.
    if (downloadSide && !m_tmpFileReady.exchange(false)) {
        bool made = false;
        if (!m_record->tmpFileGate().pass([&] { made = NDTaskHelper::createEmptyTmpFile(task.downloadPath()); }))
            return; // removed meanwhile: its file is not made again
        if (!made) {
            failTask(NDTransferErrorOther, QStringLiteral("The temporary file cannot be created"));
            return;
        }
    }
    run();
}

void NDTransferTask::discardEarlyTmpFile()
{
    if (!m_tmpFileReady.exchange(false))
        return;
    const QString target = taskInfo().downloadPath();
    const auto guard = NDTaskFiles::lockTarget(target);
    QFile::remove(NDTaskHelper::tmpFilePath(target));
}

void NDTransferTask::run()
{
    if (!m_isRunning || isOperationCancelled())
        return;
    std::shared_ptr<NDTaskOperationQueue> scheduler;
    std::optional<NDTaskOperation::PreparedRequest> prepared;
    {
        std::lock_guard lock(m_mutex);
        if (!m_operationQueue) {
            m_operationQueue = NDTaskOperationQueue::initTaskOperationQueue(m_record, m_networkParam);
            m_operationQueue->setOperationFinish([weak = weak_from_this()](const NDTaskInfo &snapshot) {
                if (const auto self = weak.lock())
                    self->deliver(snapshot);
            });
            m_operationQueue->setBytesWritten([weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->deliverWritten();
            });
        }
        scheduler = m_operationQueue;
        prepared = std::exchange(m_preparedBlock, std::nullopt);
    }
    m_record->edit([](NDTaskInfo &task) {
        qint64 done = 0;
        const QList<bool> bits = task.fileBits().value_or(QList<bool>());
        for (qint64 i = 0; i < bits.size(); ++i) {
            if (bits.at(i))
                done += NDTaskHelper::blockLength(task, i);
        }
        task.setTotal_transferred_bytes(done);
    });
    scheduler->start(std::move(prepared));
}

// ---------------------------------------------------------------------------
// Pause, cancel, stop

void NDTransferTask::pause()
{
    m_isRunning = false;
    std::shared_ptr<NDTaskOperationQueue> scheduler;
    {
        std::lock_guard lock(m_mutex);
        scheduler = m_operationQueue;
    }
    if (scheduler)
        scheduler->pause();
    cancelOperation();
}

void NDTransferTask::cancel(bool deleteFiles)
{
    pause();
    const NDTaskInfo task = taskInfo();
    NDSubTaskHelper::sharedSubTaskHelper().deleteHashFile(task.taskId());
    if (NDTransferIsUploadDirection(task.direction()) || task.downloadPath().isEmpty())
        return;
    if (!NDUtil::isSafeLocalPath(task.downloadPath())) {
        NBLogError(QStringLiteral("refused to remove %1").arg(task.downloadPath()));
        return;
    }
    // Nothing below a sync folder is removed through a link.
    if (const std::optional<QString> refusal = NDTaskHelper::syncTargetRefusal(task)) {
        NBLogWarning(QStringLiteral("nothing removed for %1: %2").arg(task.downloadPath(), *refusal));
        // Its blocks still write nothing more before the target goes to another download.
        m_record->tmpFileGate().close([] {});
        m_record->letGoOfTarget();
        return;
    }
    removeWrittenFiles(deleteFiles);
    m_record->letGoOfTarget();
}

void NDTransferTask::removeWrittenFiles(bool withTarget)
{
    const QString target = taskInfo().downloadPath();
    if (taskInfo().isDir()) {
        // Its children have removed their own files already.
        if (withTarget)
            NDTaskFiles::removeEmptyFolders(target);
        return;
    }
    // A finish in flight either renames before this and leaves its stamp in
    // the record, or finds its temporary file gone. Blocks still writing are
    // waited for, and none writes or makes the file after it is gone.
    const auto guard = NDTaskFiles::lockTarget(target);
    m_record->tmpFileGate().close([&] { NDTaskFiles::removeWrittenFiles(taskInfo(), withTarget); });
}

void NDTransferTask::stopTransfer(const Notification &notification)
{
    if (notification.object.typeId() != qMetaTypeId<NDTaskInfo>())
        return;
    if (notification.object.value<NDTaskInfo>().taskId() != taskId())
        return;
    transferTaskStop();
}

void NDTransferTask::transferTaskStop()
{
    m_isRunning = false;
    m_record->edit([](NDTaskInfo &task) { task.setTask_state(NDTaskStateStopped); });
    pause();
    report();
}

// ---------------------------------------------------------------------------
// Checks and storage

bool NDTransferTask::hasPermission(qint32 direction, const QVariant &accessMode)
{
    if (!isDownloadShortcutDirection(direction))
        return true;
    return NDPrivilege::canDownload(qint32(accessMode.toLongLong()));
}

bool NDTransferTask::isSessionExpired(int httpStatus)
{
    return httpStatus == 401;
}

bool NDTransferTask::isFileExist(const NDTaskInfo &taskInfo) const
{
    const QString target = this->taskInfo().downloadPath();
    if (!QFileInfo(target).isFile() || taskInfo.fileHash().isEmpty())
        return false;
    const std::optional<QString> hash = NDUtil::createFileHash(target);
    return hash && *hash == taskInfo.fileHash();
}

void NDTransferTask::updateDB(const NDTaskInfo &taskInfo)
{
    const QVariantMap request = singleRequest(taskInfo.copy());
    if (taskInfo.direction() == NDTransferDirectionFolderUploadChild)
        NDSubTaskDB::shardSubTaskDB().updateData(request);
    else
        NDDownloadTableOperation::shardDownloadTable().updateData(request);
}

void NDTransferTask::storeClearedFlags()
{
    // Written, and waited for, before the new temporary file appears: a row
    // whose old flags outlived it would stand over a file that holds none of
    // those blocks, and the next start would trust them.
    const NDTaskInfo task = taskInfo();
    updateDB(task);
    if (task.direction() != NDTransferDirectionFolderUploadChild)
        NDDownloadTableOperation::shardDownloadTable().queryData(singleRequest(task.copy()));
}

std::optional<NDTaskInfo> NDTransferTask::getTaskFromDBByFilePath(const QString &path, const QString &fileHash)
{
    const QList<NDTaskInfo> rows =
        NDDownloadTableOperation::shardDownloadTable().queryData({{DBOperationMethodKey, DBOperationMethodValue_All}});
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (it->path() == path && it->fileHash() == fileHash)
            return *it;
    }
    return std::nullopt;
}

bool NDTransferTask::taskIsFinished(const NDTaskInfo &taskInfo)
{
    const std::optional<NDTaskInfo> row = getTaskFromDBByFilePath(taskInfo.path(), taskInfo.fileHash());
    return row && row->task_state() == NDTaskStateComplete;
}

// ---------------------------------------------------------------------------
// Reports

void NDTransferTask::failTask(qint64 code, const QString &message, bool alsoPause)
{
    m_record->edit([&](NDTaskInfo &task) {
        task.setError_Code(code);
        task.setMessage(message.isEmpty() ? NDUtil::ErrorDescription(code) : message);
        task.setTask_state(NDTaskStateError);
        task.setCurrentTransferbytes(0);
    });
    if (alsoPause)
        pause();
    report();
}

void NDTransferTask::report()
{
    deliver(taskInfo());
}

void NDTransferTask::deliverWritten()
{
    // On the reports' context: before the report that ends the task.
    toDelegate([](DownloadTaskDelegate &delegate) { delegate.downloadTaskWritten(); });
}

void NDTransferTask::deliver(const NDTaskInfo &snapshot)
{
    toDelegate([snapshot](DownloadTaskDelegate &delegate) { delegate.downloadTaskProgress(snapshot); });
    // A complete download writes nothing any more. Its target goes to the
    // next download only after its end was told: whoever heard of the end
    // finds the file as it completed it.
    if (snapshot.task_state() == NDTaskStateComplete)
        m_reports->run([record = m_record] { record->letGoOfTarget(); });
}

void NDTransferTask::toDelegate(std::function<void(DownloadTaskDelegate &)> call)
{
    m_reports->run([weak = weak_from_this(), call = std::move(call)] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<DownloadTaskDelegate> delegate;
        {
            std::lock_guard lock(self->m_mutex);
            delegate = self->m_delegate.lock();
        }
        if (delegate)
            call(*delegate);
    });
}
