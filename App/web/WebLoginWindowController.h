#pragma once

#include "KRWindowController.h"

#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SettingsWindowController;

// The sign-in window that start-up opens: user name, password and the
// automatic sign-in, signed in through the session's password road. It fills
// itself from the remembered sign-in and signs in by itself when the user
// asked for that; on success it closes and opens the signed-in user's window.
//
// The user's close before anyone is signed in only hides it: the application
// lives on in the tray and the window comes back as it was.
class WebLoginWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit WebLoginWindowController(QWidget *parent = nullptr);
    ~WebLoginWindowController() override;

    // Fills the fields afresh from the remembered sign-in and clears the
    // error; signs in by itself (after the current event) when the automatic
    // sign-in is on and a password is remembered. Also the answer to a logout
    // and to a saved settings change.
    void refreshLoginWebView();
    // Opens a new settings window of this window (a previous one is closed)
    // with the pages of the mask and the page selected; 0 keeps the window's
    // own choice.
    void jumpToSettingShowItems(qint64 mask, qint64 selectItem);
    SettingsWindowController *settingWC() const { return m_settingWC; }
    bool isSigningIn() const { return m_signingIn; }

public Q_SLOTS:
    void goSignIn();
    // The settings a user needs before signing in: proxy, transfer, host.
    void goSetting();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void signIn(const QString &name, const QString &password, bool autoLogin);
    void signInAutomatically();
    void sucess();
    void setSigningIn(bool signingIn);
    void showError(const QString &text);
    void dropSettingsWindow();

    QLineEdit *m_userName = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_autoLogin = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_settings = nullptr;
    QProgressBar *m_busy = nullptr;
    QPointer<SettingsWindowController> m_settingWC;
    bool m_signingIn = false;
};
