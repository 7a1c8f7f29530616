/*
 * Answers HTTP requests by matching them to a table of routes, checking the session, taking in the
 * body and calling the route's handler. The server calls answer() for a request; it reads the body
 * under a size limit, waits for a work permit and hands over to dispatch(), which runs the
 * handler. A scripted fault, looked up once per request, can delay, replace, shorten or drop the
 * answer on the way. Session checks go through admit(), and its result stays on the exchange so
 * that it is not repeated.
 */
#include "LocalService.h"

#include "RouteGroups.h"

#include <QScopeGuard>
#include <QThread>
#include <csignal>

namespace {

constexpr size_t BlockBodyLimit = 64 * 1024 * 1024;

// Keeps the announced length but ends the connection after `cut` bytes of the body.
void cutAnswer(httplib::Response &response, size_t cut)
{
    httplib::ContentProvider inner = response.content_provider_;
    size_t length = response.content_length_;
    if (!inner) {
        // A plain body is moved into shared storage and served through a provider, because only a
        // provider can stop partway. The lambda holds the shared pointer, so the bytes live as
        // long as the response needs them.
        auto body = std::make_shared<std::string>(std::move(response.body));
        response.body.clear();
        length = body->size();
        inner = [body](size_t offset, size_t, httplib::DataSink &sink) {
            return sink.write(body->data() + offset, body->size() - offset);
        };
    }
    // The counter is shared because copies of the provider must go on counting from the same total
    // across calls.
    auto sent = std::make_shared<size_t>(0);
    response.content_length_ = length;
    response.is_chunked_content_provider_ = false;
    response.content_provider_ = [inner, sent, cut](size_t offset, size_t remaining, httplib::DataSink &sink) {
        if (*sent >= cut)
            return false;
        httplib::DataSink limited;
        limited.is_writable = sink.is_writable;
        limited.write = [&](const char *data, size_t size) {
            // With a cut of 100, 80 bytes sent and a chunk of 50, 20 bytes go out and the write
            // reports false, which tells the inner provider to stop. A cut beyond the end of the
            // body changes nothing.
            const size_t allowed = std::min(size, cut - *sent);
            if (allowed > 0 && !sink.write(data, allowed))
                return false;
            *sent += allowed;
            return allowed == size;
        };
        return inner(offset, remaining, limited);
    };
}

// Form text is parsed into memory several times its size; block lists and
// blocks are the only bodies that need to be large.
constexpr size_t FormBodyLimit = 1024 * 1024;
// Upper bound on what is read and thrown away for a sender who is refused. The smaller of this and
// the route's own limit applies: 1 MiB for an ordinary form, 8 MiB for a block.
constexpr size_t RefusedBodyLimit = 8 * 1024 * 1024;

Failure tooLarge()
{
    return Failure{413, QStringLiteral("request too large"), QStringLiteral("The request body is too large")};
}

} // namespace

// The context is built first because the route groups are handed a reference to it. A thread
// setting of 2 still gives 4 work permits, while 16 gives 16.
LocalService::LocalService(const ServiceOptions &options)
    : m_context(std::make_unique<ServiceContext>(options))
    , m_workers(qMax(4, options.threads))
{
    m_routeGroups.push_back(installAccountRoutes(m_router, *m_context));
    m_routeGroups.push_back(installTransferRoutes(m_router, *m_context));
    m_routeGroups.push_back(installFileRoutes(m_router, *m_context));
    m_routeGroups.push_back(installItemRoutes(m_router, *m_context));
    m_routeGroups.push_back(installMiscRoutes(m_router, *m_context));
    m_routeGroups.push_back(installPageRoutes(m_router, *m_context));
    m_routeGroups.push_back(installTestPageRoutes(m_router, m_testPages));
}

// The server's callback uses this object, so it has to be stopped before the members go away.
LocalService::~LocalService()
{
    stop();
}

// The port is the one the server reported in start(), so the address is only complete after a
// successful start.
QString LocalService::baseUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_context->options.useTls() ? QStringLiteral("https") : QStringLiteral("http"), m_context->options.host)
        .arg(m_port);
}

// Calling it on a running service changes nothing and returns true. After a failed listen the
// server object is discarded, so a later call can try again.
bool LocalService::start(QString *error)
{
    if (isRunning())
        return true;
    // A client that goes away mid-answer must not take the process with it.
    std::signal(SIGPIPE, SIG_IGN);
    const ServiceOptions &options = m_context->options;
    m_server = std::make_unique<HttpServer>(m_limits, [this](HttpTurn &turn) { answer(turn); });
    const bool tls = options.useTls();
    if (!m_server->listen(options.host, options.port, tls ? options.tlsCertificate : QString(),
                          tls ? options.tlsKey : QString(), error)) {
        m_server.reset();
        return false;
    }
    m_port = m_server->port();
    return true;
}

