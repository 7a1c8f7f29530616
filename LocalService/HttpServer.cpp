/*
 * Serves HTTP/1.0 and HTTP/1.1 over plain or TLS sockets, with one thread for each connection. The
 * accept loop starts a thread that reads a head, parses it, hands the turn to the handler, writes
 * the answer and repeats while the connection can carry another request. One buffer per connection
 * passes from the head scan to the body reader and on to the next request, so each step removes
 * just the bytes it used. The mutex guards the connection table, the list of finished ids and the
 * stop flag, which the acceptor, the connection threads and stop share.
 */
#include "HttpServer.h"

#include "ConnectionSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr size_t ReadPiece = 64 * 1024;
constexpr size_t BodyPiece = 256 * 1024;
// How much readLine lets pile up without a line end before it gives up.
constexpr size_t ChunkLineLimit = 4 * 1024;

// Status 0 means no error. The texts are not owned and go into JSON unescaped, so they have to be
// literals without quotes or backslashes.
struct HeadError
{
    int status = 0;
    const char *code = "";
    const char *message = "";
};

const char *reasonOf(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Codes not listed get a phrase by their class: 417 reads "Client Error".
    default: return status < 300 ? "OK" : status < 400 ? "Redirect" : status < 500 ? "Client Error" : "Server Error";
    }
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The range test comes first: strchr would also find the terminating NUL. Since a space is
        // refused, "Host : x" is not a valid header line.
        if (u <= 32 || u >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because views have no terminating NUL to stop the comparison.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A Content-Length is digits only; anything else would let the head and the
// body disagree about where the next request starts.
bool parseLength(std::string_view text, long long &length)
{
    // Eighteen digits stay below the largest long long (about 9.2e18), so the sum cannot overflow.
    if (text.empty() || text.size() > 18)
        return false;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    length = value;
    return true;
}

// Splits the head (request line and header lines, without the empty line that
// ends it) into the request; lines end with LF, a CR before it is dropped.
HeadError parseHead(std::string_view head, httplib::Request &request, long long &length, bool &chunked,
                    bool &expectsContinue)
{
    const HeadError bad{400, "bad request", "The request head is malformed"};
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    }
    if (lines.empty())
        return bad;

    const std::string_view start = lines.front();
    // The target is what lies between the first and the last space. "GET /a b HTTP/1.1" thus
    // yields "/a b", which the character check below refuses; a line with a single space has no
    // target at all.
    const size_t firstSpace = start.find(' ');
    const size_t lastSpace = start.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return bad;
    const std::string_view method = start.substr(0, firstSpace);
    const std::string_view target = start.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = start.substr(lastSpace + 1);
    if (!isToken(method) || target.empty())
        return bad;
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127)
            return bad;
    }
    // The shape is checked before the number: "HTTP/2.0" is well formed and gets 505, while
    // "HTTP/2" gets 400.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.')
        return bad;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return {505, "http version not supported", "Only HTTP/1.1 and HTTP/1.0 are served"};
    request.method = std::string(method);
    request.target = std::string(target);
    request.path = std::string(target.substr(0, target.find('?')));
    request.version = std::string(version);

    bool hasLength = false;
    length = 0;
    chunked = false;
    expectsContinue = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t colon = line.find(':');
        // This also refuses a header continued on a line that starts with a space, since its name
        // would not be a token.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return bad;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // A CR inside a value is refused here; only the one right before the LF was dropped.
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 32 && c != '\t') || u == 127)
                return bad;
        }
        if (equalsIgnoringCase(name, "Content-Length")) {
            long long parsed = 0;
            // A repeated length is accepted when it says the same: 5 and 5 pass, 5 and 6 do not.
            if (!parseLength(value, parsed) || (hasLength && parsed != length))
                return {400, "bad request", "The Content-Length is not a number"};
            hasLength = true;
            length = parsed;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // A second Transfer-Encoding line, or a list such as "gzip, chunked", is refused:
            // readChunked undoes chunks and nothing else.
            if (!equalsIgnoringCase(value, "chunked") || chunked)
                return {501, "not implemented", "Only the chunked transfer coding is understood"};
            chunked = true;
        } else if (equalsIgnoringCase(name, "Expect")) {
            if (!equalsIgnoringCase(value, "100-continue"))
                return {417, "expectation failed", "Only 100-continue can be expected"};
            expectsContinue = true;
        }
        request.headers.emplace(std::string(name), std::string(value));
    }
    // With both present there would be two answers to where the body ends and the next request
    // begins.
    if (chunked && hasLength)
        return {400, "bad request", "A request cannot have both a Content-Length and chunks"};
    return {};
}

