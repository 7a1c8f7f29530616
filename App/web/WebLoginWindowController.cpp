#include "WebLoginWindowController.h"

#include "AppDelegate.h"
#include "NBLog.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "RememberedSignIn.h"
#include "SettingsWindowController.h"
#include "WebMainWindowController.h"
#include "WebWindowSupport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString LogoutNotification = QStringLiteral("Logout");
const QString RefreshLoginNotification = QStringLiteral("kRefreshLoginWebView");
// Proxy, transfer and server host: what may keep a user from signing in.
constexpr qint64 LoginSettingsPages = SettingsWindowController::Proxy | SettingsWindowController::Transfer
                                      | SettingsWindowController::Host;

QLabel *fieldLabel(const char *key, QWidget *parent)
{
    auto *label = new QLabel(webWindowText(key), parent);
    QFont font = label->font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 0.9);
        label->setFont(font);
    }
    return label;
}

} // namespace

WebLoginWindowController::WebLoginWindowController(QWidget *parent) : KRWindowController(parent) {}

WebLoginWindowController::~WebLoginWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    dropSettingsWindow();
}

void WebLoginWindowController::windowDidLoad()
{
    setWindowTitle(webWindowText("Sign in"));

    auto *title = new QLabel(webWindowText("Sign in"), this);
    QFont titleFont = title->font();
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);

    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QStringLiteral("userName"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_autoLogin = new QCheckBox(webWindowText("Sign in automatically"), this);
    m_autoLogin->setObjectName(QStringLiteral("autoLogin"));

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d0021b;"));
    m_error->setTextFormat(Qt::PlainText);

    m_signIn = new QPushButton(webWindowText("Sign in"), this);
    m_signIn->setObjectName(QStringLiteral("signIn"));
    m_signIn->setDefault(true);
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedHeight(4);
    m_busy->setVisible(false);
    // Keeps the layout still while the bar comes and goes.
    QSizePolicy busyPolicy = m_busy->sizePolicy();
    busyPolicy.setRetainSizeWhenHidden(true);
    m_busy->setSizePolicy(busyPolicy);

    m_settings = new QPushButton(webWindowText("Connection settings"), this);
    m_settings->setObjectName(QStringLiteral("settings"));
    m_settings->setFlat(true);
    m_settings->setCursor(Qt::PointingHandCursor);
    m_settings->setStyleSheet(QStringLiteral("QPushButton { color: #1a73c8; border: none; padding: 2px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 20, 28, 12);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addSpacing(10);
    layout->addWidget(fieldLabel("User name", this));
    layout->addWidget(m_userName);
    layout->addSpacing(6);
    layout->addWidget(fieldLabel("Password", this));
    layout->addWidget(m_password);
    layout->addSpacing(6);
    layout->addWidget(m_autoLogin);
    layout->addWidget(m_error);
    layout->addStretch(1);
    layout->addWidget(m_signIn);
    layout->addWidget(m_busy);
    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(m_settings);
    layout->addLayout(footer);

    // Return in either field signs in, as the default button would in a dialog.
    connect(m_userName, &QLineEdit::returnPressed, this, &WebLoginWindowController::goSignIn);
    connect(m_password, &QLineEdit::returnPressed, this, &WebLoginWindowController::goSignIn);
    connect(m_signIn, &QPushButton::clicked, this, &WebLoginWindowController::goSignIn);
    connect(m_settings, &QPushButton::clicked, this, &WebLoginWindowController::goSetting);

    NotificationCenter &center = NotificationCenter::defaultCenter();
    for (const QString &name : {LogoutNotification, RefreshLoginNotification}) {
        center.addObserver(name, this, [this](const Notification &) {
            onWindowThread(this, [this] { refreshLoginWebView(); });
        });
    }

    resize(360, 300);
    KRWindowController::windowDidLoad();
    refreshLoginWebView();
}

void WebLoginWindowController::refreshLoginWebView()
{
    if (!isWindowLoaded())
        return;
    const RememberedSignIn remembered = RememberedSignIn::read();
    m_userName->setText(remembered.name);
    m_password->setText(remembered.password);
    m_autoLogin->setChecked(remembered.autoLogin);
    showError({});
    if (remembered.autoLogin)
        QTimer::singleShot(0, this, &WebLoginWindowController::signInAutomatically);
}

void WebLoginWindowController::signInAutomatically()
{
    // Someone may have signed in, or started to, since the fields were filled.
    if (m_signingIn || NDUserSession::shareUserSession()->getLoginUserInfo())
        return;
    NBLogInfo(QStringLiteral("signing in automatically"));
    goSignIn();
}

void WebLoginWindowController::goSignIn()
{
    if (!isWindowLoaded() || m_signingIn)
        return;
    const QString name = m_userName->text();
    const QString password = m_password->text();
    if (name.trimmed().isEmpty() || password.isEmpty()) {
        showError(webWindowText("Please enter your user name and password."));
        return;
    }
    signIn(name, password, m_autoLogin->isChecked());
}

void WebLoginWindowController::signIn(const QString &name, const QString &password, bool autoLogin)
{
    NDUserSession *session = NDUserSession::shareUserSession();
    // A message left from an earlier attempt must not stand for this one.
    session->setLoginError(QString(), QString());
    setSigningIn(true);
    showError({});

    QPointer<WebLoginWindowController> self(this);
    session->loginWithUsername(name, password, autoLogin, true, [self, name, autoLogin](bool signedIn) {
        // Remembered even when the window has gone meanwhile: the user is signed in.
        if (signedIn)
            RememberedSignIn::save(name, autoLogin);
        if (!self)
            return;
        self->setSigningIn(false);
        if (signedIn) {
            self->sucess();
            return;
        }
        const QString message = NDUserSession::shareUserSession()->getLoginError();
        self->showError(message.isEmpty() ? webWindowText("Sign-in failed. Please try again.") : message);
    });
}

void WebLoginWindowController::sucess()
{
    close();
    dropSettingsWindow();
    AppDelegate *delegate = AppDelegate::shared();
    if (!delegate) {
        NBLogInfo(QStringLiteral("signed in without an application delegate: no main window to open"));
        return;
    }
    QWidget *window = delegate->newUniqueWindowWithControllerClass(
        QString::fromLatin1(WebMainWindowController::staticMetaObject.className()));
    if (auto *mainWindow = qobject_cast<WebMainWindowController *>(window))
        mainWindow->Refresh();
}

void WebLoginWindowController::goSetting()
{
    jumpToSettingShowItems(LoginSettingsPages, 0);
}

void WebLoginWindowController::jumpToSettingShowItems(qint64 mask, qint64 selectItem)
{
    dropSettingsWindow();
    auto *settings = new SettingsWindowController;
    settings->setAttribute(Qt::WA_DeleteOnClose);
    settings->setIsFromLogin(true);
    if (selectItem > 0)
        settings->setDefaultSelectItem(selectItem);
    if (mask > 0)
        settings->setTableItems(mask);
    m_settingWC = settings;
    settings->showWindow();
}

void WebLoginWindowController::dropSettingsWindow()
{
    if (!m_settingWC)
        return;
    SettingsWindowController *settings = m_settingWC;
    m_settingWC = nullptr;
    settings->close();
    // Also when it refused to close: this window owns it.
    settings->deleteLater();
}

void WebLoginWindowController::closeEvent(QCloseEvent *event)
{
    // The user's close before anyone signed in: the application stays in the
    // tray, and the window with what was typed. The application itself (a
    // release through the registry, quitting) closes it for good.
    if (event->spontaneous() && !NDUserSession::shareUserSession()->getLoginUserInfo()) {
        event->ignore();
        hide();
        return;
    }
    KRWindowController::closeEvent(event);
}

void WebLoginWindowController::setSigningIn(bool signingIn)
{
    m_signingIn = signingIn;
    m_signIn->setEnabled(!signingIn);
    m_busy->setVisible(signingIn);
}

void WebLoginWindowController::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}
