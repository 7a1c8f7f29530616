#pragma once

#include "KRWindowControl.h"
#include "KRWindowController.h"

#include <QString>

class HttpResponse;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The base of the windows that finish a sign-in needing a second factor. It
// holds the challenge id (sent back as the cookie "X-NIMBRA-TFA-ID") and the
// two ends every such window shares:
//
//  - the success step: the session has signed the user in; the window closes
//    and the native main window opens, once, however many "ok" answers or
//    clicks arrive;
//  - the back-to-login step: the window closes and the native login opens.
//
// The countdowns and polls of a window are its own timers (children of the
// window); stopLoops() stops them all, and closing the window, either step or
// the window's end runs it. An answer that arrives after that, or for a
// round of a loop that was restarted since, is dropped: acceptsAnswers().
//
// It also holds what the windows show alike (the heading, the way back to
// the login, the window's title) and the poll of the challenge's state that
// the push and QR code windows share: every 2 seconds, at most one request on
// its way, "ok" the success step whichever round asked, any other answer of
// the current round handed to confirmationAnswered(). Main thread only.
class SecondFactorWindow : public KRWindowController
{
    Q_OBJECT

public:
    static constexpr int PollMs = 2000;
    static constexpr int TickMs = 1000;

    explicit SecondFactorWindow(QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_titleLabel; }
    QPushButton *switchAccountButton() const { return m_switchAccountButton; }
    // Every window has the line of its message; the windows that name the
    // user have the line of the name.
    QLabel *messageLabel() const { return m_messageLabel; }
    QLabel *userNameLabel() const { return m_userNameLabel; }
    // The state poll runs.
    bool checkRunning() const;
    // The window's one-second count runs.
    bool isTimerRunning() const;

    void initWithTFACookie(const QString &cookie) { m_tfaCookie = cookie; }
    QString tfa_cookie() const { return m_tfaCookie; }

    // Opens a window of T for the challenge, replacing one that is open.
    template <typename T>
    static T *openForChallenge(const QString &cookie)
    {
        return KRWindowControl::open<T>({.instance = KRWindowControl::Instance::Replace}, [cookie] {
            T *window = new T;
            window->initWithTFACookie(cookie);
            return window;
        });
    }

    // The user default "KSecond_Auth" names the factor used ("push",
    // "qrcode", "otp"); the session reads it when the sign-in completes.
    static void setAuthType(const QString &type);

public Q_SLOTS:
    void backToLoginStep();

protected:
    virtual void stopLoops() {}
    void successStep();
    // Closes this window and goes on with the challenge in a window of T.
    template <typename T>
    void continueIn()
    {
        const QString cookie = m_tfaCookie;
        close();
        openForChallenge<T>(cookie);
    }

    // The frame of the window's layout: the heading on top, with the given
    // spacing; closeFrame() adds the ways out at the bottom, the way back to
    // the login on the left and the window's other way, if any, on the right.
    // The texts come with translateFrame(), after closeFrame().
    QVBoxLayout *openFrame(int spacing);
    void closeFrame(QVBoxLayout *layout, QWidget *otherWay = nullptr);
    // The texts of the frame, in the current language.
    void translateFrame();
    // Sized to what its texts need, then loaded as every window is.
    void finishLoad();
    // The line of the window's message, plain and centred; translateFrame()
    // gives it the text of `key` when there is one.
    QLabel *messageLine(const char *key = nullptr);
    // The signed-in user's name, in bold, as the windows that ask for the
    // user's own factor show it.
    QLabel *userNameLine();

    // The state poll, asking about stateId() (the challenge unless a window
    // says otherwise); a new round drops the answers of the earlier one.
    virtual QString stateId() const { return m_tfaCookie; }
    void checkConfirmLogin();
    void stopStatePoll();
    quint64 round() const { return m_round; }
    void newRound() { ++m_round; }

    // The window's own one-second count (the push's resend countdown, the QR
    // code's expiry): a timer of the window, ticking every TickMs once
    // started; the window connects what a tick does and stops it with its
    // loops.
    QTimer *ticks() const { return m_ticks; }
    void startTicks();
    // A state answer of the current round that is not "ok".
    virtual void confirmationAnswered(const QString &, const QString &) {}

    // False once the window closed or took a step.
    bool acceptsAnswers() const { return !m_finished && !m_closed; }
    void closeEvent(QCloseEvent *event) override;

private:
    // Marks the window done; false when it already was.
    bool finish();
    void doCheckConfirmLogin();
    void stateAnswered(quint64 round, const HttpResponse &answer);

    QString m_tfaCookie;
    QLabel *m_titleLabel = nullptr;
    QPushButton *m_switchAccountButton = nullptr;
    QLabel *m_messageLabel = nullptr;
    const char *m_messageKey = nullptr;
    QLabel *m_userNameLabel = nullptr;
    QTimer *m_poll = nullptr;
    QTimer *m_ticks = nullptr;
    quint64 m_round = 0;
    bool m_stateAsked = false;
    bool m_finished = false;
    bool m_closed = false;
};
