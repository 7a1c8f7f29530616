/*
 * Sends hand-written HTTP bytes to a running service and checks its bounds: which heads and bodies
 * it refuses, when it drops a slow client, how it keeps pipelined answers in order, where its own
 * addresses come from and how it cuts byte ranges. Tests build a service of their own, so no state
 * passes from one to the next. Most go through Fixture, which signs an account in and puts the
 * session's token and cookie into requests. Those that expect a refusal end in verifyRefusal(),
 * which reads the answer first and then waits for the connection to close.
 */
#include "LocalService.h"
#include "LocalServiceHarness.h"
#include "RawHttp.h"
#include "TestRegistry.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

namespace {

// The service with a signed-in account, "alice", whose session a raw request
// carries with signedIn().
class Fixture
{
public:
    // Given limits are set between a stop and a start, so the service comes up with them. Signing
    // in comes last: the session then belongs to the service that the test's requests will reach,
    // and the account must already exist.
    explicit Fixture(std::optional<HttpLimits> limits = std::nullopt)
    {
        m_harness.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        if (limits) {
            m_harness.service().stop();
            m_harness.service().setLimits(*limits);
            m_harness.service().start();
        }
        m_session = m_harness.signIn(QStringLiteral("alice"));
    }

    LocalServiceHarness &harness() { return m_harness; }
    quint16 port() { return m_harness.service().port(); }

    // The target with the request token, and the cookie header line of the session.
    QByteArray withToken(const QByteArray &target) const
    {
        // A target that already has a query gets "&S=", a bare one "?S=": "/v2/region/get" becomes
        // "/v2/region/get?S=" plus the token, while "...f.bin?path_type=self" goes on with "&S=".
        return target + (target.contains('?') ? "&S=" : "?S=") + m_session.csrf.toLatin1();
    }
    QByteArray cookie() const { return "Cookie: X-NIMBRA-SESS-ID=" + m_session.sessionId.toLatin1() + "\r\n"; }
    QByteArray signedIn(const QByteArray &method, const QByteArray &target, const QByteArray &headers = {}) const
    {
        // The headers argument must be whole lines, each with its own CRLF, because the CRLF added
        // here is the empty line that ends the head. A body, or the next pipelined request, is
        // simply appended to the result.
        return method + ' ' + withToken(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie() + headers + "\r\n";
    }

private:
    LocalServiceHarness m_harness;
    LocalServiceHarness::SignIn m_session;
};

// Every refusal of the service is an error object naming its status, and the
// connection ends with it: what follows on the wire cannot be trusted.
void verifyRefusal(RawHttp &connection, int status)
{
    // A failed QCOMPARE returns from this helper and not from the test that called it, so nothing
    // that depends on its success may follow the call. The callers make it their last step.
    const RawHttp::Answer answer = connection.read(3000);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json().value(QStringLiteral("state")).toInt(), status);
    QVERIFY(connection.closedWithin(3000));
}

// Builds a head that is well formed and wrong only in its size. Chopping the last two bytes takes
// away the empty line, which leaves a head that never ends.
QByteArray longHead(int lines, int lineLength)
{
    QByteArray head = "GET /v2/region/get HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < lines; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(lineLength, 'x') + "\r\n";
    return head + "\r\n";
}

} // namespace

// Qt Test runs a slot once for each row that the function of the same name with "_data" adds, and
// the row's values reach the slot through QFETCH by column name.
class tst_ServiceBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void malformedHeadsAreRefused_data();
    void malformedHeadsAreRefused();
    void bodiesAreRefusedBeforeTheyAreRead_data();
    void bodiesAreRefusedBeforeTheyAreRead();
    void chunkedBodiesCountAsAWhole_data();
    void chunkedBodiesCountAsAWhole();
    void slowClientsAreCutOff_data();
    void slowClientsAreCutOff();
    void pipelinedRequestsAreAnsweredInOrder();
    void addressesComeFromTheServiceItself_data();
    void addressesComeFromTheServiceItself();
    void ranges_data();
    void ranges();
};

