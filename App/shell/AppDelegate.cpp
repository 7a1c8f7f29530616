#include "AppDelegate.h"

#include "AlertPresenter.h"
#include "ConfirmLoginLoadingWindonController.h"
#include "ConfirmLoginWindonController.h"
#include "CopyMoveWindowController.h"
#include "CoreProcess.h"
#include "CreateFolderWindowController.h"
#include "DesktopOpen.h"
#include "DirectoryPropertyWindowController.h"
#include "DongTaiLoginWindowController.h"
#include "EditSession.h"
#include "FileHistoryWindowController.h"
#include "FilePropertyWindowController.h"
#include "KRSyncDiskWinodwController.h"
#include "KRTransferListWindowController.h"
#include "KRWindowControl.h"
#include "LoginWindowController.h"
#include "MainWindowController.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDNewSeverApi.h"
#include "NDScalar.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NDUpdatePackage.h"
#include "NotificationNames.h"
#include "OkCancelQuestion.h"
#include "PageBridge.h"
#include "RenameWindowController.h"
#include "RunningTransfers.h"
#include "ScanCodeLoginWindowController.h"
#include "SessionSignOut.h"
#include "NotificationCenter.h"
#include "SettingsWindowController.h"
#include "TransferNotifier.h"
#include "UserDefaults.h"
#include "VersionUpdataWindow.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"
#include "Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace {

AppDelegate *g_delegate = nullptr;

const QString kSettingsClass = QStringLiteral("SettingsWindowController");
const QString kWebLoginClass = QStringLiteral("WebLoginWindowController");
const QString kWebMainClass = QStringLiteral("WebMainWindowController");
const QString kMainClass = QStringLiteral("MainWindowController");
const QString kNativeLoginClass = QStringLiteral("LoginWindowController");
const QString kTrayMenuCategory = QStringLiteral("托盘菜单");
const QString kQuitCategory = QStringLiteral("退出");

using NDUtil::localized;

