// 1,000 "GetVersion" calls through the page bridge against 1,000 same-origin
// fetches of a small static file of the local service, both timed inside the
// page; then one call with a 1 MiB argument.

#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "PageBridge.h"
#include "WebFigures.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>
#include <cstdio>

namespace {

// Serves a small page from the local service, loads it in the bridge's web view and lets its
// script do the timing. The native side answers two commands, starts the script and then polls a
// page variable, because the script is asynchronous and its end cannot be had as a return value.
// All waits run an event loop, which the page and the bridge need to make progress.
constexpr int Calls = 1000;

// One fetch and one bridge call go first, untimed, so first-use costs stay out of the averages.
// Calls run one after another, and no-store keeps the browser's cache from answering the fetches.
// benchResult is set last, so a value there means all three measurements are done.
const QByteArray BenchPage = R"(<!doctype html><html><body><script>
async function runBench(calls) {
  const sample = '/view/login_client/login.css';
  await (await fetch(sample, {cache: 'no-store'})).text();
  jsToNative('GetVersion', '');
  let start = performance.now();
  for (let i = 0; i < calls; ++i)
    jsToNative('GetVersion', '');
  const bridge = (performance.now() - start) / calls;
  start = performance.now();
  for (let i = 0; i < calls; ++i)
    await (await fetch(sample, {cache: 'no-store'})).text();
  const fetched = (performance.now() - start) / calls;
  const large = JSON.stringify({s: 'x'.repeat(1048576)});
  start = performance.now();
  const answer = JSON.parse(jsToNative('Echo', large));
  const largeMs = performance.now() - start;
  window.benchResult = JSON.stringify({bridge: bridge, fetched: fetched, largeMs: largeMs, length: answer.length});
}
</script></body></html>)";

// Runs the event loop until the condition holds or the time is up.
template<typename Condition>
bool runUntil(Condition condition, int timeoutMs, int pollMs = 10)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    // Ends the wait even if the condition never holds. The timer is tied to the loop, so it cannot
    // fire into a loop that is already gone.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    loop.exec();
    // Tested once more, so a condition that came true just as the time ran out still counts.
    return condition();
}

// Changes the host and keeps the rest of the stored configuration. Fails when it cannot be read or
// saved.
bool useHost(const QString &host)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(host);
    return NDConfig::saveConfigInfo(*config);
}

} // namespace

// Returns false when there are no figures to show; a missed goal still returns true.
bool bridgeCallFigure()
{
    LocalServiceHarness service;
    if (!service.isRunning() || !useHost(service.baseUrl())) {
        std::printf("bridge calls: the local service could not be started\n");
        return false;
    }
    service.setTestPage(QStringLiteral("bench.html"), BenchPage);

    // Declared before the bridge: answers still on their way reach them while
    // the bridge's page goes down.
    bool loaded = false;
    QString result;
    PageBridge bridge;
    bridge.addCommand(QStringLiteral("GetVersion"), [](const QVariant &) -> PageBridge::Result {
        return QVariantMap{{QStringLiteral("version"), QStringLiteral("1.0")}};
    });
    // Answers with the length alone, so the large call measures the way in and not a large answer
    // on the way back.
    bridge.addCommand(QStringLiteral("Echo"), [](const QVariant &argument) -> PageBridge::Result {
        return QVariantMap{{QStringLiteral("length"), argument.toMap().value(QStringLiteral("s")).toString().size()}};
    });
    // A failed load leaves the flag false, so the wait below runs its full 20 seconds before
    // giving up.
    QObject::connect(bridge.page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    bridge.load(QUrl(service.testPageUrl(QStringLiteral("bench.html"))));
    if (!runUntil([&] { return loaded; }, 20000)) {
        std::printf("bridge calls: the page did not load\n");
        return false;
    }

    bridge.page()->runJavaScript(QStringLiteral("runBench(%1)").arg(Calls));
    // The script's answer arrives through the callback after a check has returned, so a check
    // usually sees what an earlier one asked for. Polling every 250 ms disturbs the timed calls
    // little.
    runUntil(
        [&] {
            bridge.page()->runJavaScript(QStringLiteral("window.benchResult || ''"),
                                         [&](const QVariant &value) { result = value.toString(); });
            return !result.isEmpty();
        },
        120000, 250);
    // After a timeout the text is empty and parses to an empty object, which the next check
    // catches.
    const QJsonObject figures = QJsonDocument::fromJson(result.toUtf8()).object();
    if (figures.isEmpty()) {
        std::printf("bridge calls: no result from the page\n");
        return false;
    }
    const double bridgeMs = figures.value(QStringLiteral("bridge")).toDouble();
    const double fetchMs = figures.value(QStringLiteral("fetched")).toDouble();
    // Guards against dividing by zero. Normally 0.2 ms per call against 0.8 ms per fetch gives
    // 0.25.
    const double ratio = fetchMs > 0 ? bridgeMs / fetchMs : 0;
    std::printf("bridge calls: %d \"GetVersion\" calls, %.1f us each; same-origin fetch of a small static file %.1f us each\n",
                Calls, bridgeMs * 1000, fetchMs * 1000);
    std::printf("goal bridge-call-vs-fetch: %.2f (target <= 1.00) %s\n", ratio, ratio <= 1.0 ? "met" : "short");
    std::printf("bridge calls: one 1 MiB argument %.1f ms (%d characters arrived)\n",
                figures.value(QStringLiteral("largeMs")).toDouble(), figures.value(QStringLiteral("length")).toInt());
    return true;
}
