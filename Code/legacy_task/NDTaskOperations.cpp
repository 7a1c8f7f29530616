/*
 * Carries out a legacy task's steps: starting or pausing it, its run, and the transfer of one
 * block down or up. A block operation works out its byte range from the block index, sends its
 * requests while holding its thread, and lets errorOf decide whether an answer is usable. Failed
 * attempts are repeated up to Attempts times, and the last outcome goes to the task together with
 * the run's token. Once the token is seen cancelled in that loop, the operation returns without
 * this final report.
 */
#include "NDTaskOperations.h"

#include "NDHttpClient.h"
#include "NDNewSeverApi.h"
#include "NDSessionManager.h"
#include "NDTask.h"
#include "NDTaskQueue.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"

#include <array>

namespace {

constexpr std::array NetworkCodes{"-999", "-1001", "-1003", "-1004", "-1005", "-1009"};

ErrorInfo sizeMismatch()
{
    return ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("1002"), QStringLiteral("size not match"));
}

} // namespace

namespace NDLegacyAnswer {

// Checks in a fixed order: no response at all, an error mark in the body, a failed status, then
// the body's shape. The first match wins, so a service's own error details take precedence over
// the bare status.
std::optional<ErrorInfo> errorOf(const NDSessionAnswer &answer, bool json)
{
    // Without a response there must still be a failure, so a missing transport error becomes
    // Unknown instead of passing as a usable answer.
    if (!answer.hasResponse)
        return answer.error.isError() ? answer.error.toErrorInfo()
                                      : NDNetworkError(NDNetworkError::Unknown, QString()).toErrorInfo();
    const QVariant body = NDHttpClient::getJsonData(answer.body);
    const QVariantMap map = body.toMap();
    const bool success = answer.statusCode >= 200 && answer.statusCode < 300;
    // Downloaded file content may itself be a JSON object with type "error". With json false and
    // status 200 such a body is therefore data; with status 404 it is read as the error.
    if (body.typeId() == QMetaType::QVariantMap && map.value(QStringLiteral("type")).toString() == QLatin1String("error")
        && (json || !success))
        return ErrorInfo::initWithAttributes(body);
    if (!success) {
        const QString status = QString::number(answer.statusCode);
        // The body's code is preferred and the status stands in for it: a 503 without a code gives
        // code "503". The state holds the status in both cases.
        ErrorInfo info = ErrorInfo::errorInfoWithType(QStringLiteral("error"),
                                                      map.value(QStringLiteral("code"), status).toString(),
                                                      map.value(QStringLiteral("message")).toString());
        info.state = status;
        return info;
    }
    if (json && body.typeId() != QMetaType::QVariantMap)
        return ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("1001"),
                                            QStringLiteral("unreadable answer"));
    return std::nullopt;
}

// Compares the exact text including the minus sign, so an HTTP status such as "404" or the local
// code "1001" does not match.
bool isNetworkCode(const QString &code)
{
    return std::any_of(NetworkCodes.begin(), NetworkCodes.end(), [&](const char *c) { return code == QLatin1String(c); });
}

} // namespace NDLegacyAnswer

// Action values other than 0 and 1 do nothing.
void NDTaskActionOperation::main()
{
    if (m_action == 0)
        m_task->run();
    else if (m_action == 1)
        m_task->pause(1);
}

void NDTaskRunOperation::main(const std::shared_ptr<NDCancelToken> &token)
{
    m_task->doRun(token);
}

