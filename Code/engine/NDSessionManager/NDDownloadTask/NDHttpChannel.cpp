#include "NDHttpChannel.h"

#include "NBLog.h"
#include "NDCookieStore.h"
#include "NDHttpClient.h"
#include "NDServerTrust.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <optional>

namespace {

// Every byte of an answer that is not body (interim answers, the head, chunk
// lines with their extensions, trailers) counts against one budget.
constexpr qsizetype FramingLimit = 64 * 1024;
// "100 Continue" and the like before the real answer; a service sends one.
constexpr int InterimLimit = 8;
// The whole exchange, as a multiple of the time-out of silence, unless the request says.
constexpr int DeadlineFactor = 10;
// Read from the socket at a time, so that a flood stops at the budget it breaks.
constexpr qint64 ReadPiece = 256 * 1024;
// How long a wait of a request that can be cancelled goes without looking at its flag.
constexpr int CancelCheckMs = 50;
// A body up to this size travels in the head's write: the service then finds
// the whole request in one read instead of waking again for the body.
constexpr qsizetype JoinedBodyLimit = 64 * 1024;

bool isCancelled(const NDURLRequest &request)
{
    return request.cancelled && request.cancelled->load(std::memory_order_relaxed);
}

int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// The connection of one thread, kept open between requests to the same host.
struct Channel
{
    QString scheme;
    QString host;
    int port = -1;
    std::unique_ptr<QTcpSocket> socket;

    bool isOpenTo(const QUrl &url) const
    {
        if (!socket || scheme != url.scheme() || host != url.host() || port != url.port(defaultPort(url.scheme())))
            return false;
        // Takes note, without waiting, of an end the service sent while the
        // connection rested: a closed connection is not worth a request.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            socket->waitForReadyRead(0);
        return socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
    }
    void close()
    {
        if (socket)
            socket->abort();
        socket.reset();
    }
};

thread_local Channel t_channel;

QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// One request and its answer on an open connection, within one deadline.
class Exchange
{
public:
    Exchange(QTcpSocket &socket, int timeoutMs, const QDeadlineTimer &deadline, const NDURLRequest &request)
        : m_socket(socket)
        , m_ssl(qobject_cast<QSslSocket *>(&socket))
        , m_timeout(timeoutMs)
        , m_deadline(deadline)
        , m_bodyLimit(request.answerLimit)
        , m_cancel(request.cancelled)
    {
    }

    bool send(const QByteArray &head, const QByteArray &body)
    {
        if (body.size() <= JoinedBodyLimit) {
            m_socket.write(body.isEmpty() ? head : head + body);
        } else {
            m_socket.write(head);
            m_socket.write(body); // shared with the caller's bytes, not copied
        }
        // What the connection takes at once goes now; only the rest waits for room.
        m_socket.flush();
        while (m_socket.bytesToWrite() > 0 || (m_ssl && m_ssl->encryptedBytesToWrite() > 0)) {
            if (m_deadline.hasExpired())
                return timedOut();
            if (!waitFor([this](int ms) { return m_socket.waitForBytesWritten(ms); }))
                return m_cancelled ? cancelled() : socketFailed();
        }
        return true;
    }

    // The whole answer; keepAlive tells whether the connection may carry the next request.
    bool receive(NDSessionAnswer &answer, bool &keepAlive)
    {
        for (int interim = 0;; ++interim) {
            qsizetype end;
            while ((end = m_buffer.indexOf("\r\n\r\n", m_pos)) < 0) {
                if (!withinFraming(available()) || !fill())
                    return false;
            }
            if (!withinFraming(end + 4 - m_pos))
                return false;
            m_framing += end + 4 - m_pos;
            const QList<QByteArray> lines = m_buffer.mid(m_pos, end - m_pos).split('\n');
            m_pos = end + 4;
            const QList<QByteArray> status = lines.first().trimmed().split(' ');
            bool known = false;
            const int code = status.size() >= 2 ? status.at(1).toInt(&known) : 0;
            if (!known || !status.first().startsWith("HTTP/1."))
                return protocolFailed();
            if (code >= 100 && code < 200 && code != 101) {
                // An interim answer: the real one follows, after a few at most.
                if (interim >= InterimLimit)
                    return protocolFailed();
                continue;
            }

            const bool http10 = status.first() == "HTTP/1.0";
            qint64 length = -1;
            bool chunked = false;
            QByteArray connection;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray &line = lines.at(i);
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length") {
                    bool ok = false;
                    const qint64 stated = value.toLongLong(&ok);
                    // Two lengths that disagree leave the end of the body to guesswork.
                    if (!ok || stated < 0 || (length >= 0 && stated != length))
                        return protocolFailed();
                    length = stated;
                } else if (name == "transfer-encoding") {
                    chunked = value.toLower().contains("chunked");
                } else if (name == "connection") {
                    connection = value.toLower();
                } else if (name == "set-cookie") {
                    m_cookies.append(value);
                } else if (name == "content-range") {
                    answer.contentRange = value;
                }
            }
            keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");

