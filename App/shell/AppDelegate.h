#pragma once

#include "AppShell.h"
#include "NDUserInfo.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>
#include <optional>

class KRSyncDiskWinodwController;
struct NDUpdatePackage;
class KRTransferListWindowController;
class QWidget;
class SettingsWindowController;

// The one application delegate: the launch sequence, the tray icon with its
// menu (the only permanent interface), quitting, logging out, the version
// check and the registry of windows by controller class that the login,
// settings and main windows use to open each other. Main thread only.
//
// main() makes it once, before the event loop; shared() answers it from then
// on (null when there is none, as in most tests).
class AppDelegate : public QObject, public AppShell
{
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;
    static AppDelegate *shared();

    // ---- Launch and quit --------------------------------------------------
    void applicationDidFinishLaunching();
    // The quit request of the menu and the desktop: true when the application
    // may quit now. Asks once when transfers are running.
    bool applicationShouldTerminate();
    // Runs from QCoreApplication::aboutToQuit: stops every transfer.
    void applicationWillTerminate();
    // SIGTERM and SIGINT: quits without the question; a question that is open
    // then answers nothing.
    void terminateWithoutAsking();
    // A second launch asked this instance to show itself.
    void activate();

    // ---- Status menu ------------------------------------------------------
    void refreshTheAppTitleBar(const std::optional<NDUserInfo> &user) override;
    std::optional<NDUserInfo> userInfo() const { return m_userInfo; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *statusMenu() const { return m_statusMenu; }
    // "&language=" (login) or "/language/set/" followed by "en" or "zh".
    QString addLanguage(const QString &address, bool isLogin) const;

    // ---- Windows by class -------------------------------------------------
    // Fronts the open windows of the class or makes one through the registry's
    // factory map; answers the window fronted or made (the first when several).
    QWidget *newUniqueWindowWithControllerClass(const QString &className);
    bool isControllerExisted(const QString &className) const;
    void startUnfinishedTasks() override;
    SettingsWindowController *settingsController() const;
    void setSettingsController(SettingsWindowController *controller);
    KRTransferListWindowController *transferListWC() const;
    KRSyncDiskWinodwController *syncDiskWindowController();
    // Keeps the controller alive while its window is open; a closed window
    // is released and leaves the list.
    void addWC(QWidget *controller);
    QList<QWidget *> wcs() const;
    void versionUpdata(bool showTip) override;
    // The download window of an accepted update; it quits through
    // requestQuit() only when the user agrees.
    void loadVersionUpdataUI(const NDUpdatePackage &package);
    // The quit path of the menu and the update window: asks once when
    // transfers are running, then leaves the event loop.
    void requestQuit();
    void showLogin();

    // ---- What windows ask of the shell ------------------------------------
    void showLoginWindow() override;
    void showMainWindow() override;
    void showSyncDiskWindow() override;
    void showTransferList() override;
    QWidget *settingsWindow() const override;
    QWidget *transferListWindow() const override;
    void forgetSettingsWindow() override;

public Q_SLOTS:
    // ---- Menu actions -----------------------------------------------------
    void goOpenNimbraBoxWindow();
    void goOpenNimbraBoxWebSite();
    void goOpenNimbraBoxSettingsWindow();
    void goNimbraBoxCheckForUpdate();
    void goLogout();
    void goCloseNimbraBox();
    void goNimbraBoxHelp();

public:
    // The first four "."-separated parts of a version, one byte each, the
    // first in the highest byte: "2.1.0.7" -> 0x02010007. A missing part
    // counts 0; a part that is not a number counts 0; a part above 255 counts
    // 255, so that it cannot spill into the part before it.
    static std::uint32_t versionToInteger(const QString &version);

    // The launch's clean-up of the scratch folder; edited copies whose saves
    // never reached the server go to the trash instead.
    void removeFilePreviewTmpDir();

private:
    void activateStatusMenu();
    // The logout that the web main window carries out when it is open.
    void webLogout();
    void addMenuItem(const QString &key, void (AppDelegate::*action)());
    QString serverHost() const;
    // The server host for a tray command; empty, with the user told, when
    // none is configured.
    QString serverHostOrAlert() const;

    std::optional<NDUserInfo> m_userInfo;
    QPointer<QSystemTrayIcon> m_statusItem;
    QPointer<QMenu> m_statusMenu;
    QPointer<SettingsWindowController> m_settingsController;
    QPointer<KRTransferListWindowController> m_transferListWC;
    QPointer<KRSyncDiskWinodwController> m_syncDiskWindowController;
    QList<QPointer<QWidget>> m_windowControllers;   // addWC()
    bool m_observing = false;
    bool m_quitQuestionOpen = false;
    bool m_terminatingWithoutAsking = false;
};
