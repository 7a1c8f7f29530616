#include "WebMainWindowController.h"

#include "AlertPresenter.h"
#include "AppShell.h"
#include "Clock.h"
#include "CreateSyncFolderWindowController.h"
#include "DesktopOpen.h"
#include "DropWebView.h"
#include "EditOnLineWindowController.h"
#include "NotificationNames.h"
#include "controls/EllipseSearchView.h"
#include "KRWindowControl.h"
#include "controls/MFSCustomProgressIndicator.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "controls/NDHoverButton.h"
#include "NDNewSeverApi.h"
#include "NDStyleModel.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilJsonGui.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "NotificationCenter.h"
#include "PageBridge.h"
#include "NDHttpClient.h"
#include "PreviewWindowController.h"
#include "Reachability.h"
#include "RememberedSignIn.h"
#include "SettingsWindowController.h"
#include "SyncDiskController.h"
#include "UserDefaults.h"
#include "WebTransfers.h"
#include "WebWindowSupport.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QJsonArray>
#include <QHBoxLayout>
#include <QJsonDocument>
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
constexpr qint32 ListOfUploadsAndDownloads = 2;

// Shared by every main window: the network was lost since the last return.
bool g_wentOffline = false;
// Every main window hears the logout request, yet the server must hear of it
// once: the first window to take it carries it out. Main thread only.
bool g_logoutUnderWay = false;

bool isEnglishInterface()
{
    return NDUtil::languageFilePath().endsWith(QLatin1String("/en.json"));
}

QUrl bundledPage(const QString &name)
{
    return PageBridge::bundledPage(
        QStringLiteral("%1_%2").arg(name, isEnglishInterface() ? QStringLiteral("en") : QStringLiteral("cn")));
}

std::optional<Entry> entryOf(const QVariant &record)
{
    if (record.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return Entry::initWithAttributes(record);
}

} // namespace

WebMainWindowController::WebMainWindowController(QWidget *parent) : KRWindowController(parent)
{
    // From the start rather than from loading: the delegate leaves the logout
    // to any main window that exists, shown or not.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(Notice::webLogout(), this, [this](const Notification &) {
        onWindowThread(this, [this] { logoutFromSetting(); });
    });
    center.addObserver(Notice::logout(), this, [this](const Notification &) {
        onWindowThread(this, [this] { goExitController(); });
    });
}

PreviewWindowController *WebMainWindowController::previewWindowController() const
{
    return m_previewWindowController;
}

CreateSyncFolderWindowController *WebMainWindowController::createSyncFolderWC() const
{
    return m_createSyncFolderWC;
}

WebMainWindowController::~WebMainWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_reachabilityToken)
        Reachability::shared().unsubscribe(m_reachabilityToken);
}

// ---- Set-up -----------------------------------------------------------------

