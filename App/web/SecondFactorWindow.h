#pragma once

#include "KRWindowControl.h"
#include "KRWindowController.h"

#include <QString>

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
// Main thread only.
class SecondFactorWindow : public KRWindowController
{
    Q_OBJECT

public:
    explicit SecondFactorWindow(QWidget *parent = nullptr);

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
    // False once the window closed or took a step.
    bool acceptsAnswers() const { return !m_finished && !m_closed; }
    void closeEvent(QCloseEvent *event) override;

private:
    // Marks the window done; false when it already was.
    bool finish();

    QString m_tfaCookie;
    bool m_finished = false;
    bool m_closed = false;
};
