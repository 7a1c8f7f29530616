#pragma once

#include "SecondFactorWindow.h"

class QLabel;
class QPushButton;

// Waits for the user to confirm the sign-in on the mobile application: sends
// the push, counts 60 seconds down before a resend is offered, and asks the
// server every 2 seconds whether the user confirmed ("ok": the success
// step), refused ("cancel": back to the login) or not yet.
//
// One timer for each loop (W17): a resend restarts both the countdown and
// the poll instead of adding another; a poll answer of an earlier round is
// dropped, and at most one state request is on its way.
class ConfirmLoginLoadingWindonController : public SecondFactorWindow
{
    Q_OBJECT

public:
    static constexpr int CountdownSeconds = 60;

    explicit ConfirmLoginLoadingWindonController(QWidget *parent = nullptr);

    QLabel *secondLabel() const { return m_secondLabel; }
    QPushButton *reSendButton() const { return m_reSendButton; }
    qint64 second() const { return m_second; }

    void translateLanguage();

public Q_SLOTS:
    void reSendAction();
    void backToLogin();
    // One second of the countdown.
    void doTimer();

protected:
    void windowDidLoad() override;
    void stopLoops() override;
    void confirmationAnswered(const QString &status, const QString &result) override;

private:
    void timer();
    // Stops the state poll; a resend or a stop makes a new round of answers.
    void stopPoll();
    void showCountdown();

    QLabel *m_confirmLoginButton = nullptr;
    QLabel *m_secondLabel = nullptr;
    QPushButton *m_reSendButton = nullptr;
    qint64 m_second = CountdownSeconds;
};
