/*
 * Runs the signed-in user's main window: a native header above a web view that loads the server's
 * page, with a second web view laid over it for the wait and error pages. Loading builds the
 * header, the bridges and the views, then fills in the user record and starts the page load; the
 * load's outcome decides later which view is seen. Actions in the header travel to the page
 * through callPage, while finished uploads are collected and passed on by a timer. The widgets and
 * bridges exist only after windowDidLoad, so methods that may run earlier check for that first.
 * Closing hides the window while a user is signed in, unless m_closingForLogout has been set.
 */
#include "WebMainWindowController.h"

#include "AlertPresenter.h"
#include "AppShell.h"
#include "Clock.h"
#include "DropWebView.h"
#include "EditOnLineWindowController.h"
#include "NamedWidget.h"
#include "NotificationNames.h"
#include "controls/EllipseSearchView.h"
#include "KRTransferListWindowController.h"
#include "KRWindowControl.h"
#include "controls/MFSCustomProgressIndicator.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "controls/NDHoverButton.h"
#include "NDStyleModel.h"
#include "NDTransferDefines.h"
#include "NDTaskInfo.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilJsonGui.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "PageBridge.h"
#include "NDNewSeverApi.h"
#include "SessionSignOut.h"
#include "SettingsWindowController.h"
#include "SyncDiskController.h"
#include "UserInfoRefresh.h"
#include "WebPageCommands.h"
#include "WebTransfers.h"
#include "WebWindowSupport.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedLayout>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

using NDUtil::localized;


constexpr int HeaderHeight = 60;
constexpr int SelectPageDelayMs = 1500;
constexpr int ErrorPageDelayMs = 1000;
constexpr int UserInfoIntervalMs = 60000;
constexpr int FinishedUploadsIntervalMs = 2000;
// How long the page has to answer "clientLoginOut" before the logout goes on
// without it: a page that is not loaded, or broken, must not keep the user in.
constexpr int PageLogoutGraceMs = 3000;

bool isEnglishInterface()
{
    return NDUtil::languageFilePath().endsWith(QLatin1String("/en.json"));
}

// Adds the language suffix to a bundled page's name: "wait" becomes "wait_en" or "wait_cn". The
// suffix is "cn" here although the language cookie uses "zh", so the two must not be merged.
QUrl bundledPage(const QString &name)
{
    return PageBridge::bundledPage(
        QStringLiteral("%1_%2").arg(name, isEnglishInterface() ? QStringLiteral("en") : QStringLiteral("cn")));
}

} // namespace

WebMainWindowController::WebMainWindowController(QWidget *parent) : KRWindowController(parent)
{
    // From the start rather than from loading: the delegate leaves the logout
    // to any main window that exists, shown or not.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // This request goes through the page and SessionSignOut and ends the session. The logout
    // notice below only closes the window and starts no sign-out.
    center.addObserver(Notice::webLogout(), this, [this](const Notification &) {
        onWindowThread(this, [this] { logoutFromSetting(); });
    });
    center.addObserver(Notice::logout(), this, [this](const Notification &) {
        onWindowThread(this, [this] { goExitController(); });
    });
}