void tst_ServiceBounds::malformedHeadsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray get = "GET /v2/region/get HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray post = "POST /v2/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 9000 letters pass the 8 KiB, or 8192 bytes, that the row names. The next row sends 300 KiB
    // without any line end, so the refusal has to come from the bytes received so far and not from
    // a finished line.
    QTest::newRow("request line over 8 KiB") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n" << 414;
    QTest::newRow("request line without end") << "GET /" + QByteArray(300 * 1024, 'a') << 414;
    // 70 lines of a little over 1000 bytes make about 71,000 bytes, above 65,536, though no single
    // line is long. The next row gets to about 134,000 bytes with many short lines and has no end
    // of head, so waiting for that end would never bring the 431.
    QTest::newRow("headers over 64 KiB") << longHead(70, 1000) << 431;
    QTest::newRow("headers without end") << longHead(5000, 10).chopped(2) << 431;
    QTest::newRow("length not a number") << post + "Content-Length: abc\r\n\r\n" << 400;
    QTest::newRow("negative length") << post + "Content-Length: -5\r\n\r\n" << 400;
    // A lenient number parser would take "+5" for 5 and find exactly five bytes of body, so this
    // row fails if the digits are not checked strictly.
    QTest::newRow("length with a sign") << post + "Content-Length: +5\r\n\r\nabcde" << 400;
    // With the first length the body would end after "abcde" and the "f" would start the next
    // request; with the second it would not. The request has no single meaning, so neither length
    // may win. The same goes for a length beside chunks.
    QTest::newRow("two lengths") << post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef" << 400;
    QTest::newRow("length and chunks") << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 400;
    // A transfer coding that is well formed but not supported gives 501, apart from the 400 of a
    // broken head.
    QTest::newRow("unknown transfer coding") << post + "Transfer-Encoding: gzip\r\n\r\n" << 501;
    QTest::newRow("header without colon") << get + "Nonsense\r\n\r\n" << 400;
    QTest::newRow("space before colon") << get + "Accept : */*\r\n\r\n" << 400;
    // The second line starts with a space, the old way to continue a header value. It must be
    // refused, not joined to the line before.
    QTest::newRow("folded header") << get + "Accept: a\r\n b\r\n\r\n" << 400;
    // A request line without a version is malformed and gets 400; one that names a version the
    // service does not speak gets 505.
    QTest::newRow("no version") << QByteArray("GET /v2/region/get\r\n\r\n") << 400;
    QTest::newRow("other version") << QByteArray("GET /v2/region/get HTTP/2.0\r\n\r\n") << 505;
}

void tst_ServiceBounds::malformedHeadsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // The plain harness has no account here: these refusals must come from reading the head alone,
    // before any question of a session.
    LocalServiceHarness service;
    RawHttp connection(service.port());
    QVERIFY(connection.isConnected());
    connection.send(request);
    verifyRefusal(connection, status);
}

void tst_ServiceBounds::bodiesAreRefusedBeforeTheyAreRead_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("status");
    // The type matters: Qt Test checks that a row's value has exactly the type of its column, and
    // the length column is qint64.
    const qint64 MiB = 1024 * 1024;
    // 63 MiB is also far over a form's limit, yet the answer is 401 and not 413: the missing
    // session is noticed before the size.
    QTest::newRow("form without a session") << false << QByteArray("POST") << QByteArray("/mail/sendlink") << 63 * MiB << 401;
    QTest::newRow("form over its limit") << true << QByteArray("POST") << QByteArray("/mail/sendlink") << 2 * MiB << 413;
    // An operation that does not exist is held to the size limit as well, so 2 MiB sent to it give
    // 413 and not a 404.
    QTest::newRow("unknown operation") << true << QByteArray("POST") << QByteArray("/v2/no/such/thing") << 2 * MiB << 413;
    // The same target answers 401 to 60 MiB without a session and 413 to 65 MiB with one, so
    // blocks have a limit of their own, far above that of forms.
    QTest::newRow("block without a session") << false << QByteArray("POST") << QByteArray("/v2/chunked_upload") << 60 * MiB << 401;
    QTest::newRow("block over its limit") << true << QByteArray("POST") << QByteArray("/v2/chunked_upload") << 65 * MiB << 413;
    QTest::newRow("body on a read") << true << QByteArray("GET") << QByteArray("/v2/region/get") << 1024 * MiB << 413;
}

