#include "NDTaskOperation.h"

#include "Clock.h"
#include "MainThread.h"
#include "NDBlockHasher.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDServerTrust.h"
#include "NDSubTaskHelper.h"
#include "NDTaskHelper.h"
#include "NDTaskRecord.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "OperationQueue.h"
#include "SessionParam.h"

#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads and hashes upload blocks off the session thread; four at a time
// keeps a few blocks in memory while the network is busy.
OperationQueue &readPool()
{
    static OperationQueue *queue = new OperationQueue(4);
    return *queue;
}

// What a block's answer may hold at Qt's side before the lane writes it out;
// small, so that the network threads' buffers stay small (their memory is
// what grows with the number of blocks in flight).
constexpr qint64 ReadBufferSize = 64 * 1024;
constexpr qint64 ErrorBodyLimit = 64 * 1024;
// Stands for the digest in the hash query built once per start.
const QByteArray QueryDigestPlaceholder(64, 'f');

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

bool isErrorMark(const std::optional<QVariantMap> &body)
{
    return body && body->value(QStringLiteral("type")).toString() == QLatin1String("error");
}

// The service's quota refusal: {"state":405,"code":"user space limit"}.
bool isSpaceLimit(const std::optional<QVariantMap> &body)
{
    return body && body->value(QStringLiteral("state")).toLongLong() == 405
        && body->value(QStringLiteral("code")).toString() == QLatin1String("user space limit");
}

QString messageOf(const std::optional<QVariantMap> &body)
{
    return body ? body->value(QStringLiteral("message")).toString() : QString();
}

// "bytes first-last/total" of a 206 answer.
std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1).toLongLong(), match.captured(2).toLongLong());
}

} // namespace

std::shared_ptr<NDTaskOperation> NDTaskOperation::initWithTaskInfo(std::shared_ptr<NDTaskRecord> record, qint32 index,
                                                                   const NetworkParam &networkParam)
{
    return std::shared_ptr<NDTaskOperation>(new NDTaskOperation(std::move(record), index, networkParam));
}

NDTaskOperation::NDTaskOperation(std::shared_ptr<NDTaskRecord> record, qint32 index, const NetworkParam &networkParam)
    : m_record(std::move(record))
    , m_task(m_record->snapshot())
    , m_networkParam(networkParam)
    , m_index(index)
    , m_lane(NDSessionManager::laneFor(index))
{
}

NDTaskOperation::~NDTaskOperation()
{
    closeTmpFile();
}

qint64 NDTaskOperation::offset() const
{
    return NDTaskHelper::blockSize(m_task) * m_index;
}

qint64 NDTaskOperation::currentlockSize() const
{
    return NDTaskHelper::blockLength(m_task, m_index);
}

bool NDTaskOperation::isSync() const
{
    return !m_task.storedSyncDiskId().isEmpty();
}

void NDTaskOperation::start()
{
    m_cancelled = false;
    m_sendCancelled->store(false);
    m_retryTimes = 0;
    auto self = shared_from_this();
    if (NDTransferIsUploadDirection(m_task.direction())) {
        if (m_task.fileSize() == 0) {
            upLoadZeroFile();
            return;
        }
        if (m_hasher) {
            m_hasher->whenReady(m_index, [self](const QString &digest) { self->digestReady(digest); });
            return;
        }
        if (isSmallFile()) {
            NDSessionManager::performOnSender([self] { self->uploadSmallFile(); });
            return;
        }
        readPool().add([self] { self->initUploadTask(); });
        return;
    }
    // A file of 0 bytes has nothing to fetch: its empty temporary file is all.
    if (m_task.fileSize() == 0) {
        completionDelegateHandleWithError(std::nullopt, QString());
        return;
    }
    if (isSmallFile())
        NDSessionManager::performOnSender([self] { self->fetchSmallBlock(); });
    else
        NDSessionManager::sessionManagerInstance().perform(m_lane, [self] { self->initDownloadTask(); });
}