// Removes the path itself when it is a symbolic link, never what it points
// to; a folder is emptied the same way, link by link.
void removeWithoutFollowingLinks(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (info.isDir())
        QDir(path).removeRecursively();
}

} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    g_delegate = this;
    KRWindowControl::registerWindowClass<SettingsWindowController>();
    KRWindowControl::registerWindowClass<WebLoginWindowController>();
    KRWindowControl::registerWindowClass<WebMainWindowController>();
    KRWindowControl::registerWindowClass<KRTransferListWindowController>();
    KRWindowControl::registerWindowClass<KRSyncDiskWinodwController>();
    KRWindowControl::registerWindowClass<LoginWindowController>();
    KRWindowControl::registerWindowClass<ConfirmLoginWindonController>();
    KRWindowControl::registerWindowClass<ConfirmLoginLoadingWindonController>();
    KRWindowControl::registerWindowClass<ScanCodeLoginWindowController>();
    KRWindowControl::registerWindowClass<DongTaiLoginWindowController>();
    KRWindowControl::registerWindowClass<FilePropertyWindowController>();
    KRWindowControl::registerWindowClass<DirectoryPropertyWindowController>();
    KRWindowControl::registerWindowClass<FileHistoryWindowController>();
    KRWindowControl::registerWindowClass<MainWindowController>();
    KRWindowControl::registerWindowClass<CopyMoveWindowController>();
    KRWindowControl::registerWindowClass<RenameWindowController>();
    KRWindowControl::registerWindowClass<CreateFolderWindowController>();
    // A menu without a parent: the tray shows it, and the delegate owns it.
    m_statusMenu = new QMenu;
    connect(m_statusMenu, &QMenu::aboutToShow, this, [this] { refreshTheAppTitleBar(m_userInfo); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate()
{
    if (m_observing) {
        NotificationCenter::defaultCenter().removeObserver(this);
        NDUserSession::shareUserSession()->setTitleBarRefresh({});
        NDUpdatePackage::setHandler({});
        VersionUpdataWindow::setQuitHook({});
    }
    delete m_statusItem;
    delete m_statusMenu;
    delete m_transferListWC;
    delete m_syncDiskWindowController;
    delete m_settingsController;
    if (g_delegate == this)
        g_delegate = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_delegate;
}

// ---- Launch and quit --------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    QApplication::setWindowIcon(NDUtil::imageNamed(QStringLiteral("NimbraBox")));
    activateStatusMenu();

    CoreProcess::createStores();
    if (std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        config && config->serverHost() == QLatin1String("1")) {
        config->setServerHost(config->defaultServerUrl());
        if (!NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the default server address could not be saved"));
    }
    removeFilePreviewTmpDir();
    UserDefaults::standard().setValue(QStringLiteral("WebKitDeveloperExtras"), true);

    if (!serverHost().isEmpty()) {
        showLogin();
    } else {
        SettingsWindowController *settings =
            KRWindowControl::open(m_settingsController, {.deleteOnClose = false, .front = false});
        settings->setTableItems(SettingsWindowController::Host);
        KRWindowControl::front(settings);
        settings->setIsFromDelegate(true);
        settings->showWindow();
        NBLogInfo(QStringLiteral("opened window %1 with pages %2").arg(kSettingsClass).arg(settings->tableItems()));
    }

    if (!m_observing) {
        m_observing = true;
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // Both arrive on the thread that posts them; the windows live on the main thread.
        const QPointer<AppDelegate> self = this;
        center.addObserver(Notice::logout(), this, [self](const Notification &) {
            if (self)
                QMetaObject::invokeMethod(self, [self] { self->showLogin(); });
        });
        center.addObserver(Notice::webLogout(), this, [self](const Notification &) {
            if (self)
                QMetaObject::invokeMethod(self, [self] { self->webLogout(); });
        });
        NDUserSession::shareUserSession()->setTitleBarRefresh([self](const std::optional<NDUserInfo> &user) {
            if (self)
                QMetaObject::invokeMethod(self, [self, user] { self->refreshTheAppTitleBar(user); });
        });
        // An accepted update with a package downloads it here; the window
        // quits only through the quit path, and only when the user agrees.
        NDUpdatePackage::setHandler([self](const NDUpdatePackage &package) {
            if (self)
                self->loadVersionUpdataUI(package);
        });
        VersionUpdataWindow::setQuitHook([self] {
            if (self)
                self->requestQuit();
        });
    }
    startUnfinishedTasks();
}

void AppDelegate::activateStatusMenu()
{
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(NDUtil::imageNamed(QStringLiteral("home-logo")), this);
        m_statusItem->setToolTip(QStringLiteral("NimbraBox"));
        m_statusItem->setContextMenu(m_statusMenu);
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                goOpenNimbraBoxWindow();
        });
        // Without a tray the program is reached through its windows and a
        // second launch.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_statusItem->show();
        TrayNotificationPresenter::shared().setPresenter(
            [tray = m_statusItem](const QString &title, const QString &message, TrayNotificationPresenter::Kind kind) {
                if (tray)
                    tray->showMessage(title, message, kind == TrayNotificationPresenter::Kind::Warning
                                                          ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
            });
        new TransferNotifier(this);
    }
    refreshTheAppTitleBar(m_userInfo);
}