            QByteArray &body = answer.body;
            if (code == 204 || code == 304) {
                // no body
            } else if (chunked) {
                if (!readChunked(body))
                    return false;
            } else if (length >= 0) {
                if (length > m_bodyLimit)
                    return protocolFailed();
                while (available() < length) {
                    if (!fill(length - available()))
                        return false;
                }
                body = m_buffer.mid(m_pos, length);
                m_pos += length;
            } else {
                // Framed by the end of the connection.
                keepAlive = false;
                do {
                    if (available() > m_bodyLimit)
                        return protocolFailed();
                } while (fill());
                if (m_socket.state() != QAbstractSocket::UnconnectedState)
                    return false;
                if (available() > m_bodyLimit)
                    return protocolFailed();
                m_error = QNetworkReply::NoError;
                body = m_buffer.mid(m_pos);
                m_pos = m_buffer.size();
            }
            if (available() > 0)
                keepAlive = false; // more than was asked for: the connection is out of step
            answer.hasResponse = true;
            answer.statusCode = code;
            return true;
        }
    }

    bool answerStarted() const { return m_answerStarted; }
    bool wasCancelled() const { return m_cancelled; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    const QList<QByteArray> &cookies() const { return m_cookies; }

private:
    // The next wait: the time-out of silence, cut short by the exchange's deadline.
    int waitMs() const { return int(qMin<qint64>(m_timeout, qMax<qint64>(m_deadline.remainingTime(), 0))); }

    qint64 available() const { return m_buffer.size() - m_pos; }

    // One wait of the socket's, bounded as waitMs() says. When the request can
    // be cancelled the wait is cut into short slices with a look at the flag
    // between them: the sender is one of a few, and a block nobody wants any
    // more must not keep it until the server answers.
    template<typename Wait>
    bool waitFor(Wait wait)
    {
        if (!m_cancel)
            return wait(waitMs());
        const QDeadlineTimer silence(waitMs());
        for (;;) {
            if (m_cancel->load(std::memory_order_relaxed)) {
                m_cancelled = true;
                return false;
            }
            const QDeadlineTimer slice(qMin<qint64>(CancelCheckMs, qMax<qint64>(silence.remainingTime(), 0)));
            if (wait(int(slice.remainingTime())))
                return true;
            // Only a slice that ran out goes on waiting; a closed or failed connection does not.
            const bool sliceEnded = slice.hasExpired() || m_socket.error() == QAbstractSocket::SocketTimeoutError;
            if (silence.hasExpired() || !sliceEnded || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
        }
    }

    // Waits for more of the answer, and takes at most what is wanted or a
    // piece. The bytes parsed so far leave the buffer first.
    bool fill(qint64 wanted = 0)
    {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
        if (m_deadline.hasExpired())
            return timedOut();
        if (m_socket.bytesAvailable() == 0 && !waitFor([this](int ms) { return m_socket.waitForReadyRead(ms); })
            && m_socket.bytesAvailable() == 0) {
            if (m_cancelled)
                return cancelled();
            return m_deadline.hasExpired() && m_socket.state() == QAbstractSocket::ConnectedState ? timedOut()
                                                                                                  : socketFailed();
        }
        // What has arrived goes straight into the buffer, whose room stays
        // from one fill to the next: reading a whole piece into a fresh array
        // allocated the piece (or all that is wanted) for every few bytes.
        const qint64 take = qMin(qMax(wanted, ReadPiece), m_socket.bytesAvailable());
        const qsizetype kept = m_buffer.size();
        m_buffer.resize(kept + take);
        const qint64 got = m_socket.read(m_buffer.data() + kept, take);
        m_buffer.resize(kept + qMax<qint64>(got, 0));
        m_answerStarted = true;
        return true;
    }

    // Whether `more` framing bytes still fit the budget.
    bool withinFraming(qsizetype more)
    {
        if (m_framing + more <= FramingLimit)
            return true;
        return protocolFailed();
    }

    // A line of framing (a chunk's size, a trailer) from the start of the buffer, without its end.
    std::optional<QByteArray> framingLine()
    {
        qsizetype eol;
        while ((eol = m_buffer.indexOf("\r\n", m_pos)) < 0) {
            if (!withinFraming(available()) || !fill())
                return std::nullopt;
        }
        if (!withinFraming(eol + 2 - m_pos))
            return std::nullopt;
        m_framing += eol + 2 - m_pos;
        QByteArray line = m_buffer.mid(m_pos, eol - m_pos);
        m_pos = eol + 2;
        return line;
    }

    bool readChunked(QByteArray &body)
    {
        for (;;) {
            const std::optional<QByteArray> line = framingLine();
            if (!line)
                return false;
            const QByteArray digits = line->split(';').first().trimmed();
            bool ok = false;
            // At most 15 hex digits: no size near the integer's end, whatever follows.
            const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0 || size > m_bodyLimit - body.size())
                return protocolFailed();
            if (size == 0) {
                // Trailers, up to an empty line.
                for (;;) {
                    const std::optional<QByteArray> trailer = framingLine();
                    if (!trailer)
                        return false;
                    if (trailer->isEmpty())
                        return true;
                }
            }
            while (available() < size + 2) {
                if (!fill(size + 2 - available()))
                    return false;
            }
            if (m_buffer.mid(m_pos + size, 2) != "\r\n")
                return protocolFailed();
            body.append(m_buffer.constData() + m_pos, size);
            m_pos += size + 2;
            m_framing += 2;
        }
    }

    bool socketFailed()
    {
        if (m_socket.state() == QAbstractSocket::ConnectedState
            && m_socket.error() == QAbstractSocket::SocketTimeoutError) {
            m_error = QNetworkReply::TimeoutError;
        } else if (m_socket.error() == QAbstractSocket::UnknownSocketError) {
            m_error = QNetworkReply::RemoteHostClosedError;
        } else {
            m_error = replyError(m_socket.error());
        }
        m_errorString = m_socket.errorString();
        return false;
    }

    bool timedOut()
    {
        m_error = QNetworkReply::TimeoutError;
        m_errorString = QStringLiteral("The server took too long to answer");
        return false;
    }

    bool cancelled()
    {
        m_error = QNetworkReply::OperationCanceledError;
        m_errorString = QStringLiteral("cancelled");
        return false;
    }

    bool protocolFailed()
    {
        m_error = QNetworkReply::ProtocolFailure;
        m_errorString = QStringLiteral("The server's answer cannot be read");
        return false;
    }

    QTcpSocket &m_socket;
    QSslSocket *const m_ssl;
    const int m_timeout;
    const QDeadlineTimer m_deadline;
    const qint64 m_bodyLimit;
    const std::shared_ptr<const std::atomic<bool>> m_cancel;
    bool m_cancelled = false;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // the first byte not parsed yet
    qsizetype m_framing = 0;
    bool m_answerStarted = false;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
    QList<QByteArray> m_cookies;
};

