#pragma once

#include <chrono>
#include <cstddef>
#include <string>

using ssl_st = struct ssl_st;
using ssl_ctx_st = struct ssl_ctx_st;

// One accepted connection, plain or TLS, read and written only within
// deadlines: a peer that stops reading or writing never blocks a thread for
// longer than the caller allows.
class ConnectionSocket
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Read { Data, Closed, TimedOut, Failed };

    ConnectionSocket(int fd, ssl_ctx_st *tls);
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket &) = delete;
    ConnectionSocket &operator=(const ConnectionSocket &) = delete;

    int fd() const { return m_fd; }
    bool handshake(TimePoint deadline);
    // Appends what arrives by the deadline (at most `most` bytes) to `into`.
    Read readSome(std::string &into, size_t most, TimePoint deadline);
    // Reads what arrives by the deadline (at most `size` bytes) into `target`.
    Read readInto(char *target, size_t size, size_t &got, TimePoint deadline);
    bool writeAll(const char *data, size_t size, std::chrono::milliseconds stall);
    // Stops sending, then takes in (and drops) what the peer still sends for a
    // moment, so that closing does not reset the connection before the peer
    // has read the answer.
    void lingeringClose();
    // Ends the connection at once, without an answer.
    void drop();

    std::string remoteAddress;
    int remotePort = -1;
    std::string localAddress;
    int localPort = -1;

private:
    bool waitFor(short events, TimePoint deadline) const;

    int m_fd;
    ssl_st *m_ssl = nullptr;
    bool m_tlsFailed = false;
};
