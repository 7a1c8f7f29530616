#include "SecondFactorWindow.h"

#include "AppShell.h"
#include "NBLog.h"
#include "SyncDiskController.h"
#include "UserDefaults.h"

#include <QCloseEvent>
#include <QTimer>

namespace {

const QString SecondAuthKey = QStringLiteral("KSecond_Auth");

} // namespace

SecondFactorWindow::SecondFactorWindow(QWidget *parent) : KRWindowController(parent) {}

void SecondFactorWindow::setAuthType(const QString &type)
{
    UserDefaults &defaults = UserDefaults::standard();
    QVariantMap secondAuth = defaults.value(SecondAuthKey).toMap();
    secondAuth.insert(QStringLiteral("authType"), type);
    defaults.setValue(SecondAuthKey, secondAuth);
    defaults.synchronize();
}

bool SecondFactorWindow::finish()
{
    if (m_finished)
        return false;
    m_finished = true;
    stopLoops();
    return true;
}

void SecondFactorWindow::successStep()
{
    if (!finish())
        return;
    close();
    // The registry's main window; other helpers' windows of that class go first.
    if (!KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true))
        NBLogError(QStringLiteral("signed in by a second factor, but no main window can be made"));
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(QStringLiteral("MustUpdate"), QStringLiteral("0"));
    defaults.synchronize();
    if (AppShell *shell = AppShell::shared())
        shell->versionUpdata(true);
    // As after the web sign-in: the user's sync folders start once this
    // turn of the event loop is over.
    QTimer::singleShot(0, [] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });
}

void SecondFactorWindow::backToLoginStep()
{
    if (!finish())
        return;
    close();
    KRWindowControl::CreateWindowByClass(QStringLiteral("LoginWindowController"), true);
}

void SecondFactorWindow::closeEvent(QCloseEvent *event)
{
    m_closed = true;
    stopLoops();
    KRWindowController::closeEvent(event);
}