QByteArray requestHead(const NDURLRequest &request)
{
    const QUrl url = request.url();
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: "
        + url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    bool typed = false;
    for (const auto &[name, value] : request.headers()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        typed = typed || lower == "content-type";
        head += name + ": " + value + "\r\n";
    }
    const bool bodyless = request.method == "GET" || request.method == "HEAD";
    if (!typed && !bodyless)
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (!bodyless || !request.body.isEmpty())
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

// The TLS handshake of a new connection, within the time-out; in short slices
// when the request can be cancelled, as an answer's waits are.
bool waitForHandshake(QSslSocket &socket, const NDURLRequest &request, int timeout)
{
    if (!request.cancelled)
        return socket.waitForEncrypted(timeout);
    const QDeadlineTimer silence(timeout);
    // The connection itself first: a connect that runs out of time is given up by the socket.
    if (!socket.waitForConnected(timeout))
        return false;
    while (!socket.isEncrypted()) {
        if (isCancelled(request) || silence.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForEncrypted(int(qMin<qint64>(CancelCheckMs, qMax<qint64>(silence.remainingTime(), 0))));
    }
    return true;
}

// Opens the thread's connection to the request's host; the failure when it cannot.
std::optional<NDNetworkError> open(const NDURLRequest &request, int timeout)
{
    const QUrl url = request.url();
    const int port = url.port(defaultPort(url.scheme()));
    t_channel.close();
    std::unique_ptr<QTcpSocket> socket;
    bool connected = false;
    if (url.scheme() == QLatin1String("https")) {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration config = request.request.sslConfiguration();
        config.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        ssl->setSslConfiguration(config);
        QSslSocket *raw = ssl.get();
        QObject::connect(raw, &QSslSocket::sslErrors, raw, [raw, url](const QList<QSslError> &errors) {
            if (NDServerTrust::allowsUntrustedCertificate(url)) {
                raw->ignoreSslErrors(errors);
                return;
            }
            NBLogError(QStringLiteral("certificate refused for %1").arg(url.host()));
        });
        ssl->setProxy(QNetworkProxy::NoProxy);
        ssl->connectToHostEncrypted(url.host(), quint16(port));
        connected = waitForHandshake(*ssl, request, timeout);
        if (!connected && isCancelled(request))
            return NDNetworkError::fromReply(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"), true);
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(url.host(), quint16(port));
        connected = socket->waitForConnected(timeout);
    }
    if (!connected) {
        const QAbstractSocket::SocketError error = socket->error();
        return NDNetworkError::fromReply(error == QAbstractSocket::SocketTimeoutError ? QNetworkReply::TimeoutError
                                                                                        : replyError(error),
                                         socket->errorString(), false);
    }
    // A large body follows the head in a write of its own: neither may wait for the other's acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    t_channel.scheme = url.scheme();
    t_channel.host = url.host();
    t_channel.port = port;
    t_channel.socket = std::move(socket);
    return std::nullopt;
}

NDSessionAnswer failed(const NDNetworkError &error)
{
    NDSessionAnswer answer;
    answer.error = error;
    return answer;
}

NDSessionAnswer cancelledAnswer()
{
    return failed(NDNetworkError::fromReply(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"), true));
}

} // namespace

namespace NDHttpChannel {

bool canSend(const NDURLRequest &request)
{
    const QUrl url = request.url();
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return false;
    if (scheme == QLatin1String("https") && !QSslSocket::supportsSsl())
        return false;
    // The same rule the access manager applies: a proxy in the way leaves the request to it.
    QNetworkProxyFactory *proxies = NDHttpClient::networkAccessManager()->proxyFactory();
    if (!proxies)
        return true;
    const QList<QNetworkProxy> found = proxies->queryProxy(QNetworkProxyQuery(url));
    return found.isEmpty() || found.first().type() == QNetworkProxy::NoProxy;
}

NDSessionAnswer sendAndWait(const NDURLRequest &request, const std::function<void()> &meanwhile)
{
    bool ranMeanwhile = !meanwhile;
    const auto runMeanwhile = [&] {
        if (!ranMeanwhile) {
            ranMeanwhile = true;
            meanwhile();
        }
    };
    const auto ending = qScopeGuard(runMeanwhile);
    const QUrl url = request.url();
    // A request without a time-out of its own still ends.
    const int timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : NDHttpClient::PostTimeoutMs;
    const QDeadlineTimer deadline(request.deadline > 0 ? qint64(request.deadline) : qint64(timeout) * DeadlineFactor);
    const bool resendable = request.resendable || request.method == "GET" || request.method == "HEAD";
    const QByteArray head = requestHead(request);
    for (;;) {
        if (isCancelled(request))
            return cancelledAnswer();
        const bool reused = t_channel.isOpenTo(url);
        if (!reused) {
            if (const std::optional<NDNetworkError> failure = open(request, timeout)) {
                t_channel.close();
                return failed(*failure);
            }
        }
        Exchange exchange(*t_channel.socket, timeout, deadline, request);
        NDSessionAnswer answer;
        bool keepAlive = false;
        const bool sent = exchange.send(head, request.body);
        if (sent)
            runMeanwhile();
        if (sent && exchange.receive(answer, keepAlive)) {
            if (!keepAlive)
                t_channel.close();
            for (const QByteArray &cookie : exchange.cookies())
                NDCookieStore::shared().setCookies(QNetworkCookie::parseCookies(cookie), url);
            return answer;
        }
        // Never reused: the rest of an abandoned answer would reach the next request.
        t_channel.close();
        if (exchange.wasCancelled())
            return cancelledAnswer();
        // A kept connection that the service had closed meanwhile: once more on
        // a new one, unless the service may have carried the request out already.
        if (reused && resendable && !exchange.answerStarted() && exchange.error() != QNetworkReply::TimeoutError
            && !deadline.hasExpired())
            continue;
        return failed(NDNetworkError::fromReply(exchange.error(), exchange.errorString(), false));
    }
}

} // namespace NDHttpChannel