std::string errorBody(int status, const char *code, const char *message)
{
    return std::string(R"({"type":"error","state":)") + std::to_string(status) + R"(,"code":")" + code
        + R"(","message":")" + message + "\"}";
}

void setError(httplib::Response &response, int status, const char *code, const char *message)
{
    response.status = status;
    response.set_content(errorBody(status, code, message), "application/json;charset=UTF-8");
}

// HTTP/1.1 connections stay open unless told to close, HTTP/1.0 ones close unless told to stay. An
// absent header reads as empty and so gives the version's default.
bool wantsClose(const httplib::Request &request)
{
    const std::string connection = request.get_header_value("Connection");
    if (request.version == "HTTP/1.0")
        return !equalsIgnoringCase(trimmed(connection), "keep-alive");
    return equalsIgnoringCase(trimmed(connection), "close");
}

std::string hex(size_t value)
{
    // Room for the 16 digits of a 64-bit value and the NUL; 255 becomes "ff".
    char text[24];
    snprintf(text, sizeof text, "%zx", value);
    return text;
}

// Writes the answer; false when the connection cannot carry another one.
bool writeResponse(ConnectionSocket &socket, const httplib::Request &request, httplib::Response &response,
                   bool headOnly, bool close, std::chrono::milliseconds stall)
{
    // httplib starts the status at -1, so an answer whose status nobody set goes out as 500.
    if (response.status < 100)
        response.status = 500;
    const bool provided = bool(response.content_provider_);
    // A provider with no stated length is sent in chunks too, as there is no number to announce.
    const bool chunked = provided && (response.is_chunked_content_provider_ || response.content_length_ == 0);
    const size_t length = provided ? response.content_length_ : response.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    bool typed = false;
    for (const auto &[name, value] : response.headers) {
        // How the body is framed is decided below, and a second, differing header would contradict
        // it. A handler's "Connection: close" still counts: converse reads it and passes it in as
        // close.
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding")
            || equalsIgnoringCase(name, "Connection"))
            continue;
        typed = typed || equalsIgnoringCase(name, "Content-Type");
        head += name + ": " + value + "\r\n";
    }
    if (!typed && (length > 0 || provided))
        head += "Content-Type: text/plain\r\n";
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(length) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    else if (request.version == "HTTP/1.0")
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    // A ready body joins the head in one write. An answer to HEAD leaves it out but keeps the
    // Content-Length that GET would have had.
    if (!provided && !headOnly)
        head += response.body;
    if (!socket.writeAll(head.data(), head.size(), stall))
        return false;
    if (!provided || headOnly)
        return true;

    bool ok = true;
    bool done = false;
    size_t offset = 0;
    httplib::DataSink sink;
    sink.write = [&](const char *data, size_t size) {
        if (!ok)
            return false;
        if (chunked) {
            // An empty chunk marks the end of the body, so an empty write must send nothing. A
            // write of "hello" goes out as "5", CRLF, "hello", CRLF.
            if (size == 0)
                return true;
            const std::string prefix = hex(size) + "\r\n";
            ok = socket.writeAll(prefix.data(), prefix.size(), stall) && socket.writeAll(data, size, stall)
                && socket.writeAll("\r\n", 2, stall);
        } else {
            // Never more than announced: the next answer on this connection would start inside it.
            const size_t allowed = std::min(size, length - offset);
            ok = socket.writeAll(data, allowed, stall);
            size = allowed;
        }
        offset += size;
        return ok;
    };
    sink.done = [&] { done = true; };
    sink.is_writable = [&] { return ok; };
    // A body of known length ends by count, a chunked one when the provider calls done. A failed
    // write clears ok and ends either.
    while (ok && (chunked ? !done : offset < length)) {
        const size_t before = offset;
        if (!response.content_provider_(offset, chunked ? 0 : length - offset, sink))
            return false;
        // A provider that neither writes nor finishes would spin for ever.
        if (offset == before && !done)
            return false;
    }
    // The end mark is sent only after success: without it the client can tell that the answer
    // broke off.
    if (ok && chunked)
        ok = socket.writeAll("0\r\n\r\n", 5, stall);
    response.content_provider_success_ = ok;
    return ok;
}