WebMainWindowController::~WebMainWindowController()
{
    // The observers capture a bare this, so they have to be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// ---- Set-up -----------------------------------------------------------------

void WebMainWindowController::windowDidLoad()
{
    setWindowTitle(localized("Nimbra Box"));
    // Comes first because the layout below takes m_header, and the later translateLanguage and
    // loadUserInfoUI calls write into the widgets created there.
    buildHeader();

    m_bridge = new PageBridge(this);
    m_mainWebView = makeNamed<DropWebView>(this, QStringLiteral("mainWebView"));
    m_mainWebView->setPage(m_bridge->page());
    // Created before the page commands, which take a reference to it. It reaches the page only
    // through this callback and so needs no knowledge of the bridge.
    m_transfers = new WebTransfers(this, [this](const QString &function, const QJsonObject &argument) {
        callPage(function, argument.toVariantMap());
    });
    m_mainWebView->setDelegate(m_transfers);
    m_commands = new WebPageCommands(*this, *this, *m_bridge, *m_transfers);
    // The error page offers the reload.
    m_waitBridge = new PageBridge(this);
    m_waitBridge->addCommand(QStringLiteral("Refresh"), [this](const QVariant &) -> PageBridge::Result {
        // Refresh() loads the wait page into the very bridge that is still answering this command,
        // so it is handed to afterReturn instead of being run inside the handler.
        m_waitBridge->afterReturn([this] { Refresh(); });
        return std::nullopt;
    });
    m_waitWebView = makeNamed<QWebEngineView>(this, QStringLiteral("waitMainWebview"));
    m_waitWebView->setPage(m_waitBridge->page());
    m_waitWebView->setContextMenuPolicy(Qt::NoContextMenu);
    auto *pageArea = new QWidget(this);
    // Both views stay shown, the wait view over the page: a hidden page would
    // be throttled while it loads.
    auto *stack = new QStackedLayout(pageArea);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(m_mainWebView);
    stack->addWidget(m_waitWebView);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(pageArea, 1);

    // Reduces Qt's load states to the three outcomes onMainLoadFinished knows. A stopped load is
    // reported as cancelled, not as failed, so that it does not bring up the error page.
    connect(m_mainWebView->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) {
                switch (info.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus:
                    return;
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    onMainLoadFinished(true, 0, false);
                    return;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                    onMainLoadFinished(false, 0, true);
                    return;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    onMainLoadFinished(false, info.errorCode(), false);
                    return;
                }
            });

    resize(1100, 720);
    setMinimumSize(800, 500);
    KRWindowController::windowDidLoad();
    // Called after the default size and minimum size are set, so those calls cannot undo what it
    // does to the window's geometry.
    WindowPlacement::remember(*this, QStringLiteral("MainWindowGeometry"));
    // Reading the stored folders must not hold up the window; the controller
    // keeps one queue per folder however this overlaps the sign-in's own
    // load, and starts the queues on the main loop.
    QThreadPool::globalInstance()->start([] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });

    // The session's own record fills the header at once; getUserInfoTimely below replaces it when
    // the server answers.
    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    refreshWebView();
    translateLanguage();
    m_versionText->setText(NDUtil::projectVersion());
    getUserInfoTimely();
    // Uploads finished since the last tick; the loop lives as long as the window.
    auto *finishedUploads = new QTimer(this);
    // Collecting for two seconds means that many uploads ending in one folder cost the page one
    // refresh, not one for each file.
    finishedUploads->setInterval(Clock::intervalMs(FinishedUploadsIntervalMs));
    connect(finishedUploads, &QTimer::timeout, this, &WebMainWindowController::refreshFinishedFolders);
    finishedUploads->start();
    refreshMainHeadView();
    loadUserInfoUI();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Registered at the end because these handlers use the views and header widgets without
    // checking that they exist. The page is reloaded as well, since its language comes from the
    // cookie that refreshCurrentPage stores.
    center.addObserver(Notice::changeLanguage(), this, [this](const Notification &) {
        onWindowThread(this, [this] {
            refreshCurrentPage();
            translateLanguage();
        });
    });
    center.addObserver(Notice::taskStateChanged(), this, [this](const Notification &note) {
        // Copied out of the notification before the work is passed on: note is only a reference
        // and may be gone when the inner lambda runs.
        const QVariant task = note.object;
        onWindowThread(this, [this, task] { taskFinish(task); });
    });
    center.addObserver(Notice::showRemotePath(), this, [this](const Notification &note) {
        const QVariant folder = note.object;
        onWindowThread(this, [this, folder] {
            // An object that does not yield an entry is dropped before the window is brought to
            // the front, so a useless notice does not disturb the user.
            const std::optional<Entry> entry = entryOf(folder);
            if (!entry)
                return;
            KRWindowControl::front(this);
            jumpToRemotePath(*entry);
        });
    });
}

