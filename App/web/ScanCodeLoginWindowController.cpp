#include "ScanCodeLoginWindowController.h"

#include "Clock.h"
#include "HttpResponse.h"
#include "NBLog.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int CodeSide = 180;

// The picture of a data URL (RFC 2397): the Base64 after the first ",". A
// null image when there is no such part or it is no picture.
QImage imageOfDataUrl(const QString &img)
{
    const qsizetype comma = img.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QByteArray bytes = QByteArray::fromBase64(img.mid(comma + 1).toLatin1());
    return QImage::fromData(bytes);
}

} // namespace

ScanCodeLoginWindowController::ScanCodeLoginWindowController(QWidget *parent) : SecondFactorWindow(parent)
{
    m_expiry = new QTimer(this);
    m_poll = new QTimer(this);
    connect(m_expiry, &QTimer::timeout, this, &ScanCodeLoginWindowController::checkQRCodeExpired);
    connect(m_poll, &QTimer::timeout, this, &ScanCodeLoginWindowController::doCheckConfirmLogin);
}

void ScanCodeLoginWindowController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    m_titleLabel = heading(this);
    m_messageLabel = line(this, QStringLiteral("messageLabel"));
    m_switchAccountButton = link(this, QStringLiteral("switchAccountButton"));
    m_scanCodeImage = new QLabel(this);
    m_scanCodeImage->setObjectName(QStringLiteral("scanCodeImage"));
    m_scanCodeImage->setFixedSize(CodeSide, CodeSide);
    m_scanCodeImage->setAlignment(Qt::AlignCenter);
    m_codeOpacity = new QGraphicsOpacityEffect(m_scanCodeImage);
    m_codeOpacity->setOpacity(1.0);
    m_scanCodeImage->setGraphicsEffect(m_codeOpacity);
    m_scanStateImageView = line(this, QStringLiteral("scanStateImageView"));
    m_scanStateImageView->setText(QStringLiteral("\u2714"));
    m_scanStateImageView->setStyleSheet(QStringLiteral("QLabel { color: #19be6b; font-size: 48px; }"));
    m_scanStateImageView->hide();
    m_refershQRCode = link(this, QStringLiteral("refershQRCode"));
    m_refershQRCode->hide();

    // The mark and the refresh lie over the code.
    auto *codeCell = new QGridLayout;
    codeCell->addWidget(m_scanCodeImage, 0, 0, Qt::AlignCenter);
    codeCell->addWidget(m_scanStateImageView, 0, 0, Qt::AlignCenter);
    codeCell->addWidget(m_refershQRCode, 0, 0, Qt::AlignCenter);
    auto *ways = new QHBoxLayout;
    ways->addWidget(m_switchAccountButton);
    ways->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(14);
    layout->addWidget(m_titleLabel);
    layout->addStretch();
    layout->addLayout(codeCell);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
    layout->addLayout(ways);

    connect(m_refershQRCode, &QPushButton::clicked, this, &ScanCodeLoginWindowController::refershQRCodeAction);
    connect(m_switchAccountButton, &QPushButton::clicked, this, &ScanCodeLoginWindowController::backToLogin);

    translateLanguage();
    // Centred at the size it shows with: never below what its texts need.
    resize(QSize(WindowWidth, WindowHeight).expandedTo(minimumSizeHint()));
    SecondFactorWindow::windowDidLoad();
    SecondFactorWindow::setAuthType(QStringLiteral("qrcode"));
    loadScanCode();
}

void ScanCodeLoginWindowController::translateLanguage()
{
    setWindowTitle(NDUtil::localized("Nimbra Box"));
    m_titleLabel->setText(NDUtil::localized("Nimbra Box"));
    m_refershQRCode->setText(NDUtil::localized("Invalid QR code, click to refresh"));
    m_messageLabel->setText(NDUtil::localized("Open mobile APP and scan to login"));
    m_switchAccountButton->setText(NDUtil::localized("<Switch account"));
}

qreal ScanCodeLoginWindowController::codeOpacity() const
{
    return m_codeOpacity ? m_codeOpacity->opacity() : 1.0;
}

bool ScanCodeLoginWindowController::checkRunning() const
{
    return m_poll->isActive();
}

bool ScanCodeLoginWindowController::isExpiryCounting() const
{
    return m_expiry->isActive();
}

void ScanCodeLoginWindowController::setCodeOpacity(qreal opacity)
{
    m_codeOpacity->setOpacity(opacity);
}

