/*
 * Signs the user in through a server page, using two stacked web views: the login page below, a
 * bundled wait or error page above. refreshLoginWebView() covers the login page and starts its
 * load; loadingChanged() turns the outcome into a view, which the single-shot m_switch shows after
 * a delay. The page then calls commands on its bridge. LoginOk hands the session its id, asks for
 * the user and, once that succeeds, leads to sucess(), which closes this window and opens the main
 * one. windowDidLoad() makes the views, bridges and timer that the rest relies on.
 */
#include "WebLoginWindowController.h"

#include "AppShell.h"
#include "Clock.h"
#include "KRWindowControl.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "NamedWidget.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "PageBridge.h"
#include "Reachability.h"
#include "RememberedSignIn.h"
#include "SettingsWindowController.h"
#include "SyncDiskController.h"
#include "WebWindowSupport.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

namespace {

using NDUtil::localized;

// How long the wait page stays after a load has ended, before the login page or most errors
// replace it.
constexpr int ShowDelayMs = 1000;
// The pause between handing over the session cookies and sucess(), which reloads the page and
// closes the window.
constexpr int SuccessDelayMs = 500;

// Judged by the language file's name up to its last dot: "en.lproj" gives "en" and so English.
// Every other name counts as Chinese, both for the local pages and for the language cookie.
bool englishPages()
{
    return QFileInfo(NDUtil::languageFilePath()).completeBaseName() == QLatin1String("en");
}

// localPage("wait") gives "wait_en" or "wait_cn", the name that showWaitPage() looks up among the
// bundled pages.
QString localPage(const char *kind)
{
    return QString::fromLatin1(kind) + (englishPages() ? QStringLiteral("_en") : QStringLiteral("_cn"));
}

} // namespace

WebLoginWindowController::WebLoginWindowController(QWidget *parent) : KRWindowController(parent) {}

WebLoginWindowController::~WebLoginWindowController()
{
    // The observers hold a bare pointer to this window, so they must be gone before it is.
    NotificationCenter::defaultCenter().removeObserver(this);
    // A negative id means that windowDidLoad() never subscribed.
    if (m_reachability >= 0)
        Reachability::shared().unsubscribe(m_reachability);
}

void WebLoginWindowController::windowDidLoad()
{
    setWindowTitle(localized("Sign in"));
    setStyleSheet(QStringLiteral("WebLoginWindowController { background: #ffffff; }"));

    m_loginBridge = new PageBridge(this);
    m_waitBridge = new PageBridge(this);
    // Both bridges get the same commands, so the local wait and error pages can also ask for a
    // reload or the settings.
    installCommands(*m_loginBridge);
    installCommands(*m_waitBridge);
    m_loginWebView = makeNamed<QWebEngineView>(this, QStringLiteral("loginWebView"));
    m_loginWebView->setPage(m_loginBridge->page());
    m_loginWaitWebview = makeNamed<QWebEngineView>(this, QStringLiteral("loginWaitWebview"));
    m_loginWaitWebview->setPage(m_waitBridge->page());
    // Both in the same cell: the wait page lies over the login page.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_loginWebView, 0, 0);
    layout->addWidget(m_loginWaitWebview, 0, 0);
    m_passwordLink = new QPushButton(NDUtil::localized("Sign in with password"), this);
    m_passwordLink->setObjectName(QStringLiteral("passwordLink"));
    m_passwordLink->setFlat(true);
    m_passwordLink->setCursor(Qt::PointingHandCursor);
    m_passwordLink->setStyleSheet(QStringLiteral("QPushButton { color: #2d8cf0; border: none; padding: 10px; }"));
    // setView() shows it with the error view and hides it with the others.
    m_passwordLink->hide();
    connect(m_passwordLink, &QPushButton::clicked, this, &WebLoginWindowController::goPasswordLogin);
    layout->addWidget(m_passwordLink, 1, 0, Qt::AlignCenter);

    m_switch = new QTimer(this);
    m_switch->setSingleShot(true);
    // The view is read when the timer fires, not when it was started, so a later switchTo()
    // decides. Everything but LoginPage ends in the error page.
    connect(m_switch, &QTimer::timeout, this, [this] {
        if (m_pendingView == View::LoginPage)
            selectLoginWebview();
        else
            selectWaitWebview();
    });
    // Only the login page's loads are followed; loading a wait or error page changes no state.
    connect(m_loginBridge->page(), &QWebEnginePage::loadingChanged, this, &WebLoginWindowController::loadingChanged);

    NotificationCenter &center = NotificationCenter::defaultCenter();
    for (const QString &name : {Notice::logout(), Notice::refreshLoginWebView()}) {
        // The refresh touches widgets, which Qt allows only on the GUI thread, so it goes through
        // onWindowThread() wherever the notice was posted.
        center.addObserver(name, this, [this](const Notification &) {
            onWindowThread(this, [this] { refreshLoginWebView(); });
        });
    }
    // The id is kept for the destructor to unsubscribe. The callback only logs and holds no
    // pointer to the window.
    m_reachability = NDUtil::isNetWorkReachable([](int status) {
        if (status == 0)
            NBLogInfo(QStringLiteral("no network connection"));
        else if (status < 0)
            NBLogInfo(QStringLiteral("network state unknown"));
        else
            NBLogInfo(QStringLiteral("network connection available"));
    });

    // Only logged, and never waited for: the window is up at once, with or
    // without a server.
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    if (api) {
        // Asked as nobody. The window opens in the middle of a logout, while
        // the session still holds the id the service has just ended: asked
        // with it, the service answers "Invalid session", and the user, who
        // chose to leave, would be told that the session expired. The api
        // object is this call's own.
        api->setSessionid(QString());
        // The callback captures nothing of the window, so an answer that comes after its end does
        // no harm.
        api->getUserInfoByUserInformationResult([](const SessionResponse &response) {
            if (response.errorInfo)
                NBLogWarning(QStringLiteral("login error info:%1").arg(response.errorInfo->message));
            else if (response.userInfo)
                NBLogInfo(QStringLiteral("login info:%1").arg(response.userInfo->userSlug));
            else
                NBLogInfo(QStringLiteral("login response: no user"));
        });
    }

    resize(420, 560);
    KRWindowController::windowDidLoad();
    // Last, since it uses the bridges, the link and the timer made above, and returns at once
    // while the window does not count as loaded.
    refreshLoginWebView();
}