void NDTaskOperation::cancelTask()
{
    {
        // Once this returns, no write of a small block begins: its sender
        // gives up the answer it waits for soon after, and never writes it.
        std::lock_guard lock(m_smallWrite);
        m_cancelled = true;
    }
    m_sendCancelled->store(true);
    NDSessionManager::sessionManagerInstance().perform(m_lane, [self = shared_from_this()] {
        if (self->m_reply)
            NDSessionManager::cancel(self->m_reply);
        else
            self->reportCancelled();
    });
}

// ---------------------------------------------------------------------------
// Download side

bool NDTaskOperation::isSmallFile() const
{
    return m_task.fileSize() <= SmallFileLimit;
}

void NDTaskOperation::downloadAttempt()
{
    if (isSmallFile())
        fetchSmallBlock();
    else
        initDownloadTask();
}

bool NDTaskOperation::prepareDownloadAttempt()
{
    if (m_cancelled) {
        reportCancelled();
        return false;
    }
    m_headersChecked = false;
    m_accepted = false;
    m_rejected = false;
    m_writeFailed = false;
    m_writeError.clear();
    m_written = 0;
    m_errorBody.clear();
    if (NDTaskHelper::blockSize(m_task) == NDUtil::kHashBlockSize) {
        if (!m_writtenDigest)
            m_writtenDigest = std::make_unique<NDUtil::Sha256Stream>();
        m_writtenDigest->restart();
    }

    // Built where it is sent rather than by the scheduler: building a
    // request reads the configuration, and the scheduler of a task is serial.
    // One built ahead serves the first attempt, when it was built from what
    // this block's task holds now.
    std::optional<PreparedRequest> prepared = std::exchange(m_prepared, std::nullopt);
    if (prepared && prepared->builtFrom == downloadRequestInputs(m_task, m_index, m_networkParam))
        m_request = std::move(prepared->request);
    else
        m_request = prepareDownloadRequest(m_task, m_index, m_networkParam).request;
    m_request.cancelled = m_sendCancelled;
    return true;
}

QStringList NDTaskOperation::downloadRequestInputs(const NDTaskInfo &task, qint32 index,
                                                   const NetworkParam &networkParam)
{
    const qint64 blockSize = NDTaskHelper::blockSize(task);
    return {networkParam.server,
            networkParam.fileServer,
            networkParam.sessionId,
            task.path(),
            task.rev(),
            task.from(),
            task.path_type(),
            task.prefix_neid(),
            task.neid(),
            QString::number(blockSize * index),
            QString::number(blockSize),
            task.syncDisk() ? QStringLiteral("sync") : QString()};
}

NDTaskOperation::PreparedRequest NDTaskOperation::prepareDownloadRequest(const NDTaskInfo &task, qint32 index,
                                                                         const NetworkParam &networkParam)
{
    const auto api =
        NDNewSeverApi::initWithServer(networkParam.server, networkParam.fileServer, networkParam.sessionId);
    const qint64 blockSize = NDTaskHelper::blockSize(task);
    return {api->getdownloadFileRequest(task.path(), task.rev(), task.from(), task.path_type(), task.prefix_neid(),
                                        task.neid(), blockSize * index, blockSize, task.syncDisk() != nullptr),
            downloadRequestInputs(task, index, networkParam)};
}

void NDTaskOperation::initDownloadTask()
{
    if (!prepareDownloadAttempt())
        return;
    QNetworkReply *reply = NDSessionManager::sessionManagerInstance().send(m_request);
    reply->setReadBufferSize(ReadBufferSize);
    m_reply = reply;
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self, reply] { self->downloadReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply] { self->downloadFinished(reply); });
}

bool NDTaskOperation::answerFits(int status, const QByteArray &range, qint64 length)
{
    // Only the asked bytes, all of them, may reach the file.
    const qint64 expected = currentlockSize();
    bool fits = false;
    if (status == 206) {
        const auto asked = contentRange(range);
        fits = asked && asked->first == offset() && asked->second - asked->first + 1 == expected;
    } else if (status == 200) {
        fits = offset() == 0 && expected == m_task.fileSize();
    }
    if (length >= 0 && length != expected)
        fits = false;
    if (!fits) {
        NBLogError(QStringLiteral("download answer does not fit block %1 of %2 (status %3, %4)")
                       .arg(m_index)
                       .arg(m_task.downloadPath())
                       .arg(status)
                       .arg(QString::fromLatin1(range)));
        m_rejected = true;
    }
    return fits;
}

