#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

// A request built and ready to send: the network request with its headers
// and time-out, the method and the body. The request builders hand it to the
// transfer engine, which sends it on its own thread's network access manager
// (NDHttpClient::send).
class NDURLRequest
{
public:
    QUrl url() const { return request.url(); }
    QByteArray header(const QByteArray &name) const { return request.rawHeader(name); }
    void setHeader(const QByteArray &name, const QByteArray &value) { request.setRawHeader(name, value); }
    // Milliseconds without any transfer after which the request fails with a time-out.
    int timeoutInterval() const { return request.transferTimeout(); }
    void setTimeoutInterval(int milliseconds) { request.setTransferTimeout(milliseconds); }

    QNetworkRequest request;
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
};