void WebLoginWindowController::installCommands(PageBridge &bridge)
{
    // Wraps work that has no answer for the page: the command runs it and returns no result.
    auto none = [](auto work) {
        return [work](const QVariant &argument) -> PageBridge::Result {
            work(argument);
            return std::nullopt;
        };
    };
    bridge.addCommand(QStringLiteral("LoginOk"), none([this](const QVariant &argument) { loginOk(argument); }));
    bridge.addCommand(QStringLiteral("GetVersion"), [](const QVariant &) -> PageBridge::Result {
        // An empty version goes out as a single space, so the page receives a string that is not
        // empty.
        const QString version = NDUtil::bundleVersion();
        return QVariantMap{{QStringLiteral("version"), version.isEmpty() ? QStringLiteral(" ") : version}};
    });
    bridge.addCommand(QStringLiteral("SaveLoginInfo"), none([this](const QVariant &argument) { saveLoginInfo(argument); }));
    bridge.addCommand(QStringLiteral("ReadLastLoginInfo"),
                      [this](const QVariant &) -> PageBridge::Result { return readLastLoginInfo(); });
    // Both after the page's call has returned: a reload would replace the
    // page under its own call, and a window must not open inside it.
    bridge.addCommand(QStringLiteral("ReloadLoginView"), none([this, &bridge](const QVariant &) {
                          bridge.afterReturn([this] { refreshLoginWebView(); });
                      }));
    bridge.addCommand(QStringLiteral("ShowLoginSettingWnd"), none([this, &bridge](const QVariant &) {
                          bridge.afterReturn([this] { jumpToSettingShowItems(LoginSettings::Pages, SettingsWindowController::Host); });
                      }));
}