// Only the head is sent: an answer proves the body was never waited for.
void tst_ServiceBounds::bodiesAreRefusedBeforeTheyAreRead()
{
    QFETCH(bool, signedIn);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(qint64, length);
    QFETCH(int, status);
    Fixture service;
    RawHttp connection(service.port());
    const QByteArray headers = "Content-Length: " + QByteArray::number(length) + "\r\n";
    // The request without a session is written out here because signedIn() would add both the
    // token and the cookie.
    connection.send(signedIn ? service.signedIn(method, target, headers)
                             : method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    verifyRefusal(connection, status);
}

void tst_ServiceBounds::chunkedBodiesCountAsAWhole_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<bool>("refused");
    // 3 x 512 KiB is 1.5 MiB and goes over the limit; 2 x 512 KiB is exactly 1 MiB and must pass,
    // so the limit itself still counts as allowed.
    QTest::newRow("three chunks of 512 KiB") << 3 << true;
    QTest::newRow("two chunks of 512 KiB, the whole limit") << 2 << false;
}

// A form's limit of 1 MiB counts its chunks together: chunks each well below
// it add up to a body over it.
void tst_ServiceBounds::chunkedBodiesCountAsAWhole()
{
    QFETCH(int, chunks);
    QFETCH(bool, refused);
    Fixture service;
    RawHttp connection(service.port());
    QByteArray request = service.signedIn("POST", "/mail/sendlink",
                                          "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n");
    // Chunk sizes are written in hexadecimal: 512 * 1024 is 524288, sent as "80000". The chunk of
    // size 0 after the loop ends the body.
    const QByteArray piece(512 * 1024, 'a');
    for (int i = 0; i < chunks; ++i)
        request += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    request += "0\r\n\r\n";
    connection.send(request);   // a refusal may come before all of it was read
    if (refused) {
        verifyRefusal(connection, 413);
        return;
    }
    // The letters are not a useful form, so the status is left open. It has to be a real answer,
    // which rules out the -1 of a connection closed without one, and it must not be the size
    // refusal.
    const RawHttp::Answer answer = connection.read(5000);
    QVERIFY(answer.status > 0);
    QVERIFY(answer.status != 413);
}

void tst_ServiceBounds::slowClientsAreCutOff_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("drip");   // sent every 50 ms after the start
    QTest::addColumn<int>("status");        // -1: closed without an answer
    // The drip never pauses for long, so a timer that starts again with each byte would never
    // fire. The head has to be finished within a time counted as a whole.
    QTest::newRow("head a byte at a time") << QByteArray("GET /v2/region/get HTTP/1.1\r\nX-Slow: ") << QByteArray("x") << 408;
    QTest::newRow("request line a byte at a time") << QByteArray("G") << QByteArray("E") << 408;
    // 10 of the 100 announced bytes arrive and then nothing, which is a stall in the body and not
    // in the head.
    QTest::newRow("body stalled") << QByteArray("POST /v2/user/login HTTP/1.1\r\nContent-Length: 100\r\n\r\nuser_slug=")
                                  << QByteArray() << 408;
    // One byte every 50 ms is about 20 bytes a second. The gaps stay far below the 400 ms stall
    // limit, so it is the rate that must end this one; the full body would take well over an hour.
    QTest::newRow("body below the minimum rate")
        << QByteArray("POST /v2/user/login HTTP/1.1\r\nContent-Length: 100000\r\n\r\n") << QByteArray("a") << 408;
    // The request is answered normally with 404, and the connection then has to be closed for
    // idleness. No 408 may follow for a request that never began.
    QTest::newRow("idle after a request") << QByteArray("GET /nowhere HTTP/1.1\r\n\r\n") << QByteArray() << 404;
    QTest::newRow("idle from the start") << QByteArray() << QByteArray() << -1;
}

