/*
 * Builds the window where a second-factor sign-in chooses its way on. windowDidLoad makes the
 * controls, lays them out, sets their texts and connects the clicks. The three choices hand over
 * to their own windows through continueIn, while backToLoginAction gives up the step and returns
 * to the login.
 */
#include "ConfirmLoginWindonController.h"

#include "ConfirmLoginLoadingWindonController.h"
#include "DongTaiLoginWindowController.h"
#include "ScanCodeLoginWindowController.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QVBoxLayout>

ConfirmLoginWindonController::ConfirmLoginWindonController(QWidget *parent) : SecondFactorWindow(parent) {}

void ConfirmLoginWindonController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    QVBoxLayout *layout = openFrame(14);
    messageLine("Please login mobile APP to receive verification information");
    userNameLine();
    m_verifyButton = action(this, QStringLiteral("verifyButton"));
    m_verifyMessageLabel = line(this, QStringLiteral("verifyMessageLabel"));
    m_scanQRCodeButton = link(this, QStringLiteral("scanQRCodeButton"));
    m_dynamicCodeButton = link(this, QStringLiteral("dynamicCodeButton"));

    layout->addWidget(messageLabel());
    layout->addStretch();
    layout->addWidget(userNameLabel());
    layout->addWidget(m_verifyButton);
    layout->addWidget(m_verifyMessageLabel);
    layout->addWidget(m_dynamicCodeButton, 0, Qt::AlignCenter);
    // The QR code link is not among the widgets added above: it goes to closeFrame together with
    // the layout.
    closeFrame(layout, m_scanQRCodeButton);

    // Comes after the controls are made, since it writes to four of them.
    translateLanguage();

    connect(m_verifyButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::confirmLoginAction);
    connect(m_scanQRCodeButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::scanCodeLoginAction);
    connect(m_dynamicCodeButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::dynamicCodeLoginAction);

    finishLoad();
}

void ConfirmLoginWindonController::translateLanguage()
{
    // The pointers used below are null until windowDidLoad has run, so a change of language must
    // not reach this method earlier.
    translateFrame();
    m_verifyButton->setText(NDUtil::localized("Verify on mobile APP"));
    m_verifyMessageLabel->setText(NDUtil::localized("Open mobile APP to verify login"));
    m_scanQRCodeButton->setText(NDUtil::localized("QR code login>"));
    m_dynamicCodeButton->setText(NDUtil::localized("Dynamic code login"));
}

void ConfirmLoginWindonController::confirmLoginAction()
{
    // No push is sent here: the waiting window sends it at the end of its own windowDidLoad, when
    // its controls can show the countdown.
    continueIn<ConfirmLoginLoadingWindonController>();
}

void ConfirmLoginWindonController::backToLoginAction()
{
    backToLoginStep();
}

void ConfirmLoginWindonController::scanCodeLoginAction()
{
    continueIn<ScanCodeLoginWindowController>();
}

void ConfirmLoginWindonController::dynamicCodeLoginAction()
{
    // Unlike the push, a code is not sent on opening: that window waits for the user to enter one.
    continueIn<DongTaiLoginWindowController>();
}
