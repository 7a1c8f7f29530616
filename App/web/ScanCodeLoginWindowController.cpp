/*
 * Shows a QR code to be scanned and follows it until it is confirmed, expires or is refreshed.
 * loadScanCode() requests the code, and codeAnswered() displays it, starts the expiry ticks and
 * calls checkConfirmLogin(); results come back through confirmationAnswered(). Expiry, a "timeout"
 * result and a failed load all end in offerRefresh(), from which the user's click starts over. The
 * round number ties each code request to its attempt, and the visibility of the mark and of the
 * refresh link serves as state, not just as display.
 */
#include "ScanCodeLoginWindowController.h"

#include "HttpResponse.h"
#include "NBLog.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "NamedWidget.h"
#include "SecondFactorLayout.h"
#include "WebWindowSupport.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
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
    // For "data:image/png;base64,iVBO" the comma is at index 21, so decoding starts at index 22
    // with "iVBO".
    const QByteArray bytes = QByteArray::fromBase64(img.mid(comma + 1).toLatin1());
    return QImage::fromData(bytes);
}

} // namespace

ScanCodeLoginWindowController::ScanCodeLoginWindowController(QWidget *parent) : SecondFactorWindow(parent)
{
    connect(ticks(), &QTimer::timeout, this, &ScanCodeLoginWindowController::checkQRCodeExpired);
}

void ScanCodeLoginWindowController::windowDidLoad()
{
    using namespace SecondFactorLayout;
    QVBoxLayout *layout = openFrame(14);
    messageLine("Open mobile APP and scan to login");
    m_scanCodeImage = makeNamed<QLabel>(this, QStringLiteral("scanCodeImage"));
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
    layout->addStretch();
    layout->addLayout(codeCell);
    layout->addWidget(messageLabel());
    closeFrame(layout);

    connect(m_refershQRCode, &QPushButton::clicked, this, &ScanCodeLoginWindowController::refershQRCodeAction);

    translateLanguage();
    finishLoad();
    SecondFactorWindow::setAuthType(QStringLiteral("qrcode"));
    // Comes last because the answer writes to the label, the mark and the refresh link created
    // above.
    loadScanCode();
}

void ScanCodeLoginWindowController::translateLanguage()
{
    translateFrame();
    m_refershQRCode->setText(NDUtil::localized("Invalid QR code, click to refresh"));
}

qreal ScanCodeLoginWindowController::codeOpacity() const
{
    // Before windowDidLoad() there is no effect yet, and the code counts as fully opaque.
    return m_codeOpacity ? m_codeOpacity->opacity() : 1.0;
}

void ScanCodeLoginWindowController::setCodeOpacity(qreal opacity)
{
    m_codeOpacity->setOpacity(opacity);
}

void ScanCodeLoginWindowController::loadScanCode()
{
    // The round is captured when the request goes out. An answer that arrives after a refresh or
    // stopLoops() carries an old round and is dropped, as is one that outlives the window, which
    // the QPointer detects.
    const quint64 round = this->round();
    QPointer<ScanCodeLoginWindowController> self(this);
    NDUserSession::shareUserSession()->tfa_qrcode_get(200, [self, round](const HttpResponse &answer) {
        if (self && self->acceptsAnswers() && self->round() == round)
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
    // The aspect ratio is kept, so a 300x300 picture becomes 180x180 and a 200x100 one 180x90. The
    // fast transformation does no smoothing, which leaves the edges of the code's squares sharp.
    m_scanCodeImage->setPixmap(QPixmap::fromImage(code).scaled(CodeSide, CodeSide, Qt::KeepAspectRatio, Qt::FastTransformation));
    timerRunning();
    checkConfirmLogin();
}

void ScanCodeLoginWindowController::timerRunning()
{
    m_ticks = 0;
    startTicks();
}

void ScanCodeLoginWindowController::checkQRCodeExpired()
{
    // Counted before the comparison: the refresh is offered on tick number ExpiryTicks after
    // timerRunning(), not one later.
    ++m_ticks;
    if (m_ticks >= ExpiryTicks)
        offerRefresh();
}

// Both the ticks and the poll must stop here, or a late tick would offer the refresh again. The
// old picture stays in place, only dimmed, beneath the link.
void ScanCodeLoginWindowController::offerRefresh()
{
    ticks()->stop();
    stopStatePoll();
    m_scanStateImageView->hide();
    setCodeOpacity(DimmedOpacity);
    m_refershQRCode->show();
    m_refershQRCode->raise();
}

void ScanCodeLoginWindowController::confirmationAnswered(const QString &status, const QString &result)
{
    // Only the polling ends on a failed request. The ticks run on, so the refresh still appears
    // once the code expires.
    if (status != QLatin1String("200")) {
        stopStatePoll();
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
    // Showing the mark also records that the scan was seen: a repeated "qrcodesuccess" finds it
    // visible and does not reset the ticks, so polling can't keep extending the time.
    m_scanStateImageView->show();
    m_scanStateImageView->raise();
}

void ScanCodeLoginWindowController::refershQRCodeAction()
{
    if (!acceptsAnswers())
        return;
    // Must precede loadScanCode(), which captures the round for its request.
    newRound();
    ticks()->stop();
    stopStatePoll();
    m_sid.clear();
    m_code = QImage();
    m_scanCodeImage->clear();
    m_scanStateImageView->hide();
    setCodeOpacity(1.0);
    // Hiding the link also lets confirmationAnswered() accept "qrcodesuccess" again.
    m_refershQRCode->hide();
    loadScanCode();
}

void ScanCodeLoginWindowController::backToLogin()
{
    backToLoginStep();
}

void ScanCodeLoginWindowController::stopLoops()
{
    // Stopping the timers alone would not be enough: a code request still under way could answer
    // later and start them again through codeAnswered().
    newRound();
    ticks()->stop();
    stopStatePoll();
}
