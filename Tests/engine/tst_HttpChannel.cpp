#include "NDSessionManager.h"
#include "LoopbackListener.h"
#include "TestRegistry.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for fd to become readable in short slices, until stop is set or 20 s pass.
bool readable(int fd, const std::atomic<bool> &stop)
{
    for (int slice = 0; slice < 200 && !stop; ++slice) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) == 1)
            return true;
    }
    return false;
}

// A server on 127.0.0.1 that plays a script: per connection, one step per
// request; each step reads the whole request and then acts on the
// connection (answers, misbehaves, or does nothing, so that the connection
// closes without an answer). Every loop is bounded, and the server stops
// when it is destroyed.
class ScriptedServer
{
public:
    using Step = std::function<void(int connection)>;

    explicit ScriptedServer(const QList<QList<Step>> &connections)
        : m_connections(connections)
    {
        m_listener = listenOnLoopback(4, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Sends bytes as long as the client takes them; false once it is gone.
    static bool sendAll(int connection, const QByteArray &bytes)
    {
        return ::send(connection, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

private:
    void serve()
    {
        for (const QList<Step> &steps : std::as_const(m_connections)) {
            if (m_port == 0 || !readable(m_listener, m_stop))
                return;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            for (const Step &step : steps) {
                if (!readRequest(connection))
                    break;
                step(connection);
            }
            ::close(connection);
        }
    }

    bool readRequest(int connection)
    {
        QByteArray request;
        char buffer[64 * 1024];
        while (!isWholeRequest(request)) {
            if (!readable(connection, m_stop))
                return false;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            request.append(buffer, got);
        }
        std::lock_guard lock(m_mutex);
        m_requests << request;
        return true;
    }

    QList<QList<Step>> m_connections;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::atomic<bool> m_stop{false};
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

NDURLRequest postTo(const QString &base)
{
    NDURLRequest request;
    request.request.setUrl(QUrl(base + QStringLiteral("/v2/chunked_upload?hash=ab")));
    request.method = QByteArrayLiteral("POST");
    request.body = QByteArray(4096, 'x');
    request.setTimeoutInterval(5000);
    return request;
}

// Sends each request in turn on one sender thread, so that later ones find
// the first's connection; `meanwhile` is the caller's work while each is answered.
QList<NDSessionAnswer> sendOnOneSender(const QList<NDURLRequest> &requests,
                                       const std::function<void()> &meanwhile = {})
{
    std::promise<QList<NDSessionAnswer>> sent;
    NDSessionManager::performOnSender([&] {
        QList<NDSessionAnswer> answers;
        for (const NDURLRequest &request : requests)
            answers << NDSessionManager::sendAndWait(request, meanwhile);
        sent.set_value(answers);
    });
    return sent.get_future().get();
}

const QByteArray Chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");

} // namespace

// The kept-alive connection that carries blocks, queries and commits against
// a server that is broken or hostile: whatever it sends, the exchange ends,
// within the request's deadline, having read no more than a bounded answer,
// and a commit never reaches the service twice.
class TestHttpChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundedAnswers_data()
    {
        // The server sends head, then piece `repeat` times (pausing delayMs
        // after each), then tail.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<qint64>("answerLimit");
        QTest::addColumn<qint64>("error");
        const qint64 bad = NDNetworkError::BadServerResponse;
        const QByteArray extension = "1;" + QByteArray(60000, 'e') + "\r\na\r\n";
        QTest::newRow("chunk extensions") << Chunked << extension << 1000 << 0 << QByteArray("0\r\n\r\n")
                                          << qint64(1024) << bad;
        QTest::newRow("trailers") << Chunked + "2\r\n{}\r\n0\r\n" << "X-Trailer: " + QByteArray(1000, 't') + "\r\n"
                                  << 60000 << 0 << QByteArray("\r\n") << qint64(1024) << bad;
        QTest::newRow("endless interim answers")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << 2000 << 0
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}") << qint64(1024) << bad;
        QTest::newRow("length over the limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n")
                                               << QByteArray(2048, 'x') << 1 << 0 << QByteArray() << qint64(1024) << bad;
        QTest::newRow("chunks over the limit") << Chunked << QByteArray("300\r\n" + QByteArray(0x300, 'x') + "\r\n") << 2
                                               << 0 << QByteArray("0\r\n\r\n") << qint64(1024) << bad;
        QTest::newRow("until closed over the limit") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << QByteArray(512, 'x') << 4
                                                     << 0 << QByteArray() << qint64(1024) << bad;
        QTest::newRow("chunk size near 2^63") << Chunked + "2\r\n{}\r\n" << QByteArray("7ffffffffffffffe\r\nxx\r\n") << 1
                                              << 0 << QByteArray("0\r\n\r\n") << qint64(1024) << bad;
        QTest::newRow("conflicting lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\n") << QByteArray("{}abc") << 1
            << 0 << QByteArray() << qint64(1024) << bad;
        QTest::newRow("body trickling") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n") << QByteArray("x")
                                        << 40 << 50 << QByteArray() << qint64(1024) << qint64(NDNetworkError::TimedOut);
    }
    void boundedAnswers()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        QFETCH(int, repeat);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, tail);
        QFETCH(qint64, answerLimit);
        QFETCH(qint64, error);
        std::atomic<qint64> sent{0};
        const qint64 offered = head.size() + piece.size() * qint64(repeat) + tail.size();
        NDSessionAnswer answer;
        {
            ScriptedServer server({{[&](int connection) {
                if (!ScriptedServer::sendAll(connection, head))
                    return;
                sent += head.size();
                for (int i = 0; i < repeat; ++i) {
                    if (!ScriptedServer::sendAll(connection, piece))
                        return;
                    sent += piece.size();
                    if (delayMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                }
                if (ScriptedServer::sendAll(connection, tail))
                    sent += tail.size();
            }}});
            NDURLRequest request = postTo(server.baseUrl());
            request.answerLimit = answerLimit;
            request.deadline = 500;
            answer = sendOnOneSender({request}).first();
        }
        QVERIFY2(!answer.hasResponse, answer.body.left(100).constData());
        QCOMPARE(answer.error.code(), error);
        // A flood is left unread once it breaks its bound, not taken whole.
        if (offered > 16 * 1024 * 1024)
            QVERIFY2(sent < offered / 2, qPrintable(QString::number(sent)));
    }

    // A kept connection ends after the request went out and before any byte
    // of the answer: the service may have carried the request out. A block
    // goes again on a new connection; a commit fails instead.
    void droppedBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("resendable");
        QTest::newRow("block") << true;
        QTest::newRow("commit") << false;
    }
    void droppedBeforeTheAnswer()
    {
        QFETCH(bool, resendable);
        const QByteArray ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        const auto answer = [ok](int connection) { ScriptedServer::sendAll(connection, ok); };
        const auto drop = [](int) {};
        QList<NDSessionAnswer> answers;
        QList<QByteArray> requests;
        {
            ScriptedServer server({{answer, drop}, {answer}});
            NDURLRequest request = postTo(server.baseUrl());
            request.resendable = resendable;
            answers = sendOnOneSender({request, request});
            requests = server.requests();
        }
        QCOMPARE(answers.first().statusCode, 200);
        if (resendable) {
            QCOMPARE(requests.size(), 3);
            QVERIFY2(answers.last().hasResponse, qPrintable(answers.last().error.localizedDescription()));
            QCOMPARE(answers.last().statusCode, 200);
        } else {
            QCOMPARE(requests.size(), 2);
            QVERIFY(!answers.last().hasResponse);
            QCOMPARE(answers.last().error.code(), qint64(NDNetworkError::NetworkConnectionLost));
        }
    }

