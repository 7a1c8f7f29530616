/*
 * Opens the web login window through the application delegate against a local service and checks
 * what it shows, what its page commands answer and what a sign-in leaves behind. Commands go in as
 * JavaScript run in one of the window's two pages: the server's login page, or the error page that
 * a faulted login address brings up. Most checks then read shared state, namely the configuration,
 * the user defaults, the user database, the cookies of the one browser profile and the requests
 * the service recorded. Because that state outlives a window, cleanup() resets it after each case,
 * and a case that needs an earlier sign-in has to set it up before it opens its window.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "AppDelegate.h"
#include "Clock.h"
#include "KRWindowControl.h"
#include "LoginWindowController.h"
#include "NDHttpClient.h"
#include "PageBridge.h"
#include "RememberedSignIn.h"
#include "SettingsWindowController.h"
#include "UserDefaults.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpontaneKeyEvent>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWindow>

using namespace SessionTest;

namespace {

// Faults are injected under this path, recorded requests are looked up by it and the window's
// address is checked against it, so it has to match the path the window really loads; otherwise a
// fault would never be hit.
const QString LoginPagePath = QStringLiteral("/view/login_client/login.html");
const QString AutoLoginKey = QStringLiteral("WebAutoLogin");
using View = WebLoginWindowController::View;

// Hidden windows count as well, so a window that was closed but not yet deleted is still found
// here. An empty list therefore means that no such window exists, which is more than that none is
// on show.
template<typename T>
QList<T *> windowsOf()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<T *>(widget))
            found.append(window);
    }
    return found;
}

// The text for a missing configuration differs from any name used here and from the empty string,
// so a comparison fails visibly instead of passing as "nobody remembered".
QString rememberedUser()
{
    const auto config = NDConfig::getInfoFromXMLConfig();
    return config ? config->autoLoginUserId() : QStringLiteral("<no configuration>");
}

// Makes a JavaScript string literal, its quotes included, so scripts must not add their own. A
// JSON document takes an array at the top: a"b becomes ["a\"b"], mid(1) drops the opening bracket
// and chopped(1) the closing one, which leaves "a\"b".
QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The command as a page sends it; the parsed answer, empty for none.
QVariantMap send(QWebEnginePage *page, const QString &command, const QString &argumentText)
{
    // An undefined result is turned into empty text, so a command without an answer comes out as
    // an empty map. Both texts go into one arg() call, which replaces the markers in a single
    // pass: a %2 inside the command's own text would not be taken for a marker.
    const QVariant answer = WebTest::evaluate(
        page, QStringLiteral("(function () { var r = jsToNative(%1, %2); return r === undefined ? '' : r; })()")
                  .arg(quoted(command), quoted(argumentText)));
    return jsonOf(answer.toString());
}

} // namespace

// The web login window in the registry, against the local service's login
// page: what it shows while and after the page loads, the commands of the
// page, and the sign-in through the page.
class tst_WebLoginWindow : public QObject
{
    Q_OBJECT

    WebTest::LoopbackOnly m_loopbackOnly;
    Fixture m_fixture;
    // Built after the fixture has started and dropped in cleanupTestCase(), so it does not outlive
    // the service its windows talk to.
    std::unique_ptr<AppDelegate> m_delegate;

    NDUserSession *session() const { return m_fixture.session(); }

    // The guarded pointer matters because a sign-in or a close can delete the window while a test
    // still waits on it. It is null when no window of this class came back, so callers check it
    // before use.
    static QPointer<WebLoginWindowController> openLogin()
    {
        return qobject_cast<WebLoginWindowController *>(
            AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebLoginWindowController")));
    }

    // Writes the three stores directly and notes no server for the sign-in, which makes it look
    // like one remembered before origins were kept. QVERIFY in a helper leaves only the helper: if
    // the configuration cannot be written, the user default stays unset and the calling test goes
    // on, already marked as failed.
    static void remember(const QString &name, const QString &password, const QString &reserved, bool autoLogin)
    {
        NDDatabase().insertUserWithUserSlug(name, password, reserved);
        QVERIFY(configure([&](NDConfigInfoModel &config) { config.setAutoLoginUserId(name); }));
        UserDefaults::standard().setValue(AutoLoginKey, autoLogin);
    }

    // A window whose login page could not be had: the error page lies over
    // it and answers the commands (bundled pages have the bridge too).
    QPointer<WebLoginWindowController> openOnErrorPage()
    {
        // The fault has to be in place before the window opens, since the window requests its page
        // straight away.
        m_fixture.service.addFault(LoginPagePath, Fault{.status = 404});
        // A 404 does not bring up the error page at once, as loadOutcome() shows, but after a
        // wait. At this scale a wait of one second takes 50 ms.
        Clock::setScale(0.05);
        QPointer<WebLoginWindowController> window = openLogin();
        if (!window)
            return nullptr;
        // Connected before the event loop runs: no load has finished yet.
        QWebEnginePage *waitPage = window->waitBridge()->page();
        // The flag is shared and not a local captured by reference, because the connection lasts
        // as long as the window and would otherwise write into a stack frame that is gone after
        // this function returns.
        auto errorShown = std::make_shared<bool>(false);
        connect(waitPage, &QWebEnginePage::loadFinished, window, [waitPage, errorShown](bool ok) {
            *errorShown = ok && waitPage->url().path().endsWith(QLatin1String("error_en.html"));
        });
        // Both conditions are needed: the view can already be Error while the error page is still
        // loading, and a command sent then would find no page script to carry it. The window is
        // tested first because it may go away while the event loop runs; a timeout gives null.
        if (!WebTest::waitUntil([&] { return window && window->view() == View::Error && *errorShown; }, 10000))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Goes on the profile before any window exists, so that the very first page load passes
        // through it. defaultServerForHostOne() counts on it to stop a load that is not meant for
        // this machine.
        PageBridge::profile()->setUrlRequestInterceptor(&m_loopbackOnly);
        QVERIFY(m_fixture.start());
        m_delegate = std::make_unique<AppDelegate>();
    }

    void cleanupTestCase()
    {
        // The delegate goes while the interceptor is still on the profile, so requests started
        // during its teardown are still looked at. The interceptor is a member of this object and
        // is taken off the profile before it is destroyed.
        m_delegate.reset();
        PageBridge::profile()->setUrlRequestInterceptor(nullptr);
    }

    // Runs after each data row too, not just after each test function, so rows cannot see each
    // other's windows, cookies or remembered user.
    void cleanup()
    {
        Clock::setScale(1.0);
        KRWindowControl::removeWindowController();
        // Windows that delete themselves later are deleted here and now. Left to the next event
        // loop, they would still turn up in windowsOf() during the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_fixture.signOut();
        PageBridge::removeSessionCookies();
        // Some cases point the configuration at another server, and a remembered name would be
        // offered to the next login page. Both go back to the starting state: nobody remembered,
        // and the fixture's own service.
        QVERIFY(configure([this](NDConfigInfoModel &config) {
            config.setAutoLoginUserId(QString());
            config.setServerHost(m_fixture.service.baseUrl());
        }));
        UserDefaults::standard().remove(AutoLoginKey);
    }

    // The user types into the service's login page and signs in.
    void signInThroughThePage()
    {
        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        WEB_TRY_COMPARE(window->view(), View::LoginPage);
        QWebEnginePage *page = window->loginBridge()->page();
        // offsetHeight is 0 for an element that is not laid out, for instance under display: none.
        // A positive height shows that the page has really drawn its form, which the window's view
        // alone does not prove.
        QCOMPARE(WebTest::evaluate(page, QStringLiteral("document.getElementById('submit').offsetHeight > 0")).toBool(), true);

        // The page's own request carried the window's cookies.
        const QList<RecordedRequest> pageRequests = m_fixture.service.requests(LoginPagePath);
        // Has to come before last(), which must not be called on an empty list.
        QVERIFY(!pageRequests.isEmpty());
        const QByteArray pageCookies = pageRequests.last().header("Cookie");
        QVERIFY2(pageCookies.contains("language=en") && pageCookies.contains("Client-Agent=" + NDHttpClient::clientAgent().toUtf8()),
                 pageCookies.constData());

        // Fills in the form and submits it in one script. The tick on 'auto' is what the check of
        // the automatic sign-in default further down sees, and the password is inserted as a
        // complete literal, hence no quotes around its marker.
        WebTest::evaluate(page, QStringLiteral("document.getElementById('name').value = 'alice';"
                                               "document.getElementById('pass').value = %1;"
                                               "document.getElementById('auto').checked = true;"
                                               "document.getElementById('submit').click();")
                                    .arg(quoted(Password)));
        // A window that is already deleted and one that is merely hidden both count as closed,
        // since the sign-in may get as far as either by the time of a look.
        WEB_TRY_VERIFY(!window || !window->isVisible());
        WEB_TRY_COMPARE(windowsOf<WebMainWindowController>().size(), 1);

        QVERIFY(session()->getLoginUserInfo());
        QCOMPARE(session()->getLoginUserInfo()->userSlug, QStringLiteral("alice"));
        QVERIFY(!session()->sessionid().isEmpty());
        QVERIFY(!session()->csrfString().isEmpty());
        const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(QStringLiteral("alice"));
        QVERIFY(row);
        QCOMPARE(row->password, Password);
        // This column holds the kind of sign-in; readLastLoginInfo() shows it coming back to the
        // page as authen_type.
        QCOMPARE(row->reserved, QStringLiteral("password"));
        QCOMPARE(rememberedUser(), QStringLiteral("alice"));
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey), QVariant(true));

        // The main window asks for the browser page as the client itself.
        const auto mainPageRequest = [&]() -> std::optional<RecordedRequest> {
            // The path alone would not do: the query beginning with v= tells the main window's
            // load from a plain request for the same path, such as the one made through the
            // separate bridge below.
            for (const RecordedRequest &request : m_fixture.service.requests()) {
                if (request.path == "/" && request.query.startsWith("v="))
                    return request;
            }
            return std::nullopt;
        };
        WEB_TRY_VERIFY(mainPageRequest().has_value());
        QCOMPARE(mainPageRequest()->header("User-Agent"), NDHttpClient::clientAgent().toUtf8());

        // The browser page's first request carries the session.
        PageBridge browser;
        // Forgets the main window's load of the same path, so that what is found next was
        // requested after this point.
        m_fixture.service.clearRequests();
        QVERIFY(WebTest::loadAndWait(browser.page(), [&] { browser.load(QUrl(m_fixture.service.baseUrl() + QStringLiteral("/"))); }));
        // The client's own requests of the sign-in may still come in: only the
        // page's is looked at.
        const auto cookiesOfPageRequest = [this]() -> std::optional<QByteArray> {
            // An empty optional means the page was not requested at all, while an empty value
            // means a request without cookies. The tests after the logout need that difference: a
            // missing request would otherwise look like a page without a session.
            for (const RecordedRequest &request : m_fixture.service.requests()) {
                if (request.path == QLatin1String("/"))
                    return request.header("Cookie");
            }
            return std::nullopt;
        };
        // Guards the dereference that follows, which is undefined on an empty optional.
        QVERIFY(cookiesOfPageRequest());
        const QByteArray sent = *cookiesOfPageRequest();
        QVERIFY2(sent.contains("X-NIMBRA-SESS-ID=" + session()->sessionid().toUtf8()) && sent.contains("language=en")
                     && sent.contains("Client-Agent="),
                 sent.constData());

        // Whichever window logs out, no page keeps the session.
        session()->logout();
        // Checked without waiting: the cookie has to be gone by the time logout() returns, so that
        // a page loaded right afterwards cannot send it.
        QVERIFY(PageBridge::cookiesNamed(PageBridge::sessionCookieName()).isEmpty());
        m_fixture.service.clearRequests();
        QVERIFY(WebTest::loadAndWait(browser.page(), [&] { browser.page()->triggerAction(QWebEnginePage::Reload); }));
        QVERIFY(cookiesOfPageRequest());
        const QByteArray afterLogout = *cookiesOfPageRequest();
        // The header is searched as raw text, so a cookie introduced later with a name ending in a
        // capital S would also fail this check.
        QVERIFY2(!afterLogout.contains("X-NIMBRA-SESS-ID") && !afterLogout.contains("S="), afterLogout.constData());
    }

    // The session's record could not be had: the page keeps control.
    void handedOverSessionWithoutUser()
    {
        QPointer<WebLoginWindowController> window = openOnErrorPage();
        QVERIFY(window);
        QCOMPARE(send(window->waitBridge()->page(), QStringLiteral("LoginOk"), QStringLiteral(R"({"session": "none", "s": "x"})")),
                 QVariantMap());
        // The request shows that the window did try to fetch the user for the session it was
        // handed. The pause after it gives the answer time to arrive, because the checks that
        // follow expect nothing to happen and would pass too early.
        WEB_TRY_VERIFY(!m_fixture.service.requests(QStringLiteral("/v2/user/info")).isEmpty());
        QTest::qWait(200);
        QVERIFY(window && window->isVisible());
        QVERIFY(!session()->getLoginUserInfo());
        QVERIFY(windowsOf<WebMainWindowController>().isEmpty());
        // The session that led to no user must not stay in the cookies, where the next page load
        // would send it.
        QVERIFY(PageBridge::cookiesNamed(PageBridge::sessionCookieName()).isEmpty());
    }

    // Without the server's page the error page offers the native login, and
    // only while it is on show.
    void errorPageOffersPasswordSignIn()
    {
        QPointer<WebLoginWindowController> window = openOnErrorPage();
        QVERIFY(window);
        QPushButton *link = window->findChild<QPushButton *>(QStringLiteral("passwordLink"));
        QVERIFY(link);
        QVERIFY(link->isVisible());
        // Also rules out a hidden native window, so the one found after the click was made by the
        // click.
        QVERIFY(windowsOf<LoginWindowController>().isEmpty());

        QTest::mouseClick(link, Qt::LeftButton);
        // The web window has to be hidden but still alive, since the same object is shown again
        // further down.
        QVERIFY(window && !window->isVisible());
        const QList<LoginWindowController *> native = windowsOf<LoginWindowController>();
        QCOMPARE(native.size(), 1);
        QVERIFY(native.first()->isVisible());

        // The page comes back: the link goes.
        m_fixture.service.clearFaults();
        window->show();
        window->refreshLoginWebView();
        // isHidden() is about the button itself and does not turn true just because a parent is
        // hidden. It is checked straight after the refresh, before the page can have arrived, and
        // once more when the login page is up, so the link cannot flash up in between and stay.
        QVERIFY(link->isHidden());
        WEB_TRY_COMPARE(window->view(), View::LoginPage);
        QVERIFY(link->isHidden());
    }

    // The answer's auto_login and the stored default are separate results. Without a password, a
    // stored true is answered as false and is cleared as well. For a user who is already signed in
    // it is answered as false too, but the stored true survives.
    void readLastLoginInfo_data()
    {
        QTest::addColumn<QString>("remembered");   // empty: no remembered user
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reserved");
        QTest::addColumn<bool>("autoLoginStored");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QVariantMap>("answer");
        QTest::addColumn<bool>("autoLoginAfter");

        const QString alice = QStringLiteral("alice");
        // The kind is left out of the map when it is empty instead of being added as empty text,
        // because the comparison is of whole maps and an additional key would fail it.
        auto answer = [](const QString &name, const QString &pass, bool autoLogin, const QString &authenType = {}) {
            QVariantMap map{{QStringLiteral("name"), name}, {QStringLiteral("pass"), pass},
                            {QStringLiteral("auto_login"), autoLogin}};
            if (!authenType.isEmpty())
                map.insert(QStringLiteral("authen_type"), authenType);
            return map;
        };
        QTest::newRow("nobody remembered") << "" << "" << "" << true << false << answer({}, {}, false) << false;
        QTest::newRow("automatic") << alice << Password << "password" << true << false
                                   << answer(alice, Password, true, QStringLiteral("password")) << true;
        QTest::newRow("not automatic, no kind") << alice << Password << "" << false << false
                                                << answer(alice, Password, false) << false;
        QTest::newRow("no password") << alice << "" << "otp" << true << false
                                     << answer(alice, {}, false, QStringLiteral("otp")) << false;
        QTest::newRow("signed in") << alice << Password << "" << true << true << answer(alice, Password, false) << true;
    }

    void readLastLoginInfo()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, password);
        QFETCH(QString, reserved);
        QFETCH(bool, autoLoginStored);
        QFETCH(bool, signedIn);
        QFETCH(QVariantMap, answer);
        QFETCH(bool, autoLoginAfter);

        // Signs in before the remembered values are written, so that the values of the row are the
        // last ones stored, whatever the sign-in itself has left there.
        if (signedIn)
            QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // No name has to be cleared for this row: cleanup() has already emptied the one in the
        // configuration.
        if (remembered.isEmpty())
            UserDefaults::standard().setValue(AutoLoginKey, autoLoginStored);
        else
            remember(remembered, password, reserved, autoLoginStored);
        // On the error page no script of a login page can act on the remembered sign-in before the
        // test asks for it.
        QPointer<WebLoginWindowController> window = openOnErrorPage();
        QVERIFY(window);
        QCOMPARE(send(window->waitBridge()->page(), QStringLiteral("ReadLastLoginInfo"), QStringLiteral("{}")), answer);
        // toBool() makes a removed default and a stored false equal, so the rows do not fix which
        // of the two a cleared default becomes.
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey).toBool(), autoLoginAfter);
    }

    // Remembered with automatic sign-in on one service, the address then
    // changed to another: the other service's login page is offered nothing
    // and so submits nothing; the first service gets it back unchanged.
    void rememberedSignInStaysWithItsServer()
    {
        QPointer<WebLoginWindowController> window = openOnErrorPage();
        QVERIFY(window);
        const QString saved =
            QStringLiteral(R"({"name": "alice", "pass": %1, "auto_login": true, "authen_type": "password"})")
                .arg(quoted(Password));
        // Saved while the configuration still names the fixture's service, which ties the sign-in
        // to that server.
        QCOMPARE(send(window->waitBridge()->page(), QStringLiteral("SaveLoginInfo"), saved), QVariantMap());
        KRWindowControl::removeWindowController();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The 404 was needed only for saving from the error page. The first service has to deliver
        // its login page again for the last part of this test.
        m_fixture.service.clearFaults();

        LocalServiceHarness other;
        QVERIFY(other.isRunning());
        // The second service knows the same name and password, so a sign-in sent there would
        // succeed. An empty request list therefore shows that nothing was submitted, not that
        // something was refused.
        other.addUser(QStringLiteral("alice"), Password);
        QVERIFY(configure([&](NDConfigInfoModel &config) { config.setServerHost(other.baseUrl()); }));
        window = openLogin();
        QVERIFY(window);
        // A page that signs in by itself closes the window.
        WEB_TRY_VERIFY(!window || window->view() == View::LoginPage);
        // The page asks as soon as it runs; a sign-in it started would be on its way by now.
        QTest::qWait(500);
        QVERIFY(other.requests(QStringLiteral("/v2/user/login")).isEmpty());
        QVERIFY(window);
        QWebEnginePage *page = window->loginBridge()->page();
        QVERIFY(page->url().toString().startsWith(other.baseUrl()));
        const auto field = [page](const char *id) {
            return WebTest::evaluate(page, QStringLiteral("document.getElementById('%1').value").arg(QLatin1String(id)))
                .toString();
        };
        QCOMPARE(field("name"), QString());
        QCOMPARE(field("pass"), QString());
        // The form fields could be empty because the page did not fill them in; asking directly
        // shows that the window itself gives nothing away. The map has no authen_type, so not even
        // the kind of the stored sign-in is told.
        QCOMPARE(send(page, QStringLiteral("ReadLastLoginInfo"), QStringLiteral("{}")),
                 QVariantMap({{QStringLiteral("name"), QString()}, {QStringLiteral("pass"), QString()},
                              {QStringLiteral("auto_login"), false}}));
        KRWindowControl::removeWindowController();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Back on the first service, the page signs in by itself as before.
        QVERIFY(configure([this](NDConfigInfoModel &config) { config.setServerHost(m_fixture.service.baseUrl()); }));
        // Makes the count below cover just the sign-in started by the next window.
        m_fixture.service.clearRequests();
        window = openLogin();
        QVERIFY(window);
        WEB_TRY_COMPARE(windowsOf<WebMainWindowController>().size(), 1);
        const QList<RecordedRequest> signIns = m_fixture.service.requests(QStringLiteral("/v2/user/login"));
        // Exactly one, with the stored password: being asked on the other server has neither
        // erased nor altered what was saved.
        QCOMPARE(signIns.size(), 1);
        QCOMPARE(signIns.first().formItem(QStringLiteral("password")), Password);
        QVERIFY(other.requests(QStringLiteral("/v2/user/login")).isEmpty());
    }

    // Which server a remembered sign-in is offered to: the one it was saved
    // for, scheme, host and port alike; one remembered before origins were
    // kept goes to the server configured when it is first read, and only there.
    void rememberedSignInOrigin_data()
    {
        // readsOn and offered run in parallel and need the same length, since the test indexes the
        // second list by position in the first.
        QTest::addColumn<QString>("savedFor");     // empty: a row from before origins were kept
        QTest::addColumn<QStringList>("readsOn");  // the configured server at each read, in order
        QTest::addColumn<QList<bool>>("offered");

        const QString a = QStringLiteral("http://127.0.0.1:8001");
        // The scheme's capitals and the trailing slash make no difference: the second spelling
        // still names the same server.
        QTest::newRow("same server") << a << QStringList{a, QStringLiteral("HTTP://127.0.0.1:8001/")}
                                     << QList<bool>{true, true};
        // The read on port 8002 gets nothing but must not discard anything either, as the read on
        // 8001 after it is offered the sign-in again.
        QTest::newRow("other port") << a << QStringList{QStringLiteral("http://127.0.0.1:8002"), a}
                                    << QList<bool>{false, true};
        QTest::newRow("other scheme") << a << QStringList{QStringLiteral("https://127.0.0.1:8001")}
                                      << QList<bool>{false};
        QTest::newRow("other host") << a << QStringList{QStringLiteral("http://localhost:8001")} << QList<bool>{false};
        // 443 is the default port of https, so the address with and without it is one origin.
        QTest::newRow("default port written out") << QStringLiteral("https://box.example")
                                                  << QStringList{QStringLiteral("https://box.example:443")}
                                                  << QList<bool>{true};
        // The first read ties the row to port 8001. The second, on 8002, is then refused, and the
        // third, back on 8001, is served again.
        QTest::newRow("earlier row: the first server read keeps it")
            << QString() << QStringList{a, QStringLiteral("http://127.0.0.1:8002"), a}
            << QList<bool>{true, false, true};
    }

    void rememberedSignInOrigin()
    {
        QFETCH(QString, savedFor);
        QFETCH(QStringList, readsOn);
        QFETCH(QList<bool>, offered);

        // cleanup() does not clear the kept origins, and the rows share one name. An origin left
        // by the row before would decide the case that is meant to start without one.
        UserDefaults::standard().remove(QLatin1String(RememberedSignIn::OriginsKey));
        if (savedFor.isEmpty()) {
            remember(QStringLiteral("dave"), Password, QStringLiteral("password"), true);
        } else {
            // save() takes no server, so the configuration has to name the right one before the
            // call.
            QVERIFY(configure([&](NDConfigInfoModel &config) { config.setServerHost(savedFor); }));
            RememberedSignIn::save(QStringLiteral("dave"), Password, QStringLiteral("password"), true);
        }
        for (qsizetype i = 0; i < readsOn.size(); ++i) {
            QVERIFY(configure([&](NDConfigInfoModel &config) { config.setServerHost(readsOn.at(i)); }));
            const RememberedSignIn read = RememberedSignIn::read();
            // Name, password and automatic sign-in are offered or withheld together. The two texts
            // are compared as yes or no, so what they hold when nothing is offered is left open.
            QCOMPARE(read.password == Password, offered.at(i));
            QCOMPARE(read.name == QLatin1String("dave"), offered.at(i));
            QCOMPARE(read.autoLogin, offered.at(i));
        }
    }

    void saveLoginInfo_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("remembered");   // the configuration's user afterwards
        QTest::addColumn<QString>("row");          // the name with a remembered row, empty: none
        QTest::addColumn<QVariant>("autoLogin");   // the user default afterwards

        QTest::newRow("whole") << R"({"name": "carol", "pass": "p1", "auto_login": true, "authen_type": "otp"})"
                               << "carol" << "carol" << QVariant(true);
        // Looked up by the trimmed name next time: stored under it.
        QTest::newRow("padded name") << R"({"name": " carol\n", "pass": "p1", "auto_login": false})"
                                     << "carol" << "carol" << QVariant(false);
        // Without a name nobody new is remembered and no row is written, yet the automatic sign-in
        // default still follows the argument.
        QTest::newRow("empty name") << R"({"name": "", "pass": "p1", "auto_login": true})" << "before" << ""
                                    << QVariant(true);
        // An argument that cannot be parsed leaves the remembered user alone, but the default is
        // expected to be gone: the test stores false first and then looks for an invalid value,
        // not for false.
        QTest::newRow("no JSON") << "{name:" << "before" << "" << QVariant();
    }

    void saveLoginInfo()
    {
        QFETCH(QString, argument);
        QFETCH(QString, remembered);
        QFETCH(QString, row);
        QFETCH(QVariant, autoLogin);

        // Gives both stores a known value beforehand, so that "left alone" can be told from
        // "written". The name has no row in the database.
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QStringLiteral("before")); }));
        UserDefaults::standard().setValue(AutoLoginKey, false);
        QPointer<WebLoginWindowController> window = openOnErrorPage();
        QVERIFY(window);
        QCOMPARE(send(window->waitBridge()->page(), QStringLiteral("SaveLoginInfo"), argument), QVariantMap());
        QCOMPARE(rememberedUser(), remembered);
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey), autoLogin);
        if (!row.isEmpty()) {
            const std::optional<DBUserInfo> stored = NDDatabase().getUserWithUserName(row);
            QVERIFY(stored);
            QCOMPARE(stored->password, QStringLiteral("p1"));
        }
        // What was handed over is what a later hand-over of the session signs in with.
        const QVariantMap read = send(window->waitBridge()->page(), QStringLiteral("ReadLastLoginInfo"), QStringLiteral("{}"));
        // When nothing was saved the remembered name is still "before" and is handed out although
        // it has no row; otherwise it is the trimmed name the row was stored under.
        QCOMPARE(read.value(QStringLiteral("name")).toString(), remembered == QLatin1String("before") ? remembered : row);
    }

    // 503 and 502 must bring up the error page without a wait, 404 and 401 only after one. The
    // clock scale in the test makes the two cases distinguishable.
    void loadOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("503") << 503 << true;
        QTest::newRow("502") << 502 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("401") << 401 << false;
    }

    void loadOutcome()
    {
        QFETCH(int, status);
        QFETCH(bool, atOnce);
        m_fixture.service.addFault(LoginPagePath, Fault{.status = status});
        // At once: long before even a stretched second. Later: not yet when the answer came.
        Clock::setScale(atOnce ? 100.0 : 0.3);
        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        QCOMPARE(window->view(), View::Waiting);
        // Created after the window but before the event loop runs again, so the end of the load
        // cannot be missed.
        QSignalSpy loaded(window->loginBridge()->page(), &QWebEnginePage::loadFinished);
        QVERIFY(loaded.wait(10000));
        if (!atOnce)
            QCOMPARE(window->view(), View::Waiting);
        WEB_TRY_COMPARE(window->view(), View::Error);
        // The view changes separately from the load of the error page, so the page's address has
        // to be waited for on its own.
        WEB_TRY_VERIFY(window->waitBridge()->page()->url().path().endsWith(QLatin1String("error_en.html")));
        // The error page lies over the login view, which stays visible beneath it. Only when the
        // login page is back is the upper one hidden.
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("loginWaitWebview"))->isVisible());
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("loginWebView"))->isVisible());

        // Nothing is retried by itself; the error page's button reloads.
        m_fixture.service.clearFaults();
        Clock::setScale(0.05);
        // With the clock at 0.05, these 200 ms cover waits of up to four seconds, so an automatic
        // retry within that time would show as a change of view.
        QTest::qWait(200);
        QCOMPARE(window->view(), View::Error);
        WebTest::evaluate(window->waitBridge()->page(), QStringLiteral("document.getElementById('reload').click()"));
        WEB_TRY_COMPARE(window->view(), View::LoginPage);
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("loginWaitWebview"))->isVisible());
    }

    // The default server is no local one: the load is stopped before it
    // leaves the machine, and the address asked for is what counts.
    void defaultServerForHostOne()
    {
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setServerHost(QStringLiteral("1")); }));
        const QString defaultServer = NDConfig::getInfoFromXMLConfig()->defaultServerUrl();
        // Makes sure that "1" is not itself the default address; otherwise the comparisons below
        // would prove nothing about its replacement.
        QVERIFY(!defaultServer.isEmpty() && defaultServer != QLatin1String("1"));
        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        QVERIFY2(window->loginUrlString().startsWith(defaultServer + LoginPagePath + QStringLiteral("?v=")),
                 qPrintable(window->loginUrlString()));
        // Opening the window has also rewritten the configuration: the stored "1" is replaced by
        // the full address.
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->serverHost(), defaultServer);
        WEB_TRY_COMPARE(window->view(), View::Error);
    }

    void everyOldLanguageCookieRemoved()
    {
        // One the login page would get besides the new one, one of another
        // host. Not waited for: as with those of earlier runs, the store may
        // report them only after the window has cleared the name.
        QWebEngineCookieStore *store = PageBridge::profile()->cookieStore();
        // The login page lies below /view, so the cookie with that path would be sent to it. A
        // cookie is identified by its path too, which means that setting a new one for another
        // path would not overwrite this one; it has to be deleted.
        for (const char *host : {"127.0.0.1", "localhost"}) {
            QNetworkCookie old("language", "old");
            old.setPath(host == QByteArray("localhost") ? QStringLiteral("/") : QStringLiteral("/view"));
            store->setCookie(old, QUrl(QStringLiteral("http://%1/").arg(QLatin1String(host))));
        }

        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        WEB_TRY_COMPARE(window->view(), View::LoginPage);
        auto sentCookies = [this] { return m_fixture.service.requests(LoginPagePath).last().header("Cookie"); };
        // The store reports changes asynchronously, hence the wait for the count to settle at one
        // before first() is used.
        WEB_TRY_VERIFY(PageBridge::cookiesNamed(QStringLiteral("language")).size() == 1);
        QCOMPARE(PageBridge::cookiesNamed(QStringLiteral("language")).first().value(), QByteArray("en"));

        // What the store itself holds: what the next page load sends.
        QVERIFY(WebTest::loadAndWait(window->loginBridge()->page(),
                                     [&] { window->loginBridge()->page()->triggerAction(QWebEnginePage::Reload); }));
        QVERIFY2(sentCookies().contains("language=en") && !sentCookies().contains("language=old"), sentCookies().constData());
    }

    void settingsFromThePage()
    {
        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        WEB_TRY_COMPARE(window->view(), View::LoginPage);
        WebTest::evaluate(window->loginBridge()->page(), QStringLiteral("document.getElementById('settings').click()"));
        WEB_TRY_VERIFY(window->settingWC());
        // A guarded pointer, because the last part of this test waits for the settings window to
        // be deleted. Being closed or hidden would not make it null.
        QPointer<SettingsWindowController> settings = window->settingWC();
        QVERIFY(settings->isVisible());
        QVERIFY(settings->isFromLogin());
        QCOMPARE(settings->tableItems(), 28);
        QCOMPARE(settings->defaultSelectItem(), 16);

        // The sign-in takes its settings window with it.
        WebTest::evaluate(window->loginBridge()->page(),
                          QStringLiteral("document.getElementById('name').value = 'alice';"
                                         "document.getElementById('pass').value = %1;"
                                         "document.getElementById('submit').click();")
                              .arg(quoted(Password)));
        WEB_TRY_VERIFY(!settings);
        QVERIFY(session()->getLoginUserInfo());
    }

    void userClose_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("before sign-in") << false;
        QTest::newRow("signed in") << true;
    }

    void userClose()
    {
        QFETCH(bool, signedIn);
        if (signedIn)
            QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QPointer<WebLoginWindowController> window = openLogin();
        // The native window exists only once the widget has been created for the screen, and the
        // close event below is sent to that object.
        QVERIFY(window && window->windowHandle());

        // The close button: a close from the window system.
        QCloseEvent close;
        // Marks the event as coming from the window system. A plain close() call yields a close
        // event without this mark, and so would not stand for the user's click.
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window->windowHandle(), &close);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Before a sign-in the window is merely hidden and its pointer stays valid; with a user
        // signed in it is deleted, and the pointer has become null once the deferred deletions
        // have run.
        QCOMPARE(bool(window), !signedIn);
        if (!signedIn)
            QVERIFY(!window->isVisible());
    }
};

NIMBRA_TEST(tst_WebLoginWindow)
#include "tst_WebLoginWindow.moc"