// Reads until the buffer holds a whole request head, within the limits.
struct HeadScan
{
    // Ended is the default and covers a closed connection as well as an idle one whose time ran
    // out; converse then leaves without an answer.
    enum class Kind { Complete, Ended, Refused } kind = Kind::Ended;
    HeadError error;          // Refused: why
    size_t end = 0;           // Complete: the head is buffer[0, end)
    size_t bodyStart = 0;     // Complete: where what follows the head begins
};

// On an idle connection (started is false) the deadline is the idle one, and the first bytes to
// arrive replace it with the shorter-lived head deadline. Bytes beyond the head stay in the buffer
// for the body or the next request.
HeadScan scanHead(ConnectionSocket &socket, std::string &buffer, const HttpLimits &limits,
                  SteadyClock::time_point deadline, bool started)
{
    const auto refused = [](int status, const char *code, const char *message) {
        return HeadScan{HeadScan::Kind::Refused, HeadError{status, code, message}};
    };
    size_t scanned = 0;
    for (;;) {
        const size_t lineEnd = buffer.find('\n');
        // Without a line end the whole buffer counts as the request line. Tested before the head
        // limit, so that an overlong target gets 414 rather than 431.
        if ((lineEnd == std::string::npos ? buffer.size() : lineEnd) > limits.requestLine)
            return refused(414, "uri too long", "The request line is too long");
        // The head ends at the first empty line.
        for (size_t at = buffer.find('\n', scanned); at != std::string::npos; at = buffer.find('\n', at + 1)) {
            // For "GET / HTTP/1.1" with CRLF twice, the first LF is at 15 and CRLF follows at 16,
            // so the head is [0, 15) and the body starts at 18. The CR left at 14 is dropped by
            // parseHead.
            const size_t next = at + 1;
            size_t bodyStart = 0;
            if (next < buffer.size() && buffer[next] == '\n')
                bodyStart = next + 1;
            else if (next + 1 < buffer.size() && buffer[next] == '\r' && buffer[next + 1] == '\n')
                bodyStart = next + 2;
            if (bodyStart == 0)
                continue;
            if (at > limits.head)
                return refused(431, "header fields too large", "The request headers are too large");
            return HeadScan{HeadScan::Kind::Complete, {}, at, bodyStart};
        }
        if (buffer.size() > limits.head)
            return refused(431, "header fields too large", "The request headers are too large");
        // The last two bytes are scanned again: the empty line may be split across reads.
        scanned = buffer.size() > 2 ? buffer.size() - 2 : 0;
        // The buffer is within the limit here, so the subtraction cannot wrap. Asking for one byte
        // more than the limit lets the size check above notice a head that is too large.
        const auto read = socket.readSome(buffer, limits.head + 1 - buffer.size(), deadline);
        // A client that had begun its request is told why it ends; one that sent nothing is simply
        // let go.
        if (read == ConnectionSocket::Read::TimedOut && started && !buffer.empty())
            return refused(408, "request timeout", "The request head did not arrive in time");
        if (read != ConnectionSocket::Read::Data)
            return {};
        if (!started) {
            started = true;
            deadline = SteadyClock::now() + limits.headTimeout;
        }
        // Blank lines before a request do not count as its beginning. If nothing else came, the
        // wait starts over, and the next bytes set a new head deadline.
        const size_t skip = buffer.find_first_not_of("\r\n");
        if (skip == std::string::npos) {
            buffer.clear();
            started = false;
        } else if (skip > 0) {
            buffer.erase(0, skip);
            // Erasing moved every position, so the search for the empty line starts again from the
            // front.
            scanned = 0;
        }
    }
}

} // namespace

// Two bounds, the earlier one wins: a pause may last bodyStall, and the whole body must keep up
// with minBodyRate after a grace time. With a rate of 1000, a grace of 10 s and 50000 bytes
// received, the second bound is 60 s after the start. A rate of 0 turns it off.
SteadyClock::time_point RequestBody::deadline(size_t received) const
{
    const auto stalled = SteadyClock::now() + m_limits->bodyStall;
    const auto earned = m_start + m_limits->bodyGrace
        + std::chrono::milliseconds(m_limits->minBodyRate ? received * 1000 / m_limits->minBodyRate : 0);
    return m_limits->minBodyRate ? std::min(stalled, earned) : stalled;
}

