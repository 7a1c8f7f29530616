/*
 * Checks uploads from both ends: whole transfers against a local service whose answers can be
 * replaced by faults, and single requests against a socket that answers with fixed bytes. In the
 * first half a test starts an upload record, waits for its end, then compares the reported task
 * states with the requests the service recorded. That service lives as long as the test object, so
 * contents come from differing seeds where a chunk must really travel. In the second half requests
 * run through performOnSender, since a kept connection belongs to the sender thread that made it,
 * and the answers come back through a promise.
 */
#include "EngineTestSupport.h"
#include "NDSessionManager.h"
#include "NDSubTaskHelper.h"
#include "NDUtilHash.h"
#include "LoopbackListener.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include <QScopeGuard>
#include <QtTest>

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace EngineTest;

// Lets a Fault travel in a QVariant, which the data table of commitOutcomes needs for its "fault"
// column.
Q_DECLARE_METATYPE(Fault)

// Uploads by block: hash query, chunk, one commit; the service failing on purpose.
class TestBlockUpload : public QObject
{
    Q_OBJECT

private:
    Service m_service;
    QTemporaryDir m_dir;

    QString local(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, content);
        return path;
    }

    // Reads the hash from the service's own entry for alice. A path without an entry, or an entry
    // without a hash, gives an empty string.
    QString storedHash(const QString &remotePath)
    {
        return m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remotePath)
            .value(QStringLiteral("hash"))
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The scale is set by a static call, not on an object this test owns, so cleanupTestCase
        // has to put it back to 1.0.
        Clock::setScale(0.01);
        QVERIFY(m_service.start());
    }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void init()
    {
        // QtTest calls init() before each data row too, so request counts start from zero and a
        // fault left by one row cannot hit the next. Files stored by earlier uploads are not
        // removed here.
        m_service.harness.clearRequests();
        m_service.harness.clearFaults();
    }

    void tenMiBThenAllHeld()
    {
        const QByteArray content = sample(10 * MiB, 7);
        const QString path = local(QStringLiteral("ten.bin"), content);
        const QString localHash = NDUtil::fileHash(path).value_or(QString());

        const Run first = start(uploadRecord(path, QStringLiteral("/ten.bin")), m_service.param);
        QVERIFY(waitForEnd(first));
        QCOMPARE(first.reports->lastState(), qint32(NDTaskStateComplete));
        // One query and one chunk per block: three blocks for 10 MiB put the block size at 3 1/3
        // MiB or more, but under 5 MiB.
        QCOMPARE(m_service.hashQueries().size(), 3);
        QCOMPARE(m_service.chunks().size(), 3);
        for (const RecordedRequest &chunk : m_service.chunks())
            QVERIFY(!chunk.queryItem(QStringLiteral("upload_id")).isEmpty());
        QCOMPARE(m_service.commits(QStringLiteral("/ten.bin")).size(), 1);
        QCOMPARE(storedHash(QStringLiteral("/ten.bin")), localHash);
        QCOMPARE(first.reports->last().fileHash(), localHash);
        QCOMPARE(first.reports->last().total_transferred_bytes(), content.size());
        // The task's hash file goes when the task completes.
        QVERIFY(!QFile::exists(NDSubTaskHelper::fileHashPath(first.reports->last().taskId())));

        // The service holds every block now: none is sent, progress still
        // moves by each block's size, and the file is committed once.
        m_service.harness.clearRequests();
        // Same bytes under another remote path: the blocks are known to the service, but the file
        // still needs a commit of its own.
        const Run second = start(uploadRecord(path, QStringLiteral("/again.bin")), m_service.param);
        QVERIFY(waitForEnd(second));
        QCOMPARE(second.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.chunks().size(), 0);
        QCOMPARE(m_service.hashQueries().size(), 3);
        QCOMPARE(m_service.commits(QStringLiteral("/again.bin")).size(), 1);
        QCOMPARE(storedHash(QStringLiteral("/again.bin")), localHash);
        // Holds the last value seen while the reports must not go backwards, and after the loop
        // the final value, which must be the whole size.
        qint64 previous = 0;
        bool partial = false;
        const QList<NDTaskInfo> reports = second.reports->all();
        for (const NDTaskInfo &report : reports) {
            QVERIFY(report.total_transferred_bytes() >= previous);
            previous = report.total_transferred_bytes();
            // Needs a report strictly between 0 and 10 MiB; a single jump from nothing to the full
            // size would leave this false.
            partial = partial || (previous > 0 && previous < content.size());
        }
        QVERIFY(partial);
        QCOMPARE(previous, content.size());
    }

    void fileChangedBeforeCommitStartsOver()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(1);
        const QString path = local(QStringLiteral("changing.bin"), sample(5 * MiB, 11));
        // Chunks take a while, so the change lands before the commit.
        Fault slow;
        slow.delayMs = 300;
        m_service.harness.addFault(QStringLiteral("/v2/chunked_upload"), slow);

        const Run run = start(uploadRecord(path, QStringLiteral("/changing.bin")), m_service.param);
        // The first hash query shows that the upload has begun with the old content. Rewriting the
        // file sooner could let the new bytes go up in one plain pass, with nothing to start over.
        QTRY_VERIFY_WITH_TIMEOUT(!m_service.hashQueries().isEmpty(), 30000);
        // Same size, other seed: the file's length cannot give the change away.
        QVERIFY(writeFile(path, sample(5 * MiB, 12)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Moves the modification time 10 seconds ahead, so the change shows in the timestamp even
        // if both writes fell within the file system's time resolution.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        file.close();

        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        // A single commit means the first pass stopped before committing the old content.
        QCOMPARE(m_service.commits(QStringLiteral("/changing.bin")).size(), 1);
        // 5 MiB makes two blocks, so two full passes need at least 2 + 2 = 4 queries.
        QVERIFY(m_service.hashQueries().size() >= 4); // every block hashed again
        QCOMPARE(storedHash(QStringLiteral("/changing.bin")), NDUtil::fileHash(path).value_or(QString()));
    }

    void commitOutcomes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<int>("commits");
        Fault quota;
        quota.status = 405;
        quota.body = R"({"type":"error","state":405,"code":"user space limit","message":"quota"})";
        // The quota refusal is final: the task must fail on its first commit, without another try.
        QTest::newRow("user space limit") << quota << qint64(NDTransferErrorRemoteSpace) << 1;
        Fault noMetadata;
        // Valid JSON that describes no stored file. It counts as a failed attempt, and the task
        // gives up after the third.
        noMetadata.body = "{}";
        QTest::newRow("no metadata three times") << noMetadata << qint64(NDTransferErrorOther) << 3;
    }
    void commitOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, code);
        QFETCH(int, commits);
        // The commit count keeps the rows apart, as /refused-1.bin and /refused-3.bin, so each row
        // looks at its own path.
        const QString remote = QStringLiteral("/refused-%1.bin").arg(commits);
        // The remote path is part of the fault's prefix, so the fault answers requests for this
        // one file. The rows share their content, which does no harm because just the commits are
        // counted.
        m_service.harness.addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remote, fault);
        const Run run = start(uploadRecord(local(QStringLiteral("refused.bin"), sample(MiB, 3)), remote),
                              m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateError));
        QCOMPARE(run.reports->last().error_Code(), code);
        QCOMPARE(m_service.commits(remote).size(), commits);
        QVERIFY(m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remote).isEmpty());
    }

    // Answers that do not say what they should count as failed attempts.
    void unusableAnswersAreRetried_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("body");
        // The prefix is that of the commit call, which the hash query uses as well. The query
        // comes first, so it takes the single fault and the later commit is answered normally.
        QTest::newRow("hash answer without upload id")
            << QStringLiteral("/v2/commit_chunked_upload/commit/databox") << QByteArray(R"({"needed_block":["x"]})");
        // The status says success while the body says error, so the body has to be read before a
        // chunk counts as sent.
        QTest::newRow("chunk refused with 200") << QStringLiteral("/v2/chunked_upload")
                                                << QByteArray(R"({"type":"error","message":"no"})");
    }
    void unusableAnswersAreRetried()
    {
        QFETCH(QString, prefix);
        QFETCH(QByteArray, body);
        Fault fault;
        fault.body = body;
        // Used up by the first matching request, so the retry meets the real service.
        fault.times = 1;
        m_service.harness.addFault(prefix, fault);
        // The body's hash goes into both the remote path and the seed of the content, so the block
        // is new to the service in each row and has to be sent.
        const QString remote = QStringLiteral("/retried-%1.bin").arg(qHash(body));
        const QString path = local(QStringLiteral("retried.bin"), sample(MiB, quint32(qHash(body))));
        const Run run = start(uploadRecord(path, remote), m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        // 1 MiB is one block, so a clean run takes one query and one chunk. The failed attempt
        // adds one: 2 + 1 when the hash answer was unusable, 1 + 2 when the chunk was refused.
        // Four would mean that more than the failed call was repeated.
        QCOMPARE(m_service.hashQueries().size() + m_service.chunks().size(), 3);
        QCOMPARE(storedHash(remote), NDUtil::fileHash(path).value_or(QString()));
    }

    void emptyFileIsOneCall()
    {
        const Run run = start(uploadRecord(local(QStringLiteral("empty.txt"), QByteArray()), QStringLiteral("/empty.txt")),
                              m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        // The total is checked as well as the path below, so a hash query, chunk or commit for a
        // file without blocks would fail here.
        QCOMPARE(m_service.harness.requests().size(), 1);
        QCOMPARE(m_service.harness.requests(QStringLiteral("/v2/files/databox")).size(), 1);
        QCOMPARE(m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/empty.txt"))
                     .value(QStringLiteral("bytes"))
                     .toInt(),
                 0);
        QVERIFY(!QFile::exists(NDSubTaskHelper::fileHashPath(run.reports->last().taskId())));
    }

    // What an upload notes on its way goes to the log: none of it is printed
    // to the console by another road.
    void uploadsPrintNothingOutsideTheLog_data()
    {
        QTest::addColumn<qint64>("size");
        // The two sizes take different roads: an empty file goes up in one call, 5 MiB goes
        // through hash queries, chunks and a commit.
        QTest::newRow("empty file") << qint64(0);
        QTest::newRow("file in blocks") << 5 * MiB;
    }
    void uploadsPrintNothingOutsideTheLog()
    {
        QFETCH(qint64, size);
        // A message handler is a plain function pointer, so its lambda cannot capture; it reaches
        // these because they are static. The mutex is there because messages may come from several
        // threads at once.
        static std::mutex mutex;
        static QStringList printed;
        {
            // Static data outlives the row, so what an earlier row collected is dropped. The inner
            // scope releases the lock before the upload runs, when the handler needs it.
            std::lock_guard lock(mutex);
            printed.clear();
        }
        // A session of its own: the upload builds its hash query anew.
        NDUserSession *user = NDUserSession::shareUserSession();
        // The old session and token are copied when the guard is made, before they are replaced
        // below. They come back on every way out, including the early return of a failed check.
        const auto restore = qScopeGuard([user, session = user->sessionid(), token = user->csrfString()] {
            user->setSessionid(session);
            user->setCsrfString(token);
        });
        const LocalServiceHarness::SignIn own = m_service.harness.signIn(QStringLiteral("alice"));
        user->setSessionid(own.sessionId);
        user->setCsrfString(own.csrf);
        // The session id is held in two places, the shared user session and the parameters given
        // to the upload; both must name the new session.
        NetworkParam param = m_service.param;
        param.sessionId = own.sessionId;

        // While this handler is installed nothing is passed on to the previous one.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
                // Warnings and worse are dropped without being counted; the test is about debug
                // and info output.
                if (type != QtDebugMsg && type != QtInfoMsg)
                    return;
                std::lock_guard lock(mutex);
                printed << message;
            });
        const QString name = QStringLiteral("quiet-%1.bin").arg(size);
        const Run run = start(uploadRecord(local(name, sample(size, 17)), QLatin1Char('/') + name), param);
        // The result is kept and checked after the old handler is back. A failing QVERIFY returns
        // at once, and checking here would leave the collecting handler installed for later tests.
        const bool ended = waitForEnd(run);
        qInstallMessageHandler(previous);
        QVERIFY(ended);
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        // Other threads may still be inside the handler when it is replaced, so reading takes the
        // lock too.
        std::lock_guard lock(mutex);
        QVERIFY2(printed.isEmpty(), qPrintable(printed.join(QLatin1Char('\n'))));
    }
};