void ScanCodeLoginWindowController::loadScanCode()
{
    const quint64 round = m_codeRound;
    QPointer<ScanCodeLoginWindowController> self(this);
    NDUserSession::shareUserSession()->tfa_qrcode_get(200, [self, round](const HttpResponse &answer) {
        if (self && self->acceptsAnswers() && self->m_codeRound == round)
            self->codeAnswered(answer.status_code, answer.response);
    });
}

void ScanCodeLoginWindowController::codeAnswered(const QString &status, const QString &body)
{
    const std::optional<QVariantMap> answer = NDUtil::stringToDictionary(body);
    const QString sid = answer ? answer->value(QStringLiteral("sid")).toString() : QString();
    const QImage code = answer ? imageOfDataUrl(answer->value(QStringLiteral("img")).toString()) : QImage();
    // Without a code to scan and its session there is nothing to wait for:
    // the user gets the refresh instead of a blank window.
    if (status != QLatin1String("200") || sid.isEmpty() || code.isNull()) {
        NBLogWarning(QStringLiteral("no QR code to show (status %1)").arg(status));
        m_sid.clear();
        offerRefresh();
        return;
    }
    m_sid = sid;
    m_code = code;
    m_scanCodeImage->setPixmap(QPixmap::fromImage(code).scaled(CodeSide, CodeSide, Qt::KeepAspectRatio, Qt::FastTransformation));
    timerRunning();
    checkConfirmLogin();
}

void ScanCodeLoginWindowController::timerRunning()
{
    m_ticks = 0;
    m_expiry->start(Clock::intervalMs(TickMs));
}

void ScanCodeLoginWindowController::checkQRCodeExpired()
{
    ++m_ticks;
    if (m_ticks >= ExpiryTicks)
        offerRefresh();
}

void ScanCodeLoginWindowController::offerRefresh()
{
    m_expiry->stop();
    m_poll->stop();
    m_stateAsked = false;
    m_scanStateImageView->hide();
    setCodeOpacity(DimmedOpacity);
    m_refershQRCode->show();
    m_refershQRCode->raise();
}

void ScanCodeLoginWindowController::checkConfirmLogin()
{
    m_stateAsked = false;
    m_poll->start(Clock::intervalMs(PollMs));
}

void ScanCodeLoginWindowController::doCheckConfirmLogin()
{
    if (m_stateAsked || m_sid.isEmpty())
        return;
    m_stateAsked = true;
    const quint64 round = m_codeRound;
    QPointer<ScanCodeLoginWindowController> self(this);
    NDUserSession::shareUserSession()->tfa_stat_get(m_sid, [self, round](const HttpResponse &answer) {
        if (!self || !self->acceptsAnswers())
            return;
        const std::optional<QVariantMap> body = NDUtil::stringToDictionary(answer.response);
        const QString result = body ? body->value(QStringLiteral("result")).toString() : QString();
        // The session has signed the user in by now, whichever code asked.
        if (answer.status_code == QLatin1String("200") && result == QLatin1String("ok")) {
            self->successStep();
            return;
        }
        if (self->m_codeRound != round)
            return;
        self->m_stateAsked = false;
        self->confirmationAnswered(answer.status_code, result);
    });
}

void ScanCodeLoginWindowController::confirmationAnswered(const QString &status, const QString &result)
{
    if (status != QLatin1String("200")) {
        m_poll->stop();
        return;
    }
    if (result == QLatin1String("timeout")) {
        offerRefresh();
        return;
    }
    // Only while the code is still valid; "wait" and others change nothing.
    if (result != QLatin1String("qrcodesuccess") || !m_refershQRCode->isHidden())
        return;
    setCodeOpacity(DimmedOpacity);
    // The first scan gives the user the whole time again to confirm.
    if (m_scanStateImageView->isHidden())
        timerRunning();
    m_scanStateImageView->show();
    m_scanStateImageView->raise();
}

void ScanCodeLoginWindowController::refershQRCodeAction()
{
    if (!acceptsAnswers())
        return;
    ++m_codeRound;
    m_expiry->stop();
    m_poll->stop();
    m_stateAsked = false;
    m_sid.clear();
    m_code = QImage();
    m_scanCodeImage->clear();
    m_scanStateImageView->hide();
    setCodeOpacity(1.0);
    m_refershQRCode->hide();
    loadScanCode();
}

void ScanCodeLoginWindowController::backToLogin()
{
    backToLoginStep();
}

void ScanCodeLoginWindowController::stopLoops()
{
    ++m_codeRound;
    m_expiry->stop();
    m_poll->stop();
    m_stateAsked = false;
}