// Does nothing without a server, so an explicit stop followed by the destructor is fine.
void LocalService::stop()
{
    if (!m_server)
        return;
    m_server->stop();
    m_server.reset();
}

// The body is read before a work permit is taken, so a slow upload does not keep other requests
// from being worked on. The paths that refuse a body return early and never reach dispatch().
void LocalService::answer(HttpTurn &turn)
{
    HttpExchange exchange(turn.request, turn.response, QByteArray(), m_context->options.useTls(),
                          m_context->options.publicUrl);
    const Route *route = m_router.find(exchange.method(), exchange.path());
    const std::optional<Fault> fault = m_faults.take(QString::fromUtf8(exchange.rawPath()), exchange.path());
    // A fault that drops the connection or supplies the answer itself replaces the handler, so the
    // early session check and the block store are skipped; the body is still read.
    const bool scripted = fault && (fault->drop || fault->answersItself());
    if (turn.body.present()) {
        if (exchange.method() == "GET") {
            exchange.fail(Failure{413, QStringLiteral("request too large"), QStringLiteral("This request takes no body")});
            return;
        }
        // An unknown path falls under the small form limit, as does a form route with neither flag
        // set. Non-form routes get the 64 MiB limit.
        const bool large = route && (!route->formBody || route->storesBlock || route->largeBody);
        const size_t limit = large ? BlockBodyLimit : FormBodyLimit;
        // Nobody without a session gets a body kept or parsed where a session
        // is needed. A body of up to a block is still taken in (and dropped),
        // so that a client whose session ended mid-upload sees the refusal
        // rather than a reset connection.
        if (!scripted && route && route->access == Route::Access::Session) {
            // The body has not been read yet, so the session id and the "S" token must be found in
            // what came ahead of it.
            if (const std::optional<Failure> refused = admit(exchange)) {
                const bool recording = m_context->options.recordRequests;
                QByteArray kept;
                // The result of the read is ignored, since the refusal is sent either way.
                turn.body.read(qMin(limit, RefusedBodyLimit), [&](const char *data, size_t length) {
                    if (recording && kept.size() < RequestRecorder::BodyLimit)
                        kept.append(data, qMin(qsizetype(length), RequestRecorder::BodyLimit - kept.size()));
                });
                // dispatch() normally does the recording and the delay, but it is not reached from
                // here, so both are done on the spot. The recorded body holds at most BodyLimit
                // bytes.
                if (recording) {
                    exchange.setBody(kept);
                    record(exchange);
                }
                if (fault && fault->delayMs > 0)
                    QThread::msleep(ulong(fault->delayMs));
                exchange.fail(*refused);
                return;
            }
        }
        // Only a signed-in sender gets its block written while it arrives.
        if (!scripted && route && route->storesBlock && exchange.session)
            exchange.incomingBlock = m_context->blocks.receive(exchange.param(QStringLiteral("hash")));

        // One body buffer per connection: a fresh 4 MiB allocation per chunk
        // would cost a page fault for every page it receives.
        thread_local QByteArray body;
        // Empties the buffer but keeps its allocation for the next request on this thread.
        body.truncate(0);
        // Runs at the end of this block, before dispatch(). A buffer grown by a 64 MiB body is let
        // go, while one of 4 MiB stays for reuse.
        const auto release = qScopeGuard([] {
            if (body.capacity() > qsizetype(8 * 1024 * 1024))
                body = QByteArray();
        });
        // Reserving only within the limit keeps a huge announced length from causing a huge
        // allocation. The test for a positive value comes first because a negative one would turn
        // into an enormous size_t.
        if (turn.body.announced() > 0 && size_t(turn.body.announced()) <= limit)
            body.reserve(qsizetype(turn.body.announced()));
        IncomingBlock *block = exchange.incomingBlock.get();
        const RequestBody::Result read = turn.body.read(limit, [block](const char *data, size_t length) {
            body.append(data, qsizetype(length));
            if (block)
                block->append(data, qsizetype(length));
        });
        if (read != RequestBody::Result::Complete) {
            // A partly received block is let go before the failure is written.
            exchange.incomingBlock.reset();
            exchange.fail(read == RequestBody::Result::TooLarge
                              ? tooLarge()
                              : Failure{408, QStringLiteral("request timeout"), QStringLiteral("The request body did not arrive in time")});
            return;
        }
        exchange.setBody(body);
    }
    // Request threads are many (one per connection); the work is done by a few at a time.
    m_workers.acquire();
    // The guard gives the permit back however dispatch() is left, an exception included.
    const auto done = qScopeGuard([this] { m_workers.release(); });
    dispatch(exchange, route, fault);
    turn.dropConnection = exchange.dropConnection;
}

