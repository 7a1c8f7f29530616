#pragma once

#include "DBUserInfo.h"
#include "KRWindowController.h"
#include "LoginSettings.h"

#include <QList>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SettingsWindowController;

// The native sign-in window: a name chosen from the remembered users or
// typed, a password, "remember password" and "automatic login", and the
// server's register and forgotten-password pages. The web login's error page
// and the second-factor windows open it.
//
// A password account lands in the web main window. A second-factor account
// stops at its challenge: this window then writes what the factor windows
// and the session read ("KSecond_Auth"), closes and opens the start window
// of the challenge, without an alert.
//
// The user's close only hides it: the application lives on in the tray.
// Main thread only; the session answers on it.
class LoginWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit LoginWindowController(QWidget *parent = nullptr);
    ~LoginWindowController() override;

    QComboBox *mUsername() const { return m_username; }
    QLineEdit *mPassword() const { return m_password; }
    QCheckBox *mRemeberPassword() const { return m_remeberPassword; }
    QCheckBox *mAutoLogin() const { return m_autoLogin; }
    QLabel *mLoginNimbraTitle() const { return m_loginNimbraTitle; }
    QPushButton *mLoginLoginbutton() const { return m_loginLoginbutton; }
    QPushButton *mLoginProxybutton() const { return m_loginProxybutton; }
    QPushButton *mForgetPassword() const { return m_forgetPassword; }
    QPushButton *mRegisterAccount() const { return m_registerAccount; }
    QProgressBar *mProgressIndicator() const { return m_progressIndicator; }
    QList<DBUserInfo> logedUsers() const { return m_logedUsers; }
    SettingsWindowController *settingWC() const;

    void translateLanguage();
    void getLogedUsers();

public Q_SLOTS:
    void goLoginAction();
    void goAutoLoginButtonClicked(bool checked);
    void goForgetPassword();
    void goRegisterPage();
    void goSetProxyPage();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void modifyTheUI();
    void controlTextDidChange(const QString &text);
    void comboBoxWillDismiss(int index);
    // Another window became the active one: texts and users may have changed.
    void windowDidBecomeMain();
    void reloadUserList();
    void setSigningIn(bool signingIn);
    void loginAnswered(bool signedIn, bool isSavePassword);
    void openSecondFactor();
    void openServerPage(const QString &path);

    QLabel *m_loginNimbraTitle = nullptr;
    QComboBox *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_remeberPassword = nullptr;
    QCheckBox *m_autoLogin = nullptr;
    QPushButton *m_loginLoginbutton = nullptr;
    QPushButton *m_loginProxybutton = nullptr;
    QPushButton *m_forgetPassword = nullptr;
    QPushButton *m_registerAccount = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    LoginSettings m_settings;
    QList<DBUserInfo> m_logedUsers;
};
