#include "LocalService.h"

#include "ConnectionSocket.h"
#include "RouteGroups.h"

#include <QScopeGuard>
#include <QThread>
#include <csignal>
#include <httplib.h>

namespace {

constexpr size_t MaxBody = 64 * 1024 * 1024;

// Keeps the announced length but ends the connection after `cut` bytes of the body.
void cutAnswer(httplib::Response &response, size_t cut)
{
    httplib::ContentProvider inner = response.content_provider_;
    size_t length = response.content_length_;
    if (!inner) {
        auto body = std::make_shared<std::string>(std::move(response.body));
        response.body.clear();
        length = body->size();
        inner = [body](size_t offset, size_t, httplib::DataSink &sink) {
            return sink.write(body->data() + offset, body->size() - offset);
        };
    }
    auto sent = std::make_shared<size_t>(0);
    response.content_length_ = length;
    response.is_chunked_content_provider_ = false;
    response.content_provider_ = [inner, sent, cut](size_t offset, size_t remaining, httplib::DataSink &sink) {
        if (*sent >= cut)
            return false;
        httplib::DataSink limited;
        limited.is_writable = sink.is_writable;
        limited.write = [&](const char *data, size_t size) {
            const size_t allowed = std::min(size, cut - *sent);
            if (allowed > 0 && !sink.write(data, allowed))
                return false;
            *sent += allowed;
            return allowed == size;
        };
        return inner(offset, remaining, limited);
    };
}

// Reads the whole body through a content reader: httplib's own body handling
// refuses form bodies over 8 KiB, and chunks are 4 MiB. A block being taken in
// gets every part as it arrives.
bool readBody(const httplib::Request &request, const httplib::ContentReader &reader, QByteArray &body,
              IncomingBlock *block)
{
    const qint64 announced = request.has_header("Content-Length")
        ? QByteArray::fromStdString(request.get_header_value("Content-Length")).toLongLong() : -1;
    if (announced > qint64(MaxBody))
        return false;
    if (announced > 0)
        body.reserve(announced);
    bool tooLarge = false;
    const bool complete = reader([&](const char *data, size_t length) {
        if (size_t(body.size()) + length > MaxBody) {
            tooLarge = true;
            return false;
        }
        body.append(data, qsizetype(length));
        if (block)
            block->append(data, qsizetype(length));
        return true;
    });
    return complete && !tooLarge;
}

} // namespace

LocalService::LocalService(const ServiceOptions &options)
    : m_context(std::make_unique<ServiceContext>(options))
{
    m_routeGroups.push_back(installAccountRoutes(m_router, *m_context));
    m_routeGroups.push_back(installTransferRoutes(m_router, *m_context));
    m_routeGroups.push_back(installFileRoutes(m_router, *m_context));
    m_routeGroups.push_back(installItemRoutes(m_router, *m_context));
    m_routeGroups.push_back(installMiscRoutes(m_router, *m_context));
    m_routeGroups.push_back(installPageRoutes(m_router, *m_context));
    m_routeGroups.push_back(installTestPageRoutes(m_router, m_testPages));
}

LocalService::~LocalService()
{
    stop();
}

QString LocalService::baseUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_context->options.useTls() ? QStringLiteral("https") : QStringLiteral("http"), m_context->options.host)
        .arg(m_port);
}

bool LocalService::start(QString *error)
{
    if (isRunning())
        return true;
    // A client that goes away mid-answer must not take the process with it.
    std::signal(SIGPIPE, SIG_IGN);
    const ServiceOptions &options = m_context->options;
    if (options.useTls()) {
        m_server = std::make_unique<httplib::SSLServer>(options.tlsCertificate.toLocal8Bit().constData(),
                                                        options.tlsKey.toLocal8Bit().constData());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) {
        if (error)
            *error = QStringLiteral("The TLS certificate or key cannot be used");
        m_server.reset();
        return false;
    }
    const int threads = qMax(4, options.threads);
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(1000);
    m_server->set_read_timeout(60);
    m_server->set_write_timeout(60);

    auto plain = [this](const httplib::Request &request, httplib::Response &response) {
        HttpExchange exchange(request, response, QByteArray::fromStdString(request.body), m_context->options.useTls());
        dispatch(exchange);
    };
    auto withBody = [this](const httplib::Request &request, httplib::Response &response,
                           const httplib::ContentReader &reader) {
        // One body buffer per request thread: a fresh 4 MiB allocation per chunk
        // would cost a page fault for every page it receives.
        thread_local QByteArray body;
        body.truncate(0);
        const auto release = qScopeGuard([] {
            if (body.capacity() > qsizetype(8 * 1024 * 1024))
                body = QByteArray();
        });
        HttpExchange exchange(request, response, QByteArray(), m_context->options.useTls());
        const Route *route = m_router.find(exchange.method(), exchange.path());
        // Only a signed-in sender gets its block written while it arrives.
        if (route && route->storesBlock && !admit(exchange))
            exchange.incomingBlock = m_context->blocks.receive(exchange.param(QStringLiteral("hash")));
        if (!readBody(request, reader, body, exchange.incomingBlock.get())) {
            response.status = 413;
            response.set_header("Connection", "close");
            response.set_content(R"({"type":"error","state":413,"code":"request too large","message":"The request body is too large or incomplete"})",
                                 "application/json;charset=UTF-8");
            return;
        }
        exchange.setBody(body);
        dispatch(exchange);
    };
    m_server->Get(".*", plain);
    m_server->Post(".*", withBody);
    m_server->Put(".*", withBody);
    m_server->Delete(".*", withBody);

    const std::string host = options.host.toStdString();
    if (options.port == 0) {
        const int port = m_server->bind_to_any_port(host);
        m_port = port > 0 ? quint16(port) : 0;
    } else {
        m_port = m_server->bind_to_port(host, options.port) ? options.port : 0;
    }
    if (m_port == 0) {
        if (error)
            *error = QStringLiteral("Cannot listen on %1:%2").arg(options.host).arg(options.port);
        m_server.reset();
        return false;
    }
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    for (int waited = 0; !m_server->is_running() && waited < 5000; ++waited)
        QThread::msleep(1);
    return true;
}