// Makes the buffer hold at least `wanted` bytes. It may take in more, even the start of the next
// request, so callers must erase no more than they used.
bool RequestBody::fill(size_t wanted, size_t received)
{
    while (m_buffer->size() < wanted) {
        if (m_socket->readSome(*m_buffer, std::max(ReadPiece, wanted - m_buffer->size()), deadline(received))
            != ConnectionSocket::Read::Data)
            return false;
    }
    return true;
}

// Takes one line out of the buffer, without its line end. What was searched already is not
// searched again after more bytes arrive.
bool RequestBody::readLine(std::string &line, size_t received)
{
    size_t scanned = 0;
    for (;;) {
        const size_t end = m_buffer->find('\n', scanned);
        if (end != std::string::npos) {
            line.assign(*m_buffer, 0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_buffer->erase(0, end + 1);
            return true;
        }
        scanned = m_buffer->size();
        if (scanned > ChunkLineLimit || !fill(scanned + 1, received))
            return false;
    }
}

// The body can be read once: later calls return the first result and do not call the sink. On any
// result but Complete the sink may already have been given part of the body, which the caller has
// to discard.
RequestBody::Result RequestBody::read(size_t limit, const std::function<void(const char *, size_t)> &sink)
{
    if (!present())
        return Result::Complete;
    if (m_started)
        return m_result;
    m_started = true;
    // Refused before any byte is read and before the go-ahead below, so a client that waits for it
    // need not send the body.
    if (!m_chunked && size_t(m_length) > limit)
        return m_result = Result::TooLarge;
    m_start = SteadyClock::now();
    // The go-ahead is sent only when a handler really asks for the body.
    if (m_expectsContinue) {
        static const char proceed[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!m_socket->writeAll(proceed, sizeof proceed - 1, m_limits->writeStall))
            return m_result = Result::Incomplete;
    }
    if (m_chunked)
        return m_result = readChunked(limit, sink);

    size_t received = 0;
    const size_t length = size_t(m_length);
    // What came with the head first, then straight from the socket: a block
    // is neither zero-filled nor copied on its way to the sink.
    const size_t early = std::min(m_buffer->size(), length);
    if (early > 0) {
        sink(m_buffer->data(), early);
        m_buffer->erase(0, early);
        received = early;
    }
    thread_local std::unique_ptr<char[]> scratch(new char[BodyPiece]);
    while (received < length) {
        size_t got = 0;
        // Never asks for more than the body still lacks: bytes of a following request would be
        // lost in the scratch space.
        if (m_socket->readInto(scratch.get(), std::min(BodyPiece, length - received), got, deadline(received))
            != ConnectionSocket::Read::Data)
            return m_result = Result::Incomplete;
        sink(scratch.get(), got);
        received += got;
    }
    return m_result = Result::Complete;
}

// Reads size line, data and line end by turns until a chunk of size 0, then the trailers.
// Malformed framing gives Incomplete, just like a connection that breaks off.
RequestBody::Result RequestBody::readChunked(size_t limit, const std::function<void(const char *, size_t)> &sink)
{
    size_t received = 0;
    std::string line;
    for (;;) {
        if (!readLine(line, received))
            return Result::Incomplete;
        // An extension after ";" is ignored: "1A;name=x" is a chunk of 26 bytes.
        const std::string_view size = trimmed(std::string_view(line).substr(0, line.find(';')));
        // Fifteen hex digits are 60 bits, so stoull cannot run out of range, and the character
        // check leaves it nothing to stumble over.
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return Result::Incomplete;
        const size_t chunk = std::stoull(std::string(size), nullptr, 16);
        if (chunk == 0)
            break;
        // Checked before the chunk's data is read, so the sink never gets more than the limit.
        // With a limit of 10, chunks of 6 and 5 fail at the second, after 6 bytes were passed on.
        if (received + chunk > limit)
            return Result::TooLarge;
        size_t left = chunk;
        while (left > 0) {
            // Two bytes more than the data, so that the CRLF after the chunk can come with the
            // same read.
            if (m_buffer->empty() && m_socket->readSome(*m_buffer, std::min(ReadPiece, left + 2), deadline(received))
                    != ConnectionSocket::Read::Data)
                return Result::Incomplete;
            const size_t take = std::min(m_buffer->size(), left);
            sink(m_buffer->data(), take);
            m_buffer->erase(0, take);
            left -= take;
            received += take;
        }
        // The data must be followed by an empty line; anything else means the size was wrong and
        // the next size line cannot be found.
        if (!readLine(line, received) || !line.empty())
            return Result::Incomplete;
    }
    // Trailers are read and dropped, within the same bounds as a head.
    size_t trailers = 0;
    do {
        if (!readLine(line, received) || (trailers += line.size()) > m_limits->head)
            return Result::Incomplete;
    } while (!line.empty());
    return Result::Complete;
}

HttpServer::HttpServer(const HttpLimits &limits, Handler handler)
    : m_limits(limits)
    , m_handler(std::move(handler))
{
}

HttpServer::~HttpServer()
{
    // The connection threads use the TLS context, so they must have ended before it is freed.
    stop();
    if (m_tls)
        SSL_CTX_free(m_tls);
}

// Returns true once the accept thread runs, or false with a text in error, which may be null. TLS
// is used only when both certificate and key are given.
bool HttpServer::listen(const QString &host, quint16 port, const QString &certificate, const QString &key,
                        QString *error)
{
    const auto failed = [&](const QString &text) {
        if (error)
            *error = text;
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    };
    if (!certificate.isEmpty() && !key.isEmpty()) {
        m_tls = SSL_CTX_new(TLS_server_method());
        if (!m_tls || SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION) != 1
            || SSL_CTX_use_certificate_chain_file(m_tls, certificate.toLocal8Bit().constData()) != 1
            || SSL_CTX_use_PrivateKey_file(m_tls, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(m_tls) != 1)
            return failed(QStringLiteral("The TLS certificate or key cannot be used"));
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0 || !found)
        return failed(QStringLiteral("Cannot resolve %1").arg(host));
    // A name can resolve to several addresses; the first that can be bound and listened on is
    // used, and the others are left.
    for (addrinfo *at = found; at && m_listener < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Clients that open a connection per request arrive in bursts.
        if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            m_listener = fd;
        else
            ::close(fd);
    }
    freeaddrinfo(found);
    if (m_listener < 0)
        return failed(QStringLiteral("Cannot listen on %1:%2").arg(host).arg(port));
    // Asked back from the socket, because port 0 lets the system choose one.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = quint16(ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                                       : reinterpret_cast<sockaddr_in &>(bound).sin_port));
    // A byte in this pipe wakes the accept thread out of poll when the server stops.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return failed(QStringLiteral("Cannot create a pipe"));
    // A connection may vanish between poll and accept, and a blocking accept would then hang the
    // loop.
    fcntl(m_listener, F_SETFL, fcntl(m_listener, F_GETFL) | O_NONBLOCK);
    // Started last: the thread uses the listener, the pipe and the TLS context without further
    // checks.
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

// Ends the accept thread, then every connection, and returns when all threads are joined. A second
// call does nothing. It must not be called from a handler, whose thread would then wait for
// itself.
void HttpServer::stop()
{
    if (!m_acceptor.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto &[id, connection] : m_live) {
            // Shutdown wakes a thread blocked on the socket but leaves the descriptor to its
            // owner. An fd of -1 marks a connection that is already done with it.
            if (connection.fd >= 0)
                ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    // The acceptor may be waiting in either of two places: on the condition at the connection
    // limit, or in poll. The notification reaches the first, the pipe the second.
    m_changed.notify_all();
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
    // Once the acceptor is gone no connection can be added, so the table taken below is complete.
    m_acceptor.join();
    std::map<uint64_t, Connection> live;
    {
        std::lock_guard lock(m_mutex);
        live.swap(m_live);
        m_finished.clear();
    }
    // Joined without the mutex, which each connection thread still needs in order to finish.
    for (auto &[id, connection] : live)
        connection.thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listener = m_wake[0] = m_wake[1] = -1;
}

// A thread cannot join itself, so it leaves its id and the acceptor joins it here. The threads are
// moved out under the lock and joined after it, so that other connections are not held up.
void HttpServer::reapFinished()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_mutex);
        for (const uint64_t id : m_finished) {
            const auto at = m_live.find(id);
            if (at == m_live.end())
                continue;
            ended.push_back(std::move(at->second.thread));
            m_live.erase(at);
        }
        m_finished.clear();
    }
    for (std::thread &thread : ended)
        thread.join();
}