void WebMainWindowController::windowDidLoad()
{
    setWindowTitle(localized("Nimbra Box"));
    buildHeader();

    m_bridge = new PageBridge(this);
    m_mainWebView = new DropWebView(this);
    m_mainWebView->setObjectName(QStringLiteral("mainWebView"));
    m_mainWebView->setPage(m_bridge->page());
    m_transfers = new WebTransfers(this, [this](const QString &function, const QJsonObject &argument) {
        callPage(function, argument.toVariantMap());
    });
    m_mainWebView->setDelegate(m_transfers);
    addPageCommands();
    // The error page offers the reload.
    m_waitBridge = new PageBridge(this);
    m_waitBridge->addCommand(QStringLiteral("Refresh"), [this](const QVariant &) -> PageBridge::Result {
        m_waitBridge->afterReturn([this] { Refresh(); });
        return std::nullopt;
    });
    m_waitWebView = new QWebEngineView(this);
    m_waitWebView->setObjectName(QStringLiteral("waitMainWebview"));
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
    WindowPlacement::remember(*this, QStringLiteral("MainWindowGeometry"));
    // Reading the stored folders must not hold up the window; the controller
    // keeps one queue per folder however this overlaps the sign-in's own
    // load, and starts the queues on the main loop.
    QThreadPool::globalInstance()->start([] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });

    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    refreshWebView();
    translateLanguage();
    m_versionText->setText(NDUtil::projectVersion());
    getUserInfoTimely();
    // Uploads finished since the last tick; the loop lives as long as the window.
    auto *finishedUploads = new QTimer(this);
    finishedUploads->setInterval(Clock::intervalMs(FinishedUploadsIntervalMs));
    connect(finishedUploads, &QTimer::timeout, this, &WebMainWindowController::refreshFinishedFolders);
    finishedUploads->start();
    refreshMainHeadView();
    loadUserInfoUI();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(Notice::changeLanguage(), this, [this](const Notification &) {
        onWindowThread(this, [this] {
            refreshCurrentPage();
            translateLanguage();
        });
    });
    center.addObserver(Notice::taskStateChanged(), this, [this](const Notification &note) {
        const QVariant task = note.object;
        onWindowThread(this, [this, task] { taskFinish(task); });
    });
    center.addObserver(Notice::showRemotePath(), this, [this](const Notification &note) {
        const QVariant folder = note.object;
        onWindowThread(this, [this, folder] {
            const std::optional<Entry> entry = entryOf(folder);
            if (!entry)
                return;
            KRWindowControl::front(this);
            jumpToRemotePath(*entry);
        });
    });
    startNetworkMonitoring();
}