void LocalService::stop()
{
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
    m_server.reset();
}

void LocalService::record(const HttpExchange &exchange)
{
    RecordedRequest entry;
    entry.method = exchange.method();
    entry.path = exchange.rawPath();
    entry.query = exchange.rawQuery();
    for (const auto &header : exchange.request().headers) {
        // httplib adds these itself; they never came from the client.
        if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" || header.first == "LOCAL_ADDR"
            || header.first == "LOCAL_PORT")
            continue;
        entry.headers.append({QByteArray::fromStdString(header.first), QByteArray::fromStdString(header.second)});
    }
    entry.bodySize = exchange.body().size();
    entry.body = exchange.body().left(RequestRecorder::BodyLimit);
    m_recorder.add(std::move(entry));
}

bool LocalService::authorise(HttpExchange &exchange)
{
    const std::optional<Failure> refused = admit(exchange);
    if (refused)
        exchange.fail(*refused);
    return !refused;
}

std::optional<Failure> LocalService::admit(HttpExchange &exchange)
{
    QString sid = exchange.cookie(QStringLiteral("X-NIMBRA-SESS-ID"));
    if (sid.isEmpty())
        sid = QString::fromUtf8(exchange.header("X-NIMBRA-SESS-ID"));
    if (sid.isEmpty())
        sid = exchange.param(QStringLiteral("X-NIMBRA-SESS-ID"));
    auto session = m_context->accounts.session(sid);
    auto user = session ? m_context->accounts.user(session->userId) : std::nullopt;
    if (!session || !user)
        return Failure{401, QStringLiteral("Invalid session"), QStringLiteral("Your session has expired, please sign in again")};
    if (exchange.param(QStringLiteral("S")) != session->csrf)
        return Failure{403, QStringLiteral("csrf token invalid"), QStringLiteral("The request token \"S\" is missing or wrong")};
    exchange.session = session;
    exchange.user = user;
    return std::nullopt;
}

void LocalService::dispatch(HttpExchange &exchange)
{
    const httplib::Request &request = exchange.request();
    httplib::Response &response = exchange.response();
    // Ranges are answered by the download route itself, never re-applied by httplib.
    const_cast<httplib::Request &>(request).ranges.clear();
    if (m_context->options.recordRequests)
        record(exchange);

    const std::optional<Fault> fault = m_faults.take(QString::fromUtf8(exchange.rawPath()), exchange.path());
    if (fault && fault->delayMs > 0)
        QThread::msleep(ulong(fault->delayMs));
    if (fault && fault->drop) {
        ConnectionSocket::drop(request);
        response.status = 500;
        return;
    }
    if (fault && fault->answersItself()) {
        const QByteArray answer = fault->body.isNull() ? QByteArrayLiteral("{}") : fault->body;
        exchange.raw(fault->status > 0 ? fault->status : 200, answer,
                     answer.startsWith('{') || answer.startsWith('[') ? "application/json;charset=UTF-8"
                                                                      : "application/octet-stream");
        if (!fault->contentRange.isEmpty())
            response.set_header("Content-Range", fault->contentRange.toStdString());
        return;
    }

    const Route *route = m_router.find(exchange.method(), exchange.path());
    if (!route) {
        exchange.fail(Failure{404, QStringLiteral("not found"), QStringLiteral("No such operation: %1").arg(exchange.path())});
    } else {
        exchange.routePrefix = route->path;
        if (route->formBody)
            exchange.parseFormBody();
        if (route->access == Route::Access::Public || authorise(exchange)) {
            try {
                route->handler(exchange);
            } catch (const std::exception &e) {
                exchange.fail(Failure{500, QStringLiteral("internal error"), QString::fromUtf8(e.what())});
            }
        }
    }

    if (fault && fault->cutAfter >= 0)
        cutAnswer(response, size_t(fault->cutAfter));
    if (fault && fault->truncate >= 0) {
        if (response.content_provider_) {
            response.content_length_ = qMin<size_t>(response.content_length_, size_t(fault->truncate));
        } else if (response.body.size() > size_t(fault->truncate)) {
            response.body.resize(size_t(fault->truncate));
        }
    }
}