NIMBRA_TEST(TestBlockUpload)

namespace {

// For each answer in turn: takes a connection, reads one request with its
// body, answers it with the answer's bytes (which may be no answer at all, or
// a broken one) and closes the connection.
class CannedServer
{
public:
    explicit CannedServer(const QList<QByteArray> &answers)
        : m_answers(answers)
    {
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns; the connection waits in the backlog until serve() accepts it.
        m_listener = listenOnLoopback(1, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        // The thread still polls and accepts on the listener, so it has to end before the socket
        // is closed. If a client never connects, this waits until the poll in serve() times out.
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // What arrived on each connection; complete once the client has its answers.
    QList<QByteArray> requests() const { return m_requests; }

private:
    void serve()
    {
        // One connection per answer, in list order. After the last answer the thread ends and
        // further connections are not accepted.
        for (const QByteArray &answer : std::as_const(m_answers)) {
            pollfd waiting{m_listener, POLLIN, 0};
            // The limit of 20 seconds ends the thread when an expected connection does not come;
            // without it the join in the destructor would hang.
            if (m_port == 0 || ::poll(&waiting, 1, 20000) != 1)
                return;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            QByteArray request;
            char buffer[64 * 1024];
            // TCP hands the request over in pieces: a body of 256 KiB needs at least four reads of
            // this 64 KiB buffer.
            while (!isWholeRequest(request)) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                // Zero means that the client closed its side, a negative value an error. What
                // arrived until then is still recorded and answered.
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            // Recorded before the answer is sent or the connection closed, because that is the
            // client's sign to go on, and the test then reads the list without a lock.
            m_requests << request;
            ::send(connection, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    QList<QByteArray> m_answers;
    QList<QByteArray> m_requests;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Blocks until the answer is there. The lambda holds the promise and the request by reference,
// which works because get() keeps both alive until the value is set.
NDSessionAnswer sendOnSender(const NDURLRequest &request)
{
    std::promise<NDSessionAnswer> answered;
    NDSessionManager::performOnSender([&] { answered.set_value(NDSessionManager::sendAndWait(request)); });
    return answered.get_future().get();
}

NDURLRequest postTo(const QString &base, const QByteArray &body)
{
    NDURLRequest request;
    request.request.setUrl(QUrl(base + QStringLiteral("/v2/chunked_upload?hash=ab&S=1")));
    request.method = QByteArrayLiteral("POST");
    request.setHeader("Cookie", "X-NIMBRA-SESS-ID=s1");
    request.body = body;
    request.setTimeoutInterval(5000);
    // A chunk, which may go again on a fresh connection.
    request.resendable = true;
    return request;
}

} // namespace

// Chunks and commits go out on the sender threads' own kept-alive
// connections: every answer is read whole in any framing the HTTP/1.1 wire
// allows, a cut or garbled one is a transport failure, never a partial
// success, and a kept connection that the service closed meanwhile is
// replaced without a failed attempt.
class TestChunkConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");        // 0: no answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("error");
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}") << 200
                                << QByteArray("{\"ok\":true}") << qint64(0);
        // The sizes are 4 and 7, which join to the same 11 bytes as in the row above. The
        // extension ";x=1" and the trailer after the last chunk must not end up in the body.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "4\r\n{\"ok\r\n7;x=1\r\n\":true}\r\n0\r\nX-Trailer: 1\r\n\r\n")
                                 << 200 << QByteArray("{\"ok\":true}") << qint64(0);
        // Neither a length nor chunks: the close of the connection is what marks the end of the
        // body.
        QTest::newRow("until closed") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{}") << 200
                                      << QByteArray("{}") << qint64(0);
        // The 100 is no final answer. It has to be skipped, and the 201 behind it reported.
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}") << 201
            << QByteArray("{}") << qint64(0);
        // A refusal read whole is still an answer: status and body are handed over and the
        // transport error stays 0.
        QTest::newRow("refusal") << QByteArray("HTTP/1.1 413 Too Large\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
                                 << 413 << QByteArray("{}") << qint64(0);
        // 100 bytes are promised and 5 arrive. Here the close is a loss, unlike in the "until
        // closed" row, where no length was given.
        QTest::newRow("body cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\"") << 0
                                        << QByteArray() << qint64(NDNetworkError::NetworkConnectionLost);
        // Chunk sizes are hexadecimal: "20" promises 32 bytes, and 5 arrive before the close.
        QTest::newRow("chunk cut short") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"ok\"")
                                         << 0 << QByteArray() << qint64(NDNetworkError::NetworkConnectionLost);
        // Bytes did arrive, but without a status line, so the error differs from that of a lost
        // connection.
        QTest::newRow("not an answer") << QByteArray("hello\r\n\r\n") << 0 << QByteArray()
                                       << qint64(NDNetworkError::BadServerResponse);
        QTest::newRow("closed without answer") << QByteArray() << 0 << QByteArray()
                                               << qint64(NDNetworkError::NetworkConnectionLost);
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, error);
        const QByteArray chunk = sample(256 * 1024, 5);
        // Declared outside the block so that they outlive the server, whose thread has been joined
        // by the time the answer is compared.
        NDSessionAnswer got;
        QList<QByteArray> requests;
        {
            CannedServer server({answer});
            QVERIFY(server.port() != 0);
            got = sendOnSender(postTo(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), chunk));
            requests = server.requests();
            QCOMPARE(requests.size(), 1);
            QVERIFY(requests.first().contains(QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(server.port()).toLatin1()));
        }

