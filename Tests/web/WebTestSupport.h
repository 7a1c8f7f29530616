#pragma once

#include "LocalServiceHarness.h"
#include "NDConfig.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QtTest>

#include <memory>

// What the web window tests share: the local service as the configured
// server, and calls that wait for a page to load or a script to answer.
namespace WebTest {

inline bool useHost(const QString &host)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(host);
    config->setLang(QStringLiteral("2"));
    config->setAutoStartTask(false);
    return NDConfig::saveConfigInfo(*config);
}

// Runs a real event loop until the condition holds; false after timeoutMs.
// QTest::qWaitFor sleeps between its rounds of events, which starves the web
// engine's work on the main thread: a page then takes seconds to load.
template<typename Condition>
bool waitUntil(Condition &&condition, int timeoutMs = 10000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}

// Loads through load() and waits for the outcome; false on failure or after ten seconds.
template<typename Load>
bool loadAndWait(QWebEnginePage *page, Load &&load)
{
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    load();
    if (!finished.wait(10000))
        return false;
    return finished.first().first().toBool();
}

// The script's value, or an invalid QVariant when it gave undefined or
// nothing came within ten seconds.
inline QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 10000)
{
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<QVariant>();
    page->runJavaScript(script, [done, value](const QVariant &result) {
        *value = result;
        *done = true;
    });
    if (!waitUntil([done] { return *done; }, timeoutMs))
        return {};
    return *value;
}

// Lets the web views reach the loopback services only: a test that follows a
// configured default server must not go out to it.
class LoopbackOnly : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const bool local = url.scheme() == QLatin1String("qrc") || url.scheme() == QLatin1String("data")
                           || url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
        if (!local)
            info.block(true);
    }
};

} // namespace WebTest

// QTRY_COMPARE and QTRY_VERIFY with WebTest::waitUntil (ten seconds).
#define WEB_TRY_COMPARE(expr, expected)                                        \
    do {                                                                       \
        WebTest::waitUntil([&] { return (expr) == (expected); });              \
        QCOMPARE(expr, expected);                                              \
    } while (false)
#define WEB_TRY_VERIFY(expr)                                                   \
    do {                                                                       \
        WebTest::waitUntil([&] { return bool(expr); });                        \
        QVERIFY(expr);                                                         \
    } while (false)
