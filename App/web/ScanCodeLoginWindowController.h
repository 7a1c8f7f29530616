#pragma once

#include "SecondFactorWindow.h"

#include <QImage>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

// Sign-in by a QR code that the user scans with the mobile application. The
// window fetches a code, shows it, lets it expire after 60 one-second ticks
// and asks the server every 2 seconds about the code's session ("sid"):
// scanned ("qrcodesuccess": the code dims, a mark shows and the expiry count
// starts again, once), confirmed ("ok": the success step) or timed out.
//
// A code the window cannot show (a refused request, an image that decodes
// to nothing) offers the refresh at once; the poll runs only while a "sid"
// is held. Each refresh is a new round of both loops: answers and ticks of
// an earlier code never touch the new one (W17).
class ScanCodeLoginWindowController : public SecondFactorWindow
{
    Q_OBJECT

public:
    static constexpr int ExpiryTicks = 60;
    static constexpr qreal DimmedOpacity = 0.3;

    explicit ScanCodeLoginWindowController(QWidget *parent = nullptr);

    QLabel *scanCodeImage() const { return m_scanCodeImage; }
    QLabel *scanStateImageView() const { return m_scanStateImageView; }
    QPushButton *refershQRCode() const { return m_refershQRCode; }
    QString sid() const { return m_sid; }
    QImage code() const { return m_code; }
    qreal codeOpacity() const;
    int expiryTicks() const { return m_ticks; }

    void translateLanguage();

public Q_SLOTS:
    void refershQRCodeAction();
    void backToLogin();
    // One tick of the expiry count.
    void checkQRCodeExpired();

protected:
    void windowDidLoad() override;
    void stopLoops() override;
    // The poll asks about the code's session, and runs only while one is held.
    QString stateId() const override { return m_sid; }
    void confirmationAnswered(const QString &status, const QString &result) override;

private:
    void loadScanCode();
    void codeAnswered(const QString &status, const QString &body);
    void timerRunning();
    // The code can no longer be used: dimmed, refresh offered, loops stopped.
    void offerRefresh();
    void setCodeOpacity(qreal opacity);

    QLabel *m_scanCodeImage = nullptr;
    QGraphicsOpacityEffect *m_codeOpacity = nullptr;
    QLabel *m_scanStateImageView = nullptr;
    QPushButton *m_refershQRCode = nullptr;
    QString m_sid;
    QImage m_code;
    int m_ticks = 0;
};
