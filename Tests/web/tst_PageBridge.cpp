/*
 * Checks both directions of the bridge between web pages and native code, and which pages may use
 * it. init() builds a bridge whose handlers note their calls in m_calls, and each test loads a
 * page through it and looks at the script's results, at m_calls or at both. Two local services
 * play the configured server and a foreign one with identical pages, so a difference in outcome
 * comes from the page's origin. Refusals are tested with forged prompts that carry the right tag,
 * and cookies by the headers the services received. The configured host and the web profile are
 * shared by the tests, so what a test changes there it also puts back.
 */
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "PageBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

using namespace WebTest;

namespace {

// Got() leaves its first argument in window.got, which stays undefined until native code has
// called it. The link is there for the navigation test.
const QByteArray PlainPage = R"(<!doctype html><html><body>
<script>
  function Got() { window.got = arguments.length ? arguments[0] : 'no argument'; }
</script><a id="next" href="other.html">next</a></body></html>)";

// Gives a quoted script literal: the text is printed as a one-element JSON array, whose brackets
// are then cut off, so it's becomes ["it's"] and then "it's".
QString jsText(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// What a call gave the page: "undefined", or the text it returned.
QString callResult(QWebEnginePage *page, const QString &call)
{
    // The script itself turns undefined into a word. Otherwise a call without an answer and one
    // that answered with empty text would both arrive as an empty string.
    const QVariant value = evaluate(
        page, QStringLiteral("(function () { var r = %1; return r === undefined ? 'undefined' : r; })()").arg(call));
    return value.toString();
}

} // namespace

// The page bridge with a recording command table, against pages of the
// configured server, of a second server and of the bundle.
class tst_PageBridge : public QObject
{
    Q_OBJECT

    struct Call
    {
        // One handler run: the name it was registered under and the argument it received, which is
        // invalid when the page passed nothing usable.
        QString name;
        QVariant argument;
    };

    // The configured server, whose pages may use the bridge. m_foreign serves from another origin.
    LocalServiceHarness m_service;
    LocalServiceHarness m_foreign;
    // Made anew for each test, so commands added by one test do not reach the next.
    std::unique_ptr<PageBridge> m_bridge;
    QList<Call> m_calls;

    QWebEnginePage *page() const { return m_bridge->page(); }

