/*
 * Runs a connected socket in non-blocking mode, plain or through OpenSSL, and turns every "would
 * block" into a poll with a time limit. With TLS the handshake has to succeed before bytes are
 * read or written. Reads work towards a fixed deadline, while writes limit each single wait.
 * m_tlsFailed is the shared stop: once a fatal TLS error or drop() sets it, later reads and writes
 * fail at once. The object owns the descriptor and closes it when destroyed.
 */
#include "ConnectionSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// For a family other than IPv4 or IPv6 the host becomes empty and the port keeps its earlier
// value.
void describe(const sockaddr_storage &address, std::string &host, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &in = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
        port = ntohs(in.sin6_port);
    }
    host = text;
}

// Rounds down to whole milliseconds and never goes below 0, because poll takes a negative timeout
// as "wait forever". The cap of one hour keeps the value within int.
int millisecondsUntil(ConnectionSocket::TimePoint deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), 60 * 60 * 1000));
}

} // namespace

ConnectionSocket::ConnectionSocket(int fd, ssl_ctx_st *tls)
    : m_fd(fd)
{
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0)
        describe(local, localAddress, localPort);
    if (getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
        describe(peer, remoteAddress, remotePort);
    if (tls) {
        m_ssl = SSL_new(tls);
        if (m_ssl) {
            SSL_set_fd(m_ssl, m_fd);
            // Partial writes let SSL_write report progress after a single record, so writeAll can
            // advance and start a fresh stall limit. The moving buffer mode allows a retry from
            // another address.
            SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
        // A null m_ssl otherwise means a plain connection; without this flag a failed SSL_new
        // would let the traffic go out unencrypted.
        m_tlsFailed = !m_ssl;
    }
}

ConnectionSocket::~ConnectionSocket()
{
    if (m_ssl)
        SSL_free(m_ssl);
    ::close(m_fd);
}

// True also when poll reports an error or a hang-up: the caller's next read or write then finds
// out what happened. An interrupted poll starts again with only the time that is left.
bool ConnectionSocket::waitFor(short events, TimePoint deadline) const
{
    pollfd item{m_fd, events, 0};
    for (;;) {
        const int ready = ::poll(&item, 1, millisecondsUntil(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool ConnectionSocket::handshake(TimePoint deadline)
{
    if (m_tlsFailed)
        return false;
    if (!m_ssl)
        return true;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry left there would
        // make this call's result look like a failure.
        ERR_clear_error();
        const int done = SSL_accept(m_ssl);
        if (done == 1)
            return true;
        const int reason = SSL_get_error(m_ssl, done);
        const short events = reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0 || !waitFor(events, deadline)) {
            m_tlsFailed = true;
            return false;
        }
    }
}

ConnectionSocket::Read ConnectionSocket::readSome(std::string &into, size_t most, TimePoint deadline)
{
    const size_t before = into.size();
    into.resize(before + most);
    size_t got = 0;
    const Read read = readInto(into.data() + before, most, got, deadline);
    // Every result but Data leaves got at 0, which returns the text to its former length.
    into.resize(before + got);
    return read;
}

ConnectionSocket::Read ConnectionSocket::readInto(char *target, size_t size, size_t &got, TimePoint deadline)
{
    got = 0;
    // A zero size is refused up front, since recv would return 0 for it and that would pass for a
    // closed connection.
    if (m_tlsFailed || size == 0)
        return Read::Failed;
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int done = SSL_read(m_ssl, target, int(std::min<size_t>(size, 1 << 30)));
            if (done > 0) {
                got = size_t(done);
                return Read::Data;
            }
            const int reason = SSL_get_error(m_ssl, done);
            // TLS may have to write before it can read, so the wait follows the direction OpenSSL
            // asks for. A timeout here leaves the connection usable for another read.
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                if (waitFor(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    continue;
                return Read::TimedOut;
            }
            if (reason == SSL_ERROR_ZERO_RETURN)
                return Read::Closed;
            m_tlsFailed = true;
            // A peer that closes the TCP connection without a TLS close still ends cleanly.
            return reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 ? Read::Closed : Read::Failed;
        }
        const ssize_t done = ::recv(m_fd, target, size, 0);
        if (done > 0) {
            got = size_t(done);
            return Read::Data;
        }
        if (done == 0)
            return Read::Closed;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLIN, deadline))
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::TimedOut : Read::Failed;
    }
}

// The stall limit covers one wait, not the whole transfer: with 5 seconds, a large answer may take
// minutes as long as some bytes leave within each wait. After false, part of the data may already
// have been sent.
bool ConnectionSocket::writeAll(const char *data, size_t size, std::chrono::milliseconds stall)
{
    if (m_tlsFailed)
        return false;
    while (size > 0) {
        ssize_t sent = 0;
        short wanted = POLLOUT;
        if (m_ssl) {
            ERR_clear_error();
            const int done = SSL_write(m_ssl, data, int(std::min<size_t>(size, 1 << 30)));
            if (done <= 0) {
                const int reason = SSL_get_error(m_ssl, done);
                if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
                    m_tlsFailed = true;
                    return false;
                }
                wanted = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            }
            sent = done > 0 ? done : 0;
        } else {
            sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
                sent = 0;
            }
        }
        if (sent > 0) {
            data += sent;
            size -= size_t(sent);
            continue;
        }
        if (!waitFor(wanted, std::chrono::steady_clock::now() + stall))
            return false;
    }
    return true;
}

void ConnectionSocket::lingeringClose()
{
    // OpenSSL forbids SSL_shutdown after a fatal error. A single call sends the close notice
    // without waiting for the peer's.
    if (m_ssl && !m_tlsFailed) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);
    }
    ::shutdown(m_fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The deadline is consulted only when nothing is waiting to be read, so this cap is what stops
    // a peer that keeps sending.
    constexpr size_t MostDrained = 1024 * 1024;
    size_t drained = 0;
    char sink[16 * 1024];
    while (drained < MostDrained) {
        const ssize_t got = ::recv(m_fd, sink, sizeof sink, 0);
        if (got > 0) {
            drained += size_t(got);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (errno != EINTR && !waitFor(POLLIN, deadline))
            break;
    }
}

// The flag blocks plain connections as well and makes lingeringClose skip the TLS notice. The
// descriptor itself stays open until the destructor.
void ConnectionSocket::drop()
{
    m_tlsFailed = true;
    ::shutdown(m_fd, SHUT_RDWR);
}