bool NDTaskOperation::openTmpFile()
{
    // The temporary file was made before the first block; if it is gone now
    // the block cannot land anywhere, and that is a failure, not a success.
    // Written with pwrite at the block's offset: no buffering of its own and
    // no seek, so the blocks of a file can be written through their own
    // descriptors at once.
    // A removed task's file is gone for good: its late blocks open nothing,
    // not even a file a new task made under the same name.
    int error = 0;
    const bool open = m_record->tmpFileGate().pass([&] {
        m_tmpFile = ::open(QFile::encodeName(NDTaskHelper::tmpFilePath(m_task.downloadPath())).constData(),
                           O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        error = errno;
    });
    if (m_tmpFile < 0) {
        m_writeFailed = true;
        m_writeError = open ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("The task was removed");
        return false;
    }
    m_accepted = true;
    return true;
}

bool NDTaskOperation::writeBlockBytes(const char *data, qint64 size)
{
    // Each write passes the task's gate: a removal waits for the one under
    // way, and no later write lands in the removed file.
    int error = 0;
    const bool open = m_record->tmpFileGate().pass([&] {
        for (qint64 done = 0; done < size;) {
            const ssize_t put = ::pwrite(m_tmpFile, data + done, size_t(size - done), offset() + m_written + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                error = put < 0 ? errno : ENOSPC;
                return;
            }
            done += put;
        }
    });
    if (!open || error != 0) {
        m_accepted = false;
        m_writeFailed = true;
        m_writeError = open ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("The task was removed");
        return false;
    }
    if (m_writtenDigest)
        m_writtenDigest->add(data, size);
    m_written += size;
    return true;
}

void NDTaskOperation::checkDownloadHeaders(QNetworkReply *reply)
{
    m_headersChecked = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isSuccess(status.toInt()))
        return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!answerFits(status.toInt(), reply->rawHeader("Content-Range"), length.isValid() ? length.toLongLong() : -1)
        || !openTmpFile())
        reply->abort();
}

void NDTaskOperation::downloadReadyRead(QNetworkReply *reply)
{
    if (!m_headersChecked)
        checkDownloadHeaders(reply);
    if (!reply->isOpen())
        return; // aborted: nothing more is read
    if (!m_accepted) {
        // An error answer's body is kept (an approval rule explains itself).
        if (!m_rejected && !m_writeFailed && m_errorBody.size() < ErrorBodyLimit)
            m_errorBody += reply->read(ErrorBodyLimit - m_errorBody.size());
        else
            reply->readAll();
        return;
    }
    // One buffer per lane thread, reused by every block it carries: no
    // allocation per arrival of data.
    thread_local std::unique_ptr<char[]> buffer(new char[ReadBufferSize]);
    for (;;) {
        const qint64 got = reply->read(buffer.get(), ReadBufferSize);
        if (got <= 0)
            return;
        if (m_written + got > currentlockSize()) {
            m_accepted = false;
            m_rejected = true;
            reply->abort();
            return;
        }
        if (!writeBlockBytes(buffer.get(), got)) {
            reply->abort();
            return;
        }
    }
}

void NDTaskOperation::closeTmpFile()
{
    if (m_tmpFile < 0)
        return;
    if (::close(m_tmpFile) != 0 && !m_writeFailed) {
        m_writeFailed = true;
        m_writeError = QString::fromLocal8Bit(std::strerror(errno));
    }
    m_tmpFile = -1;
}

void NDTaskOperation::downloadFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    m_reply = nullptr;
    if (!m_headersChecked)
        checkDownloadHeaders(reply);
    if (m_accepted)
        downloadReadyRead(reply);
    closeTmpFile();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    std::optional<NDNetworkError> transportFailure;
    if ((error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) || !status.isValid())
        transportFailure = NDNetworkError::fromReply(error, reply->errorString(), false);
    settleDownload(status.toInt(), transportFailure, NDSessionManager::isCancelledByCaller(reply));
}