void WebMainWindowController::buildHeader()
{
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setFixedHeight(HeaderHeight);

    m_logoImage = new QLabel(m_header);
    m_logoImage->setObjectName(QStringLiteral("logoImage"));
    m_logoImage->setScaledContents(true);
    m_logoImage->hide();

    m_ellipseView = new EllipseSearchView(m_header);
    m_ellipseView->setObjectName(QStringLiteral("ellipseView"));
    m_ellipseView->setFixedSize(280, 32);
    m_searchTextField = new QLineEdit(m_ellipseView);
    m_searchTextField->setObjectName(QStringLiteral("searchTextField"));
    m_searchTextField->setFrame(false);
    m_searchTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_searchTextField->setStyleSheet(QStringLiteral("background: transparent;"));
    m_searchButton = new QPushButton(m_ellipseView);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setFlat(true);
    m_searchButton->setIcon(NDUtil::imageNamed(QStringLiteral("search")));
    m_searchButton->setText(m_searchButton->icon().isNull() ? localized("Search") : QString());
    auto *searchLayout = new QHBoxLayout(m_ellipseView);
    searchLayout->setContentsMargins(14, 2, 6, 2);
    searchLayout->addWidget(m_searchTextField, 1);
    searchLayout->addWidget(m_searchButton);

    m_capacity = new MFSCustomProgressIndicator(m_header);
    m_capacity->setObjectName(QStringLiteral("capacity"));
    m_capacity->setFixedSize(120, 12);
    m_quota = new QLabel(m_header);
    m_quota->setObjectName(QStringLiteral("quota"));
    m_quota->setTextFormat(Qt::PlainText);
    auto *capacityBox = new QVBoxLayout;
    capacityBox->setSpacing(2);
    capacityBox->addStretch(1);
    capacityBox->addWidget(m_capacity);
    capacityBox->addWidget(m_quota);
    capacityBox->addStretch(1);

    m_userHeaderColorBtn = new NDHoverButton(m_header);
    m_userHeaderColorBtn->setObjectName(QStringLiteral("userHeaderColorBtn"));
    m_userHeaderColorBtn->setFixedSize(30, 30);
    m_firstUserNameTextField = new QLabel(m_userHeaderColorBtn);
    m_firstUserNameTextField->setObjectName(QStringLiteral("firstUserName"));
    m_firstUserNameTextField->setAlignment(Qt::AlignCenter);
    m_firstUserNameTextField->setGeometry(0, 0, 30, 30);
    m_firstUserNameTextField->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_firstUserNameTextField->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    m_userNameTextField = new QLabel(m_header);
    m_userNameTextField->setObjectName(QStringLiteral("userName"));
    m_userNameTextField->setTextFormat(Qt::PlainText);

    m_settingsButton = new QPushButton(localized("Settings"), m_header);
    m_settingsButton->setObjectName(QStringLiteral("settings"));
    m_settingsButton->setFlat(true);
    m_versionText = new QLabel(m_header);
    m_versionText->setObjectName(QStringLiteral("versionText"));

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
    m_userMessageView = new QFrame(this);
    m_userMessageView->setObjectName(QStringLiteral("userMessageView"));
    m_userMessageView->setStyleSheet(QStringLiteral(
        "#userMessageView { background: white; border: 1px solid #555555; border-radius: 2px; }"));
    m_userNameLabel = new QLabel(m_userMessageView);
    m_userNameLabel->setObjectName(QStringLiteral("userNameLabel"));
    m_userNameLabel->setTextFormat(Qt::PlainText);
    m_userEmailLabel = new QLabel(m_userMessageView);
    m_userEmailLabel->setObjectName(QStringLiteral("userEmailLabel"));
    m_userEmailLabel->setTextFormat(Qt::PlainText);
    auto *panel = new QVBoxLayout(m_userMessageView);
    panel->setContentsMargins(10, 8, 10, 8);
    panel->addWidget(m_userNameLabel);
    panel->addWidget(m_userEmailLabel);
    m_userMessageView->hide();

    QPointer<WebMainWindowController> self(this);
    m_userHeaderColorBtn->setMouseIn([self](NDHoverButton *button) {
        if (!self || !self->m_userMessageView)
            return;
        QWidget *panelView = self->m_userMessageView;
        panelView->adjustSize();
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
    connect(m_searchTextField, &QLineEdit::textEdited, this,
            [this](const QString &text) { callPage(QStringLiteral("SetSearchKey"), {{QStringLiteral("key"), text}}); });
}

// ---- Page loading -----------------------------------------------------------

QString WebMainWindowController::serverAddress()
{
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
    loadWaitWebview();
    const QString host = serverAddress();
    // Only defeats caches; calendar year, 24-hour clock.
    m_serverString = QStringLiteral("%1?v=%2").arg(host, QDateTime::currentDateTime().toString(
                                                             QStringLiteral("yyyy-MM-dd-HH:mm:ss")));
    NDUserSession *session = NDUserSession::shareUserSession();
    const QUrl server = PageBridge::serverOrigin();
    if (!session->sessionid().isEmpty())
        PageBridge::setSessionCookies(server, session->sessionid(), session->csrfString());
    PageBridge::setServerCookie(server, QStringLiteral("Client-Agent"), NDHttpClient::clientAgent());
    storeLanguageCookie();
    m_bridge->load(QUrl(m_serverString), {{QByteArrayLiteral("User-Agent"), NDHttpClient::clientAgent().toUtf8()}});
}

void WebMainWindowController::refreshCurrentPage()
{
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
    loadUserInfoUI();
}

void WebMainWindowController::loadWaitWebview()
{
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
    m_waitWebView->hide();
}

bool WebMainWindowController::isShowingPage() const
{
    return m_waitWebView && m_waitWebView->isHidden();
}

void WebMainWindowController::onMainLoadFinished(bool succeeded, int errorCode, bool cancelled)
{
    // No switch is cancelled: each outcome schedules its own, and the last
    // to fire decides what is shown.
    if (succeeded) {
        QTimer::singleShot(Clock::intervalMs(SelectPageDelayMs), this, [this] { selectMainWebview(); });
        return;
    }
    if (cancelled)
        return;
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
    if (size.width() <= 0 || size.height() <= 0)
        return QSizeF();
    if (size.width() / size.height() <= 4.2)
        return QSizeF(size.width() / (size.height() / 50), 50);
    return QSizeF(210, size.height() / (size.width() / 210));
}

QString WebMainWindowController::headerUserName(const QString &name)
{
    if (NDUtil::wordsNumber(name) < 11)
        return name;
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
    m_searchTextField->setFocusPolicy(Qt::ClickFocus);
    loadUserInfoUI();
}

void WebMainWindowController::loadLogo(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    auto *network = new QNetworkAccessManager(this);
    QNetworkReply *reply = network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply, network] {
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
        m_logoImage->setGeometry(88, int((HeaderHeight - scaled.height()) / 2), int(scaled.width()),
                                 int(scaled.height()));
        m_logoImage->show();
    });
}

