/*
 * Walks the login window and the second-factor windows through chosen states and saves a picture
 * of each. When pictures are wanted, initTestCase() builds the service fixture once, and windows()
 * then goes from the plain login to the start, waiting, QR and code windows. The second-factor
 * windows share the one challenge cookie that startBob() obtains, so that sign-in comes before any
 * of them opens. The checks cover states reached and files saved, not how a window looks.
 */
#include "LoginWindowsTestSupport.h"
#include "PictureFolder.h"
#include "TestRegistry.h"

#include "ConfirmLoginLoadingWindonController.h"
#include "ConfirmLoginWindonController.h"
#include "DongTaiLoginWindowController.h"
#include "LoginWindowController.h"
#include "ScanCodeLoginWindowController.h"
#include "UserDefaults.h"

#include <QLineEdit>
#include <QPushButton>

using namespace SessionTest;
using namespace LoginWindowsTest;

// Pictures of the native login and the second-factor windows to look at,
// saved only when NIMBRA_GRAB_DIR names a folder (scripts/grab-login-windows);
// otherwise every case is skipped.
class tst_LoginWindowPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted, which is why cleanupTestCase() tests it before
    // signing out.
    std::unique_ptr<Fixture> m_fixture;

    void save(QWidget *window, const QString &name)
    {
        QVERIFY2(m_pictures.save(window, name, 50), qPrintable(m_pictures.filePath(name)));
    }

    // Gives the challenge cookie only when the password sign-in answers false. Both true and an
    // empty optional differ from false and give an empty string, so secondFactorStart() is not
    // dereferenced then.
    QString startBob()
    {
        if (m_fixture->passwordSignIn(QStringLiteral("bob")) != std::optional<bool>(false))
            return QString();
        return session()->secondFactorStart()->tfaCookie;
    }

    NDUserSession *session() const { return m_fixture->session(); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->start());
        KRWindowControl::registerWindowClass<LoginWindowController>();
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanup()
    {
        KRWindowControl::removeWindowController();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase()
    {
        if (!m_fixture)
            return;
        m_fixture->signOut();
        m_fixture.reset();
    }

    void windows()
    {
        NDDatabase().insertUserWithUserSlug(QStringLiteral("alice"), Password, QString());
        QPointer<LoginWindowController> login = KRWindowControl::open<LoginWindowController>();
        QVERIFY(login);
        login->mAutoLogin()->setChecked(true);
        save(login, QStringLiteral("login"));
        login->close();

        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        QPointer<ConfirmLoginWindonController> start = SecondFactorWindow::openForChallenge<ConfirmLoginWindonController>(cookie);
        save(start, QStringLiteral("start"));
        start->close();

        QPointer<ConfirmLoginLoadingWindonController> waiting =
            SecondFactorWindow::openForChallenge<ConfirmLoginLoadingWindonController>(cookie);
        // The countdown is stepped by hand, so the picture needs no 18 real ticks of waiting.
        for (int i = 0; i < 18; ++i)
            waiting->doTimer();
        save(waiting, QStringLiteral("waiting-countdown"));
        while (waiting->isTimerRunning())
            waiting->doTimer();
        save(waiting, QStringLiteral("waiting-resend"));
        waiting->close();

        QPointer<ScanCodeLoginWindowController> qr = SecondFactorWindow::openForChallenge<ScanCodeLoginWindowController>(cookie);
        // The sid arrives asynchronously, and scanQrCode() below needs it to name the code being
        // scanned.
        QVERIFY(QTest::qWaitFor([&] { return !qr->sid().isEmpty(); }, 10000));
        save(qr, QStringLiteral("qr-fresh"));
        QVERIFY(m_fixture->service.scanQrCode(qr->sid(), QStringLiteral("bob")));
        QVERIFY(QTest::qWaitFor([&] { return !qr->scanStateImageView()->isHidden(); }, 10000));
        save(qr, QStringLiteral("qr-scanned"));
        // Repeats the expiry check by hand until the window itself shows its refresh control,
        // instead of waiting for the code to age.
        while (qr->refershQRCode()->isHidden())
            qr->checkQRCodeExpired();
        save(qr, QStringLiteral("qr-expired"));
        qr->close();

        QPointer<DongTaiLoginWindowController> code = SecondFactorWindow::openForChallenge<DongTaiLoginWindowController>(cookie);
        code->otpText()->setText(QStringLiteral("000000"));
        QTest::mouseClick(code->dynamicLoginButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !code->messageLabel()->isHidden(); }, 10000));
        save(code, QStringLiteral("code"));
        QTest::mouseClick(code->findChild<QPushButton *>(QStringLiteral("instructionsButton")), Qt::LeftButton);
        save(code->hoverWindow(), QStringLiteral("code-instructions"));
    }
};

NIMBRA_TEST(tst_LoginWindowPictures)
#include "tst_LoginWindowPictures.moc"
