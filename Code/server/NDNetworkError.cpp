/*
 * Turns a Qt reply error into one of the platform's numbers, and that number into the ErrorInfo
 * callers receive. fromReply takes the number from platformCode and keeps the description beside
 * it. platformCode settles cancellation first, then searches a constant table, and falls back to
 * BadServerResponse. No state is kept between calls.
 */
#include "NDNetworkError.h"

namespace {

// Qt's transport errors and the platform number each one stands for.
struct ReplyErrorCode
{
    QNetworkReply::NetworkError error;
    NDNetworkError::Code code;
};

// Each Qt error has one row, so the order of rows does not matter. OperationCanceledError has none
// because its number also depends on who cancelled.
constexpr ReplyErrorCode kReplyErrorCodes[] = {
    {QNetworkReply::NoError, NDNetworkError::None},
    {QNetworkReply::TimeoutError, NDNetworkError::TimedOut},
    {QNetworkReply::HostNotFoundError, NDNetworkError::CannotFindHost},
    {QNetworkReply::ProxyNotFoundError, NDNetworkError::CannotFindHost},
    {QNetworkReply::ConnectionRefusedError, NDNetworkError::CannotConnectToHost},
    {QNetworkReply::ProxyConnectionRefusedError, NDNetworkError::CannotConnectToHost},
    {QNetworkReply::RemoteHostClosedError, NDNetworkError::NetworkConnectionLost},
    {QNetworkReply::ProxyConnectionClosedError, NDNetworkError::NetworkConnectionLost},
    {QNetworkReply::TemporaryNetworkFailureError, NDNetworkError::NotConnectedToInternet},
    {QNetworkReply::NetworkSessionFailedError, NDNetworkError::NotConnectedToInternet},
    {QNetworkReply::BackgroundRequestNotAllowedError, NDNetworkError::NotConnectedToInternet},
    {QNetworkReply::ProxyTimeoutError, NDNetworkError::TimedOut},
    {QNetworkReply::SslHandshakeFailedError, NDNetworkError::ServerCertificateUntrusted},
    {QNetworkReply::UnknownNetworkError, NDNetworkError::NetworkConnectionLost},
    {QNetworkReply::UnknownProxyError, NDNetworkError::NetworkConnectionLost},
    {QNetworkReply::TooManyRedirectsError, NDNetworkError::HTTPTooManyRedirects},
    {QNetworkReply::InsecureRedirectError, NDNetworkError::UnsupportedURL},
    {QNetworkReply::ProtocolUnknownError, NDNetworkError::UnsupportedURL},
    {QNetworkReply::ProtocolInvalidOperationError, NDNetworkError::BadServerResponse},
    {QNetworkReply::ProtocolFailure, NDNetworkError::BadServerResponse},
};

} // namespace

qint64 NDNetworkError::platformCode(QNetworkReply::NetworkError error, bool cancelledByCaller)
{
    // Qt reports an aborted reply with this same error whoever aborted it, so only the flag
    // separates -999 from -1001.
    if (error == QNetworkReply::OperationCanceledError)
        return cancelledByCaller ? Cancelled : TimedOut;
    // HostNotFoundError returns -1003 from its row; ContentNotFoundError, Qt's error for a 404,
    // matches no row and ends as -1011.
    for (const auto &[replyError, code] : kReplyErrorCodes) {
        if (replyError == error)
            return code;
    }
    // Every remaining error carries an HTTP status and is mapped from the answer.
    return BadServerResponse;
}

NDNetworkError NDNetworkError::fromReply(QNetworkReply::NetworkError error, const QString &description,
                                         bool cancelledByCaller)
{
    return NDNetworkError(platformCode(error, cancelledByCaller), description);
}

ErrorInfo NDNetworkError::toErrorInfo() const
{
    // isError is not consulted: a default-built error also gives an ErrorInfo, with code "0".
    return ErrorInfo::errorInfoWithType(QStringLiteral("networkeError"), QString::number(m_code), m_description);
}
