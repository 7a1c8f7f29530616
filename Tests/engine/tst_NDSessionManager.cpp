#include "LocalServiceHarness.h"
#include "NDSessionManager.h"
#include "TestRegistry.h"

#include <QElapsedTimer>
#include <QTest>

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

        std::promise<NDSessionAnswer> answered;
        QElapsedTimer elapsed;
        elapsed.start();
        NDSessionManager::performOnSender([&] { answered.set_value(NDSessionManager::sendAndWait(request)); });
        auto future = answered.get_future();
        QVERIFY(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        const NDSessionAnswer answer = future.get();
        QVERIFY(!answer.hasResponse);
        QVERIFY(answer.error.isError());
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

NIMBRA_TEST(TestNDSessionManager)
#include "tst_NDSessionManager.moc"