void WebLoginWindowController::refreshLoginWebView()
{
    // A logout or settings notice can ask for a refresh before the window is loaded, when there is
    // no view to fill yet.
    if (!isWindowLoaded())
        return;
    // Covers the login page before anything else, so that neither the old page nor a half-loaded
    // new one is seen.
    showWaitPage(localPage("wait"));

    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config) {
        NBLogError(QStringLiteral("no configuration: the login page cannot be found"));
        // Without a configuration there is no address to load. The error view comes with the next
        // turn of the event loop and brings the password link.
        switchTo(View::Error, 0);
        return;
    }
    // A stored host of "1" is replaced by the default server's address before the page address is
    // built. If saving fails, this load still uses the default, as the model in memory already
    // holds it.
    if (config->serverHost() == QLatin1String("1")) {
        config->setServerHost(config->defaultServerUrl());
        if (!NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the default server could not be stored"));
    }
    // Only against stale caches: nothing reads the value back.
    m_loginUrlString = QStringLiteral("%1/view/login_client/login.html?v=%2")
                           .arg(config->serverHost(), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh:mm:ss")));
    const QUrl url(m_loginUrlString);

    // Both cookies are handed over before load(), so that the page's first request can carry them.
    PageBridge::setServerCookie(url, QStringLiteral("Client-Agent"), NDNewSeverApi::clientAgent());
    // Earlier runs may have left them under other domains: the page must
    // see one language only.
    PageBridge::replaceServerCookie(url, QStringLiteral("language"), englishPages() ? QStringLiteral("en") : QStringLiteral("zh"));

    // A switch still waiting from an earlier load would otherwise uncover the new page too soon or
    // put an error over it.
    m_switch->stop();
    setView(View::Waiting);
    m_loginBridge->load(url);
}

void WebLoginWindowController::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    // Neither a start nor a stop settles what to show, so a switch that is already waiting goes
    // on. This also covers the stop asked for below.
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        switchTo(View::LoginPage, Clock::intervalMs(ShowDelayMs));
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        break;
    }
    // The number has a meaning only within its domain: 404 is an HTTP status in
    // HttpStatusCodeDomain, while other domains, such as connection errors, count in their own
    // way.
    const int code = info.errorCode();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // The server is there but cannot serve: the load is stopped and the error page shown
        // without the usual delay.
        if (code == 502 || code == 503) {
            NBLogInfo(QStringLiteral("status code:%1").arg(code));
            m_loginBridge->page()->triggerAction(QWebEnginePage::Stop);
            switchTo(View::Error, 0);
            return;
        }
        // The error page replaces these answers too, but after the normal delay. A 500, by
        // contrast, falls through and shows the server's own page.
        if (code == 401 || code == 404) {
            NBLogWarning(QStringLiteral("web view load failed, state code: %1").arg(code));
            switchTo(View::Error, Clock::intervalMs(ShowDelayMs));
            return;
        }
        // Any other answer still shows the page the server sent.
        switchTo(View::LoginPage, Clock::intervalMs(ShowDelayMs));
        return;
    }
    // Outside the HTTP domain the failure is not a status the server sent, so the local error page
    // is shown.
    NBLogWarning(QStringLiteral("web view load failed: %1").arg(info.errorString()));
    switchTo(View::Error, Clock::intervalMs(ShowDelayMs));
}

// There is one timer and one pending view, so a new call replaces both. If a success asks for the
// login page in 1000 ms and a 503 follows 400 ms later, the view becomes Error and the timer,
// restarted with 0, fires at once.
void WebLoginWindowController::switchTo(View view, int delayMs)
{
    m_pendingView = view;
    m_switch->start(delayMs);
}

// The one place that changes m_view, which keeps the password link visible exactly while the view
// is Error.
void WebLoginWindowController::setView(View view)
{
    m_view = view;
    m_passwordLink->setVisible(view == View::Error);
}

void WebLoginWindowController::goPasswordLogin()
{
    // Hidden, not closed: it comes back as it is when the tray asks for it.
    hide();
    KRWindowControl::CreateWindowByClass(QStringLiteral("LoginWindowController"), true);
}

// The login page has been loading underneath all along, so taking the cover away is enough to show
// it.
void WebLoginWindowController::selectLoginWebview()
{
    setView(View::LoginPage);
    m_loginWaitWebview->hide();
}

// Shows the error page, in the same upper view that otherwise holds the wait page.
void WebLoginWindowController::selectWaitWebview()
{
    setView(View::Error);
    showWaitPage(localPage("error"));
}

void WebLoginWindowController::showWaitPage(const QString &name)
{
    m_waitBridge->load(PageBridge::bundledPage(name));
    // selectLoginWebview() may have hidden the view, and both share one grid cell, so it is shown
    // and then raised above the login page.
    m_loginWaitWebview->show();
    m_loginWaitWebview->raise();
}