void NDTaskOperation::fetchSmallBlock()
{
    if (!prepareDownloadAttempt())
        return;
    const NDSessionAnswer answer = NDSessionManager::sendAndWait(m_request);
    if (m_cancelled || answer.isCancelled()) {
        reportCancelled();
        return;
    }
    std::optional<NDNetworkError> transportFailure;
    if (!answer.hasResponse) {
        transportFailure = answer.error;
    } else if (!isSuccess(answer.statusCode)) {
        m_errorBody = answer.body.left(ErrorBodyLimit);
    } else if (answerFits(answer.statusCode, answer.contentRange, answer.body.size())) {
        bool cancelled = false;
        {
            std::lock_guard lock(m_smallWrite);
            cancelled = m_cancelled;
            if (!cancelled && openTmpFile()) {
                writeBlockBytes(answer.body.constData(), answer.body.size());
                closeTmpFile();
            }
        }
        if (cancelled) {
            reportCancelled();
            return;
        }
    }
    settleDownload(answer.statusCode, transportFailure, false);
}

void NDTaskOperation::settleDownload(int status, const std::optional<NDNetworkError> &transportFailure,
                                     bool cancelledByCaller)
{
    // Only a block that went wrong is told about.
    const auto where = [this] {
        return QStringLiteral("file path:%1, offset:%2, size:%3")
            .arg(m_task.downloadPath())
            .arg(offset())
            .arg(NDTaskHelper::blockSize(m_task));
    };

    if (m_cancelled || cancelledByCaller) {
        NBLogInfo(QStringLiteral("download request cancelled, %1").arg(where()));
        reportCancelled();
        return;
    }
    if (m_writeFailed) {
        NBLogError(QStringLiteral("block write failed: %1, %2").arg(m_writeError, where()));
        if (m_writeError.contains(QLatin1String("No space left on device"))) {
            fail(NDTransferErrorLocalSpace, NDUtil::getLocalizedStringBy(QStringLiteral("No space left on device")));
            return;
        }
        attemptFailed(NDTransferErrorOther, m_writeError, &NDTaskOperation::downloadAttempt);
        return;
    }
    if (m_rejected) {
        attemptFailed(NDTransferErrorRequestTimeout, QString(), &NDTaskOperation::downloadAttempt);
        return;
    }
    if (transportFailure) {
        NBLogWarning(QStringLiteral("download error: %1, %2").arg(transportFailure->localizedDescription(), where()));
        if (transportFailure->code() == NDNetworkError::NotConnectedToInternet) {
            fail(NDTransferErrorNetworkUnavailable, transportFailure->localizedDescription());
            return;
        }
        attemptFailed(NDTransferErrorRequestTimeout, transportFailure->localizedDescription(),
                      &NDTaskOperation::downloadAttempt);
        return;
    }
    if (status == 403) {
        fail(NDTransferErrorPermissionDenied, QString());
        return;
    }
    if (status == 404) {
        fail(NDTransferErrorRemoteFileNotFound, QString());
        return;
    }
    if (status == 412) {
        const std::optional<QVariantMap> body = NDTaskHelper::convertDataToDictionary(m_errorBody);
        if (body && body->contains(QStringLiteral("state")) && !messageOf(body).isEmpty()) {
            NBLogWarning(QStringLiteral("the file is held by an approval rule: %1, error: %2")
                          .arg(m_task.downloadPath(), QString::fromUtf8(m_errorBody)));
            fail(body->value(QStringLiteral("state")).toLongLong(), messageOf(body));
            return;
        }
    }
    if (m_accepted && m_written == currentlockSize()) {
        completionDelegateHandleWithError(std::nullopt, m_writtenDigest ? m_writtenDigest->finish() : QString());
        return;
    }
    NBLogInfo(QStringLiteral("file path: %1 download block finish, status:%2, data length:%3, offset:%4, size:%5")
                  .arg(m_task.downloadPath())
                  .arg(status)
                  .arg(m_written)
                  .arg(offset())
                  .arg(NDTaskHelper::blockSize(m_task)));
    attemptFailed(NDTransferErrorRequestTimeout, QString(), &NDTaskOperation::downloadAttempt);
}

// ---------------------------------------------------------------------------
// Upload side

bool NDTaskOperation::readAndHashBlock()
{
    if (m_cancelled) {
        reportCancelled();
        return false;
    }
    if (!readBlockOrFail())
        return false;
    m_hash = NDUtil::sha256(m_uploadData);
    return true;
}