        // Status 0 in the table stands for "no answer", so this one column gives both
        // expectations.
        QCOMPARE(got.hasResponse, status != 0);
        QCOMPARE(got.statusCode, status);
        QCOMPARE(got.body, body);
        QCOMPARE(got.error.code(), error);
        const QByteArray request = requests.first();
        QVERIFY2(request.startsWith("POST /v2/chunked_upload?hash=ab&S=1 HTTP/1.1\r\n"), request.left(200).constData());
        QVERIFY(request.contains("\r\nCookie: X-NIMBRA-SESS-ID=s1\r\n"));
        // 256 * 1024 = 262144, the size of the chunk above.
        QVERIFY(request.contains("\r\nContent-Length: 262144\r\n"));
        // The body must follow the blank line directly and be the last thing sent, without any
        // framing around it.
        QVERIFY(request.endsWith("\r\n\r\n" + chunk));
    }

    // The service ends a kept connection between two chunks (its keep-alive
    // time ran out, or it restarted): the second chunk still gets its answer.
    void keptConnectionClosedMeanwhile()
    {
        // The answer has a length and no "Connection: close", so under HTTP/1.1 the client may
        // keep the connection, while CannedServer closes it after each answer. That leaves the
        // dead kept connection this test needs.
        const QByteArray ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        std::pair<NDSessionAnswer, NDSessionAnswer> answers;
        {
            CannedServer server({ok, ok});
            const NDURLRequest request = postTo(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QByteArray(64 * 1024, 'x'));
            std::promise<std::pair<NDSessionAnswer, NDSessionAnswer>> sent;
            // Both on one sender thread, so that the second finds the first's connection.
            NDSessionManager::performOnSender([&] {
                const NDSessionAnswer first = NDSessionManager::sendAndWait(request);
                sent.set_value({first, NDSessionManager::sendAndWait(request)});
            });
            answers = sent.get_future().get();
            // The server reads one request per connection, so two entries mean that the second
            // chunk arrived over a new connection.
            QCOMPARE(server.requests().size(), 2);
        }
        QCOMPARE(answers.first.statusCode, 200);
        QVERIFY2(answers.second.hasResponse, qPrintable(answers.second.error.localizedDescription()));
        QCOMPARE(answers.second.statusCode, 200);
    }