void LocalService::record(const HttpExchange &exchange)
{
    RecordedRequest entry;
    entry.method = exchange.method();
    entry.path = exchange.rawPath();
    entry.query = exchange.rawQuery();
    for (const auto &header : exchange.request().headers) {
        entry.headers.append({QByteArray::fromStdString(header.first), QByteArray::fromStdString(header.second)});
    }
    entry.bodySize = exchange.body().size();
    entry.body = exchange.body().left(RequestRecorder::BodyLimit);
    m_recorder.add(std::move(entry));
}

// Turns a refusal from admit() into the answer at once. answer() calls admit() directly instead,
// because it has to take in the body before it refuses.
bool LocalService::authorise(HttpExchange &exchange)
{
    const std::optional<Failure> refused = admit(exchange);
    if (refused)
        exchange.fail(*refused);
    return !refused;
}

// The first non-empty id wins in the order cookie, header, parameter, so a stale cookie is not
// overridden by a good header. Session and user are put on the exchange only after the token
// matches, so a set exchange.session means that the whole check passed; answer() and dispatch()
// rely on that.
std::optional<Failure> LocalService::admit(HttpExchange &exchange)
{
    QString sid = exchange.cookie(QStringLiteral("X-NIMBRA-SESS-ID"));
    if (sid.isEmpty())
        sid = QString::fromUtf8(exchange.header("X-NIMBRA-SESS-ID"));
    if (sid.isEmpty())
        sid = exchange.param(QStringLiteral("X-NIMBRA-SESS-ID"));
    auto session = m_context->accounts.session(sid);
    // A session whose user no longer exists is refused just like a missing session.
    auto user = session ? m_context->accounts.user(session->userId) : std::nullopt;
    if (!session || !user)
        return Failure{401, QStringLiteral("Invalid session"), QStringLiteral("Your session has expired, please sign in again")};
    if (exchange.param(QStringLiteral("S")) != session->csrf)
        return Failure{403, QStringLiteral("csrf token invalid"), QStringLiteral("The request token \"S\" is missing or wrong")};
    exchange.session = session;
    exchange.user = user;
    return std::nullopt;
}

// The order matters: recording comes first so that dropped requests are recorded too, then the
// delay, then the faults that replace the handler, and last those that alter its finished answer.
void LocalService::dispatch(HttpExchange &exchange, const Route *route, const std::optional<Fault> &fault)
{
    httplib::Response &response = exchange.response();
    if (m_context->options.recordRequests)
        record(exchange);

    if (fault && fault->delayMs > 0)
        QThread::msleep(ulong(fault->delayMs));
    if (fault && fault->drop) {
        exchange.dropConnection = true;
        return;
    }
    if (fault && fault->answersItself()) {
        // Only a null body becomes "{}"; an empty one that is not null is sent as it is. The first
        // character picks the content type, so "[1]" goes out as JSON and "abc" as binary.
        const QByteArray answer = fault->body.isNull() ? QByteArrayLiteral("{}") : fault->body;
        exchange.raw(fault->status > 0 ? fault->status : 200, answer,
                     answer.startsWith('{') || answer.startsWith('[') ? "application/json;charset=UTF-8"
                                                                      : "application/octet-stream");
        if (!fault->contentRange.isEmpty())
            response.set_header("Content-Range", fault->contentRange.toStdString());
        return;
    }

    if (!route) {
        exchange.fail(Failure{404, QStringLiteral("not found"), QStringLiteral("No such operation: %1").arg(exchange.path())});
    } else {
        exchange.routePrefix = route->path;
        if (route->formBody)
            exchange.parseFormBody();
        try {
            // A route that only reads runs beside the writers, its sign-in check included.
            std::optional<MetaDatabase::Reading> reading;
            if (route->readsOnly)
                reading.emplace(m_context->database);
            // A session already set by answer() skips the second check. If authorise() fails, it
            // has written the refusal and the handler is not called.
            if (route->access == Route::Access::Public || exchange.session || authorise(exchange))
                route->handler(exchange);
        } catch (const std::exception &e) {
            exchange.fail(Failure{500, QStringLiteral("internal error"), QString::fromUtf8(e.what())});
        }
    }

    // Zero is a valid cut, and a negative value means none. The announced length stays, so the
    // client sees an answer that breaks off.
    if (fault && fault->cutAfter >= 0)
        cutAnswer(response, size_t(fault->cutAfter));
    // Here the announced length of a provider shrinks too, so the answer looks whole but short. A
    // body already short enough is left alone, since resize() would pad it with zero bytes.
    if (fault && fault->truncate >= 0) {
        if (response.content_provider_) {
            response.content_length_ = qMin<size_t>(response.content_length_, size_t(fault->truncate));
        } else if (response.body.size() > size_t(fault->truncate)) {
            response.body.resize(size_t(fault->truncate));
        }
    }
}