void NDTaskDownloadOperation::main(const std::shared_ptr<NDCancelToken> &token)
{
    // The last block is cut to what remains. With a file of 300000 bytes and blocks of 131072,
    // index 2 starts at 262144 and asks for 37856 bytes. The index must lie inside the file, or
    // the size drops to zero or below.
    const qint64 offset = m_fileInfo.blockSize * m_index;
    const qint64 downloadSize = qMin(m_fileInfo.blockSize, m_fileInfo.fileSize - offset);
    std::optional<ErrorInfo> error;
    QByteArray data;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        if (token->isCancelled())
            return;
        NDURLRequest request = m_task->getServerApi()->getdownloadFileRequest(
            m_fileInfo.path, m_fileInfo.rev, m_fileInfo.from, m_fileInfo.path_type, NDScalar(m_fileInfo.prefix_neid),
            NDScalar(), offset, downloadSize, false);
        // The request shares the token's flag, so cancelling the run also reaches a request in
        // flight.
        request.cancelled = token->flag(token);
        const NDSessionAnswer answer = NDSessionManager::sendAndWait(request);
        if (token->isCancelled() || answer.isCancelled())
            return;
        error = NDLegacyAnswer::errorOf(answer, false);
        data = answer.body;
        if (!error)
            break;
    }
    // A body of the wrong length has already ended the loop as a success, so it becomes an error
    // here without a further attempt.
    if (!error && data.size() != downloadSize)
        error = sizeMismatch();
    m_task->onBlockDownloaded(token, m_index, error, error ? QByteArray() : data);
}

QString NDTaskUploadOperation::sha256(const QByteArray &bytes)
{
    return NDUtil::sha256(bytes);
}

void NDTaskUploadOperation::main(const std::shared_ptr<NDCancelToken> &token)
{
    const qint64 offset = m_fileInfo.blockSize * m_index;
    const qint64 uploadSize = qMin(m_fileInfo.blockSize, m_fileInfo.fileSize - offset);
    // Read and hashed once, so every attempt queries and sends the same bytes.
    const QByteArray fileData = m_task->readBlock(offset, uploadSize);
    if (fileData.isEmpty()) {
        m_task->onBlockUnreadable(token, m_index);
        return;
    }
    const QString hash = sha256(fileData);
    bool isSecTransfer = true;
    std::optional<ErrorInfo> error;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        if (token->isCancelled())
            return;
        // Fetched anew on each attempt, so a server path the task has changed since the last one
        // is used.
        const TaskInfo info = m_task->getTaskInfo();
        const bool isSync = !info.taskParam.sync_id.isEmpty();
        const std::shared_ptr<NDNewSeverApi> api = m_task->getServerApi();
        NDURLRequest query = api->getQueryHashRequest({hash}, info.taskStat.serverPath, isSync);
        query.cancelled = token->flag(token);
        const NDSessionAnswer queried = NDSessionManager::sendAndWait(query);
        if (token->isCancelled() || queried.isCancelled())
            return;
        error = NDLegacyAnswer::errorOf(queried, true);
        if (error)
            continue;
        m_task->onHashCalculated(m_index, hash);
        const std::optional<CommitResponse> commit = api->parseCommit(NDHttpClient::getJsonData(queried.body));
        const QString uploadId = commit ? commit->uploadId.toText() : QString();
        // Only ever goes from true to false: an upload id seen in one attempt still counts when a
        // later attempt gets none.
        if (!uploadId.isEmpty())
            isSecTransfer = false;
        // With no block needed, the loop ends while error is empty, and the block is reported as
        // uploaded without its bytes being sent.
        if (!commit || commit->neededBlock.isEmpty())
            break;
        // The service wants the bytes but names no upload to put them in:
        // nothing can be sent, so the block fails instead of waiting.
        std::optional<NDURLRequest> chunk = api->getUploadDataRequest(uploadId, hash, fileData, info.taskStat.serverPath);
        if (!chunk) {
            error = ErrorInfo::errorInfoWithType(
                QStringLiteral("error"), QStringLiteral("1006"),
                NDUtil::getLocalizedStringBy(QStringLiteral("The server asked for a block without an upload id")));
            break;
        }
        chunk->cancelled = token->flag(token);
        const NDSessionAnswer sent = NDSessionManager::sendAndWait(*chunk);
        if (token->isCancelled() || sent.isCancelled())
            return;
        // When sending fails, the next attempt starts again from the hash query and takes its
        // upload id from the new answer.
        error = NDLegacyAnswer::errorOf(sent, true);
        if (!error) {
            m_task->onBlockTransferred(m_index, uploadSize);
            break;
        }
    }
    m_task->onBlockUploaded(token, m_index, uploadSize, isSecTransfer, error);
}