    // The caller's work runs once per request, while the service holds the
    // request and before its answer is read: the service here answers only
    // once that work has run (or after 5 s). A request resent on a new
    // connection, or one that never goes out, runs it once as well.
    void workWhileTheServiceAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("answered") << QStringLiteral("answered");
        QTest::newRow("resent on a new connection") << QStringLiteral("resent");
        QTest::newRow("no service") << QStringLiteral("refused");
    }
    void workWhileTheServiceAnswers()
    {
        QFETCH(QString, kind);
        std::atomic<int> runs{0};
        std::atomic<bool> ranBeforeAnswer{true};
        const QByteArray ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        // Each request runs the work once: the count reaches `expected` before this answer.
        const auto answerAfter = [&](int expected) {
            return [&, expected](int connection) {
                QDeadlineTimer limit(5000);
                while (runs < expected && !limit.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (runs < expected)
                    ranBeforeAnswer = false;
                ScriptedServer::sendAll(connection, ok);
            };
        };
        const auto meanwhile = [&] { ++runs; };
        QList<NDSessionAnswer> answers;
        if (kind == QLatin1String("refused")) {
            quint16 port = 0;
            const int listener = listenOnLoopback(1, port);
            ::close(listener);
            answers = sendOnOneSender({postTo(QStringLiteral("http://127.0.0.1:%1").arg(port))}, meanwhile);
            QVERIFY(!answers.first().hasResponse);
            QCOMPARE(runs.load(), 1);
            return;
        }
        {
            const auto drop = [](int) {};
            ScriptedServer server(kind == QLatin1String("answered")
                                      ? QList<QList<ScriptedServer::Step>>{{answerAfter(1)}}
                                      : QList<QList<ScriptedServer::Step>>{{answerAfter(1), drop}, {answerAfter(2)}});
            NDURLRequest request = postTo(server.baseUrl());
            request.resendable = true;
            answers = sendOnOneSender(kind == QLatin1String("answered") ? QList<NDURLRequest>{request}
                                                                         : QList<NDURLRequest>{request, request},
                                      meanwhile);
        }
        for (const NDSessionAnswer &answer : std::as_const(answers))
            QCOMPARE(answer.statusCode, 200);
        QVERIFY(ranBeforeAnswer);
        QCOMPARE(runs.load(), int(answers.size()));
    }
};

NIMBRA_TEST(TestHttpChannel)
#include "tst_HttpChannel.moc"
