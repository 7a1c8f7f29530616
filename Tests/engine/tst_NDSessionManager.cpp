/*
 * Sends requests from a sender thread and checks that the wait for an answer ends when it should:
 * at the time-out, or soon after a cancel. Each test starts a local peer that is slow or silent,
 * hands the blocking send to a sender, and gets the answer back through a promise and future, so
 * that the test thread can watch the clock or raise the cancel flag meanwhile. The limits on
 * elapsed time lie below the peer's own delay or the request's time-out, so that only the
 * behaviour under test can meet them.
 */
#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDSessionManager.h"
#include "UserDefaults.h"
#include "TestRegistry.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <future>

// A chunk or commit sent and waited for on a sender thread must still end
// when the service stops answering: the request's time-out applies.
class TestNDSessionManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitedRequestEndsAtItsTimeOut()
    {
        LocalServiceHarness service;
        QVERIFY(service.isRunning());
        Fault slow;
        slow.delayMs = 2500;
        service.addFault(QStringLiteral("/v2/chunked_upload"), slow);

        NDURLRequest request;
        request.request.setUrl(QUrl(service.baseUrl() + QStringLiteral("/v2/chunked_upload")));
        request.method = QByteArrayLiteral("POST");
        request.body = QByteArray(1024, 'x');
        request.setTimeoutInterval(300);

        // The send blocks its own thread, so the answer crosses back through this promise. The
        // bounded wait on the future turns a sender that never returns into a failed check.
        std::promise<NDSessionAnswer> answered;
        QElapsedTimer elapsed;
        elapsed.start();
        NDSessionManager::performOnSender([&] { answered.set_value(NDSessionManager::sendAndWait(request)); });
        auto future = answered.get_future();
        QVERIFY(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        const NDSessionAnswer answer = future.get();
        QVERIFY(!answer.hasResponse);
        QVERIFY(answer.error.isError());
        // The limit separates the two possible endings: the time-out falls at 300 ms and the
        // service's answer at 2500 ms, so a wait that ends before 2000 ms was not ended by the
        // answer.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // A request whose block was cancelled lets its sender go long before the
    // service answers, and the answer that comes late never reaches the next
    // request the sender carries; over TLS as over plain HTTP.
    void cancelledWaitEndsAndDropsItsConnection_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void cancelledWaitEndsAndDropsItsConnection()
    {
        QFETCH(bool, tls);
        LocalServiceHarness service(LocalServiceHarness::Options{.tls = tls});
        QVERIFY(service.isRunning());
        // The local service's certificate is its own: trusted as the configured server's.
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        // The model is dereferenced from here on, also by the guard below, so an absent
        // configuration has to end the test first.
        QVERIFY(config);
        const QString savedHost = config->serverHost();
        config->setServerHost(service.baseUrl());
        QVERIFY(NDConfig::saveConfigInfo(*config));
        UserDefaults::standard().setValue(QStringLiteral("AllowUntrustedCertificates"), true);
        // A failed QVERIFY returns from the function at once, so the settings are put back by a
        // guard and not by closing statements. It is declared after config and savedHost, which it
        // holds by reference, and so runs before they are destroyed.
        const auto restore = qScopeGuard([&] {
            UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
            config->setServerHost(savedHost);
            NDConfig::saveConfigInfo(*config);
        });
        Fault slow;
        slow.delayMs = 3000;
        slow.body = "late";
        service.addFault(QStringLiteral("/slow"), slow);
        Fault quick;
        quick.body = "quick";
        service.addFault(QStringLiteral("/quick"), quick);

        // The 10 s time-out is well above the service's 3 s delay, so a quick end of the slow
        // request can't come from the time-out.
        const auto request = [&](const QString &path) {
            NDURLRequest request;
            request.request.setUrl(QUrl(service.baseUrl() + path));
            request.setTimeoutInterval(10000);
            return request;
        };
        // One flag is shared by the request and this test: the test thread sets it while the
        // sender is waiting, hence the atomic.
        const auto flag = std::make_shared<std::atomic<bool>>(false);
        NDURLRequest held = request(QStringLiteral("/slow"));
        held.cancelled = flag;
        const NDURLRequest next = request(QStringLiteral("/quick"));

        std::promise<std::pair<NDSessionAnswer, NDSessionAnswer>> answered;
        // Both requests go out in one piece of sender work, so the second follows the first on the
        // same thread. If the cancelled connection were used again, the body "late" could be taken
        // for the answer to /quick.
        NDSessionManager::performOnSender([&] {
            const NDSessionAnswer first = NDSessionManager::sendAndWait(held);
            answered.set_value({first, NDSessionManager::sendAndWait(next)});
        });
        // Cancelling only after the service has recorded the request makes the flag meet a sender
        // that waits for the answer, not one that has yet to send.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests(QStringLiteral("/slow")).size(), 1, 10000);
        QElapsedTimer elapsed;
        elapsed.start();
        flag->store(true);
        auto future = answered.get_future();
        QVERIFY(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        const auto [first, second] = future.get();
        QVERIFY(first.isCancelled());
        QVERIFY(!first.hasResponse);
        // The service holds its answer for 3 s.
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(second.hasResponse, qPrintable(second.error.localizedDescription()));
        QCOMPARE(second.statusCode, 200);
        QCOMPARE(second.body, QByteArray("quick"));
    }

    // A server that takes the connection and never answers the TLS greeting
    // holds a cancelled request no longer than its answer would.
    void cancelledHandshakeEndsPromptly()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        NDURLRequest request;
        request.request.setUrl(QUrl(QStringLiteral("https://127.0.0.1:%1/slow").arg(silent.serverPort())));
        request.setTimeoutInterval(10000);
        const auto flag = std::make_shared<std::atomic<bool>>(false);
        request.cancelled = flag;

        std::promise<NDSessionAnswer> answered;
        NDSessionManager::performOnSender([&] { answered.set_value(NDSessionManager::sendAndWait(request)); });
        // The retry macro runs the event loop between its checks, which the listener needs to
        // notice the connection. The test never reads from or writes to that connection, so the
        // handshake can't advance.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        QElapsedTimer elapsed;
        elapsed.start();
        flag->store(true);
        auto future = answered.get_future();
        QVERIFY(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        QVERIFY(future.get().isCancelled());
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    }
};

NIMBRA_TEST(TestNDSessionManager)
#include "tst_NDSessionManager.moc"
