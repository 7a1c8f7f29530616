/*
 * Sends requests through NDHttpClient and checks the bytes that leave, the mapping of answers and
 * failures, what the log keeps, where credentials go and how the synchronous form ends. Most tests
 * talk to the local service: they add a fault for a path, send, and then look at the answer or at
 * the requests the service recorded. Requests, faults, the token and the configuration are reset
 * before each test, because tests change them and count what was recorded. Where an answer has to
 * be endless in size or in time, a small socket server on a thread of its own takes the place of
 * the service.
 */
#include "ServerTestSupport.h"

#include "../engine/LoopbackListener.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits on the main thread for an asynchronous answer.
HttpResponse sendAndWait(const NDHttpClient::Ptr &client)
{
    std::optional<HttpResponse> answer;
    client->sendRequest([&answer](const HttpResponse &response) { answer = response; });
    (void)QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000);
    // When 20 s pass without an answer this gives a default response, which has no errorInfo. A
    // test that expects a failure therefore checks errorInfo before it reads from it.
    return answer.value_or(HttpResponse());
}

// What the log's files were given while the body ran.
QString loggedDuring(const std::function<void()> &body)
{
    // The directory goes when this function returns, so the file is read before that.
    QTemporaryDir dir;
    NBLog::Options options;
    options.directory = dir.path();
    options.console = false;
    NBLog::setUp(options);
    body();
    // Flushed before the options are replaced, so that what the body logged is in the file when it
    // is read.
    NBLog::flush();
    NBLog::setUp({});
    QFile file(dir.filePath(QStringLiteral("NimbraBox.log")));
    // A file that cannot be opened gives an empty text, in which no secret would be found. The
    // callers therefore also check for something that must have been logged.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A test that wants only its first request slowed passes 1 for times.
Fault delayed(int milliseconds, int times = -1)
{
    Fault fault;
    fault.delayMs = milliseconds;
    fault.times = times;
    return fault;
}

Fault answering(int status, const QByteArray &body)
{
    Fault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

// Has the system pick a free port and gives it up again, so that connecting to it is refused. This
// holds as long as no other process takes the port in between.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}

// A server on 127.0.0.1 that takes one request and then answers as a hostile
// one would: a body far larger than any answer, or one that trickles. It
// counts what the client took, sends no more than its own ceiling and stops
// when it is destroyed.
class HostileServer
{
public:
    enum class Kind { AnnouncedHuge, EndlessChunks, Trickle };
    // Equal to the length announced by AnnouncedHuge. The loops compare before each block, so the
    // total can pass it by less than one block.
    static constexpr qint64 Ceiling = 600LL * 1024 * 1024;

    explicit HostileServer(Kind kind) : m_kind(kind)
    {
        // Listener and port have to be set before the thread starts: serve() reads both without a
        // lock, and nothing writes them afterwards.
        m_listener = listenOnLoopback(1, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        // The order matters: the thread sees the flag within one poll of 50 ms and ends, and only
        // then is the listener closed. Closed earlier, its number could be polled after it had
        // gone to another file.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Counts the bytes that send() accepted, headers and chunk framing included. Some of them may
    // still lie in the kernel's buffer, which the test allows for.
    qint64 bytesTaken() const { return m_sent; }
    bool finished() const { return m_finished; }

private:
    // Waits in slices of 50 ms, so that a destructor waiting in join() is not held up. Gives true
    // for whatever poll() reports, a hang-up or an error too; the send or receive that follows
    // then meets the failure. False means that the server is to stop or that poll() failed.
    bool wait(int fd, short events) const
    {
        while (!m_stop) {
            pollfd item{fd, events, 0};
            const int ready = ::poll(&item, 1, 50);
            if (ready > 0)
                return true;
            if (ready < 0)
                return false;
        }
        return false;
    }

    // Sends the bytes in as many pieces as the socket takes. False means that the client has gone
    // or the server is to stop, and the callers then end the answer.
    bool sendAll(int connection, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!wait(connection, POLLOUT))
                return false;
            // MSG_DONTWAIT keeps the thread out of a blocking send, where it would not see m_stop.
            // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal would
            // end the whole test process.
            const ssize_t sent = ::send(connection, bytes.constData() + done, size_t(bytes.size() - done),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            // The room that poll() saw can be gone again, so this is a reason to wait once more,
            // not a failure.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (sent <= 0)
                return false;
            done += sent;
            // Counted piece by piece, so that the number is right even when the client leaves in
            // the middle of a block.
            m_sent += sent;
        }
        return true;
    }

    void serve()
    {
        // Serves a single connection. With a port of 0 there is nothing to wait for, and the
        // thread only marks itself finished.
        if (m_port != 0 && wait(m_listener, POLLIN)) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            // What the kernel holds for the client is not what it took.
            const int sendBuffer = 64 * 1024;
            ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            QByteArray request;
            char buffer[16 * 1024];
            // The request can arrive in several pieces, so it is collected until it is whole.
            // Closing a socket with unread input can reset the connection, and the client would
            // then see another failure than the one under test.
            while (!isWholeRequest(request) && wait(connection, POLLIN)) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            answer(connection);
            ::close(connection);
        }
        // Set last, when the connection is closed and the count no longer changes; it is also set
        // when no client came.
        m_finished = true;
    }

    void answer(int connection)
    {
        // Spaces are white space in JSON, so the filler itself gives a parser no reason to refuse
        // the body.
        const QByteArray filler(256 * 1024, ' ');
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        switch (m_kind) {
        case Kind::AnnouncedHuge:
            // 629145600 is 600 * 1024 * 1024, the same as Ceiling.
            if (!sendAll(connection, head + "Content-Length: 629145600\r\n\r\n["))
                return;
            // Ends at the ceiling or at the first failed send, which is how the server learns that
            // the client has closed the connection.
            while (m_sent < Ceiling && sendAll(connection, filler)) {
            }
            return;
        case Kind::EndlessChunks: {
            if (!sendAll(connection, head + "Transfer-Encoding: chunked\r\n\r\n"))
                return;
            // A chunk is its size in hexadecimal, the data and a line end: 262144 bytes of filler
            // give 40000 as the size line, and 262153 bytes in all. The chunk of size zero that
            // would end the body is not sent.
            const QByteArray chunk = QByteArray::number(filler.size(), 16) + "\r\n" + filler + "\r\n";
            while (m_sent < Ceiling && sendAll(connection, chunk)) {
            }
            return;
        }
        case Kind::Trickle:
            // At one byte each 50 ms the announced 100000 bytes would take 5000 s, so within a
            // test only the client or m_stop ends this answer.
            if (!sendAll(connection, head + "Content-Length: 100000\r\n\r\n"))
                return;
            // Never silent for long enough to be taken for a dead connection.
            for (int i = 0; i < 100000 && !m_stop; ++i) {
                if (!sendAll(connection, " "))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return;
        }
    }

    const Kind m_kind;
    // Written by the destructor and read on the server's thread, hence atomic. The two values
    // below go the other way, from the server's thread to the test.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<qint64> m_sent{0};
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

// Lets the enum travel through the columns of test data. The macro specializes a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(HostileServer::Kind)

// The request client against the local service: the exact wire form, the
// mapping of answers and failures, the synchronous form and TLS.
class TestNDHttpClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    LocalServiceHarness::SignIn m_session;

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        m_session = ServerTest::signIn(*m_service);
    }

    void init()
    {
        m_service->clearRequests();
        m_service->clearFaults();
        // The token and the configuration outlive a test: wireForm() empties the token, one test
        // switches the language and another one points the configuration at a TLS service.
        NDUserSession::shareUserSession()->setCsrfString(m_session.csrf);
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
    }

    void wireForm_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("cookie");

        // The UTF-8 bytes of the two characters, percent-encoded, with the space as %20 and not as
        // a plus sign.
        const QByteArray form = "name=%E4%B8%AD%E6%96%87%20x";
        const QByteArray encoded = "/v2/a%20b%26c";
        const QByteArray plain = "/v2/a%20b&c";   // a raw space cannot travel; the "&" stays
        for (const QString &method : {QStringLiteral("GET"), QStringLiteral("POST")}) {
            const bool get = method == QLatin1String("GET");
            for (const bool token : {true, false}) {
                for (const bool session : {true, false}) {
                    // The parameters travel in the query for GET and in the body for POST, but the
                    // token is in the query for both. So GET with a token gives
                    // name=...%20x&S=<token>, and POST only S=<token>. The marks in angle brackets
                    // are replaced by the real values in wireForm().
                    QByteArray query = get ? form : QByteArray();
                    if (token)
                        query += QByteArray(query.isEmpty() ? "" : "&") + "S=" + QByteArray("<token>");
                    const QByteArray name = method.toLatin1() + (token ? " token" : " no token")
                                            + (session ? " session" : " no session");
                    QTest::newRow(name.constData())
                        << method << token << session << (session ? encoded : plain) << query
                        << (get ? QByteArray() : form)
                        << (session ? QByteArray("X-NIMBRA-SESS-ID=<sid>;language=en;") : QByteArray("language=en;"));
                }
            }
        }
    }

    void wireForm()
    {
        QFETCH(QString, method);
        QFETCH(bool, token);
        QFETCH(bool, session);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, cookie);

        // The client takes the token from the shared user session, not from its arguments; an
        // empty one leaves S out of the query.
        NDUserSession::shareUserSession()->setCsrfString(token ? m_session.csrf : QString());
        // Only the text value is expected on the wire: the number and the flag are left out of the
        // query and the body.
        const QVariantMap params{{"name", QStringLiteral("中文 x")}, {"count", 5}, {"flag", true}};
        sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/a b&c"), method, params,
                                               session ? m_session.sessionId : QString()));

        const QList<RecordedRequest> sent = m_service->requests();
        // One call makes one request; a repeated one would fail here.
        QCOMPARE(sent.size(), 1);
        const RecordedRequest &request = sent.first();
        QCOMPARE(request.method, method.toLatin1());
        QCOMPARE(request.path, path);
        QCOMPARE(request.query, QByteArray(query).replace("<token>", m_session.csrf.toUtf8()));
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("Cookie"), QByteArray(cookie).replace("<sid>", m_session.sessionId.toUtf8()));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("User-Agent"),
                 ("DARozozoRaz_" + NDUtil::projectVersion() + "_MacOSX_" + NDUtil::MacOSVersionString()).toUtf8());
    }

    void repeatedKeysAndLanguage()
    {
        // A list of maps with one entry each, since a single map would sort its keys and hold
        // hashes[] only once. The body has to keep both the order and the repeated name.
        const QVariantList hashes{QVariantMap{{"hashes[]", QStringLiteral("h2")}},
                                  QVariantMap{{"hashes[]", QStringLiteral("h1")}},
                                  QVariantMap{{"op_type", QStringLiteral("sync")}}};
        sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/x"), QStringLiteral("POST"),
                                               hashes, m_session.sessionId));

        // In Chinese a request without a session carries no Cookie header at all.
        QVERIFY(ServerTest::configure(m_service->baseUrl(), false));
        sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 0, QStringLiteral("/y"), QStringLiteral("GET"),
                                               {}, QString()));

        const QList<RecordedRequest> sent = m_service->requests();
        QCOMPARE(sent.size(), 2);
        // The brackets of the name go out as they are, not percent-encoded.
        QCOMPARE(sent.at(0).body, QByteArray("hashes[]=h2&hashes[]=h1&op_type=sync"));
        QVERIFY(!sent.at(1).hasHeader("Cookie"));
        // The token does not depend on the session: it is sent although this request has no
        // session id.
        QCOMPARE(sent.at(1).query, QByteArray("S=") + m_session.csrf.toUtf8());
    }

    // One value per name, whatever its case: a header set twice is sent once,
    // a null value takes it away, and the access manager gets the same set.
    void headersAreKeptOncePerName()
    {
        NDURLRequest request;
        request.setHeader("Cookie", "a=1;");
        request.setHeader("Range", "bytes=0-9");
        request.setHeader("cookie", "b=2;");
        request.setHeader("X-Empty", "");
        // Four calls leave three headers, because the second cookie replaced the first despite its
        // other spelling. X-Empty counts although its value is empty.
        QCOMPARE(request.headers().size(), 3);
        QCOMPARE(request.header("COOKIE"), QByteArray("b=2;"));
        // An empty value that is not null means a header that is there without content; null means
        // that there is no such header.
        QVERIFY(!request.header("X-Empty").isNull());

        // A default QByteArray is null and so removes the header. Doing the same for a name that
        // was not set changes nothing, hence two headers are left of three.
        request.setHeader("Range", QByteArray());
        request.setHeader("Absent", QByteArray());
        QCOMPARE(request.headers().size(), 2);
        QVERIFY(request.header("Range").isNull());

        const QNetworkRequest outgoing = request.networkRequest();
        QCOMPARE(outgoing.rawHeaderList().size(), 2);
        QCOMPARE(outgoing.rawHeader("Cookie"), QByteArray("b=2;"));
        QVERIFY(outgoing.hasRawHeader("X-Empty"));
    }

    void headerValuesAreCleaned()
    {
        // A session id cannot smuggle a cookie item or a header line in.
        sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/x"), QStringLiteral("GET"), {},
                                               QStringLiteral("id;language=zh\r\nX-Evil: 1")));
        const RecordedRequest request = m_service->requests().first();
        // The semicolon, the carriage return and the line feed are taken out and the rest is kept,
        // so the whole text stays one harmless-looking value of the session item. The real
        // language item follows it.
        QCOMPARE(request.header("Cookie"), QByteArray("X-NIMBRA-SESS-ID=idlanguage=zhX-Evil: 1;language=en;"));
        QVERIFY(!request.hasHeader("X-Evil"));
    }

    void exchangeLogHoldsNoSecrets()
    {
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        config->setIsWriteLogAll(true);
        QVERIFY(NDConfig::saveConfigInfo(*config));

        // The login hands out a session id of its own. It is known only from the answer, so it is
        // taken out while the log is being written and looked for afterwards.
        QString newSession;
        const QString log = loggedDuring([&] {
            sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/user/password/set"),
                                                   QStringLiteral("POST"),
                                                   QVariantMap{{"password", QStringLiteral("hunter2")},
                                                               {"old_password", QStringLiteral("hunter1")}},
                                                   m_session.sessionId));
            const HttpResponse login = sendAndWait(NDHttpClient::initWithHost(
                m_service->baseUrl(), 2, QStringLiteral("/user/login"), QStringLiteral("POST"),
                QVariantMap{{"user_slug", QStringLiteral("alice")}, {"password", QStringLiteral("secret")}}, QString()));
            newSession = NDHttpClient::getJsonData(login.response.toUtf8()).toMap().value("X-NIMBRA-SESS-ID").toString();
            sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/metadata/databox/a"),
                                                   QStringLiteral("GET"), {}, m_session.sessionId));
        });
        // Switched back before the checks, as a failed check leaves the function at once and the
        // saved setting would stay on for the tests that follow.
        config->setIsWriteLogAll(false);
        QVERIFY(NDConfig::saveConfigInfo(*config));
        // An empty text is contained in every text, so an empty id would fail the loop below as if
        // a secret had been logged.
        QVERIFY(!newSession.isEmpty());

        // These two show that the exchanges were logged at all; an empty log would pass the search
        // for secrets.
        QVERIFY(log.contains(QStringLiteral("send: ")));
        QVERIFY(log.contains(QStringLiteral("post: ")));
        // The third request went to /metadata/databox/a and must leave no trace of its path.
        QVERIFY(!log.contains(QStringLiteral("metadata")));
        for (const QString &secret : {QStringLiteral("hunter2"), QStringLiteral("hunter1"), QStringLiteral("secret"),
                                      m_session.csrf, m_session.sessionId, newSession})
            QVERIFY2(!log.contains(secret), qPrintable(log));
    }

    // Secret values in an answer, in every form JSON allows them.
    void exchangeLogMasksEveryJsonValue()
    {
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        config->setIsWriteLogAll(true);
        QVERIFY(NDConfig::saveConfigInfo(*config));
        Fault answer;
        // A number, a text with escaped quotes and a negative number with an exponent. A mask that
        // took the first escaped quote for the end of the password would leave quoted and post in
        // the log.
        answer.body = "{\"otp\": 918273, \"password\":\"pre\\\"quoted\\\"post\", \"S\":-4.5e3, \"name\":\"kept\"}";
        m_service->addFault(QStringLiteral("/v2/user/echo"), answer);

        const QString log = loggedDuring([&] {
            sendAndWait(NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/user/echo"),
                                                   QStringLiteral("GET"), {}, m_session.sessionId));
        });
        config->setIsWriteLogAll(false);
        QVERIFY(NDConfig::saveConfigInfo(*config));

        // Masking goes by the name of the member: an ordinary one keeps its value. This also shows
        // that the answer was logged.
        QVERIFY2(log.contains(QStringLiteral("\"name\":\"kept\"")), qPrintable(log));
        for (const char *secret : {"918273", "quoted", "post", "4.5e3"})
            QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
    }

    void credentialsStayWithTheService()
    {
        // "localhost" reaches the same service under another origin, as the
        // statistics endpoint or a page-supplied address would be.
        const QString foreign = QStringLiteral("http://localhost:%1").arg(m_service->port());
        // Both requests pass the session id on purpose; it is up to the client to hold it back.
        // The service records them since it is reached under either name.
        sendAndWait(NDHttpClient::initWithHost(foreign, 0, QStringLiteral("/st.gif"), QStringLiteral("GET"),
                                               QVariantMap{{"ac", QStringLiteral("open")}}, m_session.sessionId));
        sendAndWait(NDHttpClient::initWithHost(foreign, 2, QStringLiteral("/user/logout"), QStringLiteral("POST"),
                                               {}, m_session.sessionId));

        const QList<RecordedRequest> sent = m_service->requests();
        QCOMPARE(sent.size(), 2);
        // The request's own parameter is sent as usual, only the S item is missing.
        QCOMPARE(sent.at(0).query, QByteArray("ac=open"));
        QCOMPARE(sent.at(1).query, QByteArray());
        // The language is no credential, so it goes to a foreign origin too.
        for (const RecordedRequest &request : sent)
            QCOMPARE(request.header("Cookie"), QByteArray("language=en;"));
    }

    // The same host on another port is another origin: neither the session
    // cookie nor the token goes there, in the query or in a form.
    void credentialsStayOffAnotherPort()
    {
        LocalServiceHarness other;
        QVERIFY(other.isRunning());
        QVERIFY(other.port() != m_service->port());
        // A GET and a POST, so that both places where the token could appear, the query and the
        // form, are covered.
        sendAndWait(NDHttpClient::initWithHost(other.baseUrl(), 2, QStringLiteral("/metadata/databox/a"),
                                               QStringLiteral("GET"), {}, m_session.sessionId));
        sendAndWait(NDHttpClient::initWithHost(other.baseUrl(), 2, QStringLiteral("/fileops/create_folder"),
                                               QStringLiteral("POST"), QVariantMap{{"path", QStringLiteral("/x")}},
                                               m_session.sessionId));

        // The other service then stops without waiting for the kept connections.
        NDHttpClient::networkAccessManager()->clearConnectionCache();
        const QList<RecordedRequest> sent = other.requests();
        QCOMPARE(sent.size(), 2);
        for (const RecordedRequest &request : sent) {
            QCOMPARE(request.header("Cookie"), QByteArray("language=en;"));
            // Looks for the token's value rather than for the name S, so it is found under
            // whatever name it was sent.
            QVERIFY2(!request.query.contains(m_session.csrf.toUtf8()), request.query.constData());
            QVERIFY2(!request.body.contains(m_session.csrf.toUtf8()), request.body.constData());
        }
    }

    void errorMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        // An empty type marks a row that must succeed. A message of * is not compared.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("statusCode");

        // A body that is not JSON gives the code 1001 whatever the HTTP status is; status_code
        // still tells the status, 500 here and 200 in the next row.
        QTest::newRow("500 html") << 500 << QByteArray("<html>oops</html>") << false
                                  << "error" << "1001" << "Parse error" << "500";
        QTest::newRow("200 not json") << 200 << QByteArray("plain") << false
                                      << "error" << "1001" << "Parse error" << "200";
        // With the error mark, the code and the message come from the body and not from the
        // status.
        QTest::newRow("error mark") << 403 << QByteArray(R"({"type":"error","state":403,"code":"no","message":"m"})")
                                    << false << "error" << "no" << "m" << "403";
        // Without the mark the status makes it a failure: 404 becomes the code as well, while the
        // message is still taken from the body.
        QTest::newRow("404 without mark") << 404 << QByteArray(R"({"message":"gone"})") << false
                                          << "error" << "404" << "gone" << "404";
        // An array at the top level is a valid answer, not a parse error.
        QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << false << QString() << QString() << QString() << "200";
        // The connection ends without an answer, so there is no HTTP status to report and the type
        // is that of a transport failure.
        QTest::newRow("dropped") << 0 << QByteArray() << true << "networkeError" << "-1005" << "*" << QString();
    }

    void errorMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, type);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, statusCode);

        Fault fault = answering(status, body);
        fault.drop = drop;
        m_service->addFault(QStringLiteral("/v2/mapped"), fault);
        const auto client = NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/mapped"),
                                                       QStringLiteral("GET"), {}, m_session.sessionId);
        const HttpResponse response = sendAndWait(client);

        QCOMPARE(response.status_code, statusCode);
        if (type.isEmpty()) {
            QVERIFY(response.succeeded());
            // The client still holds its last answer after the callback, and parses it here into
            // the two elements of [1,2].
            QCOMPARE(client->parseResponseDic().toList().size(), 2);
            return;
        }
        QVERIFY(response.errorInfo);
        QCOMPARE(response.errorInfo->type, type);
        QCOMPARE(response.errorInfo->code, code);
        if (message != QLatin1String("*"))
            QCOMPARE(response.errorInfo->message, message);
    }

    void transportFailures()
    {
        const quint16 port = closedPort();
        const HttpResponse refused = sendAndWait(NDHttpClient::initWithHost(
            QStringLiteral("http://127.0.0.1:%1").arg(port), 2, QStringLiteral("/x"), QStringLiteral("GET"), {}, {}));
        QCOMPARE(refused.errorInfo->type, QStringLiteral("networkeError"));
        QCOMPARE(refused.errorInfo->code, QStringLiteral("-1004"));
        // Stricter than a comparison with QString(), which an empty text would pass too.
        QVERIFY(refused.status_code.isNull());

        // A cancelled call still answers once, with the cancel number.
        m_service->addFault(QStringLiteral("/v2/slow"), delayed(3000));
        const auto client = NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/slow"),
                                                       QStringLiteral("GET"), {}, {});
        int calls = 0;
        std::optional<HttpResponse> answer;
        client->sendRequest([&](const HttpResponse &response) { ++calls; answer = response; });
        // Cancels only when the service has the request. Cancelled earlier, the call might end
        // before anything was sent, which is not the case meant here.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("/v2/slow")).size(), 1, 5000);
        client->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
        QCOMPARE(answer->errorInfo->code, QStringLiteral("-999"));
        // Gives a second callback, from the aborted exchange, the time to show up.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    // A hostile server's answer ends in a transport failure, taken from
    // the connection no further than the bound: a body past the cap is
    // refused (announced, before any of it is read), one that trickles ends
    // at the exchange's deadline, ten time-outs when the caller set none.
    void hostileAnswersAreBounded_data()
    {
        QTest::addColumn<HostileServer::Kind>("kind");
        QTest::addColumn<QString>("code");
        // For the trickle, about 10 s at one byte each 50 ms make some 200 bytes, and the headers
        // add 75, well below the 1024 of its row.
        QTest::addColumn<qint64>("mostTaken");
        // The size rows have 0 here because a body that is too large may be refused at once; the
        // trickle must not end before its deadline.
        QTest::addColumn<int>("fewestMs");
        QTest::addColumn<int>("timeoutMs");

        // The access manager reads on its own thread and hears of the abort
        // late: it takes more than the cap, but a small part of the body. The
        // size rows get a time-out long enough that a busy machine reaching
        // the cap late is not taken for a slow answer.
        const qint64 most = 20 * NDHttpClient::JsonAnswerLimit;
        QTest::newRow("announced 600 MiB") << HostileServer::Kind::AnnouncedHuge << "-1011" << most << 0 << 2000;
        QTest::newRow("endless chunks") << HostileServer::Kind::EndlessChunks << "-1011" << most << 0 << 2000;
        // Ten time-outs of 1 s, less a coarse timer's leeway. A loaded
        // machine can hold the trickling thread or the reading one for a few
        // hundred milliseconds, which a shorter time-out takes for silence.
        QTest::newRow("one byte each 50 ms") << HostileServer::Kind::Trickle << "-1001" << qint64(1024) << 9000 << 1000;
    }

    void hostileAnswersAreBounded()
    {
        QFETCH(HostileServer::Kind, kind);
        QFETCH(QString, code);
        QFETCH(qint64, mostTaken);
        QFETCH(int, fewestMs);
        QFETCH(int, timeoutMs);

        HostileServer server(kind);
        auto client = NDHttpClient::initWithHost(server.baseUrl(), 2, QStringLiteral("/user/info/get"),
                                                 QStringLiteral("GET"), {}, {});
        // Silence is never long enough for the time-out: only the deadline ends the trickle.
        client->request().setTimeoutInterval(timeoutMs);
        QElapsedTimer clock;
        clock.start();
        const HttpResponse answer = sendAndWait(client);
        const qint64 elapsed = clock.elapsed();

        // Comes first because sendAndWait() returns a response without errorInfo when its own wait
        // runs out.
        QVERIFY2(answer.errorInfo, "no answer within 20 s");
        QCOMPARE(answer.errorInfo->type, QStringLiteral("networkeError"));
        QCOMPARE(answer.errorInfo->code, code);
        // The window is ten time-outs wide: 0 to 20 s for the size rows with 2000 ms, 9 to 19 s
        // for the trickle with 1000 ms.
        QVERIFY2(elapsed >= fewestMs && elapsed < fewestMs + 10 * timeoutMs, QByteArray::number(elapsed).constData());
        // The client's answer comes before the server has noticed the closed connection, so the
        // count is read only when the server's thread has finished.
        QTRY_VERIFY_WITH_TIMEOUT(server.finished(), 5000);
        // The added 64 KiB stand for the send buffer asked for in serve(): bytes in it were
        // counted as sent but not taken by the client.
        QVERIFY2(server.bytesTaken() <= mostTaken + 64 * 1024, QByteArray::number(server.bytesTaken()).constData());
    }

    void sessionExpiryPostsOnceBeforeTheCallback()
    {
        QStringList order;
        bool onMain = false;
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("SessionExpiresNotification"), this,
                                                        [&](const Notification &) {
                                                            onMain = isMainThread();
                                                            order << QStringLiteral("notification");
                                                        });
        m_service->addFault(QStringLiteral("/v2/user/info/get"),
                            answering(401, R"({"type":"error","code":"Invalid session","message":"x"})"));

        auto withSession = NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl(), m_session.sessionId);
        std::optional<SessionResponse> answer;
        withSession->getUserInfoByUserInformationResult([&](const SessionResponse &response) {
            order << QStringLiteral("callback");
            answer = response;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // Comparing the whole list checks the order and also that the notification was posted
        // once.
        QCOMPARE(order, QStringList({QStringLiteral("notification"), QStringLiteral("callback")}));
        QVERIFY(onMain);
        QCOMPARE(answer->errorInfo->code, QStringLiteral("Invalid session"));

        // Without a session id nothing is posted.
        auto withoutSession = NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl());
        // Emptied so that the wait below is for the second answer and does not end at once on the
        // first.
        answer.reset();
        withoutSession->getUserInfoByUserInformationResult([&](const SessionResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // The observer is still in place during the second call, so the count of 1 is the one from
        // the first call.
        QCOMPARE(order.count(QStringLiteral("notification")), 1);
        NotificationCenter::defaultCenter().removeObserver(this);
    }

    void synchronousFormOnMainAndWorker()
    {
        auto api = NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl(), m_session.sessionId);

        // On the main thread the event loop keeps running while it waits.
        int ticks = 0;
        // Fires each millisecond, but only if events are processed. A synchronous call that
        // blocked the main thread would leave the count at 0.
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        // The delay of 300 ms gives the timer time to fire. It is meant for one request, so that
        // the worker's call below is not slowed.
        m_service->addFault(QStringLiteral("/v2/user/info/get"), delayed(300, 1));
        const SessionResponse onMain = api->getUserInfoByUserName();
        timer.stop();
        QVERIFY(onMain.succeeded());
        QCOMPARE(onMain.userInfo->userName, QStringLiteral("alice"));
        QVERIFY(ticks > 0);

        SessionResponse onWorker;
        // The main thread keeps processing events while the worker waits, and joins only
        // afterwards. Joined at once, it would stand still, and a call that needs it would not
        // end.
        std::thread worker([&] { onWorker = api->getUserInfoByUserName(); });
        QTRY_VERIFY_WITH_TIMEOUT(onWorker.succeeded() && onWorker.userInfo.has_value(), 10000);
        worker.join();
        QCOMPARE(onWorker.userInfo->userName, QStringLiteral("alice"));
    }

    void synchronousFormAlwaysEnds()
    {
        // The service holds its answer for 4000 ms, far beyond the client's time-out of 300 ms, so
        // the failure has to come from the client.
        m_service->addFault(QStringLiteral("/v2/stalled"), delayed(4000));
        // Builds a new client for each call, so that the one used on the worker is also created
        // there.
        const auto stalled = [this] {
            auto client = NDHttpClient::initWithHost(m_service->baseUrl(), 2, QStringLiteral("/stalled"),
                                                     QStringLiteral("GET"), {}, m_session.sessionId);
            client->request().setTimeoutInterval(300);
            return client;
        };

        QElapsedTimer clock;
        clock.start();
        auto onMain = stalled();
        // Sent without a callback, the request is answered through getHttpResponse().
        onMain->sendRequest();
        HttpResponse mainAnswer;
        onMain->getHttpResponse(mainAnswer);
        QCOMPARE(mainAnswer.errorInfo->code, QStringLiteral("-1001"));

        HttpResponse workerAnswer;
        std::thread worker([&] {
            auto client = stalled();
            client->sendRequest();
            client->getHttpResponse(workerAnswer);
        });
        QTRY_VERIFY_WITH_TIMEOUT(workerAnswer.errorInfo.has_value(), 5000);
        worker.join();
        QCOMPARE(workerAnswer.errorInfo->code, QStringLiteral("-1001"));
        // Two time-outs of 300 ms come to about 600 ms. The limit lies below the service's 4000
        // ms, so neither call can have waited for its answer.
        QVERIFY(clock.elapsed() < 3500);
    }

    void certificatesAreValidated()
    {
        LocalServiceHarness tls(LocalServiceHarness::Options{.tls = true});
        QVERIFY(tls.isRunning());
        // Makes the TLS service the configured server, which the switch tested below depends on;
        // init() sets the usual one again for the next test.
        QVERIFY(ServerTest::configure(tls.baseUrl()));
        // The session id is a made-up one: what counts here is whether the connection is accepted,
        // not what the service says to the request.
        const auto call = [](const QString &host) {
            return sendAndWait(NDHttpClient::initWithHost(host, 2, QStringLiteral("/region/get"), QStringLiteral("GET"),
                                                          {}, QStringLiteral("none")));
        };
        // The same service and port under a name that differs from the configured address.
        const QString otherName = QStringLiteral("https://localhost:%1").arg(tls.port());

        // Starts from the state without the setting, whatever was stored before.
        UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
        const HttpResponse refused = call(tls.baseUrl());
        QCOMPARE(refused.errorInfo->type, QStringLiteral("networkeError"));
        QCOMPARE(refused.errorInfo->code, QStringLiteral("-1202"));

        UserDefaults::standard().setValue(QStringLiteral("AllowUntrustedCertificates"), true);
        const HttpResponse accepted = call(tls.baseUrl());
        // An HTTP status can only come from a completed exchange, so the certificate was accepted.
        QCOMPARE(accepted.status_code.isEmpty(), false);
        // An error of the service itself is allowed, as the session id means nothing to it; only a
        // transport failure would mean that the connection was refused.
        QVERIFY(!accepted.errorInfo || accepted.errorInfo->type != QLatin1String("networkeError"));
        // The switch covers the configured server only.
        QCOMPARE(call(otherName).errorInfo->code, QStringLiteral("-1202"));
        // Removed again, so that requests made by later tests do not run with the switch on.
        UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
    }
};

NIMBRA_TEST(TestNDHttpClient)
#include "tst_NDHttpClient.moc"
