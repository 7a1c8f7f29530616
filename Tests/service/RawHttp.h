/*
 * Sends raw bytes to the service's loopback port and takes its HTTP answers apart. Received bytes
 * are appended to m_buffer by fill(), the one place that reads the socket; read() cuts one answer
 * off the front and leaves the rest for the next call, so several requests may be sent before the
 * first answer is read. Once fill() has seen the end of the connection, m_closed stays set and
 * read() can use only what is already buffered.
 */
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A connection to the service over which a test sends exactly the bytes it
// means, however wrong, and reads the answers one by one.
class RawHttp
{
public:
    struct Answer
    {
        int status = -1;   // -1: no complete answer
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const
        {
            for (const auto &item : headers) {
                if (item.first.compare(name, Qt::CaseInsensitive) == 0)
                    return item.second;
            }
            return QByteArray();
        }
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    explicit RawHttp(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval sendLimit{5, 0};
        // Bounds a send to a service that has stopped reading: after five seconds without progress
        // send() fails instead of hanging the test.
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawHttp() { ::close(m_fd); }
    RawHttp(const RawHttp &) = delete;
    RawHttp &operator=(const RawHttp &) = delete;

    bool isConnected() const { return m_connected; }

    bool send(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // The kernel may take only part of the bytes, so the loop goes on from where it
            // stopped. MSG_NOSIGNAL turns a broken connection into a false result instead of a
            // SIGPIPE that ends the test process.
            const ssize_t done = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (done <= 0)
                return false;
            sent += done;
        }
        return true;
    }

    // No more requests: the service still owes the answers to those sent.
    void halfClose() { ::shutdown(m_fd, SHUT_WR); }

    // One deadline covers head and body together. Running out of time or connection gives status
    // -1, with the headers already filled in if only the body is missing; the bytes stay in
    // m_buffer, so a later call starts again on the same answer.
    Answer read(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        Answer answer;
        qsizetype headEnd = -1;
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill(timeoutMs - int(timer.elapsed())))
                return answer;
        }
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        // Without a Content-Length the body counts as empty, and whatever follows the head is left
        // as the start of the next answer.
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            answer.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            if (answer.headers.last().first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = answer.headers.last().second.toLongLong();
        }
        while (m_buffer.size() < headEnd + 4 + length) {
            if (!fill(timeoutMs - int(timer.elapsed())))
                return answer;
        }
        answer.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        answer.status = start.size() > 1 && start.first().startsWith("HTTP/1.") ? start.at(1).toInt() : -1;
        return answer;
    }

    // True when the service ends the connection within the time, having sent
    // nothing more (the bytes it sends in the meantime are kept for read()).
    bool closedWithin(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (!fill(timeoutMs - int(timer.elapsed())))
                return m_closed;
        }
        return false;
    }

private:
    bool fill(int timeoutMs)
    {
        if (m_closed || timeoutMs <= 0)
            return false;
        pollfd item{m_fd, POLLIN, 0};
        if (::poll(&item, 1, timeoutMs) <= 0)
            return false;
        char chunk[64 * 1024];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly end and a negative value an error such as a reset; both count as
        // closed. A poll that times out does not, which is how closedWithin() tells silence from
        // an end.
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, got);
        return true;
    }

    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
    QByteArray m_buffer;
};