void WebMainWindowController::buildHeader()
{
    // Builds widgets and connections only. The user's name, quota and avatar come from
    // loadUserInfoUI, the placeholder from translateLanguage, and the colour and logo from
    // refreshMainHeadView.
    m_header = makeNamed<QWidget>(this, QStringLiteral("header"));
    m_header->setFixedHeight(HeaderHeight);

    m_logoImage = makeNamed<QLabel>(m_header, QStringLiteral("logoImage"));
    m_logoImage->setScaledContents(true);
    m_logoImage->hide();

    m_ellipseView = makeNamed<EllipseSearchView>(m_header, QStringLiteral("ellipseView"));
    m_ellipseView->setFixedSize(280, 32);
    m_searchTextField = makeNamed<QLineEdit>(m_ellipseView, QStringLiteral("searchTextField"));
    m_searchTextField->setFrame(false);
    m_searchTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_searchTextField->setStyleSheet(QStringLiteral("background: transparent;"));
    m_searchButton = makeNamed<QPushButton>(m_ellipseView, QStringLiteral("searchButton"));
    m_searchButton->setFlat(true);
    m_searchButton->setIcon(NDUtil::imageNamed(QStringLiteral("search")));
    // The word is a fallback for a missing icon, so the button is never blank.
    m_searchButton->setText(m_searchButton->icon().isNull() ? localized("Search") : QString());
    auto *searchLayout = new QHBoxLayout(m_ellipseView);
    searchLayout->setContentsMargins(14, 2, 6, 2);
    searchLayout->addWidget(m_searchTextField, 1);
    searchLayout->addWidget(m_searchButton);

    m_capacity = makeNamed<MFSCustomProgressIndicator>(m_header, QStringLiteral("capacity"));
    m_capacity->setFixedSize(120, 12);
    m_quota = makeNamed<QLabel>(m_header, QStringLiteral("quota"));
    m_quota->setTextFormat(Qt::PlainText);
    auto *capacityBox = new QVBoxLayout;
    capacityBox->setSpacing(2);
    capacityBox->addStretch(1);
    capacityBox->addWidget(m_capacity);
    capacityBox->addWidget(m_quota);
    capacityBox->addStretch(1);

    m_userHeaderColorBtn = makeNamed<NDHoverButton>(m_header, QStringLiteral("userHeaderColorBtn"));
    m_userHeaderColorBtn->setFixedSize(30, 30);
    m_firstUserNameTextField = makeNamed<QLabel>(m_userHeaderColorBtn, QStringLiteral("firstUserName"));
    m_firstUserNameTextField->setAlignment(Qt::AlignCenter);
    m_firstUserNameTextField->setGeometry(0, 0, 30, 30);
    // The initial lies on top of the avatar button. Without this the label would take the pointer,
    // and hovering or clicking in the middle of the avatar would not reach the button.
    m_firstUserNameTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_firstUserNameTextField->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_userNameTextField = makeNamed<QLabel>(m_header, QStringLiteral("userName"));
    // A QLabel guesses the format by default, so a name such as "<b>Al</b>" would be drawn as bold
    // text. Plain text shows it as typed; the other labels with user data are set the same way.
    m_userNameTextField->setTextFormat(Qt::PlainText);

    m_settingsButton = new QPushButton(localized("Settings"), m_header);
    m_settingsButton->setObjectName(QStringLiteral("settings"));
    m_settingsButton->setFlat(true);
    m_versionText = makeNamed<QLabel>(m_header, QStringLiteral("versionText"));

    auto *row = new QHBoxLayout(m_header);
    // The logo is placed by hand at x 88; the row starts after its widest form.
    row->setContentsMargins(88 + 210 + 16, 0, 16, 0);
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(m_ellipseView);
    row->addSpacing(12);
    row->addLayout(capacityBox);
    row->addSpacing(12);
    row->addWidget(m_userHeaderColorBtn);
    row->addWidget(m_userNameTextField);
    row->addWidget(m_settingsButton);
    row->addWidget(m_versionText);

    // The small user panel shown while the pointer is over the avatar.
    m_userMessageView = makeNamed<QFrame>(this, QStringLiteral("userMessageView"));
    // A child of the window and not of the header, and in no layout: it hangs below the avatar
    // over the page, where the header's 60 pixels would clip it.
    m_userMessageView->setStyleSheet(QStringLiteral(
        "#userMessageView { background: white; border: 1px solid #555555; border-radius: 2px; }"));
    m_userNameLabel = makeNamed<QLabel>(m_userMessageView, QStringLiteral("userNameLabel"));
    m_userNameLabel->setTextFormat(Qt::PlainText);
    m_userEmailLabel = makeNamed<QLabel>(m_userMessageView, QStringLiteral("userEmailLabel"));
    m_userEmailLabel->setTextFormat(Qt::PlainText);
    auto *panel = new QVBoxLayout(m_userMessageView);
    panel->setContentsMargins(10, 8, 10, 8);
    panel->addWidget(m_userNameLabel);
    panel->addWidget(m_userEmailLabel);
    m_userMessageView->hide();

    // The hover callbacks are stored in the button and are not connections bound to this object,
    // so they check a guarded pointer before touching any member.
    QPointer<WebMainWindowController> self(this);
    m_userHeaderColorBtn->setMouseIn([self](NDHoverButton *button) {
        if (!self || !self->m_userMessageView)
            return;
        QWidget *panelView = self->m_userMessageView;
        // The width is needed to line up the right edges, so the panel must take the size of its
        // current texts before it is moved.
        panelView->adjustSize();
        // The avatar's lower right corner in window coordinates, 4 pixels further down. With that
        // corner at x 900 and a panel 180 wide, the panel starts at x 720; a panel too wide for
        // the space is held at x 0.
        const QPoint below = button->mapTo(self.data(), QPoint(button->width(), button->height() + 4));
        panelView->move(std::max(0, below.x() - panelView->width()), below.y());
        panelView->raise();
        panelView->show();
    });
    m_userHeaderColorBtn->setMouseOut([self](NDHoverButton *) {
        if (self && self->m_userMessageView)
            self->m_userMessageView->hide();
    });
    connect(m_userHeaderColorBtn, &QPushButton::clicked, this, &WebMainWindowController::showUserInfo);
    connect(m_settingsButton, &QPushButton::clicked, this, &WebMainWindowController::goSetting);
    connect(m_searchButton, &QPushButton::clicked, this, &WebMainWindowController::imageSearch);
    connect(m_searchTextField, &QLineEdit::returnPressed, this, &WebMainWindowController::searchEnter);
    // textEdited fires for the user's typing only. With textChanged, each setText from code would
    // be sent to the page as well.
    connect(m_searchTextField, &QLineEdit::textEdited, this,
            [this](const QString &text) { callPage(QStringLiteral("SetSearchKey"), {{QStringLiteral("key"), text}}); });
}