void AppDelegate::removeFilePreviewTmpDir()
{
    // Only a running instance that holds the single-instance lock gets here,
    // so no other instance is previewing from this folder.
    const QString folder = NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra/tmp");
    // Edited copies whose saves never reached the server are the user's only
    // copy of that work: they go to the trash, not away.
    UserDefaults &defaults = UserDefaults::standard();
    const QString unsentKey = QString::fromLatin1(EditSession::UnsentPathsKey);
    for (const QString &path : EditSession::unsentPaths()) {
        const QFileInfo info(path);
        if (!QDir::cleanPath(info.absoluteFilePath()).startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
            continue;
        if (info.exists() && !info.isSymLink() && !Workspace::moveToTrash(path)) {
            // Better a stale scratch folder than lost work.
            NBLogError(QStringLiteral("%1 could not be moved to the trash; the scratch folder stays").arg(path));
            return;
        }
    }
    defaults.remove(unsentKey);
    defaults.synchronize();
    removeWithoutFollowingLinks(folder);
}

bool AppDelegate::applicationShouldTerminate()
{
    if (m_terminatingWithoutAsking)
        return true;
    // Both engines: the legacy count alone never sees the web window's
    // uploads and downloads, which quitting would stop unasked.
    if (RunningTransfers::count() == 0)
        return true;
    // One question per quit request: a second request while it is open is
    // answered by the first.
    if (m_quitQuestionOpen)
        return false;
    m_quitQuestionOpen = true;
    const bool confirmed = askOkCancel(QStringLiteral("%1,%2").arg(
                                           localized(QStringLiteral("There are tasks is ongoing")),
                                           localized(QStringLiteral("Are you sure you want to quit Nimbra Box?"))),
                                       AlertRequest::Informational);
    m_quitQuestionOpen = false;
    // A quit without asking came while the question was open: the process is
    // already on its way out, and the answer changes nothing.
    if (m_terminatingWithoutAsking)
        return true;
    return confirmed;
}

void AppDelegate::applicationWillTerminate()
{
    NDUserSession::shareUserSession()->stopTransmission();
}

void AppDelegate::terminateWithoutAsking()
{
    m_terminatingWithoutAsking = true;
    // exit() also ends a nested loop, such as the one of an open question.
    QCoreApplication::exit(0);
}

void AppDelegate::activate()
{
    NBLogInfo(QStringLiteral("activated by a second launch"));
    goOpenNimbraBoxWindow();
}

// ---- Status menu ------------------------------------------------------------

void AppDelegate::refreshTheAppTitleBar(const std::optional<NDUserInfo> &user)
{
    m_userInfo = user;
    if (!m_statusMenu)
        return;
    m_statusMenu->clear();
    if (user) {
        // The same line as the main window's header.
        QAction *usage = m_statusMenu->addAction(WebMainWindowController::quotaLine(*user));
        usage->setEnabled(false);
        m_statusMenu->addSeparator();
    }
    addMenuItem(QStringLiteral("Open NimbraBox"), &AppDelegate::goOpenNimbraBoxWindow);
    addMenuItem(QStringLiteral("Open NimbraBox website"), &AppDelegate::goOpenNimbraBoxWebSite);
    if (user)
        addMenuItem(QStringLiteral("Setting"), &AppDelegate::goOpenNimbraBoxSettingsWindow);
    addMenuItem(QStringLiteral("Check for update"), &AppDelegate::goNimbraBoxCheckForUpdate);
    if (user)
        addMenuItem(QStringLiteral("Logout"), &AppDelegate::goLogout);
    addMenuItem(QStringLiteral("Quit"), &AppDelegate::goCloseNimbraBox);
}

void AppDelegate::addMenuItem(const QString &key, void (AppDelegate::*action)())
{
    QAction *item = m_statusMenu->addAction(localized(key));
    // Queued: the menu is rebuilt at each opening, and an action may open a
    // question of its own; neither should run inside the menu's own handling.
    connect(item, &QAction::triggered, this, action, Qt::QueuedConnection);
}

QString AppDelegate::addLanguage(const QString &address, bool isLogin) const
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    const qint64 lang = config ? NDScalar(config->lang().trimmed()).toLongLong() : 0;
    QString word;
    if (lang == 2)
        word = QStringLiteral("en");
    else if (lang == 1)
        word = QStringLiteral("zh");
    else
        word = NDUtil::currentSystemLanguage() ? QStringLiteral("en") : QStringLiteral("zh");
    return address + (isLogin ? QStringLiteral("&language=") : QStringLiteral("/language/set/")) + word;
}

QString AppDelegate::serverHost() const
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    return config ? config->serverHost().trimmed() : QString();
}

QString AppDelegate::serverHostOrAlert() const
{
    const QString host = serverHost();
    if (host.isEmpty())
        NDUtil::showAlert(localized(QStringLiteral("Unconfigured server address!")));
    return host;
}

// ---- Windows by class -------------------------------------------------------

QWidget *AppDelegate::newUniqueWindowWithControllerClass(const QString &className)
{
    const QList<QPointer<QWidget>> windows = KRWindowControl::windowsOfClass(className);
    if (windows.isEmpty()) {
        QWidget *window = KRWindowControl::open(className, {.instance = KRWindowControl::Instance::New});
        if (window)
            NBLogInfo(QStringLiteral("opened window %1").arg(className));
        return window;
    }
    for (const QPointer<QWidget> &window : windows) {
        if (!window)
            continue;
        if (auto *main = qobject_cast<WebMainWindowController *>(window.data()))
            main->refreshMainHeadView();
        if (!window)
            continue;
        KRWindowControl::front(window);
        NBLogInfo(QStringLiteral("fronted window %1").arg(className));
    }
    return windows.first();
}

bool AppDelegate::isControllerExisted(const QString &className) const
{
    return !KRWindowControl::windowsOfClass(className).isEmpty();
}

void AppDelegate::startUnfinishedTasks()
{
    // The old controller goes with its timers and observers; later, not now,
    // because this may run from one of its own handlers.
    if (m_transferListWC) {
        m_transferListWC->close();
        m_transferListWC->deleteLater();
    }
    KRWindowControl::open(m_transferListWC,
                          {.instance = KRWindowControl::Instance::New, .deleteOnClose = false, .front = false});
}

SettingsWindowController *AppDelegate::settingsController() const
{
    return m_settingsController;
}

