#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <memory>
#include <utility>

// A request built and ready to send: the network request with its address
// and time-out, the headers, the method and the body. The request builders
// hand it to the transfer engine, which sends it on its own thread's network
// access manager (NDHttpClient::send).
class NDURLRequest
{
public:
    using Header = std::pair<QByteArray, QByteArray>;

    QUrl url() const { return request.url(); }
    // The headers are kept here rather than in the network request, which
    // parses some of them (the cookies) on every change: the engine's own
    // senders write them as they stand, and only a request handed to the
    // access manager needs them parsed (networkRequest()).
    QByteArray header(const QByteArray &name) const
    {
        for (const Header &header : m_headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return {};
    }
    // A null value removes the header; an empty one sends it empty.
    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto it = m_headers.begin(); it != m_headers.end(); ++it) {
            if (it->first.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (value.isNull())
                m_headers.erase(it);
            else
                it->second = value;
            return;
        }
        if (!value.isNull())
            m_headers.append({name, value});
    }
    // In the order they were first set.
    const QList<Header> &headers() const { return m_headers; }
    // The network request with the headers in it, for the access manager.
    QNetworkRequest networkRequest() const
    {
        QNetworkRequest outgoing = request;
        for (const Header &header : m_headers)
            outgoing.setRawHeader(header.first, header.second);
        return outgoing;
    }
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

private:
    QList<Header> m_headers;
};
