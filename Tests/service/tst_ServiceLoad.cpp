#include "LocalServiceHarness.h"
#include "RawHttp.h"
#include "TestRegistry.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Clients = 64;
constexpr int RequestsPerClient = 200;
constexpr int SlowClients = 48;
// A client served only once the slow ones are cut off would wait at least for
// the service's head time-out (5 s; a slow body is given longer); a wait of
// half that counts as such. A tighter bound measures the machine's load, not
// the service.
constexpr qint64 HeldBehindSlowMs = 2500;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Connections that send a byte now and then, half of them in the head and
// half in a body, reconnecting whenever the service cuts them off.
class Tricklers
{
public:
    Tricklers(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray start = i % 2 ? QByteArray("GET /v2/region/get HTTP/1.1\r\nX-Slow: ")
                                           : QByteArray("POST /v2/user/login HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
            m_threads.emplace_back([this, port, start] {
                while (!m_stop) {
                    RawHttp connection(port);
                    if (!connection.send(start))
                        continue;
                    while (!m_stop && connection.send("a") && !connection.closedWithin(250)) {}
                }
            });
        }
    }
    ~Tricklers()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Round
{
    int failures = 0;
    qint64 slowestMs = 0;
};

// Every client sends its requests one after the other, on one kept-alive
// connection or on a new connection each.
Round runRound(quint16 port, const QByteArray &request, bool keepAlive)
{
    std::atomic<int> failures{0};
    std::atomic<qint64> slowest{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&] {
            std::unique_ptr<RawHttp> connection;
            QElapsedTimer timer;
            for (int r = 0; r < RequestsPerClient; ++r) {
                timer.start();
                if (!connection || !keepAlive)
                    connection = std::make_unique<RawHttp>(port);
                const bool sent = connection->send(request);
                const int status = sent ? connection->read(5000).status : -1;
                if (status != 200)
                    ++failures;
                const qint64 took = timer.elapsed();
                for (qint64 seen = slowest; took > seen && !slowest.compare_exchange_weak(seen, took);) {}
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    return Round{failures, slowest};
}

} // namespace

class tst_ServiceLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manyClientsBesideSlowOnes();
};

void tst_ServiceLoad::manyClientsBesideSlowOnes()
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    const LocalServiceHarness::SignIn session = service.signIn(QStringLiteral("alice"));
    const QByteArray request = "GET /v2/region/get?S=" + session.csrf.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Cookie: X-NIMBRA-SESS-ID=" + session.sessionId.toLatin1() + "\r\n";
    const QByteArray kept = request + "\r\n";
    const QByteArray closing = request + "Connection: close\r\n\r\n";

    Tricklers slow(service.port(), SlowClients);
    QThread::msleep(200);
    qint64 warm = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const bool keepAlive : {true, false}) {
            const Round round = runRound(service.port(), keepAlive ? kept : closing, keepAlive);
            const QByteArray what = (keepAlive ? "kept-alive connections, pass " : "a connection per request, pass ")
                + QByteArray::number(pass) + ": slowest " + QByteArray::number(round.slowestMs) + " ms";
            qInfo("%s", what.constData());
            QVERIFY2(round.failures == 0, what + ", failures " + QByteArray::number(round.failures));
            QVERIFY2(round.slowestMs < HeldBehindSlowMs, what);
        }
        if (pass == 0)
            warm = residentBytes();
    }
    // The second pass costs no more memory than the first left in use.
    const qint64 grown = residentBytes() - warm;
    QVERIFY2(grown < 32 * 1024 * 1024, QByteArray::number(grown / 1024) + " KiB more after the second pass");
}

NIMBRA_TEST(tst_ServiceLoad)
#include "tst_ServiceLoad.moc"
