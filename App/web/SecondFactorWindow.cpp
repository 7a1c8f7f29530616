/*
 * Carries a second-factor sign-in to one of its two ends. A repeating poll asks the session about
 * stateId(), and stateAnswered() sorts each answer: success, an old round to drop, or one for the
 * subclass's confirmationAnswered(). Both ends pass through finish(), which lets only the first go
 * on. The layout helpers have an order: openFrame(), then the lines, closeFrame(), and
 * translateFrame() last, as it writes into widgets the others made.
 */
#include "SecondFactorWindow.h"

#include "AppShell.h"
#include "Clock.h"
#include "HttpResponse.h"
#include "NBLog.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "SecondFactorLayout.h"
#include "SyncDiskController.h"
#include "UserDefaults.h"
#include "WebWindowSupport.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString SecondAuthKey = QStringLiteral("KSecond_Auth");

} // namespace

SecondFactorWindow::SecondFactorWindow(QWidget *parent) : KRWindowController(parent)
{
    // Both timers are made stopped. The poll has its slot already, while a subclass connects the
    // tick timer before it calls startTicks().
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &SecondFactorWindow::doCheckConfirmLogin);
    m_ticks = new QTimer(this);
}

QVBoxLayout *SecondFactorWindow::openFrame(int spacing)
{
    m_titleLabel = SecondFactorLayout::heading(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(spacing);
    layout->addWidget(m_titleLabel);
    return layout;
}

void SecondFactorWindow::closeFrame(QVBoxLayout *layout, QWidget *otherWay)
{
    // Made after the window's own controls, which come first in the focus chain.
    m_switchAccountButton = SecondFactorLayout::link(this, QStringLiteral("switchAccountButton"));
    connect(m_switchAccountButton, &QPushButton::clicked, this, &SecondFactorWindow::backToLoginStep);
    auto *ways = new QHBoxLayout;
    ways->addWidget(m_switchAccountButton);
    ways->addStretch();
    // Without another way the stretch just keeps the account link at the left.
    if (otherWay)
        ways->addWidget(otherWay);
    layout->addStretch();
    layout->addLayout(ways);
}

void SecondFactorWindow::translateFrame()
{
    setWindowTitle(NDUtil::localized("Nimbra Box"));
    m_titleLabel->setText(NDUtil::localized("Nimbra Box"));
    m_switchAccountButton->setText(NDUtil::localized("<Switch account"));
    // messageLine() sets key and label together, so a key means that there is a label. Without a
    // key the window writes the line itself.
    if (m_messageKey)
        m_messageLabel->setText(NDUtil::localized(m_messageKey));
}

// The larger value counts for each side: a hint of 400 x 300 gives a window of 400 x 420.
void SecondFactorWindow::finishLoad()
{
    // Centred at the size it shows with: never below what its texts need.
    resize(QSize(SecondFactorLayout::WindowWidth, SecondFactorLayout::WindowHeight).expandedTo(minimumSizeHint()));
    KRWindowController::windowDidLoad();
}

QLabel *SecondFactorWindow::messageLine(const char *key)
{
    // Only the pointer is kept, for later language changes, so the key must live as long as the
    // window, as a string literal does.
    m_messageKey = key;
    m_messageLabel = SecondFactorLayout::line(this, QStringLiteral("messageLabel"));
    return m_messageLabel;
}

QLabel *SecondFactorWindow::userNameLine()
{
    m_userNameLabel = SecondFactorLayout::boldLine(this, QStringLiteral("userNameLabel"));
    m_userNameLabel->setText(NDUserSession::shareUserSession()->currentUserName());
    return m_userNameLabel;
}

bool SecondFactorWindow::checkRunning() const
{
    return m_poll->isActive();
}

bool SecondFactorWindow::isTimerRunning() const
{
    return m_ticks->isActive();
}

void SecondFactorWindow::startTicks()
{
    m_ticks->start(Clock::intervalMs(TickMs));
}

// The first question goes out after one interval, not at once. This does not start a new round: a
// restart that must drop earlier answers calls newRound() as well.
void SecondFactorWindow::checkConfirmLogin()
{
    m_stateAsked = false;
    m_poll->start(Clock::intervalMs(PollMs));
}

// A request already sent is not cancelled; its "ok" still counts while the window accepts answers.
void SecondFactorWindow::stopStatePoll()
{
    m_poll->stop();
    m_stateAsked = false;
}

void SecondFactorWindow::doCheckConfirmLogin()
{
    // A slow answer makes ticks pass unused: asked at 2 s and answered at 7 s, the ticks at 4 and
    // 6 s do nothing and the next question goes out at 8 s.
    if (m_stateAsked)
        return;
    m_stateAsked = true;
    const quint64 round = m_round;
    // The answer may come after the window is deleted; the guarded pointer is then null.
    QPointer<SecondFactorWindow> self(this);
    NDUserSession::shareUserSession()->tfa_stat_get(stateId(), [self, round](const HttpResponse &answer) {
        if (self)
            self->stateAnswered(round, answer);
    });
}

void SecondFactorWindow::stateAnswered(quint64 round, const HttpResponse &answer)
{
    if (!acceptsAnswers())
        return;
    const std::optional<QVariantMap> body = NDUtil::stringToDictionary(answer.response);
    // A body that cannot be read gives an empty result, which is never "ok" and reaches the
    // subclass as an empty string.
    const QString result = body ? body->value(QStringLiteral("result")).toString() : QString();
    // The session has signed the user in by now, whichever round asked.
    if (answer.status_code == QLatin1String("200") && result == QLatin1String("ok")) {
        successStep();
        return;
    }
    if (m_round != round)
        return;
    // Cleared only for the current round, since an old answer must not allow a second request
    // beside the one on its way. It comes before the handler, which may restart the poll.
    m_stateAsked = false;
    confirmationAnswered(answer.status_code, result);
}

void SecondFactorWindow::setAuthType(const QString &type)
{
    UserDefaults &defaults = UserDefaults::standard();
    // The stored map is read, changed and written back whole, so its other entries survive.
    QVariantMap secondAuth = defaults.value(SecondAuthKey).toMap();
    secondAuth.insert(QStringLiteral("authType"), type);
    defaults.setValue(SecondAuthKey, secondAuth);
    defaults.synchronize();
}

bool SecondFactorWindow::finish()
{
    if (m_finished)
        return false;
    // Set before the callers close the window. closeEvent() then runs stopLoops() a second time,
    // so overrides must bear repeated calls.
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
    // A plain close takes no step and leaves m_finished false, so this flag alone turns later
    // answers away.
    m_closed = true;
    stopLoops();
    KRWindowController::closeEvent(event);
}