void NDTaskOperation::initUploadTask()
{
    if (readAndHashBlock())
        querySoon();
}

void NDTaskOperation::uploadSmallFile()
{
    // Already on a sender: the query goes out from here.
    if (readAndHashBlock())
        queryHash();
}

std::shared_ptr<const NDURLRequest> NDTaskOperation::hashQueryTemplate(const NetworkParam &networkParam, bool isSync)
{
    // Every file of a folder upload starts on its own and asks for the same
    // query: the last one built serves while the service, the session and
    // its token, and the language its cookie names are the ones it was built for.
    struct Cached
    {
        QString server;
        QString fileServer;
        QString sessionId;
        QString token;
        bool english = false;
        bool isSync = false;
        std::shared_ptr<const NDURLRequest> query;
    };
    static std::mutex mutex;
    static Cached cached;
    const QString token = SessionParam::csrfToken();
    const bool english = NDUtil::currentLanguageIsEnglish();
    {
        std::lock_guard lock(mutex);
        if (cached.query && cached.server == networkParam.server && cached.fileServer == networkParam.fileServer
            && cached.sessionId == networkParam.sessionId && cached.token == token && cached.english == english
            && cached.isSync == isSync)
            return cached.query;
    }
    const std::shared_ptr<const NDURLRequest> query = buildHashQueryTemplate(networkParam, isSync);
    if (query) {
        std::lock_guard lock(mutex);
        cached = Cached{networkParam.server, networkParam.fileServer, networkParam.sessionId, token, english, isSync,
                        query};
    }
    return query;
}

std::shared_ptr<const NDURLRequest> NDTaskOperation::buildHashQueryTemplate(const NetworkParam &networkParam,
                                                                            bool isSync)
{
    const auto api = NDNewSeverApi::initWithServer(networkParam.server, networkParam.fileServer,
                                                   networkParam.sessionId);
    auto query = std::make_shared<NDURLRequest>(
        api->getQueryHashRequest({QString::fromLatin1(QueryDigestPlaceholder)}, networkParam.fileServer, isSync));
    if (query->body.count(QueryDigestPlaceholder) != 1
        || query->url().toEncoded().contains(QueryDigestPlaceholder))
        return nullptr;
    // The origin check that sending makes is made here, once.
    if (NDServerTrust::isServerOrigin(query->url()))
        query->request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::SameOriginRedirectPolicy);
    return query;
}

void NDTaskOperation::digestReady(const QString &digest)
{
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    if (digest.isEmpty()) {
        // Not hashed ahead (unreadable, or the hasher was stopped): the block
        // is read and hashed here, which also tells a missing file apart.
        readPool().add([self = shared_from_this()] { self->initUploadTask(); });
        return;
    }
    m_hash = digest;
    querySoon();
}

void NDTaskOperation::querySoon()
{
    NDSessionManager::performOnSender([self = shared_from_this()] { self->queryHash(); });
}

bool NDTaskOperation::readBlock()
{
    // One buffer per reading thread: its chunk has normally been sent and let
    // go before the thread reads the next block, so blocks reuse it instead of
    // each costing a fresh allocation that the thread's heap then keeps.
    thread_local QByteArray buffer;
    m_uploadData = QByteArray();
    if (!NDTaskHelper::getLocalFileData(m_task.localPath(), offset(), currentlockSize(), buffer))
        return false;
    m_uploadData = buffer;
    return true;
}

bool NDTaskOperation::failsForGood(int statusCode, const std::optional<QVariantMap> &body)
{
    // Neither a refusal nor a full space gets better by asking again.
    if (statusCode == 403) {
        fail(NDTransferErrorPermissionDenied, messageOf(body));
        return true;
    }
    if (isSpaceLimit(body)) {
        fail(NDTransferErrorRemoteSpace, messageOf(body));
        return true;
    }
    return false;
}

bool NDTaskOperation::readBlockOrFail()
{
    if (readBlock())
        return true;
    NBLogError(QStringLiteral("404"));
    fail(NDTransferErrorLocalFileNotFound, QString());
    return false;
}