// ---- Page loading -----------------------------------------------------------

QString WebMainWindowController::serverAddress()
{
    // Without a readable configuration the address is empty. A stored "1" is replaced by the
    // default server and written back, so later reads find the real address; if saving fails this
    // is only logged and the address is still returned.
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return QString();
    QString host = config->serverHost().trimmed();
    if (host == QLatin1String("1")) {
        host = config->defaultServerUrl();
        config->setServerHost(host);
        if (!NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the default server address could not be saved"));
    }
    return host;
}

void WebMainWindowController::refreshWebView()
{
    // The order matters: the wait page covers the old content first, and the cookies are set
    // before the load starts so that they are in place for its first request.
    loadWaitWebview();
    const QString host = serverAddress();
    // Only defeats caches; calendar year, 24-hour clock.
    m_serverString = QStringLiteral("%1?v=%2").arg(host, QDateTime::currentDateTime().toString(
                                                             QStringLiteral("yyyy-MM-dd-HH:mm:ss")));
    NDUserSession *session = NDUserSession::shareUserSession();
    const QUrl server = PageBridge::serverOrigin();
    if (!session->sessionid().isEmpty())
        PageBridge::setSessionCookies(server, session->sessionid(), session->csrfString());
    PageBridge::setServerCookie(server, QStringLiteral("Client-Agent"), NDNewSeverApi::clientAgent());
    storeLanguageCookie();
    m_bridge->load(QUrl(m_serverString), {{QByteArrayLiteral("User-Agent"), NDNewSeverApi::clientAgent().toUtf8()}});
}

void WebMainWindowController::refreshCurrentPage()
{
    // Reloads the address the page is at, with only the language cookie renewed. refreshWebView is
    // the fuller variant that reads the server address again, sets the session cookies and starts
    // from the top page.
    loadWaitWebview();
    storeLanguageCookie();
    m_mainWebView->reload();
}

void WebMainWindowController::storeLanguageCookie()
{
    // One "language" cookie only, whatever domain an older one was stored for.
    PageBridge::removeCookiesNamed(QStringLiteral("language"));
    PageBridge::setServerCookie(PageBridge::serverOrigin(), QStringLiteral("language"),
                                isEnglishInterface() ? QStringLiteral("en") : QStringLiteral("zh"));
}

void WebMainWindowController::translateLanguage()
{
    // Every text of the header, as the page beside it reloads in the new language.
    setWindowTitle(localized("Nimbra Box"));
    m_searchTextField->setPlaceholderText(localized("Please enter keywords"));
    m_settingsButton->setText(localized("Settings"));
    // The panel and quota lines are put together from translated labels and user data, so they
    // have to be composed again, not just relabelled.
    loadUserInfoUI();
}

void WebMainWindowController::loadWaitWebview()
{
    // The wait and error pages share one view and one bridge. This flag is what tells them apart,
    // so it changes together with each load.
    m_showingError = false;
    m_waitWebView->show();
    m_waitWebView->raise();
    m_waitBridge->load(bundledPage(QStringLiteral("wait")));
}

void WebMainWindowController::loadErrorWebView()
{
    m_showingError = true;
    m_waitWebView->show();
    m_waitWebView->raise();
    m_waitBridge->load(bundledPage(QStringLiteral("main_error")));
}

void WebMainWindowController::selectMainWebview()
{
    m_showingError = false;
    // The page lies underneath and is shown all the time, so hiding the cover is the whole switch.
    m_waitWebView->hide();
}

bool WebMainWindowController::isShowingPage() const
{
    // isHidden() asks whether the view itself was hidden, not whether it can be seen. While the
    // whole window is hidden in the tray the answer therefore stays the same, which isVisible()
    // would not give. Before loading there is no view and the answer is false.
    return m_waitWebView && m_waitWebView->isHidden();
}

void WebMainWindowController::onMainLoadFinished(bool succeeded, int errorCode, bool cancelled)
{
    // No switch is cancelled: each outcome schedules its own, and the last
    // to fire decides what is shown.
    if (succeeded) {
        // For example, a failure at 0 ms plans the error page for 1000 ms and a success at 200 ms
        // plans the page for 1700 ms: the error shows briefly and the page wins.
        QTimer::singleShot(Clock::intervalMs(SelectPageDelayMs), this, [this] { selectMainWebview(); });
        return;
    }
    if (cancelled)
        return;
    // Chromium's network error number for a redirect loop. It gets a fresh start through
    // refreshWebView, with the cookies set again, in place of the error page.
    constexpr int TooManyRedirects = -310;
    if (errorCode == TooManyRedirects) {
        QTimer::singleShot(Clock::intervalMs(ErrorPageDelayMs), this, [this] { refreshWebView(); });
        return;
    }
    NBLogWarning(QStringLiteral("the main page failed to load (%1)").arg(errorCode));
    QTimer::singleShot(Clock::intervalMs(ErrorPageDelayMs), this, [this] { loadErrorWebView(); });
}

// ---- Header -----------------------------------------------------------------

QColor WebMainWindowController::brandColor(const QString &text)
{
    // "#1a2b3c" becomes "1A2B3C" and then the colour 26, 43, 60. Upper case comes first so that
    // "0x" and lower-case digits need no cases of their own. Anything that does not fit gives
    // transparent, which refreshMainHeadView takes as "do not fill the header".
    QString colour = text.trimmed().toUpper();
    if (colour.size() < 6)
        return Qt::transparent;
    if (colour.startsWith(QLatin1String("0X")))
        colour.remove(0, 2);
    if (colour.startsWith(QLatin1Char('#')))
        colour.remove(0, 1);
    static const QRegularExpression sixHexDigits(QStringLiteral("^[0-9A-F]{6}$"));
    if (!sixHexDigits.match(colour).hasMatch())
        return Qt::transparent;
    const auto pair = [&colour](int at) { return colour.mid(at, 2).toInt(nullptr, 16); };
    return QColor(pair(0), pair(2), pair(4));
}

QSizeF WebMainWindowController::processLogoSize(const QSizeF &size)
{
    // An empty size also keeps a zero height out of the divisions below.
    if (size.width() <= 0 || size.height() <= 0)
        return QSizeF();
    // 4.2 is 210 / 50, so both branches agree at the limit and no logo exceeds either bound. A
    // 400x100 logo (ratio 4) becomes 200x50; an 840x100 one (ratio 8.4) becomes 210x25. Small
    // logos are enlarged by the same rule.
    if (size.width() / size.height() <= 4.2)
        return QSizeF(size.width() / (size.height() / 50), 50);
    return QSizeF(210, size.height() / (size.width() / 210));
}

QString WebMainWindowController::headerUserName(const QString &name)
{
    // The limit is 11 and not 8 because a cut name is 8 plus three dots, which would save nothing
    // on a name measuring 8 to 10.
    if (NDUtil::wordsNumber(name) < 11)
        return name;
    // Grows the prefix until it measures 8. Where each letter counts one, a name of twelve letters
    // is cut after the eighth; wider characters get there with fewer, which is why the search
    // starts at 4.
    for (qsizetype length = 4; length <= name.size(); ++length) {
        const QString prefix = name.left(length);
        if (NDUtil::wordsNumber(prefix) >= 8)
            return QStringLiteral("%1...").arg(prefix);
    }
    return name;
}

QString WebMainWindowController::quotaLine(const NDUserInfo &user)
{
    // No blank between "Total" and the quota: the texts are laid out that way.
    return QStringLiteral("%1 %2 %3%4")
        .arg(localized("Using"), NDUtil::resultSizeForBytes(user.used.toLongLong()), localized("Total"),
             NDUtil::resultSizeForBytes(user.quota.toLongLong()));
}

void WebMainWindowController::refreshMainHeadView()
{
    // Callers outside may ask before the window is loaded, when the header widgets are still null.
    // windowDidLoad calls this again itself.
    if (!isWindowLoaded())
        return;
    NDStyleModel &style = NDStyleModel::shareStyleModel();
    m_headerColor = brandColor(style.custom_main_color());
    QPalette palette = m_header->palette();
    palette.setColor(QPalette::Window, m_headerColor);
    m_header->setPalette(palette);
    m_header->setAutoFillBackground(m_headerColor.alpha() > 0);
    const QString logo = style.custom_main_logo();
    if (!logo.isEmpty())
        loadLogo(logo);
    // Click focus leaves the field out of the Tab order, so it takes the keyboard only when the
    // user clicks into it.
    m_searchTextField->setFocusPolicy(Qt::ClickFocus);
    loadUserInfoUI();
}

void WebMainWindowController::loadLogo(const QString &address)
{
    const QUrl url(address);
    // Other schemes, such as a local file path, are ignored and the current logo stays.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    auto *network = new QNetworkAccessManager(this);
    QNetworkReply *reply = network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply, network] {
        // deleteLater only acts once control is back in the event loop, so the reply can still be
        // read below, and each early return cleans up too.
        reply->deleteLater();
        network->deleteLater();
        // A failed download leaves the previous logo in place.
        if (reply->error() != QNetworkReply::NoError)
            return;
        QPixmap image;
        if (!image.loadFromData(reply->readAll()))
            return;
        const QSizeF scaled = processLogoSize(image.size());
        m_logoImage->setPixmap(image);
        // The label scales its contents, so this geometry alone sets the drawn size. A 210x25 logo
        // gets y = (60 - 25) / 2 = 17.5, cut to 17, which centres it in the header.
        m_logoImage->setGeometry(88, int((HeaderHeight - scaled.height()) / 2), int(scaled.width()),
                                 int(scaled.height()));
        m_logoImage->show();
    });
}

