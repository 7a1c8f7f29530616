/*
 * Signs in with a one-time code that the user types. The button or the Enter key leads to
 * dongTaiLOginAction, which sends the code with the challenge; the answer goes to codeAnswered,
 * which shows a refusal or takes the success step. m_codeSent is set from sending until the answer
 * is taken, so a second press in between does nothing. The tool window with the instructions is
 * built along with this one, toggled by its link and kept at its side.
 */
#include "DongTaiLoginWindowController.h"

#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NamedWidget.h"
#include "ScanCodeLoginWindowController.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

DongTaiLoginWindowController::DongTaiLoginWindowController(QWidget *parent) : SecondFactorWindow(parent) {}

void DongTaiLoginWindowController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    QVBoxLayout *layout = openFrame(12);
    userNameLine();
    m_otpMessageLabel = line(this, QStringLiteral("otpMessageLabel"));
    m_otpText = makeNamed<QLineEdit>(this, QStringLiteral("otpText"));
    m_otpText->setAlignment(Qt::AlignCenter);
    messageLine();
    messageLabel()->setStyleSheet(QStringLiteral("QLabel { color: #ed4014; }"));
    // Stays hidden until showMessage has a text for it, so the window opens without an error line.
    messageLabel()->hide();
    m_dynamicLoginButton = action(this, QStringLiteral("dynamicLoginButton"));
    m_instructionsButton = link(this, QStringLiteral("instructionsButton"));
    m_scanQrCodeButton = link(this, QStringLiteral("scanQrCodeButton"));

    layout->addStretch();
    layout->addWidget(userNameLabel());
    layout->addWidget(m_otpMessageLabel);
    layout->addWidget(m_otpText);
    layout->addWidget(messageLabel());
    layout->addWidget(m_dynamicLoginButton);
    layout->addWidget(m_instructionsButton, 0, Qt::AlignCenter);
    closeFrame(layout, m_scanQrCodeButton);

    // Has to come before translateLanguage, which writes to the tool window's title and labels
    // too.
    buildInstructions();
    translateLanguage();

    connect(m_otpText, &QLineEdit::textChanged, this, &DongTaiLoginWindowController::controlTextDidChange);
    // Enter and the button share one slot, so its check for a code already sent covers both.
    connect(m_otpText, &QLineEdit::returnPressed, this, &DongTaiLoginWindowController::dongTaiLOginAction);
    connect(m_dynamicLoginButton, &QPushButton::clicked, this, &DongTaiLoginWindowController::dongTaiLOginAction);
    connect(m_instructionsButton, &QPushButton::clicked, this, &DongTaiLoginWindowController::showOperationInstructions);
    connect(m_scanQrCodeButton, &QPushButton::clicked, this, &DongTaiLoginWindowController::scanCodeLogin);

    finishLoad();
}

void DongTaiLoginWindowController::buildInstructions()
{
    // A tool window of this one: it stays above it and goes with it.
    m_hoverWindow = new QWidget(this, Qt::Tool);
    m_hoverWindow->setObjectName(QStringLiteral("hoverWindow"));
    m_descriptionTitleLabel = SecondFactorLayout::boldLine(m_hoverWindow, QStringLiteral("descriptionTitleLabel"));
    m_descriptionLabel = SecondFactorLayout::line(m_hoverWindow, QStringLiteral("descriptionLabel"));
    m_descriptionLabel->setAlignment(Qt::AlignLeft);
    m_descriptionSetDynamic = SecondFactorLayout::line(m_hoverWindow, QStringLiteral("descriptionSetDynamic"));
    auto *layout = new QVBoxLayout(m_hoverWindow);
    layout->addWidget(m_descriptionTitleLabel);
    layout->addWidget(m_descriptionLabel);
    layout->addWidget(m_descriptionSetDynamic);
    // With the width fixed, longer texts can only make the tool window taller; placeInstructions
    // fits the height.
    m_hoverWindow->setFixedWidth(260);
    m_hoverWindow->hide();
}