void tst_ServiceBounds::slowClientsAreCutOff()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, drip);
    QFETCH(int, status);
    HttpLimits limits;
    // All four waits are 400 ms, well inside the 3000 ms that the loop below allows, so a deadline
    // that does not work shows as a failure and not as a slow test.
    limits.headTimeout = std::chrono::milliseconds(400);
    limits.idleTimeout = std::chrono::milliseconds(400);
    limits.bodyStall = std::chrono::milliseconds(400);
    limits.bodyGrace = std::chrono::milliseconds(400);
    limits.minBodyRate = 1000;
    Fixture service(limits);
    RawHttp connection(service.port());
    connection.send(start);
    QElapsedTimer waited;
    waited.start();
    bool closed = false;
    while (!closed && waited.elapsed() < 3000) {
        if (!drip.isEmpty())
            connection.send(drip);
        // The wait for the close also sets the pace of the drip: one piece goes out per round of
        // up to 50 ms.
        closed = connection.closedWithin(50);
    }
    QVERIFY2(closed, "the connection outlived every deadline");
    // Read after the close and without waiting: whatever the service had to say must have arrived
    // before it hung up.
    const RawHttp::Answer answer = connection.read(0);
    QCOMPARE(answer.status, status);
    if (status >= 400)
        QCOMPARE(answer.json().value(QStringLiteral("state")).toInt(), status);
}

void tst_ServiceBounds::pipelinedRequestsAreAnsweredInOrder()
{
    Fixture service;
    RawHttp connection(service.port());
    // The password is wrong on purpose, so both logins end in a 4xx answer and leave the session
    // of the signed-in request alone.
    const QByteArray login = "user_slug=alice&password=wrong";
    QByteArray chunked = "POST /v2/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The 30 bytes of the form are split inside a field name: a first chunk of 20 bytes, "14" in
    // hexadecimal, ends in "pass", and a second of 10 bytes, "a", holds "word=wrong". The chunk
    // extension and the trailer must be read past, or their bytes would be taken for the next
    // request.
    chunked += QByteArray::number(login.size() - 10, 16) + "\r\n" + login.left(login.size() - 10) + "\r\n";
    chunked += "a;ext=1\r\n" + login.right(10) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    // All at once, then no more: every answer is still owed, in order.
    connection.send("GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "POST /v2/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(login.size())
                    + "\r\n\r\n" + login + chunked + service.signedIn("GET", "/v2/region/get")
                    + "\r\nGET /last HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The end of the client's stream must not drop requests that are already received. An extra
    // empty line was also sent before "GET /last"; it has to be skipped, since counting it as a
    // request would shift the answers.
    connection.halfClose();

    const RawHttp::Answer first = connection.read();
    QCOMPARE(first.status, 404);
    // The message ends with the path asked for, which shows which request this 404 belongs to; the
    // status alone could not tell the first from the last.
    QVERIFY(first.json().value(QStringLiteral("message")).toString().endsWith(QLatin1String("/first")));
    for (int login = 0; login < 2; ++login) {
        const RawHttp::Answer refused = connection.read();
        QVERIFY(refused.status >= 400 && refused.status < 500);
        QVERIFY(!refused.json().isEmpty());
    }
    QCOMPARE(connection.read().status, 200);
    const RawHttp::Answer last = connection.read();
    QCOMPARE(last.status, 404);
    QVERIFY(last.json().value(QStringLiteral("message")).toString().endsWith(QLatin1String("/last")));
    QVERIFY(connection.closedWithin(3000));
}

void tst_ServiceBounds::addressesComeFromTheServiceItself_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("expected");   // "%1": the service's port
    QTest::newRow("listening address") << QString() << QStringLiteral("http://127.0.0.1:%1");
    // The slash at the end of the configured address is dropped, so that paths can be appended to
    // it.
    QTest::newRow("public address") << QStringLiteral("https://files.example.org:8443/") << QStringLiteral("https://files.example.org:8443");
}