void WebMainWindowController::loadUserInfoUI()
{
    if (!isWindowLoaded())
        return;
    // With no user the texts and the bar are emptied, so nothing of an earlier record remains in
    // them.
    if (!m_userInfo) {
        m_userNameTextField->clear();
        m_firstUserNameTextField->clear();
        m_quota->clear();
        m_capacity->setProgress(0);
        m_userNameLabel->clear();
        m_userEmailLabel->clear();
        return;
    }
    const QString name = m_userInfo->userName;
    m_userNameTextField->setText(headerUserName(name));

    QPixmap avatar(30, 30);
    avatar.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the button; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&avatar);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NDUtil::getColor(m_userInfo->color));
        painter.drawEllipse(QRectF(0, 0, 30, 30));
    }
    m_userHeaderColorBtn->setContentImage(avatar);
    const QString first = name.left(1);
    // Only a first character that measures one is put in upper case; wider ones are shown as they
    // are.
    m_firstUserNameTextField->setText(NDUtil::wordsNumber(first) == 1 ? first.toUpper() : first);

    m_userNameLabel->setText(QStringLiteral("%1:%2").arg(localized("UserName"), name));
    m_userEmailLabel->setText(QStringLiteral("%1:%2").arg(localized("Email"), m_userInfo->email));
    m_quota->setText(quotaLine(*m_userInfo));
    // Divided as doubles, since whole numbers would give 0 for every value below the quota: 5 of
    // 20 gives 0.25. A quota of zero or less shows an empty bar and avoids the division.
    const double quota = double(m_userInfo->quota.toLongLong());
    m_capacity->setProgress(quota > 0 ? double(m_userInfo->used.toLongLong()) / quota : 0);
}