void HttpServer::acceptLoop()
{
    for (;;) {
        reapFinished();
        {
            // Threads that ended but are not yet joined do not count: with a limit of 100, 100
            // entries and 1 finished leave room for one more.
            std::unique_lock lock(m_mutex);
            // At the limit, newcomers wait in the backlog rather than being turned away.
            m_changed.wait(lock, [this] { return m_stopping || int(m_live.size() - m_finished.size()) < m_limits.maxConnections; });
            if (m_stopping)
                return;
        }
        pollfd items[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The timeout of a second brings the loop round to join finished threads even when no one
        // connects.
        if (::poll(items, 2, 1000) < 0 && errno != EINTR)
            return;
        if (items[1].revents)
            return;
        if (!(items[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the pending connection stays ready; give others time to end.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        std::lock_guard lock(m_mutex);
        // stop may have gone through the table since the poll; a connection added now would miss
        // its shutdown and keep stop waiting.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        const uint64_t id = m_nextId++;
        Connection &connection = m_live[id];
        connection.fd = fd;
        // Started under the lock, so the new thread cannot report itself finished before its entry
        // holds the thread.
        connection.thread = std::thread([this, id, fd] { serve(id, fd); });
    }
}

void HttpServer::serve(uint64_t id, int fd)
{
    {
        ConnectionSocket socket(fd, m_tls);
        converse(socket);
        std::lock_guard lock(m_mutex);
        // Cleared before the socket is destroyed, so that stop does not shut down a number that
        // may by then belong to something else. The entry is missing when stop has already taken
        // the table.
        if (const auto at = m_live.find(id); at != m_live.end())
            at->second.fd = -1;
    }
    std::lock_guard lock(m_mutex);
    // Reported only after the socket is gone, as this is what frees a place at the connection
    // limit.
    m_finished.push_back(id);
    m_changed.notify_all();
}

bool HttpServer::stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void HttpServer::converse(ConnectionSocket &socket)
{
    const auto opened = SteadyClock::now();
    // The handshake and the first head share one time allowance, counted from the opening of the
    // connection.
    if (!socket.handshake(opened + m_limits.headTimeout))
        return;
    std::string buffer;
    for (bool first = true; !stopping(); first = false) {
        // Empty lines between requests are allowed.
        const size_t blank = buffer.find_first_not_of("\r\n");
        buffer.erase(0, blank == std::string::npos ? buffer.size() : blank);
        // The first request is due with the connection; a later one may be a
        // while coming, but once begun its head must be quick.
        const bool started = first || !buffer.empty();
        const auto deadline = first ? opened + m_limits.headTimeout
            : SteadyClock::now() + (started ? m_limits.headTimeout : m_limits.idleTimeout);
        const HeadScan head = scanHead(socket, buffer, m_limits, deadline, started);
        if (head.kind == HeadScan::Kind::Ended)
            return;

        HttpTurn turn;
        turn.request.remote_addr = socket.remoteAddress;
        turn.request.remote_port = socket.remotePort;
        turn.request.local_addr = socket.localAddress;
        turn.request.local_port = socket.localPort;
        HeadError error = head.error;
        if (head.kind == HeadScan::Kind::Complete) {
            error = parseHead(std::string_view(buffer).substr(0, head.end), turn.request, turn.body.m_length,
                              turn.body.m_chunked, turn.body.m_expectsContinue);
        }
        // Whether the head was refused while arriving or while being parsed, the start of the next
        // request is unknown, so the connection closes after the answer.
        if (error.status != 0) {
            setError(turn.response, error.status, error.code, error.message);
            turn.request.version = "HTTP/1.1";
            writeResponse(socket, turn.request, turn.response, false, true, m_limits.writeStall);
            socket.lingeringClose();
            return;
        }
        // From here on the buffer starts with the body, which is read only if the handler asks for
        // it.
        buffer.erase(0, head.bodyStart);
        turn.body.m_socket = &socket;
        turn.body.m_buffer = &buffer;
        turn.body.m_limits = &m_limits;
        const bool headOnly = turn.request.method == "HEAD";
        // Handlers see HEAD as GET and need no case of their own; writeResponse then holds back
        // the body.
        if (headOnly)
            turn.request.method = "GET";
        m_handler(turn);
        if (turn.dropConnection) {
            socket.drop();
            return;
        }
        // A body left unread (or read in part) leaves no way to find the next request.
        const bool close = wantsClose(turn.request) || !turn.body.consumed()
            || equalsIgnoringCase(turn.response.get_header_value("Connection"), "close") || stopping();
        if (!writeResponse(socket, turn.request, turn.response, headOnly, close, m_limits.writeStall))
            return;
        if (close) {
            socket.lingeringClose();
            return;
        }
    }
}
