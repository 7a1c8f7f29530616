/*
 * Runs the waiting step of a push sign-in with two loops, the countdown and the poll of the
 * server's state. reSendAction drives both: it ends the earlier round, sends a push and restarts
 * the countdown, and the answer to the push starts the state check. The user's decision comes in
 * through confirmationAnswered. The round number noted at sending tells a late push answer from
 * the current one.
 */
#include "ConfirmLoginLoadingWindonController.h"

#include "HttpResponse.h"
#include "NDUserSession.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

ConfirmLoginLoadingWindonController::ConfirmLoginLoadingWindonController(QWidget *parent) : SecondFactorWindow(parent)
{
    // Connected once, here: a resend restarts the ticks only, and a second connection would take
    // two seconds off at a tick.
    connect(ticks(), &QTimer::timeout, this, &ConfirmLoginLoadingWindonController::doTimer);
}

void ConfirmLoginLoadingWindonController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    QVBoxLayout *layout = openFrame(14);
    m_confirmLoginButton = line(this, QStringLiteral("confirmLoginButton"));
    m_confirmLoginButton->setText(QStringLiteral("\u260E"));
    QFont picture = m_confirmLoginButton->font();
    picture.setPointSize(48);
    m_confirmLoginButton->setFont(picture);
    messageLine("Open mobile APP to verify login");
    m_secondLabel = line(this, QStringLiteral("secondLabel"));
    m_reSendButton = action(this, QStringLiteral("reSendButton"));

    layout->addStretch();
    layout->addWidget(m_confirmLoginButton);
    layout->addWidget(messageLabel());
    layout->addWidget(m_secondLabel);
    layout->addWidget(m_reSendButton);
    closeFrame(layout);

    connect(m_reSendButton, &QPushButton::clicked, this, &ConfirmLoginLoadingWindonController::reSendAction);

    // Writes to the resend button, so it has to follow the button's creation.
    translateLanguage();
    finishLoad();
    // The push goes out as the window appears; its controls exist by now.
    reSendAction();
}

void ConfirmLoginLoadingWindonController::translateLanguage()
{
    translateFrame();
    m_reSendButton->setText(NDUtil::localized("Confirm Login"));
}

void ConfirmLoginLoadingWindonController::reSendAction()
{
    if (!acceptsAnswers())
        return;
    SecondFactorWindow::setAuthType(QStringLiteral("push"));
    // Answers of the earlier push are no longer awaited.
    stopPoll();
    // Read after stopPoll, which has just begun a new round; a number read before it would make
    // this push's own answer look outdated.
    const quint64 round = this->round();
    // The answer may come when the window is already gone; the guarded pointer is null by then.
    QPointer<ConfirmLoginLoadingWindonController> self(this);
    NDUserSession::shareUserSession()->tfa_push(tfa_cookie(), [self, round](const HttpResponse &) {
        // Whatever it says: the state tells whether the user confirmed.
        if (self && self->acceptsAnswers() && self->round() == round)
            self->checkConfirmLogin();
    });
    // The countdown does not wait for the answer, so a push that fails still ends in the offer to
    // resend.
    timer();
}

void ConfirmLoginLoadingWindonController::timer()
{
    m_second = CountdownSeconds;
    startTicks();
    showCountdown();
}

void ConfirmLoginLoadingWindonController::doTimer()
{
    --m_second;
    // The sixtieth tick brings 60 down to 0. The ticks stop before showCountdown runs, because it
    // asks isTimerRunning whether to show the seconds or the button.
    if (m_second < 1) {
        ticks()->stop();
        m_second = CountdownSeconds;
        m_reSendButton->setText(NDUtil::localized("Resend"));
    }
    showCountdown();
}

void ConfirmLoginLoadingWindonController::showCountdown()
{
    const bool running = isTimerRunning();
    // The full 60 is not shown: the label stays empty until the first tick makes it "59s", and is
    // cleared when the countdown no longer runs.
    m_secondLabel->setText(running && m_second >= 1 && m_second < CountdownSeconds
                               ? QStringLiteral("%1s").arg(m_second)
                               : QString());
    m_reSendButton->setVisible(!running);
}

void ConfirmLoginLoadingWindonController::confirmationAnswered(const QString &status, const QString &result)
{
    if (status != QLatin1String("200")) {
        // The window stays: the user may resend or go back.
        stopPoll();
        return;
    }
    // Any other result changes nothing in this method.
    if (result == QLatin1String("cancel"))
        backToLoginStep();
}

void ConfirmLoginLoadingWindonController::stopPoll()
{
    stopStatePoll();
    // The new number also makes a push answer still on its way fail the check in reSendAction, so
    // it cannot start the poll again.
    newRound();
}

void ConfirmLoginLoadingWindonController::backToLogin()
{
    backToLoginStep();
}

void ConfirmLoginLoadingWindonController::stopLoops()
{
    stopPoll();
    ticks()->stop();
}