void AppDelegate::setSettingsController(SettingsWindowController *controller)
{
    m_settingsController = controller;
}

KRTransferListWindowController *AppDelegate::transferListWC() const
{
    return m_transferListWC;
}

KRSyncDiskWinodwController *AppDelegate::syncDiskWindowController()
{
    return KRWindowControl::open(m_syncDiskWindowController, {.deleteOnClose = false, .front = false});
}

void AppDelegate::addWC(QWidget *controller)
{
    if (!controller)
        return;
    const bool wasVisible = controller->isVisible();
    // A parent would take the window with it when the parent goes: the window
    // stays until it is closed, and then it is released.
    if (controller->parentWidget())
        controller->setParent(nullptr, controller->windowFlags() | Qt::Window);
    controller->setAttribute(Qt::WA_DeleteOnClose);
    if (wasVisible)
        controller->show();
    m_windowControllers.removeAll(nullptr);
    if (m_windowControllers.contains(controller))
        return;
    m_windowControllers.append(controller);
    // A widget says it goes before its weak references clear: compare the object itself.
    connect(controller, &QObject::destroyed, this, [this](QObject *gone) {
        m_windowControllers.removeIf(
            [gone](const QPointer<QWidget> &held) { return held.isNull() || static_cast<QObject *>(held.data()) == gone; });
    });
}

QList<QWidget *> AppDelegate::wcs() const
{
    return KRWindowControl::stillOpen(m_windowControllers);
}

void AppDelegate::versionUpdata(bool showTip)
{
    // On the next turn of the event loop, as the menu and the windows expect.
    QTimer::singleShot(0, this, [showTip] {
        NDUserSession::shareUserSession()->getNDNewServerApi()->checkVersionWithTip(showTip);
    });
}

void AppDelegate::showLogin()
{
    // A sign-out from the native main window ends at the native login,
    // which that window opens itself: no web login beside it.
    const QList<QPointer<QWidget>> nativeLogins = KRWindowControl::windowsOfClass(kNativeLoginClass);
    const bool nativeLoginShown = std::any_of(nativeLogins.cbegin(), nativeLogins.cend(),
                                              [](const QPointer<QWidget> &login) { return login && login->isVisible(); });
    if (!nativeLoginShown && !isControllerExisted(kMainClass))
        newUniqueWindowWithControllerClass(kWebLoginClass);
    refreshTheAppTitleBar(std::nullopt);
}

// ---- What windows ask of the shell ------------------------------------------

void AppDelegate::showLoginWindow()
{
    newUniqueWindowWithControllerClass(kWebLoginClass);
}

void AppDelegate::showMainWindow()
{
    if (auto *mainWindow = qobject_cast<WebMainWindowController *>(newUniqueWindowWithControllerClass(kWebMainClass)))
        mainWindow->Refresh();
}

void AppDelegate::showSyncDiskWindow()
{
    syncDiskWindowController()->showWindow();
}

void AppDelegate::showTransferList()
{
    if (m_transferListWC)
        KRWindowControl::front(m_transferListWC);
}

QWidget *AppDelegate::settingsWindow() const
{
    return m_settingsController;
}

QWidget *AppDelegate::transferListWindow() const
{
    return m_transferListWC;
}

void AppDelegate::forgetSettingsWindow()
{
    m_settingsController = nullptr;
}

// ---- Menu actions -----------------------------------------------------------

void AppDelegate::goOpenNimbraBoxWindow()
{
    const std::optional<NDUserInfo> user = NDUserSession::shareUserSession()->getLoginUserInfo();
    refreshTheAppTitleBar(user);

    // A second-factor sign-in shows the native main window: "Open" fronts it.
    if (user) {
        if (const QPointer<QWidget> native = KRWindowControl::firstWindowOfClass(kMainClass)) {
            KRWindowControl::front(native);
            NBLogInfo(QStringLiteral("fronted window %1").arg(kMainClass));
            return;
        }
    }
    const bool hasHost = !serverHost().isEmpty();
    const QString className = !hasHost ? kSettingsClass : user ? kWebMainClass : kWebLoginClass;
    const QList<QPointer<QWidget>> windows = KRWindowControl::windowsOfClass(className);
    if (!windows.isEmpty() && windows.first()) {
        QWidget *window = windows.first();
        if (auto *settings = qobject_cast<SettingsWindowController *>(window))
            settings->showWindow();   // loads its values again
        else
            KRWindowControl::front(window);
        NBLogInfo(QStringLiteral("fronted window %1").arg(className));
        return;
    }
    QWidget *window = newUniqueWindowWithControllerClass(className);
    if (auto *settings = qobject_cast<SettingsWindowController *>(window)) {
        // Without a server address this is the first start: only the host
        // page, and saving it leads to the sign-in.
        m_settingsController = settings;
        settings->setTableItems(SettingsWindowController::Host);
        settings->setIsFromDelegate(true);
        settings->showWindow();
        NBLogInfo(QStringLiteral("opened window %1 with pages %2").arg(kSettingsClass).arg(settings->tableItems()));
    }
}

