#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <memory>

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

    // The most answer body the caller can use; a longer one is refused unread.
    static constexpr qint64 DefaultAnswerLimit = 64 * 1024 * 1024;
    qint64 answerLimit = DefaultAnswerLimit;
    // Milliseconds the whole exchange may take, however steadily bytes keep
    // arriving; 0 takes a multiple of the time-out.
    int deadline = 0;
    // Whether sending it twice does no harm (a block, a query). A request that
    // changes the service's state (a commit) is never sent again on a new
    // connection when the old one drops before the answer: the service may
    // have carried it out already.
    bool resendable = false;
    // Set by whoever no longer wants the answer (a block that was paused or
    // removed): a sender waiting for it gives up soon after with a
    // cancellation, and the connection goes with it. Nothing: it cannot be
    // cancelled (a commit).
    std::shared_ptr<const std::atomic<bool>> cancelled;

    QNetworkRequest request;
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
};