void tst_ServiceBounds::addressesComeFromTheServiceItself()
{
    QFETCH(QString, publicUrl);
    QFETCH(QString, expected);
    Fixture service;
    // Set while the service is already running, so the address has to be looked up when a request
    // is answered and not kept from the start.
    service.harness().service().context().options.publicUrl = publicUrl;
    // The row for the public address has no "%1"; arg() then leaves the text as it is and prints a
    // warning.
    expected = expected.arg(service.port());
    // Goes out after the Host line that signedIn() writes itself. Neither answer may repeat this
    // name.
    const QByteArray forged = "Host: attacker.example:666\r\n";

    RawHttp connection(service.port());
    connection.send(service.signedIn("GET", "/v2/region/get", forged)
                    + service.signedIn("GET", "/v2/fileops/auth_upload/databox/new.txt?path_type=self", forged));
    const QJsonObject region = connection.read().json();
    QCOMPARE(region.value(QStringLiteral("protocol")).toString() + region.value(QStringLiteral("domain")).toString(), expected);
    QCOMPARE(connection.read().json().value(QStringLiteral("region")).toString(), expected);
}

void tst_ServiceBounds::ranges_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("body");   // of a 416: the error object instead
    const QByteArray ten = "0123456789";
    // Both ends of a range count: 0-3 is four bytes. An end past the file is cut to the last byte,
    // so 8-20 of ten bytes becomes 8-9.
    QTest::newRow("first bytes") << ten << QByteArray("bytes=0-3") << 206 << QByteArray("bytes 0-3/10") << QByteArray("0123");
    QTest::newRow("open end") << ten << QByteArray("bytes=5-") << 206 << QByteArray("bytes 5-9/10") << QByteArray("56789");
    QTest::newRow("end past the file") << ten << QByteArray("bytes=8-20") << 206 << QByteArray("bytes 8-9/10") << QByteArray("89");
    QTest::newRow("suffix") << ten << QByteArray("bytes=-3") << 206 << QByteArray("bytes 7-9/10") << QByteArray("789");
    // A suffix longer than the file gives all of it, but still as a 206 with a Content-Range,
    // since the range was understood.
    QTest::newRow("suffix longer than the file") << ten << QByteArray("bytes=-20") << 206 << QByteArray("bytes 0-9/10") << ten;
    QTest::newRow("spaces") << ten << QByteArray("bytes = 1-2") << 206 << QByteArray("bytes 1-2/10") << QByteArray("12");
    // Several ranges, or a unit other than bytes, are ignored: the whole file comes with 200 and
    // without a Content-Range.
    QTest::newRow("several ranges") << ten << QByteArray("bytes=0-1, 4-5") << 200 << QByteArray() << ten;
    QTest::newRow("other unit") << ten << QByteArray("items=0-1") << 200 << QByteArray() << ten;
    QTest::newRow("start past the end") << ten << QByteArray("bytes=10-") << 416 << QByteArray("bytes */10") << QByteArray();
    QTest::newRow("end before start") << ten << QByteArray("bytes=3-1") << 416 << QByteArray("bytes */10") << QByteArray();
    QTest::newRow("empty suffix") << ten << QByteArray("bytes=-0") << 416 << QByteArray("bytes */10") << QByteArray();
    QTest::newRow("not a number") << ten << QByteArray("bytes=a-") << 416 << QByteArray("bytes */10") << QByteArray();
    // An empty file has no byte 0, hence 416. A suffix asks for at most what is there, so the next
    // row gets the empty file with 200.
    QTest::newRow("empty file, from the start") << QByteArray() << QByteArray("bytes=0-") << 416 << QByteArray("bytes */0") << QByteArray();
    QTest::newRow("empty file, suffix") << QByteArray() << QByteArray("bytes=-5") << 200 << QByteArray() << QByteArray();
}

void tst_ServiceBounds::ranges()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);
    Fixture service;
    QVERIFY(!service.harness().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/f.bin"), content).isEmpty());
    RawHttp connection(service.port());
    connection.send(service.signedIn("GET", "/v2/dl_router/databox/f.bin?path_type=self", "Range: " + range + "\r\n"));
    const RawHttp::Answer answer = connection.read();
    QCOMPARE(answer.status, status);
    // For the rows with 200 the expected value is empty: a whole file must not claim to be a part.
    QCOMPARE(answer.header("Content-Range"), contentRange);
    if (status == 416)
        QCOMPARE(answer.json().value(QStringLiteral("state")).toInt(), 416);
    else
        QCOMPARE(answer.body, body);
}

NIMBRA_TEST(tst_ServiceBounds)
#include "tst_ServiceBounds.moc"
