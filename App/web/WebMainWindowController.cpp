#include "WebMainWindowController.h"

#include "AppDelegate.h"
#include "HttpResponse.h"
#include "KRTransferListWindowController.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "NotificationCenter.h"
#include "RememberedSignIn.h"
#include "SettingsWindowController.h"
#include "WebWindowSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString WebLogoutNotification = QStringLiteral("webLogoutNotification");
const QString LogoutNotification = QStringLiteral("Logout");

// Every main window observes the logout request, yet the server must hear of
// it once: the first window to take it carries it out until the session has
// logged out. Main thread only.
bool g_logoutRunning = false;

void closeWindow(QWidget *window)
{
    if (window)
        window->close();
}

} // namespace

WebMainWindowController::WebMainWindowController(QWidget *parent) : KRWindowController(parent)
{
    // From the start rather than from loading: the delegate leaves the logout
    // to any main window that exists, shown or not.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(WebLogoutNotification, this, [this](const Notification &) {
        onWindowThread(this, [this] { logoutFromSetting(); });
    });
    center.addObserver(LogoutNotification, this, [this](const Notification &) {
        onWindowThread(this, [this] { close(); });
    });
}

WebMainWindowController::~WebMainWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void WebMainWindowController::windowDidLoad()
{
    setWindowTitle(webWindowText("Nimbra Box"));

    m_userName = new QLabel(this);
    m_userName->setObjectName(QStringLiteral("userName"));
    QFont nameFont = m_userName->font();
    if (nameFont.pointSizeF() > 0)
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setBold(true);
    m_userName->setFont(nameFont);
    m_userName->setTextFormat(Qt::PlainText);
    m_email = new QLabel(this);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setTextFormat(Qt::PlainText);
    m_quota = new QLabel(this);
    m_quota->setObjectName(QStringLiteral("quota"));
    m_quota->setTextFormat(Qt::PlainText);

    m_transfers = new QPushButton(webWindowText("Transfers"), this);
    m_transfers->setObjectName(QStringLiteral("transfers"));
    m_logout = new QPushButton(webWindowText("Log out"), this);
    m_logout->setObjectName(QStringLiteral("logout"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(6);
    layout->addWidget(m_userName);
    layout->addWidget(m_email);
    layout->addSpacing(8);
    layout->addWidget(m_quota);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_transfers);
    buttons->addStretch(1);
    buttons->addWidget(m_logout);
    layout->addLayout(buttons);

    connect(m_transfers, &QPushButton::clicked, this, &WebMainWindowController::goTransfers);
    connect(m_logout, &QPushButton::clicked, this, &WebMainWindowController::goLogout);

    resize(400, 200);
    KRWindowController::windowDidLoad();
    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    refreshMainHeadView();
}

QString WebMainWindowController::quotaLine(const NDUserInfo &user)
{
    return QStringLiteral("%1 %2 %3%4")
        .arg(webWindowText("Using"), NDUtil::resultSizeForBytes(user.used.toLongLong()), webWindowText("Total"),
             NDUtil::resultSizeForBytes(user.quota.toLongLong()));
}

void WebMainWindowController::refreshMainHeadView()
{
    if (!isWindowLoaded())
        return;
    if (!m_userInfo) {
        m_userName->clear();
        m_email->clear();
        m_quota->clear();
        return;
    }
    m_userName->setText(m_userInfo->userName);
    m_email->setText(m_userInfo->email);
    m_email->setVisible(!m_userInfo->email.isEmpty());
    m_quota->setText(quotaLine(*m_userInfo));
}

void WebMainWindowController::Refresh()
{
    // The sign-in has just fetched the record; what the session holds is fresh.
    m_userInfo = NDUserSession::shareUserSession()->getLoginUserInfo();
    refreshMainHeadView();
}

void WebMainWindowController::goTransfers()
{
    AppDelegate *delegate = AppDelegate::shared();
    QWidget *transfers = delegate ? delegate->transferListWC() : nullptr;
    if (!transfers)
        return;
    transfers->show();
    transfers->raise();
    transfers->activateWindow();
}

void WebMainWindowController::goLogout()
{
    NotificationCenter::defaultCenter().post(WebLogoutNotification);
}

void WebMainWindowController::logoutFromSetting()
{
    if (g_logoutRunning)
        return;
    g_logoutRunning = true;
    if (m_logout)
        m_logout->setEnabled(false);
    NBLogInfo(QStringLiteral("logging out"));

    QPointer<WebMainWindowController> self(this);
    NDUserSession::shareUserSession()->getNDNewServerApi()->userLogout([self](const SessionResponse &answer) {
        // Whatever the server answered: locally the user is gone either way.
        if (answer.errorInfo)
            NBLogInfo(QStringLiteral("the server's logout failed: %1").arg(answer.errorInfo->message));
        // Before the session posts "Logout", so that a sign-in window loaded on
        // it never signs the user in again.
        RememberedSignIn::clearAutoLogin();
        NDUserSession::shareUserSession()->logout();
        g_logoutRunning = false;
        if (AppDelegate *delegate = AppDelegate::shared()) {
            closeWindow(delegate->settingsController());
            closeWindow(delegate->transferListWC());
        }
        if (self)
            self->close();
    });
}