void NDTaskOperation::queryHash()
{
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    if (m_queryTemplate) {
        m_request = *m_queryTemplate;
        m_request.body.replace(QueryDigestPlaceholder, m_hash.toLatin1());
    } else {
        // Built here, on the sender, for the reason given in initDownloadTask.
        const auto api = NDNewSeverApi::initWithServer(m_networkParam.server, m_networkParam.fileServer,
                                                       m_networkParam.sessionId);
        m_request = api->getQueryHashRequest({m_hash}, m_networkParam.fileServer, isSync());
    }
    m_request.cancelled = m_sendCancelled;
    queryAnswered(NDSessionManager::sendAndWait(m_request));
}

void NDTaskOperation::queryAnswered(const NDSessionAnswer &answer)
{
    if (m_cancelled || answer.isCancelled()) {
        reportCancelled();
        return;
    }
    if (!answer.hasResponse) {
        NBLogError(QStringLiteral("hash query failed: %1").arg(answer.error.localizedDescription()));
        if (answer.error.code() == NDNetworkError::NotConnectedToInternet && m_retryTimes + 1 >= MaxAttempts) {
            fail(NDTransferErrorNetworkUnavailable, answer.error.localizedDescription());
            return;
        }
        attemptFailed(NDTransferErrorRequestTimeout, answer.error.localizedDescription(), &NDTaskOperation::queryHash);
        return;
    }
    const std::optional<QVariantMap> body = answer.object();
    if (failsForGood(answer.statusCode, body))
        return;
    // A usable answer either holds the block already (an empty needed list)
    // or hands out the upload id the chunk goes with.
    const QVariant needed = body ? body->value(QStringLiteral("needed_block")) : QVariant();
    const bool held = needed.typeId() == QMetaType::QVariantList && needed.toList().isEmpty();
    const QString uploadId = body ? body->value(QStringLiteral("upload_id")).toString() : QString();
    if (!isSuccess(answer.statusCode) || isErrorMark(body) || (!held && uploadId.isEmpty())) {
        attemptFailed(NDTransferErrorOther, messageOf(body), &NDTaskOperation::queryHash);
        return;
    }
    NDSubTaskHelper::sharedSubTaskHelper().markTaskBlockHash(m_hash, m_index, m_task.taskId());
    if (held) {
        m_uploadData = QByteArray();
        if (auto delegate = m_delegate.lock())
            delegate->uploadProgressChanged(m_index, currentlockSize());
        completionDelegateHandleWithError(std::nullopt, m_hash);
        return;
    }
    m_uploadid = uploadId;
    if (!m_uploadData.isNull()) {
        uploadData(m_uploadid, m_hash);
        return;
    }
    // A block hashed ahead is read only now that the service wants it.
    sendBlock(false);
}

void NDTaskOperation::uploadData(const QString &uploadId, const QString &hash)
{
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    const auto api = NDNewSeverApi::initWithServer(m_networkParam.server, m_networkParam.fileServer,
                                                   m_networkParam.sessionId);
    std::optional<NDURLRequest> request =
        api->getUploadDataRequest(uploadId, hash, m_uploadData, m_networkParam.fileServer);
    if (!request) {
        fail(NDTransferErrorOther, QString());
        return;
    }
    request->cancelled = m_sendCancelled;
    chunkAnswered(NDSessionManager::sendAndWait(*request));
}

void NDTaskOperation::resendChunk()
{
    // The block is read again: when the file changed since it was hashed, the
    // service refuses the old bytes under the old digest, and the block has
    // to be asked for under its new digest.
    sendBlock(true);
}

void NDTaskOperation::sendBlock(bool checkDigest)
{
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    if (!readBlockOrFail())
        return;
    if (checkDigest) {
        const QString digest = NDUtil::sha256(m_uploadData);
        if (digest != m_hash) {
            m_hash = digest;
            queryHash();
            return;
        }
    }
    uploadData(m_uploadid, m_hash);
}