void WebMainWindowController::getUserInfo()
{
    refreshUserInfo(this, [this](const NDUserInfo &user) {
        m_userInfo = user;
        loadUserInfoUI();
        // The tray menu shows the same record, or the two disagree until the next sign-in.
        if (AppShell *shell = AppShell::shared())
            shell->refreshTheAppTitleBar(user);
    });
}

void WebMainWindowController::getUserInfoTimely()
{
    // An empty session id ends the chain, because the next round is only planned below. Each call
    // from outside would start a further chain, so it is called once, on loading. The next round
    // does not wait for the reply to this one.
    if (NDUserSession::shareUserSession()->sessionid().isEmpty())
        return;
    getUserInfo();
    QTimer::singleShot(Clock::intervalMs(UserInfoIntervalMs), this, [this] { getUserInfoTimely(); });
}

void WebMainWindowController::Refresh()
{
    // Taken before the check, so a window not yet loaded has the new record too.
    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    if (!isWindowLoaded())
        return;
    loadUserInfoUI();
    refreshWebView();
}

// ---- Finished uploads -------------------------------------------------------

void WebMainWindowController::taskFinish(const QVariant &object)
{
    // The notice reports state changes of transfers in general. Only completed uploads are kept,
    // as they are what changes a folder the page may be showing.
    if (!object.canConvert<NDTaskInfo>())
        return;
    const NDTaskInfo task = object.value<NDTaskInfo>();
    if (task.direction() == NDTransferDirectionUpload && task.task_state() == NDTaskStateComplete)
        m_finishTaskArr << task;
}