void WebLoginWindowController::loginOk(const QVariant &argument)
{
    const QVariantMap data = argument.toMap();
    NDUserSession *session = NDUserSession::shareUserSession();
    const QString sessionId = data.value(QStringLiteral("session")).toString();
    const QString csrf = data.value(QStringLiteral("s")).toString();
    // The session gets both values before the user is asked for, and also when a repeated LoginOk
    // goes no further than the check below.
    session->setSessionid(sessionId);
    session->setCsrfString(csrf);
    // Keeps a page that reports twice from sending a second user request while the first is on its
    // way.
    if (m_signingIn)
        return;
    m_signingIn = true;
    QPointer<WebLoginWindowController> self(this);
    // Name and password are those the page last read or saved through this window; both are empty
    // if it did neither.
    session->getLoginUserInfoUserName(m_userName, m_password, [self, sessionId, csrf](bool signedIn) {
        if (!self)
            return;
        // Cleared on failure as well, so that the page can report another sign-in.
        self->m_signingIn = false;
        // Without a user the page keeps control and shows the error itself.
        if (!signedIn)
            return;
        // The server's pages read the session from the store, and only the
        // server's origin gets it.
        PageBridge::setSessionCookies(PageBridge::serverOrigin(), sessionId, csrf);
        // The window is the timer's context object, so the call is dropped if the window is
        // deleted during the pause.
        QTimer::singleShot(Clock::intervalMs(SuccessDelayMs), self, [self] { self->sucess(); });
    });
}

// Answers the page and also keeps name and password, which loginOk() passes on later. The
// "authen_type" entry is left out when nothing is remembered for it.
QVariantMap WebLoginWindowController::readLastLoginInfo()
{
    const RememberedSignIn remembered = RememberedSignIn::read();
    m_userName = remembered.name;
    m_password = remembered.password;
    QVariantMap answer{{QStringLiteral("name"), remembered.name},
                       {QStringLiteral("pass"), remembered.password},
                       {QStringLiteral("auto_login"), remembered.autoLogin}};
    if (!remembered.authenType.isEmpty())
        answer.insert(QStringLiteral("authen_type"), remembered.authenType);
    return answer;
}

// An entry the page leaves out is read as an empty string and saved as such, except "auto_login",
// which is passed on as the raw value, invalid if missing.
void WebLoginWindowController::saveLoginInfo(const QVariant &argument)
{
    const QVariantMap data = argument.toMap();
    m_userName = data.value(QStringLiteral("name")).toString();
    m_password = data.value(QStringLiteral("pass")).toString();
    RememberedSignIn::save(m_userName, m_password, data.value(QStringLiteral("authen_type")).toString(),
                           data.value(QStringLiteral("auto_login")));
}

void WebLoginWindowController::sucess()
{
    // Fresh when the window is shown again (after a logout).
    m_loginBridge->page()->triggerAction(QWebEnginePage::Reload);
    // By now the session should hold its user, so closeEvent() lets this close through instead of
    // only hiding the window.
    close();
    m_settings.drop();
    AppShell *shell = AppShell::shared();
    // Without a shell the window is still closed, but neither the main window nor the sync folders
    // are started.
    if (!shell) {
        NBLogInfo(QStringLiteral("signed in without an application delegate: no main window to open"));
        return;
    }
    shell->showMainWindow();
    // Runs after showMainWindow() has returned and the event loop turns again.
    QTimer::singleShot(0, [] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });
}

SettingsWindowController *WebLoginWindowController::settingWC() const
{
    return m_settings.window();
}

void WebLoginWindowController::goSetting()
{
    // Leaves the choice of page to the settings window, whereas the page's ShowLoginSettingWnd
    // command selects Host.
    jumpToSettingShowItems(LoginSettings::Pages, 0);
}

void WebLoginWindowController::jumpToSettingShowItems(qint64 mask, qint64 selectItem)
{
    m_settings.open(mask, selectItem);
}

// The order of the test matters: hideOnUserClose() is asked only while nobody is signed in, and
// when it returns true the event has been dealt with and the base class must not see it.
void WebLoginWindowController::closeEvent(QCloseEvent *event)
{
    // The user's close before anyone signed in: the application stays in the
    // tray, and the window with the page as it is. The application itself (a
    // release through the registry, quitting) closes it for good.
    if (!NDUserSession::shareUserSession()->getLoginUserInfo() && hideOnUserClose(event))
        return;
    KRWindowController::closeEvent(event);
}
