#include "NDNetworkError.h"

qint64 NDNetworkError::platformCode(QNetworkReply::NetworkError error, bool cancelledByCaller)
{
    switch (error) {
    case QNetworkReply::NoError:
        return None;
    case QNetworkReply::OperationCanceledError:
        return cancelledByCaller ? Cancelled : TimedOut;
    case QNetworkReply::TimeoutError:
        return TimedOut;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkConnectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return NotConnectedToInternet;
    case QNetworkReply::ProxyTimeoutError:
        return TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return ServerCertificateUntrusted;
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
        return NetworkConnectionLost;
    case QNetworkReply::TooManyRedirectsError:
        return HTTPTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedURL;
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return BadServerResponse;
    default:
        // Every remaining error carries an HTTP status and is mapped from the answer.
        return BadServerResponse;
    }
}

NDNetworkError NDNetworkError::fromReply(QNetworkReply::NetworkError error, const QString &description,
                                         bool cancelledByCaller)
{
    return NDNetworkError(platformCode(error, cancelledByCaller), description);
}

ErrorInfo NDNetworkError::toErrorInfo() const
{
    return ErrorInfo::errorInfoWithType(QStringLiteral("networkeError"), QString::number(m_code), m_description);
}
