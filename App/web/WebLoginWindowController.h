#pragma once

#include "KRWindowController.h"
#include "LoginSettings.h"

#include <QPointer>
#include <QString>
#include <QVariant>

class PageBridge;
class QPushButton;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineView;
class SettingsWindowController;

// The sign-in window that start-up opens: the server's login page does the
// whole dialogue with the user and the server, and reaches this window only
// through the page bridge: it reads and stores the remembered sign-in, asks
// for the version, opens the connection settings and finally hands over the
// session. The window then completes the session, closes and opens the
// signed-in user's window.
//
// A local page covers the login page while it loads, and replaces it when
// the server cannot give it. It lies over the login page rather than
// instead of it: a hidden page is throttled and would load slowly.
//
// The user's close before anyone is signed in only hides it: the application
// lives on in the tray and the window comes back as it was.
class WebLoginWindowController : public KRWindowController
{
    Q_OBJECT

public:
    enum class View { Waiting, LoginPage, Error };

    explicit WebLoginWindowController(QWidget *parent = nullptr);
    ~WebLoginWindowController() override;

    // Loads the login page afresh behind the wait page; also the answer to a
    // logout and to a saved settings change.
    void refreshLoginWebView();
    // Opens a new settings window of this window (a previous one is closed)
    // with the pages of the mask and the page selected; 0 keeps the window's
    // own choice.
    void jumpToSettingShowItems(qint64 mask, qint64 selectItem);

    SettingsWindowController *settingWC() const;
    View view() const { return m_view; }
    QString loginUrlString() const { return m_loginUrlString; }
    PageBridge *loginBridge() const { return m_loginBridge; }
    PageBridge *waitBridge() const { return m_waitBridge; }

public Q_SLOTS:
    // The settings a user needs before signing in: proxy, transfer, host.
    void goSetting();
    void goPasswordLogin();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void installCommands(PageBridge &bridge);
    void loginOk(const QVariant &argument);
    QVariantMap readLastLoginInfo();
    void saveLoginInfo(const QVariant &argument);
    void sucess();

    void loadingChanged(const QWebEngineLoadingInfo &info);
    // The last one asked for wins, whatever was asked before.
    void switchTo(View view, int delayMs);
    void selectLoginWebview();
    void selectWaitWebview();
    void showWaitPage(const QString &name);
    void setView(View view);

    QWebEngineView *m_loginWebView = nullptr;
    QWebEngineView *m_loginWaitWebview = nullptr;
    PageBridge *m_loginBridge = nullptr;
    PageBridge *m_waitBridge = nullptr;
    // "Sign in with password": the native login, offered while the error
    // page is on show, since then no server page can do the dialogue.
    QPushButton *m_passwordLink = nullptr;
    QTimer *m_switch = nullptr;
    View m_pendingView = View::Waiting;
    View m_view = View::Waiting;
    LoginSettings m_settings;
    QString m_loginUrlString;
    QString m_userName;
    QString m_password;
    int m_reachability = -1;
    bool m_signingIn = false;
};
