#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConnectionSocket;
using ssl_ctx_st = struct ssl_ctx_st;

// What one client may cost the service.
struct HttpLimits
{
    size_t requestLine = 8 * 1024;                  // longer: 414
    size_t head = 64 * 1024;                        // request line and headers; larger: 431
    std::chrono::milliseconds headTimeout{5000};    // from the first byte to the end of the head
    std::chrono::milliseconds idleTimeout{5000};    // a kept-alive connection waiting for its next request
    std::chrono::milliseconds bodyStall{10000};     // no byte of the body for this long: the request ends
    std::chrono::milliseconds bodyGrace{10000};     // then the body must keep up minBodyRate on average
    size_t minBodyRate = 8 * 1024;                  // bytes per second
    std::chrono::milliseconds writeStall{60000};    // a reader that takes nothing for this long is dropped
    int maxConnections = 512;                       // more wait in the listen backlog
};

// The body of one request, read only when (and as far as) the handler asks,
// so that a refused request costs nothing but its head.
class RequestBody
{
public:
    enum class Result { Complete, TooLarge, Incomplete };

    bool present() const { return m_chunked || m_length > 0; }
    // The announced length; -1 when the body comes in chunks.
    long long announced() const { return m_chunked ? -1 : m_length; }
    // Hands the body to `sink` as it arrives; more than `limit` bytes are refused,
    // an announced excess before anything is read.
    Result read(size_t limit, const std::function<void(const char *, size_t)> &sink);
    bool consumed() const { return !present() || m_result == Result::Complete; }

private:
    friend class HttpServer;
    using Clock = std::chrono::steady_clock;

    bool fill(size_t wanted, size_t received);
    bool readLine(std::string &line, size_t received);
    Clock::time_point deadline(size_t received) const;
    Result readChunked(size_t limit, const std::function<void(const char *, size_t)> &sink);

    ConnectionSocket *m_socket = nullptr;
    std::string *m_buffer = nullptr;    // bytes read past the head: the body and any request after it
    const HttpLimits *m_limits = nullptr;
    long long m_length = 0;
    bool m_chunked = false;
    bool m_expectsContinue = false;
    bool m_started = false;
    Result m_result = Result::Incomplete;
    Clock::time_point m_start;
};

// One request on its way through the service.
struct HttpTurn
{
    httplib::Request request;
    httplib::Response response;
    RequestBody body;
    bool dropConnection = false;        // end the connection without an answer
};

// A small HTTP/1.1 server: one thread per connection (up to a limit), every
// read bounded in size and time, requests on a connection answered in order.
class HttpServer
{
public:
    using Handler = std::function<void(HttpTurn &)>;

    HttpServer(const HttpLimits &limits, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Both files set: serve HTTPS.
    bool listen(const QString &host, quint16 port, const QString &certificate, const QString &key, QString *error);
    quint16 port() const { return m_port; }
    void stop();

private:
    struct Connection
    {
        std::thread thread;
        int fd = -1;
    };

    void acceptLoop();
    void serve(uint64_t id, int fd);
    // Answers the requests of one connection in order until it ends.
    void converse(ConnectionSocket &socket);
    bool stopping();
    void reapFinished();

    HttpLimits m_limits;
    Handler m_handler;
    ssl_ctx_st *m_tls = nullptr;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_acceptor;
    bool m_stopping = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Connection> m_live;
    std::vector<uint64_t> m_finished;
    uint64_t m_nextId = 0;
};