void NDTaskOperation::chunkAnswered(const NDSessionAnswer &answer)
{
    // A chunk sent again is read again (resendChunk), so its bytes go now.
    m_uploadData = QByteArray();
    if (m_cancelled || answer.isCancelled()) {
        NBLogInfo(QStringLiteral("the chunk upload was cancelled"));
        reportCancelled();
        return;
    }
    if (!answer.hasResponse) {
        NBLogError(QStringLiteral("chunk upload failed: %1").arg(answer.error.localizedDescription()));
        attemptFailed(NDTransferErrorRequestTimeout, answer.error.localizedDescription(), &NDTaskOperation::resendChunk);
        return;
    }
    const std::optional<QVariantMap> body = answer.object();
    if (failsForGood(answer.statusCode, body))
        return;
    // The chunk is in only when the service says so.
    if (!isSuccess(answer.statusCode) || !body || isErrorMark(body)) {
        NBLogError(QStringLiteral("chunk refused (%1): %2").arg(answer.statusCode).arg(messageOf(body)));
        attemptFailed(NDTransferErrorOther, messageOf(body), &NDTaskOperation::resendChunk);
        return;
    }
    if (auto delegate = m_delegate.lock())
        delegate->uploadProgressChanged(m_index, currentlockSize());
    completionDelegateHandleWithError(std::nullopt, m_hash);
}

void NDTaskOperation::upLoadZeroFile()
{
    NBLogInfo(QStringLiteral("uploading an empty file: %1").arg(m_task.localPath()));
    auto self = shared_from_this();
    const NDTaskInfo &t = m_task;
    const auto api = NDNewSeverApi::initWithServer(m_networkParam.server, m_networkParam.fileServer,
                                                   m_networkParam.sessionId);
    api->putZeroFileWithFileName(
        t.path(), t.path_type(), t.from(), t.prefix_neid(), QByteArray(), t.rev(), m_networkParam.fileServer, isSync(),
        [self](const EntryResponse &response) {
            if (self->m_cancelled) {
                self->reportCancelled();
                return;
            }
            if (response.errorInfo) {
                // No status means no answer at all: a transport failure.
                const qint64 code = response.status_code.isEmpty() ? qint64(NDTransferErrorRequestTimeout)
                                                                     : response.status_code.toLongLong();
                self->fail(code, response.errorInfo->message);
                return;
            }
            self->m_record->edit([&](NDTaskInfo &task) {
                task.setTask_state(NDTaskStateComplete);
                task.setCurrentTransferbytes(0);
                task.setTotal_transferred_bytes(0);
                task.setMtime(response.entry.modified.toText());
                task.setFileHash(response.entry.fileHash.toText());
            });
            self->completionDelegateHandleWithError(std::nullopt, QString());
        });
}

// ---------------------------------------------------------------------------
// Outcomes

void NDTaskOperation::attemptFailed(qint64 finalCode, const QString &message, void (NDTaskOperation::*again)())
{
    if (m_retryTimes + 1 >= MaxAttempts) {
        fail(finalCode, message);
        return;
    }
    const int attempt = ++m_retryTimes;
    NBLogWarning(QStringLiteral("attempt failed, retry %1").arg(attempt));
    // The lane keeps the time; the attempt runs where the block's steps run.
    const bool onSender = NDTransferIsUploadDirection(m_task.direction()) || isSmallFile();
    NDSessionManager::sessionManagerInstance().performAfter(
        m_lane, Clock::intervalMs(RetryWaitMs * attempt), [self = shared_from_this(), again, onSender] {
            if (onSender)
                NDSessionManager::performOnSender([self, again] { ((*self).*again)(); });
            else
                ((*self).*again)();
        });
}

void NDTaskOperation::fail(qint64 code, const QString &message)
{
    completionDelegateHandleWithError(NDError{QStringLiteral("NDTransferErrorDomain"), code, message}, m_hash);
}

void NDTaskOperation::reportCancelled()
{
    completionDelegateHandleWithError(
        NDError{NDOperationDelegate::URLErrorDomain, NDOperationDelegate::CancelledCode, QStringLiteral("cancelled")},
        m_hash);
}

void NDTaskOperation::completionDelegateHandleWithError(const std::optional<NDError> &error, const QString &hash)
{
    if (m_reported.exchange(true))
        return;
    if (auto delegate = m_delegate.lock()) {
        delegate->operationCompletionDelegate(error, m_index, hash);
        return;
    }
    NBLogInfo(QStringLiteral("block %1 finished without a scheduler").arg(m_index));
}