void DongTaiLoginWindowController::translateLanguage()
{
    // Needs the widgets of both windowDidLoad and buildInstructions, and must not run before them.
    translateFrame();
    m_otpText->setPlaceholderText(NDUtil::localized("dynamic code"));
    m_otpMessageLabel->setText(NDUtil::localized("Open mobile APP to check dynamic code"));
    m_dynamicLoginButton->setText(NDUtil::localized("Dynamic code login"));
    m_scanQrCodeButton->setText(NDUtil::localized("QR code login>"));
    m_instructionsButton->setText(NDUtil::localized("How to get dynamic code"));
    m_hoverWindow->setWindowTitle(NDUtil::localized("How to get dynamic code"));
    m_descriptionTitleLabel->setText(NDUtil::localized("How to get dynamic code"));
    m_descriptionLabel->setText(
        NDUtil::localized("1. Find 'Dynamic code' in settings of mobile app  2. Click to get dynamic code"));
    m_descriptionSetDynamic->setText(NDUtil::localized("Set dynamic code"));
}

void DongTaiLoginWindowController::controlTextDidChange(const QString &text)
{
    // Setting the cut text raises textChanged again, but that second call finds 6 characters and
    // stops. Pasting "12345678" leaves "123456".
    if (text.size() > CodeLength)
        m_otpText->setText(text.left(CodeLength));
}

void DongTaiLoginWindowController::showOperationInstructions()
{
    if (m_hoverWindow->isVisible()) {
        m_hoverWindow->hide();
        return;
    }
    // While hidden the tool window does not follow this one's moves, so its place is worked out
    // again before it is shown.
    placeInstructions();
    KRWindowControl::front(m_hoverWindow);
}

void DongTaiLoginWindowController::placeInstructions()
{
    // Fits the size to the present texts, which a change of language may have made longer or
    // shorter.
    m_hoverWindow->adjustSize();
    // frameGeometry counts the title bar and borders, so the tool window stands just right of the
    // outer frame, level with its top.
    m_hoverWindow->move(frameGeometry().topRight() + QPoint(8, 0));
}

void DongTaiLoginWindowController::moveEvent(QMoveEvent *event)
{
    SecondFactorWindow::moveEvent(event);
    // A move may arrive before windowDidLoad has built the tool window, hence the null check.
    if (m_hoverWindow && m_hoverWindow->isVisible())
        placeInstructions();
}

void DongTaiLoginWindowController::showMessage(const QString &text)
{
    NDUtil::setTextField(messageLabel(), text);
    messageLabel()->show();
}

void DongTaiLoginWindowController::dongTaiLOginAction()
{
    // One code on its way at a time: a second press would only race the first.
    if (m_codeSent || !acceptsAnswers())
        return;
    const QString code = m_otpText->text();
    // Only an empty field is turned away here; a code shorter than 6 characters is sent as typed
    // and left to the server.
    if (code.isEmpty()) {
        showMessage(NDUtil::localized("Please enter OTP"));
        return;
    }
    SecondFactorWindow::setAuthType(QStringLiteral("otp"));
    // Set before the request is made: were the answer delivered within the call, a later
    // assignment would lock the button's action for good.
    m_codeSent = true;
    m_dynamicLoginButton->setEnabled(false);
    QPointer<DongTaiLoginWindowController> self(this);
    NDUserSession::shareUserSession()->tfa_otp(code, tfa_cookie(), [self](const HttpResponse &answer) {
        // A window that is gone or no longer accepts answers is left alone; the flag and the
        // button then stay as they are.
        if (!self || !self->acceptsAnswers())
            return;
        // Both are released before the answer is looked at, so the user can try another code after
        // a refusal.
        self->m_codeSent = false;
        self->m_dynamicLoginButton->setEnabled(true);
        self->codeAnswered(answer.status_code, answer.response);
    });
}

void DongTaiLoginWindowController::codeAnswered(const QString &status, const QString &body)
{
    // Read for both outcomes: a refusal carries "message", an accepted code "result". The optional
    // is empty when the body is not a dictionary, so it is tested before each use.
    const std::optional<QVariantMap> answer = NDUtil::stringToDictionary(body);
    if (status != QLatin1String("200")) {
        showMessage(answer ? answer->value(QStringLiteral("message")).toString() : QString());
        return;
    }
    // Status 200 alone is not enough: the sign-in goes on for the result "ok", and another result
    // leaves the window open for a further try.
    if (answer && answer->value(QStringLiteral("result")).toString() == QLatin1String("ok"))
        successStep();
}

void DongTaiLoginWindowController::backToLoginWindow()
{
    backToLoginStep();
}

void DongTaiLoginWindowController::scanCodeLogin()
{
    continueIn<ScanCodeLoginWindowController>();
}