void WebMainWindowController::refreshFinishedFolders()
{
    // Takes the list and leaves an empty one in a single step, so a task added while the page is
    // being called waits for the next tick and is neither lost nor handled twice.
    const QList<NDTaskInfo> finished = std::exchange(m_finishTaskArr, {});
    if (finished.isEmpty())
        return;
    NDUserSession *session = NDUserSession::shareUserSession();
    const QString uploadFolder = session->uploadFolderPath();
    if (!uploadFolder.isEmpty()) {
        const bool inUploadFolder = std::any_of(finished.cbegin(), finished.cend(), [&](const NDTaskInfo &task) {
            return task.path().contains(uploadFolder);
        });
        if (inUploadFolder) {
            RefreshFolder(uploadFolder, session->uploadFolderPathType());
            // Cleared after one refresh, so later ticks do not refresh this folder again until a
            // new one is set.
            session->setUploadFolderPath(QString());
            session->setUploadFolderPathType(QString());
        }
    }
    // Every folder of the tick, each once.
    QSet<QPair<QString, QString>> refreshed;
    for (const NDTaskInfo &task : finished) {
        if (task.path().isEmpty() || task.path_type().isEmpty())
            continue;
        // The type belongs to the key: the same path under two types is two folders, and each
        // needs its own refresh.
        const QPair<QString, QString> folder(task.path(), task.path_type());
        if (refreshed.contains(folder))
            continue;
        refreshed.insert(folder);
        RefreshFolder(folder.first, folder.second);
    }
}

// ---- Logout and closing -----------------------------------------------------

void WebMainWindowController::logoutFromSetting()
{
    if (SessionSignOut::shared().isUnderWay())
        return;
    // The page ends its own session and answers "LoginOut"; a page that is
    // not there to answer must not keep the user signed in.
    if (isWindowLoaded() && isShowingPage())
        m_bridge->callPageFunctionWithoutArgument(QStringLiteral("clientLoginOut"));
    QPointer<WebMainWindowController> self(this);
    // With the page in front it gets 3000 ms to answer. Otherwise the wait is 0, which still runs
    // from the event loop and not inside this call.
    const int grace = isWindowLoaded() && isShowingPage() ? Clock::intervalMs(PageLogoutGraceMs) : 0;
    QTimer::singleShot(grace, this, [self] {
        // Checked again because the page may have answered in the meantime: then a sign-out is
        // running or the user record is already gone, and a second one must not start.
        if (self && !SessionSignOut::shared().isUnderWay() && NDUserSession::shareUserSession()->getLoginUserInfo())
            self->LoginOut();
    });
}

void WebMainWindowController::LoginOut()
{
    // Every main window hears the request; the sign-out runs once and each
    // window that asked closes after it.
    QPointer<WebMainWindowController> self(this);
    SessionSignOut::shared().signOut(
        [self] {
            // Runs even if this window has been destroyed, as the browser data belongs to the
            // session and not to the window. The flag set after it makes the close() in the second
            // callback a real one.
            PageBridge::forgetAtSignOut();
            if (self)
                self->m_closingForLogout = true;
        },
        [self] {
            AppShell *shell = AppShell::shared();
            if (shell)
                shell->showLoginWindow();
            if (!self)
                return;
            // Replaces the signed-in page with a blank one, so its content and scripts do not live
            // on in a window that is about to close.
            if (self->m_mainWebView)
                self->m_mainWebView->setHtml(QStringLiteral(" "));
            if (self->m_settingWC)
                self->m_settingWC->close();
            if (shell) {
                if (QWidget *settings = shell->settingsWindow())
                    settings->close();
                if (QWidget *transfers = shell->transferListWindow())
                    transfers->close();
            }
            self->close();
        });
}

void WebMainWindowController::goExitController()
{
    // Must be set before close(), or closeEvent would only hide the window while a user record
    // still exists.
    m_closingForLogout = true;
    close();
}