    // Loads through the bridge rather than the page itself, and returns once the load has ended,
    // with false for a failure.
    bool loadServerPage(const QString &path = QStringLiteral("bridge.html"))
    {
        return loadAndWait(page(), [&] { m_bridge->load(QUrl(m_service.testPageUrl(path))); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.isRunning());
        QVERIFY(m_foreign.isRunning());
        // Makes m_service the configured server. lookalikeHostPageIsRefused() changes this setting
        // for a while and restores it.
        QVERIFY(useHost(m_service.baseUrl()));
        m_service.setTestPage(QStringLiteral("bridge.html"), PlainPage);
        m_service.setTestPage(QStringLiteral("other.html"), PlainPage);
        m_foreign.setTestPage(QStringLiteral("bridge.html"), PlainPage);
    }

    void init()
    {
        m_calls.clear();
        m_bridge = std::make_unique<PageBridge>();
        // Builds handlers that note their call and return a fixed result. Name and result are
        // captured by value because the handlers outlive this function.
        auto record = [this](const QString &name, PageBridge::Result result) {
            return [this, name, result](const QVariant &argument) {
                m_calls.append({name, argument});
                return result;
            };
        };
        m_bridge->addCommand(QStringLiteral("Refresh"), record(QStringLiteral("Refresh"), std::nullopt));
        m_bridge->addCommand(QStringLiteral("GetVersion"),
                             record(QStringLiteral("GetVersion"), QVariantMap{{QStringLiteral("version"), QStringLiteral("7.1")}}));
        // Answers with what arrived instead of a fixed value: {"s": "true"} gives valid true and
        // length 4, while an unusable argument gives false and 0.
        m_bridge->addCommand(QStringLiteral("Echo"), [this](const QVariant &argument) -> PageBridge::Result {
            m_calls.append({QStringLiteral("Echo"), argument});
            return QVariantMap{{QStringLiteral("valid"), argument.isValid()},
                               {QStringLiteral("length"), argument.toMap().value(QStringLiteral("s")).toString().size()}};
        });
        // A later entry of the same name never runs.
        m_bridge->addCommand(QStringLiteral("Echo"), record(QStringLiteral("second Echo"), std::nullopt));
    }

    void cleanup() { m_bridge.reset(); }

    void pageCalls_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("result");      // "undefined" or the JSON answer
        QTest::addColumn<QStringList>("handled");
        QTest::addColumn<QVariant>("argument");   // of the one handler that ran

        const QString undefined = QStringLiteral("undefined");
        const QString version = QStringLiteral(R"({"version":"7.1"})");
        const QString noValue = QStringLiteral(R"({"valid":false,"length":0})");
        // With a single argument no handler runs at all, unlike the empty second argument further
        // down.
        QTest::newRow("single argument") << "jsToNative('Refresh')" << undefined << QStringList() << QVariant();
        // "{}" arrives as a valid but empty map, which differs from the invalid argument that
        // empty text produces. A handler without a result leaves the script with undefined.
        QTest::newRow("no answer") << "jsToNative('Refresh', '{}')" << undefined << QStringList{"Refresh"}
                                   << QVariant(QVariantMap());
        QTest::newRow("empty text") << "jsToNative('GetVersion', '')" << version << QStringList{"GetVersion"} << QVariant();
        // Text that cannot be parsed does not stop the call: the handler runs with an invalid
        // argument, just as for the number and the object in the next rows.
        QTest::newRow("bad JSON") << "jsToNative('Echo', '{\"s\": ')" << noValue << QStringList{"Echo"} << QVariant();
        QTest::newRow("number") << "jsToNative('Echo', 5)" << noValue << QStringList{"Echo"} << QVariant();
        QTest::newRow("object") << "jsToNative('Echo', {s: 'x'})" << noValue << QStringList{"Echo"} << QVariant();
        // The quoted "true" must remain a text of length 4, while the bare true becomes a Boolean.
        QTest::newRow("texts stay texts")
            << "jsToNative('Echo', '{\"s\": \"true\", \"b\": true}')" << QStringLiteral(R"({"valid":true,"length":4})")
            << QStringList{"Echo"}
            << QVariant(QVariantMap{{QStringLiteral("s"), QStringLiteral("true")}, {QStringLiteral("b"), true}});
        // Command names are matched with their case, so this is as unknown as the name in the next
        // row.
        QTest::newRow("wrong case") << "jsToNative('getVersion', '')" << undefined << QStringList() << QVariant();
        QTest::newRow("unknown") << "jsToNative('Nothing', '{}')" << undefined << QStringList() << QVariant();
        QTest::newRow("extra arguments") << "jsToNative('GetVersion', '', 'more')" << version << QStringList{"GetVersion"}
                                         << QVariant();
    }