void WebMainWindowController::loadUserInfoUI()
{
    if (!isWindowLoaded())
        return;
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
        QPainter painter(&avatar);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NDUtil::getColor(m_userInfo->color));
        painter.drawEllipse(QRectF(0, 0, 30, 30));
    }
    m_userHeaderColorBtn->setContentImage(avatar);
    const QString first = name.left(1);
    m_firstUserNameTextField->setText(NDUtil::wordsNumber(first) == 1 ? first.toUpper() : first);

    m_userNameLabel->setText(QStringLiteral("%1:%2").arg(localized("UserName"), name));
    m_userEmailLabel->setText(QStringLiteral("%1:%2").arg(localized("Email"), m_userInfo->email));
    m_quota->setText(quotaLine(*m_userInfo));
    const double quota = double(m_userInfo->quota.toLongLong());
    m_capacity->setProgress(quota > 0 ? double(m_userInfo->used.toLongLong()) / quota : 0);
}

void WebMainWindowController::getUserInfo()
{
    QPointer<WebMainWindowController> self(this);
    NDUserSession::shareUserSession()->getUserInfo([self](const SessionResponse &answer) {
        if (!self || answer.errorInfo || !answer.userInfo)
            return;
        self->m_userInfo = answer.userInfo;
        self->loadUserInfoUI();
        // The tray menu shows the same record, or the two disagree until the next sign-in.
        if (AppShell *shell = AppShell::shared())
            shell->refreshTheAppTitleBar(answer.userInfo);
    });
}

void WebMainWindowController::getUserInfoTimely()
{
    if (NDUserSession::shareUserSession()->sessionid().isEmpty())
        return;
    getUserInfo();
    QTimer::singleShot(Clock::intervalMs(UserInfoIntervalMs), this, [this] { getUserInfoTimely(); });
}

void WebMainWindowController::Refresh()
{
    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    if (!isWindowLoaded())
        return;
    loadUserInfoUI();
    refreshWebView();
}

// ---- Finished uploads -------------------------------------------------------

void WebMainWindowController::taskFinish(const QVariant &object)
{
    if (!object.canConvert<NDTaskInfo>())
        return;
    const NDTaskInfo task = object.value<NDTaskInfo>();
    if (task.direction() == NDTransferDirectionUpload && task.task_state() == NDTaskStateComplete)
        m_finishTaskArr << task;
}

void WebMainWindowController::refreshFinishedFolders()
{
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
            session->setUploadFolderPath(QString());
            session->setUploadFolderPathType(QString());
        }
    }
    // Every folder of the tick, each once.
    QSet<QPair<QString, QString>> refreshed;
    for (const NDTaskInfo &task : finished) {
        if (task.path().isEmpty() || task.path_type().isEmpty())
            continue;
        const QPair<QString, QString> folder(task.path(), task.path_type());
        if (refreshed.contains(folder))
            continue;
        refreshed.insert(folder);
        RefreshFolder(folder.first, folder.second);
    }
}

// ---- Network watch ----------------------------------------------------------

void WebMainWindowController::startNetworkMonitoring()
{
    QPointer<WebMainWindowController> self(this);
    m_reachabilityToken = NDUtil::isNetWorkReachable([self](int status) {
        if (self)
            self->networkChanged(status);
    });
}

void WebMainWindowController::networkChanged(int status)
{
    if (status == Reachability::NotReachable) {
        NBLogWarning(QStringLiteral("the network is gone"));
        g_wentOffline = true;
        return;
    }
    NBLogInfo(QStringLiteral("the network is back"));
    if (!g_wentOffline)
        return;
    g_wentOffline = false;
    loadFailedTask();
}

