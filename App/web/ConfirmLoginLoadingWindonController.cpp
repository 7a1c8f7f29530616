#include "ConfirmLoginLoadingWindonController.h"

#include "Clock.h"
#include "HttpResponse.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString resultOf(const HttpResponse &answer)
{
    const std::optional<QVariantMap> body = NDUtil::stringToDictionary(answer.response);
    return body ? body->value(QStringLiteral("result")).toString() : QString();
}

} // namespace

ConfirmLoginLoadingWindonController::ConfirmLoginLoadingWindonController(QWidget *parent) : SecondFactorWindow(parent)
{
    m_countdown = new QTimer(this);
    m_poll = new QTimer(this);
    connect(m_countdown, &QTimer::timeout, this, &ConfirmLoginLoadingWindonController::doTimer);
    connect(m_poll, &QTimer::timeout, this, &ConfirmLoginLoadingWindonController::doCheckConfirmLogin);
}

void ConfirmLoginLoadingWindonController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    m_titleLabel = heading(this);
    m_confirmLoginButton = line(this, QStringLiteral("confirmLoginButton"));
    m_confirmLoginButton->setText(QStringLiteral("\u260E"));
    QFont picture = m_confirmLoginButton->font();
    picture.setPointSize(48);
    m_confirmLoginButton->setFont(picture);
    m_messageLabel = line(this, QStringLiteral("messageLabel"));
    m_secondLabel = line(this, QStringLiteral("secondLabel"));
    m_reSendButton = action(this, QStringLiteral("reSendButton"));
    m_switchAccountButton = link(this, QStringLiteral("switchAccountButton"));

    auto *ways = new QHBoxLayout;
    ways->addWidget(m_switchAccountButton);
    ways->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(14);
    layout->addWidget(m_titleLabel);
    layout->addStretch();
    layout->addWidget(m_confirmLoginButton);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_secondLabel);
    layout->addWidget(m_reSendButton);
    layout->addStretch();
    layout->addLayout(ways);

    connect(m_reSendButton, &QPushButton::clicked, this, &ConfirmLoginLoadingWindonController::reSendAction);
    connect(m_switchAccountButton, &QPushButton::clicked, this, &ConfirmLoginLoadingWindonController::backToLogin);

    translateLanguage();
    // Centred at the size it shows with: never below what its texts need.
    resize(QSize(WindowWidth, WindowHeight).expandedTo(minimumSizeHint()));
    SecondFactorWindow::windowDidLoad();
    // The push goes out as the window appears; its controls exist by now.
    reSendAction();
}

void ConfirmLoginLoadingWindonController::translateLanguage()
{
    setWindowTitle(NDUtil::localized("Nimbra Box"));
    m_titleLabel->setText(NDUtil::localized("Nimbra Box"));
    m_reSendButton->setText(NDUtil::localized("Confirm Login"));
    m_messageLabel->setText(NDUtil::localized("Open mobile APP to verify login"));
    m_switchAccountButton->setText(NDUtil::localized("<Switch account"));
}

bool ConfirmLoginLoadingWindonController::isTimerRunning() const
{
    return m_countdown->isActive();
}

bool ConfirmLoginLoadingWindonController::checkRunning() const
{
    return m_poll->isActive();
}

void ConfirmLoginLoadingWindonController::reSendAction()
{
    if (!acceptsAnswers())
        return;
    SecondFactorWindow::setAuthType(QStringLiteral("push"));
    // Answers of the earlier push are no longer awaited.
    stopPoll();
    const quint64 round = m_pushRound;
    QPointer<ConfirmLoginLoadingWindonController> self(this);
    NDUserSession::shareUserSession()->tfa_push(tfa_cookie(), [self, round](const HttpResponse &) {
        // Whatever it says: the state tells whether the user confirmed.
        if (self && self->acceptsAnswers() && self->m_pushRound == round)
            self->checkConfirmLogin();
    });
    timer();
}

void ConfirmLoginLoadingWindonController::timer()
{
    m_second = CountdownSeconds;
    m_countdown->start(Clock::intervalMs(TickMs));
    showCountdown();
}

void ConfirmLoginLoadingWindonController::doTimer()
{
    --m_second;
    if (m_second < 1) {
        m_countdown->stop();
        m_second = CountdownSeconds;
        m_reSendButton->setText(NDUtil::localized("Resend"));
    }
    showCountdown();
}

void ConfirmLoginLoadingWindonController::showCountdown()
{
    const bool running = m_countdown->isActive();
    m_secondLabel->setText(running && m_second >= 1 && m_second < CountdownSeconds
                               ? QStringLiteral("%1s").arg(m_second)
                               : QString());
    m_reSendButton->setVisible(!running);
}

void ConfirmLoginLoadingWindonController::checkConfirmLogin()
{
    m_stateAsked = false;
    m_poll->start(Clock::intervalMs(PollMs));
}

void ConfirmLoginLoadingWindonController::doCheckConfirmLogin()
{
    if (m_stateAsked)
        return;
    m_stateAsked = true;
    const quint64 round = m_pushRound;
    QPointer<ConfirmLoginLoadingWindonController> self(this);
    NDUserSession::shareUserSession()->tfa_stat_get(tfa_cookie(), [self, round](const HttpResponse &answer) {
        if (!self || !self->acceptsAnswers())
            return;
        const QString result = resultOf(answer);
        // The session has signed the user in by now, whichever round asked.
        if (answer.status_code == QLatin1String("200") && result == QLatin1String("ok")) {
            self->successStep();
            return;
        }
        if (self->m_pushRound != round)
            return;
        self->m_stateAsked = false;
        self->confirmationAnswered(answer.status_code, result);
    });
}

void ConfirmLoginLoadingWindonController::confirmationAnswered(const QString &status, const QString &result)
{
    if (status != QLatin1String("200")) {
        // The window stays: the user may resend or go back.
        stopPoll();
        return;
    }
    if (result == QLatin1String("cancel"))
        backToLoginStep();
}

void ConfirmLoginLoadingWindonController::stopPoll()
{
    m_poll->stop();
    m_stateAsked = false;
    ++m_pushRound;
}

void ConfirmLoginLoadingWindonController::backToLogin()
{
    backToLoginStep();
}

void ConfirmLoginLoadingWindonController::stopLoops()
{
    stopPoll();
    m_countdown->stop();
}