void WebMainWindowController::closeEvent(QCloseEvent *event)
{
    // Both conditions are needed: with no signed-in user, or with a logout under way, the close
    // goes through to the base class.
    if (!m_closingForLogout && NDUserSession::shareUserSession()->getLoginUserInfo()) {
        // The application lives on in the tray. Only this window goes: on X11
        // the tray icon is a top-level widget too, and with it would go Quit,
        // Settings and Log Out.
        event->ignore();
        hide();
        return;
    }
    KRWindowController::closeEvent(event);
}

void WebMainWindowController::goSetting()
{
    // Read before open(), which is given the pointer to fill; afterwards a new window could not be
    // told from an existing one. The pointer becomes null when the settings window is destroyed,
    // so the next one gets its tabs again.
    const bool fresh = !m_settingWC;
    SettingsWindowController *settings = KRWindowControl::open(m_settingWC, {.front = false});
    if (fresh)
        settings->setTableItems(SettingsWindowController::General | SettingsWindowController::Account
                                | SettingsWindowController::Proxy | SettingsWindowController::Transfer);
    if (settings->mTabView() && settings->mTabView()->count())
        settings->mTabView()->setCurrentIndex(0);
    // Opened without coming to the front, and raised only now that the first tab is selected, so
    // the user does not see the tab change.
    KRWindowControl::front(settings);
    settings->showWindow();
}

// ---- Page -------------------------------------------------------------------

PreviewWindowController *WebMainWindowController::previewWindowController() const
{
    // Null until the window has loaded, so callers have to check; createSyncFolderWC follows the
    // same rule.
    return m_commands ? m_commands->previewWindowController() : nullptr;
}

CreateSyncFolderWindowController *WebMainWindowController::createSyncFolderWC() const
{
    return m_commands ? m_commands->createSyncFolderWC() : nullptr;
}

void WebMainWindowController::callPage(const QString &function, const QVariantMap &data)
{
    // What the page returns, and whether it has the function, is never looked at.
    if (m_bridge)
        m_bridge->callPageFunction(function, data);
}

void WebMainWindowController::RefreshFolder(const QString &path, const QString &pathType)
{
    // The page expects the folder nested under "remotePath", as in {"remotePath": {"path": ...,
    // "path_type": ...}}, and not at the top level. jumpToRemotePath uses the same shape with more
    // fields.
    callPage(QStringLiteral("RefreshFolder"),
             {{QStringLiteral("remotePath"),
               QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("path_type"), pathType}}}});
}

void WebMainWindowController::jumpToRemotePath(const Entry &entry)
{
    callPage(QStringLiteral("OpenRemoteFolder"),
             {{QStringLiteral("remotePath"), QVariantMap{{QStringLiteral("path"), entry.path.toText()},
                                                          {QStringLiteral("path_type"), entry.path_type.toText()},
                                                          {QStringLiteral("neid"), entry.neid.toText()},
                                                          {QStringLiteral("from"), entry.from.toText()},
                                                          {QStringLiteral("prefix_neid"), entry.prefix_neid.toText()}}}});
}

void WebMainWindowController::TransTaskAdded(bool isUpload)
{
    callPage(QStringLiteral("TransTaskAdded"), {{QStringLiteral("isUpload"), isUpload}});
}

void WebMainWindowController::RefreshMetaListDelegate()
{
    if (m_commands)
        m_commands->refreshEditedFolder();
}

// ---- Header actions ---------------------------------------------------------

void WebMainWindowController::searchEnter()
{
    // Return on an empty field does nothing, whereas the search button sends the empty key too.
    const QString text = m_searchTextField->text();
    if (NDUtil::IsEmpty(text))
        return;
    callPage(QStringLiteral("Search"), {{QStringLiteral("key"), text}});
}

void WebMainWindowController::imageSearch()
{
    // Whatever IsEmpty counts as empty is made truly empty, so the field and the key sent to the
    // page agree.
    if (NDUtil::IsEmpty(m_searchTextField->text()))
        m_searchTextField->setText(QString());
    callPage(QStringLiteral("Search"), {{QStringLiteral("key"), m_searchTextField->text()}});
}

void WebMainWindowController::imageShowSearch()
{
    const double x = m_ellipseView ? m_ellipseView->x() : 0.0;
    // Both values go out as text, "show" included, unlike the real boolean in TransTaskAdded. An x
    // of 400 is sent as "400.000000".
    callPage(QStringLiteral("ShowSearchWnd"),
             {{QStringLiteral("show"), QStringLiteral("true")}, {QStringLiteral("xinset"), QString::asprintf("%f", x)}});
}

void WebMainWindowController::showUserInfo()
{
    callPage(QStringLiteral("ShowUserInfoWnd"), {{QStringLiteral("show"), QStringLiteral("true")}});
}