    // The same certificate rules as every other request: validated, and
    // relaxed by "AllowUntrustedCertificates" for the configured server only.
    void certificatesAreValidated()
    {
        LocalServiceHarness tls(LocalServiceHarness::Options{.tls = true});
        QVERIFY(tls.isRunning());
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        const QString savedHost = config->serverHost();
        // The relaxed rule holds for the configured server, so the TLS service has to become that
        // server for the test.
        config->setServerHost(tls.baseUrl());
        QVERIFY(NDConfig::saveConfigInfo(*config));
        // Takes config and savedHost by reference; both are declared earlier and so are destroyed
        // after the guard has run.
        const auto restore = qScopeGuard([&] {
            UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
            config->setServerHost(savedHost);
            NDConfig::saveConfigInfo(*config);
        });
        const QByteArray chunk(1024, 'x');
        // The same service and port under a host name other than the configured one.
        const QString otherName = QStringLiteral("https://localhost:%1").arg(tls.port());

        // On one sender thread: the last request ends the connection the
        // accepted one kept, so the service stops without waiting for it.
        std::promise<QList<NDSessionAnswer>> sent;
        // The setting is changed inside this function, between the requests, so each request is
        // sure to meet the value meant for it.
        NDSessionManager::performOnSender([&] {
            QList<NDSessionAnswer> answers;
            UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
            answers << NDSessionManager::sendAndWait(postTo(tls.baseUrl(), chunk));
            UserDefaults::standard().setValue(QStringLiteral("AllowUntrustedCertificates"), true);
            answers << NDSessionManager::sendAndWait(postTo(tls.baseUrl(), chunk));
            // The setting is still on here; just the host name differs from the accepted request
            // before it.
            answers << NDSessionManager::sendAndWait(postTo(otherName, chunk));
            sent.set_value(answers);
        });
        const QList<NDSessionAnswer> answers = sent.get_future().get();
        QCOMPARE(answers.at(0).error.code(), qint64(NDNetworkError::ServerCertificateUntrusted));
        QVERIFY2(answers.at(1).hasResponse, qPrintable(answers.at(1).error.localizedDescription()));
        QCOMPARE(answers.at(2).error.code(), qint64(NDNetworkError::ServerCertificateUntrusted));
        // Three requests were made and one arrived: the two refused ones ended at the certificate,
        // before any of the request reached the service.
        QCOMPARE(tls.requests(QStringLiteral("/v2/chunked_upload")).size(), 1);
    }
};

NIMBRA_TEST(TestChunkConnection)
#include "tst_BlockUpload.moc"