QStringList WebMainWindowController::tasksToResume(const QList<NDTaskInfo> &tasks)
{
    QStringList ids;
    for (const NDTaskInfo &task : tasks) {
        if (task.task_state() != NDTaskStateComplete)
            ids << task.taskId();
    }
    return ids;
}

void WebMainWindowController::loadFailedTask()
{
    const QStringList ids = tasksToResume(NDTransferManager::getTranferList(ListOfUploadsAndDownloads));
    for (const QString &id : ids)
        NDTransferManager::resumeTransfer(id);
    Q_EMIT transfersResumed(ids);
}

// ---- Logout and closing -----------------------------------------------------

void WebMainWindowController::logoutFromSetting()
{
    if (g_logoutUnderWay)
        return;
    // The page ends its own session and answers "LoginOut"; a page that is
    // not there to answer must not keep the user signed in.
    if (isWindowLoaded() && isShowingPage())
        m_bridge->callPageFunctionWithoutArgument(QStringLiteral("clientLoginOut"));
    QPointer<WebMainWindowController> self(this);
    const int grace = isWindowLoaded() && isShowingPage() ? Clock::intervalMs(PageLogoutGraceMs) : 0;
    QTimer::singleShot(grace, this, [self] {
        if (self && !g_logoutUnderWay && NDUserSession::shareUserSession()->getLoginUserInfo())
            self->LoginOut();
    });
}

