#include "NDHttpChannel.h"

#include "NBLog.h"
#include "NDCookieStore.h"
#include "NDHttpClient.h"
#include "NDServerTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

namespace {

constexpr qsizetype HeadLimit = 64 * 1024;
constexpr qsizetype BodyLimit = 64 * 1024 * 1024;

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
        return socket && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0
            && scheme == url.scheme() && host == url.host() && port == url.port(defaultPort(url.scheme()));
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

// One request and its answer on an open connection.
class Exchange
{
public:
    Exchange(QTcpSocket &socket, int timeoutMs)
        : m_socket(socket)
        , m_ssl(qobject_cast<QSslSocket *>(&socket))
        , m_timeout(timeoutMs)
    {
    }

    bool send(const QByteArray &head, const QByteArray &body)
    {
        m_socket.write(head);
        if (!body.isEmpty())
            m_socket.write(body); // shared with the caller's bytes, not copied
        while (m_socket.bytesToWrite() > 0 || (m_ssl && m_ssl->encryptedBytesToWrite() > 0)) {
            if (!m_socket.waitForBytesWritten(m_timeout))
                return socketFailed();
        }
        return true;
    }

    // The whole answer; keepAlive tells whether the connection may carry the next request.
    bool receive(NDSessionAnswer &answer, bool &keepAlive)
    {
        for (;;) {
            qsizetype end;
            while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
                if (m_buffer.size() > HeadLimit)
                    return protocolFailed();
                if (!fill())
                    return false;
            }
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            m_buffer.remove(0, end + 4);
            const QList<QByteArray> status = lines.first().trimmed().split(' ');
            bool known = false;
            const int code = status.size() >= 2 ? status.at(1).toInt(&known) : 0;
            if (!known || !status.first().startsWith("HTTP/1."))
                return protocolFailed();
            if (code >= 100 && code < 200 && code != 101)
                continue; // an interim answer: the real one follows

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
                    length = value.toLongLong(&ok);
                    if (!ok || length < 0)
                        return protocolFailed();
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
                if (length > BodyLimit)
                    return protocolFailed();
                while (m_buffer.size() < length) {
                    if (!fill())
                        return false;
                }
                body = m_buffer.left(length);
                m_buffer.remove(0, length);
            } else {
                // Framed by the end of the connection.
                keepAlive = false;
                while (fill()) {
                    if (m_buffer.size() > BodyLimit)
                        return protocolFailed();
                }
                if (m_socket.state() != QAbstractSocket::UnconnectedState)
                    return false;
                body = m_buffer;
                m_buffer.clear();
            }
            if (!m_buffer.isEmpty())
                keepAlive = false; // more than was asked for: the connection is out of step
            answer.hasResponse = true;
            answer.statusCode = code;
            return true;
        }
    }

    bool answerStarted() const { return m_answerStarted; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    const QList<QByteArray> &cookies() const { return m_cookies; }

private:
    // Waits for more of the answer, at most the time-out of silence.
    bool fill()
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(m_timeout) && m_socket.bytesAvailable() == 0)
            return socketFailed();
        m_buffer += m_socket.readAll();
        m_answerStarted = true;
        return true;
    }

    bool readChunked(QByteArray &body)
    {
        qsizetype pos = 0;
        for (;;) {
            qsizetype eol;
            while ((eol = m_buffer.indexOf("\r\n", pos)) < 0) {
                if (m_buffer.size() - pos > HeadLimit || !fill())
                    return m_error == QNetworkReply::NoError ? protocolFailed() : false;
            }
            bool ok = false;
            const qint64 size = m_buffer.mid(pos, eol - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || body.size() + size > BodyLimit)
                return protocolFailed();
            pos = eol + 2;
            if (size == 0) {
                // Trailers, up to an empty line.
                for (;;) {
                    while ((eol = m_buffer.indexOf("\r\n", pos)) < 0) {
                        if (m_buffer.size() - pos > HeadLimit || !fill())
                            return m_error == QNetworkReply::NoError ? protocolFailed() : false;
                    }
                    const bool last = eol == pos;
                    pos = eol + 2;
                    if (last) {
                        m_buffer.remove(0, pos);
                        return true;
                    }
                }
            }
            while (m_buffer.size() < pos + size + 2) {
                if (!fill())
                    return false;
            }
            if (m_buffer.mid(pos + size, 2) != "\r\n")
                return protocolFailed();
            body += m_buffer.mid(pos, size);
            pos += size + 2;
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

    bool protocolFailed()
    {
        m_error = QNetworkReply::ProtocolFailure;
        m_errorString = QStringLiteral("The server's answer cannot be read");
        return false;
    }

    QTcpSocket &m_socket;
    QSslSocket *const m_ssl;
    const int m_timeout;
    QByteArray m_buffer;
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
    for (const QByteArray &name : request.request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        typed = typed || lower == "content-type";
        head += name + ": " + request.request.rawHeader(name) + "\r\n";
    }
    const bool bodyless = request.method == "GET" || request.method == "HEAD";
    if (!typed && !bodyless)
        head += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (!bodyless || !request.body.isEmpty())
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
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
        connected = ssl->waitForEncrypted(timeout);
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
    // The head and the body go out as two writes: neither waits for the other's acknowledgement.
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

NDSessionAnswer sendAndWait(const NDURLRequest &request)
{
    const QUrl url = request.url();
    // A request without a time-out of its own still ends.
    const int timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : NDHttpClient::PostTimeoutMs;
    const QByteArray head = requestHead(request);
    for (;;) {
        const bool reused = t_channel.isOpenTo(url);
        if (!reused) {
            if (const std::optional<NDNetworkError> failure = open(request, timeout)) {
                t_channel.close();
                return failed(*failure);
            }
        }
        Exchange exchange(*t_channel.socket, timeout);
        NDSessionAnswer answer;
        bool keepAlive = false;
        if (exchange.send(head, request.body) && exchange.receive(answer, keepAlive)) {
            if (!keepAlive)
                t_channel.close();
            for (const QByteArray &cookie : exchange.cookies())
                NDCookieStore::shared().setCookies(QNetworkCookie::parseCookies(cookie), url);
            return answer;
        }
        t_channel.close();
        // A kept connection that the service had closed meanwhile: once more on a new one.
        if (reused && !exchange.answerStarted() && exchange.error() != QNetworkReply::TimeoutError)
            continue;
        return failed(NDNetworkError::fromReply(exchange.error(), exchange.errorString(), false));
    }
}

} // namespace NDHttpChannel
