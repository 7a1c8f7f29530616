#include "ConfirmLoginWindonController.h"

#include "ConfirmLoginLoadingWindonController.h"
#include "DongTaiLoginWindowController.h"
#include "NDUserSession.h"
#include "ScanCodeLoginWindowController.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ConfirmLoginWindonController::ConfirmLoginWindonController(QWidget *parent) : SecondFactorWindow(parent) {}

void ConfirmLoginWindonController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    m_titleLabel = heading(this);
    m_messageLabel = line(this, QStringLiteral("messageLabel"));
    m_userNameLabel = line(this, QStringLiteral("userNameLabel"));
    QFont name = m_userNameLabel->font();
    name.setBold(true);
    m_userNameLabel->setFont(name);
    m_verifyButton = action(this, QStringLiteral("verifyButton"));
    m_verifyMessageLabel = line(this, QStringLiteral("verifyMessageLabel"));
    m_switchAccountButton = link(this, QStringLiteral("switchAccountButton"));
    m_scanQRCodeButton = link(this, QStringLiteral("scanQRCodeButton"));
    m_dynamicCodeButton = link(this, QStringLiteral("dynamicCodeButton"));

    auto *ways = new QHBoxLayout;
    ways->addWidget(m_switchAccountButton);
    ways->addStretch();
    ways->addWidget(m_scanQRCodeButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(14);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
    layout->addWidget(m_userNameLabel);
    layout->addWidget(m_verifyButton);
    layout->addWidget(m_verifyMessageLabel);
    layout->addWidget(m_dynamicCodeButton, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addLayout(ways);

    m_userNameLabel->setText(NDUserSession::shareUserSession()->currentUserName());
    translateLanguage();

    connect(m_verifyButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::confirmLoginAction);
    connect(m_switchAccountButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::backToLoginAction);
    connect(m_scanQRCodeButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::scanCodeLoginAction);
    connect(m_dynamicCodeButton, &QPushButton::clicked, this, &ConfirmLoginWindonController::dynamicCodeLoginAction);

    // Centred at the size it shows with: never below what its texts need.
    resize(QSize(WindowWidth, WindowHeight).expandedTo(minimumSizeHint()));
    SecondFactorWindow::windowDidLoad();
}

void ConfirmLoginWindonController::translateLanguage()
{
    setWindowTitle(NDUtil::localized("Nimbra Box"));
    m_titleLabel->setText(NDUtil::localized("Nimbra Box"));
    m_messageLabel->setText(NDUtil::localized("Please login mobile APP to receive verification information"));
    m_verifyButton->setText(NDUtil::localized("Verify on mobile APP"));
    m_verifyMessageLabel->setText(NDUtil::localized("Open mobile APP to verify login"));
    m_switchAccountButton->setText(NDUtil::localized("<Switch account"));
    m_scanQRCodeButton->setText(NDUtil::localized("QR code login>"));
    m_dynamicCodeButton->setText(NDUtil::localized("Dynamic code login"));
}

void ConfirmLoginWindonController::confirmLoginAction()
{
    const QString cookie = tfa_cookie();
    close();
    openForChallenge<ConfirmLoginLoadingWindonController>(cookie);
}

void ConfirmLoginWindonController::backToLoginAction()
{
    backToLoginStep();
}

void ConfirmLoginWindonController::scanCodeLoginAction()
{
    const QString cookie = tfa_cookie();
    close();
    openForChallenge<ScanCodeLoginWindowController>(cookie);
}

void ConfirmLoginWindonController::dynamicCodeLoginAction()
{
    const QString cookie = tfa_cookie();
    close();
    openForChallenge<DongTaiLoginWindowController>(cookie);
}
