#pragma once

#include "SecondFactorWindow.h"

class QLabel;
class QPushButton;

// The start of a second-factor sign-in: names the user and offers the ways
// to give the factor: confirm on the mobile application (the waiting window),
// a QR code or the one-time code, or else another account. Only the native login opens it, with the
// challenge of the sign-in.
class ConfirmLoginWindonController : public SecondFactorWindow
{
    Q_OBJECT

public:
    explicit ConfirmLoginWindonController(QWidget *parent = nullptr);

    QPushButton *verifyButton() const { return m_verifyButton; }
    QLabel *verifyMessageLabel() const { return m_verifyMessageLabel; }
    QPushButton *scanQRCodeButton() const { return m_scanQRCodeButton; }

    void translateLanguage();

public Q_SLOTS:
    void confirmLoginAction();
    void backToLoginAction();
    void scanCodeLoginAction();
    // The one-time code window: the third way, for a user without the push.
    void dynamicCodeLoginAction();

protected:
    void windowDidLoad() override;

private:
    QPushButton *m_verifyButton = nullptr;
    QLabel *m_verifyMessageLabel = nullptr;
    QPushButton *m_scanQRCodeButton = nullptr;
    QPushButton *m_dynamicCodeButton = nullptr;
};
