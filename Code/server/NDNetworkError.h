#pragma once

#include "ErrorInfo.h"

#include <QNetworkReply>
#include <QString>

// A transport failure as the rest of the system compares it: the platform's
// negative error numbers. Qt's network errors are mapped to them here and
// nowhere else.
class NDNetworkError
{
public:
    enum Code : qint64 {
        None = 0,
        Unknown = -1,
        Cancelled = -999,
        BadURL = -1000,
        TimedOut = -1001,
        UnsupportedURL = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        HTTPTooManyRedirects = -1007,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        ServerCertificateUntrusted = -1202,
        // A 2xx body that is not JSON where JSON was expected.
        JSONReadingError = 3840,
    };

    NDNetworkError() = default;
    NDNetworkError(qint64 code, const QString &description) : m_code(code), m_description(description) {}

    // The one mapping from Qt's reply errors. `cancelledByCaller` tells an
    // abort asked for by the caller (-999) from one made by a time-out (-1001).
    static NDNetworkError fromReply(QNetworkReply::NetworkError error, const QString &description,
                                    bool cancelledByCaller);
    static qint64 platformCode(QNetworkReply::NetworkError error, bool cancelledByCaller);

    bool isError() const { return m_code != None; }
    qint64 code() const { return m_code; }
    QString localizedDescription() const { return m_description; }
    // The failure as callers see it: type "networkeError", the number as code.
    ErrorInfo toErrorInfo() const;

private:
    qint64 m_code = None;
    QString m_description;
};
