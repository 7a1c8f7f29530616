#pragma once

#include "SecondFactorWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;

// Sign-in by the one-time dynamic code that the mobile application shows:
// at most 6 characters, sent with the challenge. A refusal shows the
// server's message as plain text (W16); "ok" is the success step, once,
// however often the button is pressed. The instructions on getting a code
// are a small tool window of this window.
class DongTaiLoginWindowController : public SecondFactorWindow
{
    Q_OBJECT

public:
    static constexpr int CodeLength = 6;

    explicit DongTaiLoginWindowController(QWidget *parent = nullptr);

    QWidget *hoverWindow() const { return m_hoverWindow; }
    QLabel *otpMessageLabel() const { return m_otpMessageLabel; }
    QPushButton *dynamicLoginButton() const { return m_dynamicLoginButton; }
    QLineEdit *otpText() const { return m_otpText; }
    QPushButton *scanQrCodeButton() const { return m_scanQrCodeButton; }
    QLabel *descriptionTitleLabel() const { return m_descriptionTitleLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QLabel *descriptionSetDynamic() const { return m_descriptionSetDynamic; }

    void translateLanguage();

public Q_SLOTS:
    void showOperationInstructions();
    void dongTaiLOginAction();
    void backToLoginWindow();
    void scanCodeLogin();

protected:
    void windowDidLoad() override;
    void moveEvent(QMoveEvent *event) override;

private:
    void controlTextDidChange(const QString &text);
    void codeAnswered(const QString &status, const QString &body);
    void showMessage(const QString &text);
    void buildInstructions();
    void placeInstructions();

    QWidget *m_hoverWindow = nullptr;
    QLabel *m_otpMessageLabel = nullptr;
    QPushButton *m_dynamicLoginButton = nullptr;
    QLineEdit *m_otpText = nullptr;
    QPushButton *m_scanQrCodeButton = nullptr;
    QPushButton *m_instructionsButton = nullptr;
    QLabel *m_descriptionTitleLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QLabel *m_descriptionSetDynamic = nullptr;
    bool m_codeSent = false;
};