    void pageCalls()
    {
        QFETCH(QString, call);
        QFETCH(QString, result);
        QFETCH(QStringList, handled);
        QFETCH(QVariant, argument);
        QVERIFY(loadServerPage());

        const QString answer = callResult(page(), call);
        if (result == QLatin1String("undefined")) {
            QCOMPARE(answer, result);
        } else {
            // Pretty-printed, as the pages expect.
            QVERIFY2(answer.contains(QLatin1Char('\n')), qPrintable(answer));
            // Compared as parsed documents, so the order of keys and the spacing do not matter.
            QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()), QJsonDocument::fromJson(result.toUtf8()));
        }
        QStringList names;
        for (const Call &made : m_calls)
            names << made.name;
        // Compares the whole list, so a second run or the shadowed "second Echo" would fail the
        // row too.
        QCOMPARE(names, handled);
        if (!m_calls.isEmpty())
            QCOMPARE(m_calls.first().argument, argument);
    }

    void largeArgumentArrivesWhole()
    {
        QVERIFY(loadServerPage());
        // The script builds a text of 1048576 characters and gets only its length back. A cut
        // anywhere on the way in would give a smaller number or break the JSON.
        const QString answer = callResult(page(), QStringLiteral("jsToNative('Echo', JSON.stringify({s: 'x'.repeat(1048576)}))"));
        QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()).object().value(QStringLiteral("length")).toInt(), 1048576);
    }

    void nativeCallsThePage_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("received");
        // Even an empty map is passed as an argument, as indented JSON with a final line break.
        // Only callPageFunctionWithoutArgument() calls with none.
        QTest::newRow("no data") << QVariantMap() << QStringLiteral("{\n}\n");
        QTest::newRow("text and Boolean")
            << QVariantMap{{QStringLiteral("a"), QStringLiteral("true")}, {QStringLiteral("b"), false}}
            << QStringLiteral("{\n    \"a\": \"true\",\n    \"b\": false\n}\n");
        // The value holds both kinds of quote, a line break, a backslash and a closing script tag.
        // Each would break a carelessly built script, and the page has to receive them as plain
        // JSON text.
        QTest::newRow("quotes and breaks") << QVariantMap{{QStringLiteral("p"), QStringLiteral("a'\"\n\\</script>")}}
                                           << QStringLiteral("{\n    \"p\": \"a'\\\"\\n\\\\</script>\"\n}\n");
    }

    void nativeCallsThePage()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, received);
        QVERIFY(loadServerPage());
        m_bridge->callPageFunction(QStringLiteral("Got"), data);
        // The call into the page returns before the script has run, so the result is polled.
        WEB_TRY_COMPARE(evaluate(page(), QStringLiteral("window.got")).toString(), received);
        // Parses the expected text back into the row's data, which shows that texts and Booleans
        // keep their types.
        QCOMPARE(QJsonDocument::fromJson(received.toUtf8()).object().toVariantMap(), data);
    }

    void nativeCallWithoutArgument()
    {
        QVERIFY(loadServerPage());
        m_bridge->callPageFunctionWithoutArgument(QStringLiteral("Got"));
        WEB_TRY_COMPARE(evaluate(page(), QStringLiteral("window.got")).toString(), QStringLiteral("no argument"));
        // Not a function name: never run as script.
        m_bridge->callPageFunction(QStringLiteral("Got({}),window.got='injected',Got"));
        m_bridge->callPageFunction(QStringLiteral("Got"), {{QStringLiteral("last"), 1}});
        WEB_TRY_VERIFY(evaluate(page(), QStringLiteral("window.got")).toString().contains(QLatin1String("last")));
    }

    void objectAfterNavigation()
    {
        QVERIFY(loadServerPage());
        // The page itself starts this navigation by a click, so the bridge has to appear in a
        // document that native code did not load.
        QVERIFY(loadAndWait(page(), [&] { evaluate(page(), QStringLiteral("document.getElementById('next').click()")); }));
        QVERIFY(page()->url().path().endsWith(QLatin1String("other.html")));
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(), QStringLiteral("function"));
        QVERIFY(loadAndWait(page(), [&] { page()->triggerAction(QWebEnginePage::Reload); }));
        QCOMPARE(callResult(page(), QStringLiteral("jsToNative('GetVersion', '')")).isEmpty(), false);
        // One request after two further page loads must run the handler once. A page object
        // connected again for each load could run it more often.
        QCOMPARE(m_calls.size(), 1);
    }

    // Another origin gets no object, its own prompts with the tag are
    // refused, and native code never calls into it.
    void foreignPageIsRefused()
    {
        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(QUrl(m_foreign.testPageUrl(QStringLiteral("bridge.html")))); }));
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(), QStringLiteral("undefined"));
        // Copies what the page object would send, with the true tag, so that the refusal can rest
        // only on the page's origin. A refused prompt returns null.
        const QString forged = QStringLiteral("(function () { var r = prompt(%1 + 'GetVersion', ''); return r === null ? 'null' : r; })()")
                                   .arg(jsText(PageBridge::promptTag()));
        QCOMPARE(evaluate(page(), forged).toString(), QStringLiteral("null"));
        m_bridge->callPageFunction(QStringLiteral("Got"));
        // There is no event to wait for when a call is refused, so a mistaken call gets 200 ms to
        // arrive.
        QTest::qWait(200);
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.got")).toString(), QStringLiteral("undefined"));
        QVERIFY(m_calls.isEmpty());
    }

    void crossOriginFrameIsRefused()
    {
        // The frame is of another origin than its parent, so it cannot be read from there. It
        // posts the answer it got to the outer page.
        const QString forged = QStringLiteral("var r = prompt(%1 + 'GetVersion', ''); parent.postMessage(r === null ? 'null' : r, '*');")
                                   .arg(jsText(PageBridge::promptTag()));
        m_foreign.setTestPage(QStringLiteral("frame.html"), ("<!doctype html><script>" + forged + "</script>").toUtf8());
        m_service.setTestPage(QStringLiteral("outer.html"),
                              QStringLiteral("<!doctype html><script>window.addEventListener('message', function (e) { "
                                             "window.frameAnswer = e.data; });</script><iframe src=\"%1\"></iframe>")
                                  .arg(m_foreign.testPageUrl(QStringLiteral("frame.html")))
                                  .toUtf8());
        QVERIFY(loadServerPage(QStringLiteral("outer.html")));
        // Before the message arrives the expression gives "undefined", so only a delivered refusal
        // can end the wait with "null".
        WEB_TRY_COMPARE(evaluate(page(), QStringLiteral("String(window.frameAnswer)")).toString(), QStringLiteral("null"));
        QVERIFY(m_calls.isEmpty());
        // The outer page itself still has the object.
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(), QStringLiteral("function"));
    }

    void bundledPagesSendTheirCommands_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        // Two languages with three buttons each make six rows, for instance error_en with the
        // button "reload" and the command "ReloadLoginView".
        for (const char *language : {"en", "cn"}) {
            const QString suffix = QString::fromLatin1(language);
            QTest::addRow("error_%s reload", language) << "error_" + suffix << "reload" << "ReloadLoginView";
            QTest::addRow("error_%s settings", language) << "error_" + suffix << "settings" << "ShowLoginSettingWnd";
            QTest::addRow("main_error_%s", language) << "main_error_" + suffix << "refresh" << "Refresh";
        }
    }

    void bundledPagesSendTheirCommands()
    {
        QFETCH(QString, page);
        QFETCH(QString, button);
        QFETCH(QString, command);
        // init() registers "Refresh" but not these two, so they are added here. Capturing the bare
        // pointer is enough, since the names are string literals.
        for (const char *name : {"ReloadLoginView", "ShowLoginSettingWnd"})
            m_bridge->addCommand(QString::fromLatin1(name), [this, name](const QVariant &argument) -> PageBridge::Result {
                m_calls.append({QString::fromLatin1(name), argument});
                return std::nullopt;
            });
        // The fetched column "page" hides the member function of the same name, hence
        // this->page().
        QVERIFY(loadAndWait(this->page(), [&] { m_bridge->load(PageBridge::bundledPage(page)); }));
        evaluate(this->page(), QStringLiteral("document.getElementById('%1').click()").arg(button));
        WEB_TRY_COMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls.first().name, command);
    }

    // The bundled pages carry the bridge: a page, the server's or another,
    // never opens them, whether by a link or a script.
    void pagesCannotOpenBundledPages_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("script");
        const QString link = QStringLiteral("var a = document.createElement('a'); a.href = %1; "
                                            "document.body.appendChild(a); a.click();");
        const QString assign = QStringLiteral("location.href = %1;");
        // Two origins with two ways of navigating make four rows. The %1 stays in the scripts
        // until the test puts the quoted address in.
        for (const bool foreign : {false, true}) {
            const char *page = foreign ? "foreign page" : "server page";
            QTest::addRow("%s, link", page) << foreign << link;
            QTest::addRow("%s, script", page) << foreign << assign;
        }
    }

    void pagesCannotOpenBundledPages()
    {
        QFETCH(bool, foreign);
        QFETCH(QString, script);
        LocalServiceHarness &host = foreign ? m_foreign : m_service;
        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(QUrl(host.testPageUrl(QStringLiteral("bridge.html")))); }));
        const QUrl bundled = PageBridge::bundledPage(QStringLiteral("error_en"));
        page()->runJavaScript(script.arg(jsText(bundled.toString())));
        // The wait is meant to run out: it ends early only if the page did get to the bundled
        // address. Its result is ignored because the comparison that follows decides.
        waitUntil([&] { return page()->url().scheme() == QLatin1String("qrc"); }, 1500);
        QCOMPARE(page()->url(), QUrl(host.testPageUrl(QStringLiteral("bridge.html"))));
        // The application itself still opens them.
        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(bundled); }));
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(), QStringLiteral("function"));
    }

    // Only the bundled pages' own place counts as their origin.
    void bundledOriginIsTheBundledPagesOnly_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("bundled page") << PageBridge::bundledPage(QStringLiteral("error_en")) << true;
        // Has the very path of a bundled page but a host in front of it, so comparing the path
        // alone would wrongly accept it.
        QTest::newRow("bundled path under a host") << QUrl(QStringLiteral("qrc://evil.example/pages/error_en.html")) << false;
        QTest::newRow("other host") << QUrl(QStringLiteral("qrc://evil.example/x")) << false;
        QTest::newRow("other resource") << QUrl(QStringLiteral("qrc:/x.html")) << false;
    }

    void bundledOriginIsTheBundledPagesOnly()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, allowed);
        QCOMPARE(PageBridge::isAllowedOrigin(url, QUrl(m_service.baseUrl())), allowed);
        // Some of these addresses name nothing that can be loaded. Then there is no document to
        // question, and the check on the address has to do.
        if (!loadAndWait(page(), [&] { m_bridge->load(url); }))
            return;
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(),
                 allowed ? QStringLiteral("function") : QStringLiteral("undefined"));
        const QString forged = QStringLiteral("(function () { var r = prompt(%1 + 'GetVersion', ''); return r === null ? 'null' : r; })()")
                                   .arg(jsText(PageBridge::promptTag()));
        // An allowed page gets the version as JSON text and a refused one gets null, so comparing
        // with "null" covers both.
        QCOMPARE(evaluate(page(), forged).toString() != QLatin1String("null"), allowed);
        // The bundled pages still read their own style sheet.
        if (allowed)
            QCOMPARE(evaluate(page(), QStringLiteral("document.styleSheets[0].cssRules.length > 0")).toBool(), true);
    }

    // Only the server's own host is its origin: a host that merely ends
    // like it, or one below or above it, is another site, however alike
    // its scheme and port.
    void serverOriginIsItsExactHost_data()
    {
        QTest::addColumn<QUrl>("server");
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("allowed");
        const QUrl box(QStringLiteral("https://box.example"));
        QTest::newRow("the server") << box << QUrl(QStringLiteral("https://box.example/index.html")) << true;
        // 443 is the default port of https, so the written and the omitted port mean the same
        // origin. Capitals in the host make no difference either.
        QTest::newRow("the server, port written") << box << QUrl(QStringLiteral("https://box.example:443/x")) << true;
        QTest::newRow("the server, capitals") << box << QUrl(QStringLiteral("https://BOX.Example/x")) << true;
        // Ends with the server's name but without a dot before it, which a plain comparison of
        // endings would let through.
        QTest::newRow("ending like it") << box << QUrl(QStringLiteral("https://evil-box.example/x")) << false;
        QTest::newRow("below it") << box << QUrl(QStringLiteral("https://x.box.example/x")) << false;
        QTest::newRow("its name inside another") << box << QUrl(QStringLiteral("https://box.example.evil/x")) << false;
        // The reverse of the row "below it": here the server is the longer name, and its parent
        // domain is refused as well.
        QTest::newRow("above it") << QUrl(QStringLiteral("https://x.box.example"))
                                  << QUrl(QStringLiteral("https://box.example/x")) << false;
    }

    // Asks the origin check directly and loads nothing, so the example hosts need not exist.
    void serverOriginIsItsExactHost()
    {
        QFETCH(QUrl, server);
        QFETCH(QUrl, page);
        QFETCH(bool, allowed);
        QCOMPARE(PageBridge::isAllowedOrigin(page, server), allowed);
    }

    // The same check on loaded pages: with the server named
    // "box.localhost", a page of a look-alike host served by the same
    // service (same scheme and port) gets no object and no calls. Names
    // under "localhost" reach the loopback without any name lookup.
    void lookalikeHostPageIsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the server") << "box.localhost" << true;
        QTest::newRow("ending like it") << "evil-box.localhost" << false;
        QTest::newRow("below it") << "x.box.localhost" << false;
    }

    void lookalikeHostPageIsRefused()
    {
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        // Only the host is replaced. Scheme and port stay those of the running service, so the
        // host is the one thing that separates the rows.
        QUrl server(m_service.baseUrl());
        server.setHost(QStringLiteral("box.localhost"));
        QVERIFY(useHost(server.toString()));
        // Runs on an early return from a failed check as well, so that the later tests find the
        // real server configured again.
        const auto restore = qScopeGuard([this] { useHost(m_service.baseUrl()); });
        QUrl url(m_service.testPageUrl(QStringLiteral("bridge.html")));
        url.setHost(host);
        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(url); }));
        // location.host includes the port, as authority() does. It shows that the page really was
        // loaded under the substitute host.
        QCOMPARE(evaluate(page(), QStringLiteral("window.location.host")).toString(), url.authority());
        QCOMPARE(evaluate(page(), QStringLiteral("typeof window.jsToNative")).toString(),
                 allowed ? QStringLiteral("function") : QStringLiteral("undefined"));
        const QString forged = QStringLiteral("(function () { var r = prompt(%1 + 'GetVersion', ''); return r === null ? 'null' : r; })()")
                                   .arg(jsText(PageBridge::promptTag()));
        QCOMPARE(evaluate(page(), forged).toString() != QLatin1String("null"), allowed);
        m_bridge->callPageFunction(QStringLiteral("Got"));
        if (allowed) {
            // Called without data, Got() still receives JSON text, so window.got becomes a string
            // on the allowed page.
            WEB_TRY_COMPARE(evaluate(page(), QStringLiteral("typeof window.got")).toString(), QStringLiteral("string"));
        } else {
            QTest::qWait(200);
            QCOMPARE(evaluate(page(), QStringLiteral("typeof window.got")).toString(), QStringLiteral("undefined"));
        }
        // The one call comes from the forged prompt, which on the server's own page is answered
        // like any other.
        QCOMPARE(m_calls.size(), allowed ? 1 : 0);
    }

    // The cookies go to the configured server only, every "language" cookie
    // is found for removal whatever its domain, and logout leaves no session.
    void cookiesReachTheServerOnly()
    {
        // Cookies know no ports: what an earlier class's windows set for this
        // host reaches this class's service too, and is not this test's.
        PageBridge::removeCookiesNamed(QStringLiteral("Client-Agent"));
        WEB_TRY_COMPARE(PageBridge::cookiesNamed(QStringLiteral("Client-Agent")).size(), 0);
        const QUrl server(m_service.baseUrl());
        PageBridge::setServerCookie(server, QStringLiteral("language"), QStringLiteral("en"));
        PageBridge::setSessionCookies(server, QStringLiteral("sid-1"), QStringLiteral("csrf-1"));
        // Reads the newest request for the page. If there was none, it gives a marker text, so
        // that a page never fetched cannot pass for one fetched without cookies.
        auto cookieHeader = [](LocalServiceHarness &service) {
            const QList<RecordedRequest> pages = service.requests(QStringLiteral("/test-pages/bridge.html"));
            return pages.isEmpty() ? QByteArray("<no request>") : pages.last().header("Cookie");
        };
        QVERIFY(loadServerPage());
        QByteArray sent = cookieHeader(m_service);
        QVERIFY2(sent.contains("X-NIMBRA-SESS-ID=sid-1") && sent.contains("S=csrf-1") && sent.contains("language=en"),
                 sent.constData());
        // Cookies know no ports: another host stands for another server.
        QUrl foreign(m_foreign.testPageUrl(QStringLiteral("bridge.html")));
        // Both services run on the same machine under different ports, which cookies ignore.
        // Naming this one by another host makes it a different site for them.
        foreign.setHost(QStringLiteral("localhost"));
        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(foreign); }));
        QCOMPARE(cookieHeader(m_foreign), QByteArray());

        // One of an earlier run under another domain.
        QNetworkCookie old("language", "zh");
        old.setDomain(QStringLiteral("localhost"));
        old.setPath(QStringLiteral("/"));
        PageBridge::profile()->cookieStore()->setCookie(old, QUrl(QStringLiteral("http://localhost/")));
        WEB_TRY_COMPARE(PageBridge::cookiesNamed(QStringLiteral("language")).size(), 2);
        PageBridge::removeCookiesNamed(QStringLiteral("language"));
        PageBridge::removeSessionCookies();
        QCOMPARE(PageBridge::cookiesNamed(QStringLiteral("language")).size(), 0);
        QCOMPARE(PageBridge::cookiesNamed(PageBridge::sessionCookieName()).size(), 0);
        // The store's list is empty already, and another load shows that the browser engine sends
        // none of them either.
        QVERIFY(loadServerPage());
        QCOMPARE(cookieHeader(m_service), QByteArray());
    }

    void afterReturnRunsOnceTheCallReturned()
    {
        QVERIFY(loadServerPage());
        QStringList order;
        // The handler asks for the later step before it notes its own run. "handler" can therefore
        // come first only if the step really was put off.
        m_bridge->addCommand(QStringLiteral("Later"), [&](const QVariant &) -> PageBridge::Result {
            m_bridge->afterReturn([&] { order << QStringLiteral("after"); });
            order << QStringLiteral("handler");
            return std::nullopt;
        });
        QCOMPARE(callResult(page(), QStringLiteral("jsToNative('Later', '')")), QStringLiteral("undefined"));
        // The callback writes to a local variable, so the test must not end before it has run. The
        // extra parentheses keep the macro from splitting the list at its comma.
        WEB_TRY_COMPARE(order, (QStringList{QStringLiteral("handler"), QStringLiteral("after")}));
    }
};

NIMBRA_TEST(tst_PageBridge)
#include "tst_PageBridge.moc"