void AppDelegate::goOpenNimbraBoxWebSite()
{
    const QString host = serverHostOrAlert();
    if (host.isEmpty())
        return;
    NDUserSession *session = NDUserSession::shareUserSession();
    if (session->sessionid().isEmpty()) {
        DesktopOpen::page(addLanguage(host, false));
        return;
    }
    const QPointer<AppDelegate> self = this;
    session->getNDNewServerApi()->serverJumpUrl(host, [self](const QString &link) {
        if (self)
            DesktopOpen::page(self->addLanguage(link, true));
    });
}

void AppDelegate::goOpenNimbraBoxSettingsWindow()
{
    NDNewSeverApi::recordAction(QStringLiteral("设置"), kTrayMenuCategory, QString());
    SettingsWindowController *settings =
        KRWindowControl::open(m_settingsController, {.deleteOnClose = false, .front = false});
    qint64 mask = SettingsWindowController::General | SettingsWindowController::Proxy
        | SettingsWindowController::Transfer;
    if (NDUserSession::shareUserSession()->getLoginUserInfo())
        mask |= SettingsWindowController::Account;
    settings->setTableItems(mask);
    // The same window may have been opened by the first start or by a sign-in
    // window: this opening is neither, and its save must write every page.
    settings->setIsFromDelegate(false);
    settings->setIsFromLogin(false);
    settings->setDefaultSelectItem(0);
    settings->mTabView()->setCurrentIndex(0);
    KRWindowControl::front(settings);
    settings->showWindow();
}

void AppDelegate::goNimbraBoxCheckForUpdate()
{
    NDNewSeverApi::recordAction(QStringLiteral("升级到正式版"), kTrayMenuCategory, QString());
    NDNewSeverApi::recordAction(QStringLiteral("检查更新"), kTrayMenuCategory, QString());
    if (serverHostOrAlert().isEmpty())
        return;
    versionUpdata(true);
}

void AppDelegate::goLogout()
{
    NDNewSeverApi::recordAction(QStringLiteral("托盘菜单注销"), kQuitCategory, QString());
    if (askOkCancel(localized(QStringLiteral("Are you sure you want to log out the Nimbra Box?")),
                    AlertRequest::Informational))
        NotificationCenter::defaultCenter().post(Notice::webLogout());
}

void AppDelegate::webLogout()
{
    // An open web or native main window carries the logout out itself.
    if (isControllerExisted(kWebMainClass) || isControllerExisted(kMainClass))
        return;
    SessionSignOut::shared().signOut(&PageBridge::forgetAtSignOut);
}

void AppDelegate::goCloseNimbraBox()
{
    NDNewSeverApi::recordAction(QStringLiteral("托盘菜单退出"), kQuitCategory, QString());
    requestQuit();
}

void AppDelegate::requestQuit()
{
    // exit() rather than quit(): quit() first asks every window to close, and
    // a window that refuses its user's close would keep the program running.
    if (applicationShouldTerminate() && !m_terminatingWithoutAsking)
        QCoreApplication::exit(0);
}

void AppDelegate::loadVersionUpdataUI(const NDUpdatePackage &package)
{
    KRWindowControl::open<VersionUpdataWindow>({.instance = KRWindowControl::Instance::New}, [&package] {
        return new VersionUpdataWindow(localized(QStringLiteral("Version update")), package.url, package.sha256);
    });
}

void AppDelegate::goNimbraBoxHelp()
{
    NDNewSeverApi::recordAction(QStringLiteral("帮助中心"), kTrayMenuCategory, QString());
    const QString host = serverHostOrAlert();
    if (host.isEmpty())
        return;
    DesktopOpen::page(host + QStringLiteral("/help"));
}

std::uint32_t AppDelegate::versionToInteger(const QString &version)
{
    const QStringList parts = version.split(u'.');
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        const qlonglong part = index < parts.size() ? parts.at(index).trimmed().toLongLong(&ok) : 0;
        const std::uint32_t byte = ok ? std::uint32_t(std::clamp<qlonglong>(part, 0, 255)) : 0;
        value = (value << 8) | byte;
    }
    return value;
}