void WebMainWindowController::LoginOut()
{
    if (g_logoutUnderWay)
        return;
    g_logoutUnderWay = true;
    NBLogInfo(QStringLiteral("logging out"));
    QPointer<WebMainWindowController> self(this);
    NDUserSession::shareUserSession()->getNDNewServerApi()->userLogout([self](const SessionResponse &answer) {
        // Whatever the server answered: locally the user is gone either way.
        if (answer.errorInfo)
            NBLogWarning(QStringLiteral("the server's logout failed: %1").arg(answer.errorInfo->message));
        // Before the session posts "Logout", so that a sign-in window loaded on
        // it never signs the user in again.
        RememberedSignIn::clearAutoLogin();
        PageBridge::removeSessionCookies();
        if (self)
            self->m_closingForLogout = true;
        NDUserSession::shareUserSession()->logout();
        g_logoutUnderWay = false;
        AppShell *shell = AppShell::shared();
        if (shell)
            shell->showLoginWindow();
        if (!self)
            return;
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
    m_closingForLogout = true;
    close();
}

void WebMainWindowController::closeEvent(QCloseEvent *event)
{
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
    const bool fresh = !m_settingWC;
    SettingsWindowController *settings = KRWindowControl::open(m_settingWC, {.front = false});
    if (fresh)
        settings->setTableItems(SettingsWindowController::General | SettingsWindowController::Account
                                | SettingsWindowController::Proxy | SettingsWindowController::Transfer);
    if (settings->mTabView() && settings->mTabView()->count())
        settings->mTabView()->setCurrentIndex(0);
    KRWindowControl::front(settings);
    settings->showWindow();
}

// ---- Page commands ----------------------------------------------------------

void WebMainWindowController::addPageCommands()
{
    // In the order the page's names are compared; the first equal name wins.
    static const char *const names[] = {"DownloadFile",   "UploadFile",   "LocalEdit",      "OpenUrlOutside",
                                        "CreateSync",     "ShowSyncWnd",  "ShowTransWnd",   "LoginOut",
                                        "GetSearchKey",   "SetCurrentPath", "StartDrag",    "SetSelectedPaths",
                                        "SetSearchKey",   "GetVersion",   "SetClipboard",   "UserInfoChanged",
                                        "OpenUrlInside",  "Refresh"};
    for (const char *name : names) {
        const QString command = QString::fromLatin1(name);
        m_bridge->addCommand(command, [this, command](const QVariant &data) { return pageCommand(command, data); });
    }
}

std::optional<QVariantMap> WebMainWindowController::pageCommand(const QString &name, const QVariant &data)
{
    const QVariantMap map = data.toMap();
    // Anything that could open a window, a dialog or a drag, reload or close
    // waits until the page's call has returned.
    const auto later = [this](std::function<void()> work) { m_bridge->afterReturn(std::move(work)); };
    // The transfers open their choosers, questions and drags after the call
    // has returned by themselves.
    if (name == QLatin1String("DownloadFile"))
        m_transfers->downloadFile(map);
    else if (name == QLatin1String("UploadFile"))
        m_transfers->uploadFile(map);
    else if (name == QLatin1String("LocalEdit"))
        later([this, map] { LocalEdit(map); });
    else if (name == QLatin1String("OpenUrlOutside"))
        OpenUrlOutside(map);
    else if (name == QLatin1String("CreateSync"))
        later([this, map] { CreateSync(map); });
    else if (name == QLatin1String("ShowSyncWnd"))
        later([this] { ShowSyncWnd(); });
    else if (name == QLatin1String("ShowTransWnd"))
        later([this] { ShowTransWnd(); });
    else if (name == QLatin1String("LoginOut"))
        LoginOut();
    else if (name == QLatin1String("GetSearchKey"))
        return GetSearchKey();
    else if (name == QLatin1String("SetCurrentPath"))
        m_transfers->setCurrentPath(map);
    else if (name == QLatin1String("StartDrag"))
        m_transfers->startDrag();
    else if (name == QLatin1String("SetSelectedPaths"))
        m_transfers->setSelectedPaths(map);
    else if (name == QLatin1String("SetSearchKey"))
        SetSearchKey(map);
    else if (name == QLatin1String("GetVersion"))
        return GetVersion();
    else if (name == QLatin1String("SetClipboard"))
        SetClipboard(map);
    else if (name == QLatin1String("UserInfoChanged"))
        getUserInfo();
    else if (name == QLatin1String("OpenUrlInside"))
        later([this, map] { OpenUrlInside(map); });
    else if (name == QLatin1String("Refresh"))
        later([this] { Refresh(); });
    return std::nullopt;
}

void WebMainWindowController::callPage(const QString &function, const QVariantMap &data)
{
    // What the page returns, and whether it has the function, is never looked at.
    if (m_bridge)
        m_bridge->callPageFunction(function, data);
}

void WebMainWindowController::RefreshFolder(const QString &path, const QString &pathType)
{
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

void WebMainWindowController::OpenUrlOutside(const QVariantMap &data)
{
    if (!data.contains(QStringLiteral("url")))
        return;
    const QString address = data.value(QStringLiteral("url")).toString();
    NDUserSession::shareUserSession()->getNDNewServerApi()->serverJumpUrl(address, [](const QString &jump) {
        const int language = NDUtil::currentLanguage();
        const QString code = language == 2 || (language == 0 && NDUtil::currentSystemLanguage())
                                 ? QStringLiteral("en")
                                 : QStringLiteral("zh");
        // Only http and https leave the application (the workspace refuses the rest).
        DesktopOpen::page(QStringLiteral("%1&language=%2").arg(jump, code));
    });
}

void WebMainWindowController::CreateSync(const QVariantMap &data)
{
    if (!SyncDiskController::sharedSyncDiskController().loadSyncDisk().isEmpty()) {
        // A user has at most one sync folder.
        NDUtil::showAlert(localized("Sync Disk limit only one"));
        return;
    }
    const std::optional<Entry> entry = entryOf(data.value(QStringLiteral("remotePath")));
    if (!entry)
        return;
    syncDiskQuickCreateWithEntry(*entry);
}

void WebMainWindowController::syncDiskQuickCreateWithEntry(const Entry &entry)
{
    CreateSyncFolderWindowController *dialog = KRWindowControl::open(
        m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    dialog->setSyncFolderEntry(entry);
    dialog->setSyncFolderType(2);
    dialog->setFinishedBlock([] {
        if (AppShell *shell = AppShell::shared())
            shell->showSyncDiskWindow();
    });
    KRWindowControl::front(dialog);
}

void WebMainWindowController::ShowSyncWnd()
{
    NBLogInfo(QStringLiteral("ShowSyncWnd"));
    // The folders may have changed since the window was last shown.
    if (AppShell *shell = AppShell::shared())
        shell->showSyncDiskWindow();
}

void WebMainWindowController::ShowTransWnd()
{
    NBLogInfo(QStringLiteral("ShowTransWnd"));
    if (AppShell *shell = AppShell::shared())
        shell->showTransferList();
}

QVariantMap WebMainWindowController::GetSearchKey() const
{
    return {{QStringLiteral("key"), m_searchTextField ? m_searchTextField->text() : QString()}};
}

void WebMainWindowController::SetSearchKey(const QVariantMap &data)
{
    if (!data.contains(QStringLiteral("key")) || !m_searchTextField)
        return;
    m_searchTextField->setText(data.value(QStringLiteral("key")).toString());
}

QVariantMap WebMainWindowController::GetVersion() const
{
    const QString version = NDUtil::bundleVersion();
    return {{QStringLiteral("version"), version.isNull() ? QStringLiteral(" ") : version}};
}

void WebMainWindowController::SetClipboard(const QVariantMap &data)
{
    const QString text = data.value(QStringLiteral("text")).toString();
    if (NDUtil::IsEmpty(text))
        return;
    QGuiApplication::clipboard()->setText(text);
}

void WebMainWindowController::OpenUrlInside(const QVariantMap &data)
{
    const QString address = data.value(QStringLiteral("url")).toString();
    if (!address.isEmpty() && !isWebAddress(QUrl(address))) {
        NBLogWarning(QStringLiteral("OpenUrlInside refused for a non-web address (%1)").arg(QUrl(address).scheme()));
        return;
    }
    PreviewWindowController *preview = KRWindowControl::open(
        m_previewWindowController, {.instance = KRWindowControl::Instance::Replace, .front = false});
    // The address only; the session cookie stays with the server's origin.
    preview->setUrlString(address);
    KRWindowControl::front(preview);
}

void WebMainWindowController::LocalEdit(const QVariantMap &data)
{
    const QVariant record = data.value(QStringLiteral("remotePath"));
    const std::optional<Entry> entry = entryOf(record);
    if (!entry)
        return;
    static const QStringList NotEditedHere = {QStringLiteral("et"),  QStringLiteral("ett"), QStringLiteral("dpt"),
                                              QStringLiteral("dps"), QStringLiteral("wps"), QStringLiteral("wpt")};
    if (NotEditedHere.contains(record.toMap().value(QStringLiteral("type")).toString())) {
        AlertPresenter::shared().present({localized("Tips"),
                                          localized("Sorry! The file's type is not supported on the Mac OS"),
                                          {localized("OK")}, AlertRequest::Informational});
        return;
    }
    m_localEditPath = entry->path.toText();
    m_localEditPathType = entry->path_type.toText();
    QPointer<WebMainWindowController> self(this);
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const Entry asked = *entry;
    api->getFileLockStatus({asked}, [api, self, asked](const QVariant &answer) {
        if (!self)
            return;
        const QVariantList content = answer.toMap().value(QStringLiteral("content")).toList();
        const QVariantMap states = content.isEmpty() ? QVariantMap() : content.first().toMap();
        if (states.value(asked.neid.toText()).toLongLong() != 0) {
            NDUtil::showAlert(localized(
                "The file is being co operated by other users. Please use the co editor to open it. Thank you!"));
            return;
        }
        self->checkLockOwner(asked);
    });
}

void WebMainWindowController::checkLockOwner(const Entry &entry)
{
    QPointer<WebMainWindowController> self(this);
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->metaDatawithPathType(
        entry.path_type.toText(), entry.path.toText(), false, QString(), entry.from, entry.prefix_neid, false, true, 500,
        QString(), QString(), QString(), [api, self, entry](const EntryResponse &listing) {
            if (!self)
                return;
            // Without the fresh record nothing tells who holds the file.
            if (!listing.succeeded()) {
                const QString message = listing.errorInfo->message;
                NBLogError(QStringLiteral("File open failed: %1: %2").arg(entry.path.toText(), message));
                NDUtil::showAlert(message.isEmpty() ? localized("File open failed") : message);
                return;
            }
            const Entry &fresh = listing.entry;
            const QString owner = fresh.lock_uid.toText();
            if (owner.isEmpty() || owner == QLatin1String("0") || (self->m_userInfo && owner == self->m_userInfo->uid)) {
                self->openEditor(fresh);
                return;
            }
            api->getFolderInfo(entry.path.toText(), entry.path_type.toText(), entry.from.toText(), entry.prefix_neid,
                               [api, self, fresh](const FolderInfoResponse &info) {
                                   if (!self)
                                       return;
                                   const QString holder = info.folderInfo ? info.folderInfo->lock_username : QString();
                                   const int choice = AlertPresenter::shared().present(
                                       {localized("Alert"),
                                        localized("The file has been locked by") + holder
                                            + localized("Will be opened as read-only"),
                                        {localized("OK"), localized("Cancel")}, AlertRequest::Informational});
                                   if (choice == 0)
                                       self->openEditor(fresh);
                               });
        });
}

void WebMainWindowController::openEditor(const Entry &fresh)
{
    if (m_editOnLineWindowController && !m_editOnLineWindowController->isVisible())
        m_editOnLineWindowController->deleteLater();
    EditOnLineWindowController *editor = KRWindowControl::open(
        m_editOnLineWindowController, {.instance = KRWindowControl::Instance::New, .front = false});
    editor->setEntryModel(fresh);
    editor->setUserInfo(m_userInfo);
    editor->setDelegate(this);
    QTimer::singleShot(Clock::intervalMs(500), this, [this] { showEditWindowController(); });
}

void WebMainWindowController::showEditWindowController()
{
    QPointer<WebMainWindowController> self(this);
    const QString accountId = m_userInfo ? m_userInfo->accountId : QString();
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->configGet(QStringLiteral("0"), accountId, QStringLiteral("file_lock_type"), [api, self](const EntryResponse &answer) {
        if (!self || !self->m_editOnLineWindowController)
            return;
        EditOnLineWindowController *editor = self->m_editOnLineWindowController;
        if (!answer.response.isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(answer.response.toUtf8());
            if (document.isArray() && !document.array().isEmpty()) {
                const QJsonValue value = document.array().first().toObject().value(QStringLiteral("value"));
                editor->setAutomaticLocking(value.isString() ? value.toString() : value.toVariant().toString());
            }
        }
        KRWindowControl::front(editor);
    });
}

void WebMainWindowController::RefreshMetaListDelegate()
{
    if (m_localEditPath.isEmpty() || m_localEditPathType.isEmpty())
        return;
    RefreshFolder(m_localEditPath, m_localEditPathType);
}

// ---- Header actions ---------------------------------------------------------

void WebMainWindowController::searchEnter()
{
    const QString text = m_searchTextField->text();
    if (NDUtil::IsEmpty(text))
        return;
    callPage(QStringLiteral("Search"), {{QStringLiteral("key"), text}});
}

void WebMainWindowController::imageSearch()
{
    if (NDUtil::IsEmpty(m_searchTextField->text()))
        m_searchTextField->setText(QString());
    callPage(QStringLiteral("Search"), {{QStringLiteral("key"), m_searchTextField->text()}});
}

void WebMainWindowController::imageShowSearch()
{
    const double x = m_ellipseView ? m_ellipseView->x() : 0.0;
    callPage(QStringLiteral("ShowSearchWnd"),
             {{QStringLiteral("show"), QStringLiteral("true")}, {QStringLiteral("xinset"), QString::asprintf("%f", x)}});
}

void WebMainWindowController::showUserInfo()
{
    callPage(QStringLiteral("ShowUserInfoWnd"), {{QStringLiteral("show"), QStringLiteral("true")}});
}
