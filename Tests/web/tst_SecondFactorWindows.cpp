#include "LoginWindowsTestSupport.h"
#include "TestRegistry.h"

#include "AppDelegate.h"
#include "Clock.h"
#include "ConfirmLoginLoadingWindonController.h"
#include "ConfirmLoginWindonController.h"
#include "DongTaiLoginWindowController.h"
#include "LoginWindowController.h"
#include "PageBridge.h"
#include "ScanCodeLoginWindowController.h"
#include "SyncDiskTaskQueue.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

using namespace SessionTest;
using namespace LoginWindowsTest;

namespace {

// Requests are counted under these paths, and some of the paths also get faults. The spelling has
// to match what the windows ask for: a path nobody requests counts zero, and a check that expects
// zero would then pass without testing anything.
const QString StatePath = QStringLiteral("/v2/tfa/stat/get");
const QString PushPath = QStringLiteral("/v2/tfa/push");
const QString QrCodePath = QStringLiteral("/v2/tfa/qrcode/get");
const QString CodePath = QStringLiteral("/v2/tfa/otp");
const QString ManifestPath = QStringLiteral("/client/apple/mac/nimbrabox_version.plist");
// Holds a map. startBob() writes it, authType() reads one entry back after a window has opened,
// and cleanup() removes it so that no entry reaches the next test.
const QString SecondAuthKey = QStringLiteral("KSecond_Auth");

} // namespace

// The windows that finish bob's sign-in: the start window, the push with its
// countdown and poll, the QR code and the one-time code. Each ends in the
// main window once, or back at the native login, and leaves no loop running.
class tst_SecondFactorWindows : public QObject
{
    Q_OBJECT

    WebTest::LoopbackOnly m_loopbackOnly;
    // One service and session for the whole run. Tests stay apart because cleanup() signs out
    // after each of them.
    Fixture m_fixture;
    // Held by pointer so that it can be made after the fixture has started and destroyed before
    // it, which member order alone would not give.
    std::unique_ptr<AppDelegate> m_delegate;

    NDUserSession *session() const { return m_fixture.session(); }
    LocalServiceHarness &service() { return m_fixture.service; }
    // Counts what the service has recorded so far, not what is new. A test that cares about a
    // certain stretch of time calls clearRequests() at its start or compares two counts.
    int requestsTo(const QString &path) { return int(service().requests(path).size()); }

    // bob's password sign-in, stopped at its challenge as the native login leaves it.
    QString startBob()
    {
        // Only a result that is present and false goes on. An empty optional and a true both give
        // a null string, so a caller's isEmpty() check covers either case.
        if (m_fixture.passwordSignIn(QStringLiteral("bob")) != std::optional<bool>(false))
            return QString();
        // "authType" starts out empty, so a "push" or "qrcode" read later must have been written
        // by the window under test.
        UserDefaults::standard().setValue(SecondAuthKey, QVariantMap{{QStringLiteral("isSecondAuth"), QStringLiteral("1")},
                                                                     {QStringLiteral("authType"), QString()},
                                                                     {QStringLiteral("isBinding"), QStringLiteral("1")}});
        const auto start = session()->secondFactorStart();
        return start ? start->tfaCookie : QString();
    }

    // The QPointer turns null when the window is deleted. Tests depend on that, since a window may
    // delete itself once it has done its work, and some of them check for exactly this.
    template<typename T>
    QPointer<T> openFor(const QString &cookie)
    {
        return SecondFactorWindow::openForChallenge<T>(cookie);
    }

    // Shown where the user looks first, whatever its texts made of its size.
    static bool isCentred(QWidget *window)
    {
        // The available geometry leaves out the areas the desktop reserves, and geometry() leaves
        // out the window's frame, which is why the two centres need not match exactly. An offset
        // of 8 on either axis still passes, 9 does not.
        const QPoint middle = window->screen()->availableGeometry().center();
        const QPoint centre = window->geometry().center();
        // A few pixels of the frame's edge either way.
        return qAbs(centre.x() - middle.x()) <= 8 && qAbs(centre.y() - middle.y()) <= 8;
    }

    QString authType() const
    {
        // A missing key or entry converts to an empty map or string along the way, so the result
        // is then empty rather than an error.
        return UserDefaults::standard().value(SecondAuthKey).toMap().value(QStringLiteral("authType")).toString();
    }

    // The requests of the path stay as they are for a while.
    bool asksNoMore(const QString &path, int waitMs)
    {
        // Earlier requests do not matter, only growth during the wait. qWait() keeps the event
        // loop running, so a poll still alive has its chance to ask; waitMs must therefore be
        // longer than the scaled poll interval.
        const int before = requestsTo(path);
        QTest::qWait(waitMs);
        return requestsTo(path) == before;
    }

    // The caller reads loadTaskBefore before it confirms the factor; read afterwards, the count
    // could already include this sign-in's post and the "+ 1" below would be wrong. A failed check
    // returns from this function only, so the caller's remaining lines still run.
    void verifySignedInOnce(const QString &type, int loadTaskBefore)
    {
        WEB_TRY_COMPARE(MainWindowStandIn::made, 1);
        QVERIFY(windowsOf<SecondFactorWindow>().isEmpty());
        QVERIFY(m_fixture.waitForEngines(loadTaskBefore));
        // The count of one is met as soon as the first main window appears. This pause leaves time
        // for a second one, or a second load task, before both are compared again.
        QTest::qWait(300);
        QCOMPARE(MainWindowStandIn::made, 1);
        QCOMPARE(m_fixture.loadTaskPosts, loadTaskBefore + 1);
        // The version check is a request of its own and may arrive later than the window, so it is
        // waited for.
        WEB_TRY_COMPARE(requestsTo(ManifestPath), 1);
        QCOMPARE(session()->getLoginUserInfo()->second_auth_type, type);
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("MustUpdate")).toString(), QStringLiteral("0"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any window opens, so that pages are covered from their first request.
        PageBridge::profile()->setUrlRequestInterceptor(&m_loopbackOnly);
        QVERIFY(m_fixture.start());
        m_delegate = std::make_unique<AppDelegate>();
    }

    void cleanupTestCase()
    {
        // The delegate goes while the fixture is still there. The profile is reached through a
        // static function and holds a plain pointer to a member of this object, so the pointer is
        // taken back before the object dies.
        m_delegate.reset();
        PageBridge::profile()->setUrlRequestInterceptor(nullptr);
    }

    void init()
    {
        MainWindowStandIn::install();
    }

    // Runs after each data row as well, and after a failed one. The windows go before the sign-out
    // so that none of them is left to react to it.
    void cleanup()
    {
        Clock::setScale(1.0);
        KRWindowControl::removeWindowController();
        // deleteLater() normally waits for the event loop. Sending these events now runs the
        // destructors here, before the sign-out and before the next test counts windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Undoes the zero lifetime of the "dead challenge" row, which would otherwise end the
        // challenges of later tests at once.
        service().setSecondFactorLifetime(300);
        m_fixture.signOut();
        UserDefaults::standard().remove(SecondAuthKey);
        UserDefaults::standard().remove(QStringLiteral("MustUpdate"));
    }

    // The start window names the user and opens each way of giving the factor.
    void startWindowWays_data()
    {
        // Both columns are names: the button's object name for findChild() and the class name for
        // windowsOfClass(). This lets one test body serve windows of different types.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("opened");

        QTest::newRow("push") << "verifyButton" << "ConfirmLoginLoadingWindonController";
        QTest::newRow("QR code") << "scanQRCodeButton" << "ScanCodeLoginWindowController";
        QTest::newRow("dynamic code") << "dynamicCodeButton" << "DongTaiLoginWindowController";
        QTest::newRow("switch account") << "switchAccountButton" << "LoginWindowController";
    }

    void startWindowWays()
    {
        QFETCH(QString, button);
        QFETCH(QString, opened);
        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        QPointer<ConfirmLoginWindonController> start = openFor<ConfirmLoginWindonController>(cookie);
        QVERIFY(start && start->isVisible());
        QCOMPARE(start->userNameLabel()->text(), QStringLiteral("bob"));
        QCOMPARE(start->messageLabel()->text(), text("Please login mobile APP to receive verification information"));

        QTest::mouseClick(start->findChild<QPushButton *>(button), Qt::LeftButton);
        // The start window may be deleted already or merely hidden; either counts as having made
        // way.
        QVERIFY(!start || !start->isVisible());
        const QList<QPointer<QWidget>> windows = KRWindowControl::windowsOfClass(opened);
        QCOMPARE(windows.size(), 1);
        QVERIFY(windows.first()->isVisible());
        QVERIFY(isCentred(windows.first()));
        // The cast gives null for a window that is not a second-factor window, and then there is
        // no cookie to compare. The others must carry on with the same challenge.
        if (auto *factor = qobject_cast<SecondFactorWindow *>(windows.first().data()))
            QCOMPARE(factor->tfa_cookie(), cookie);
    }

    // Confirmed on the phone after two "wait" answers: the main window once,
    // the engines once, one version check.
    void pushConfirmed()
    {
        // The scale shortens the windows' intervals: at 0.05 a second lasts 50 ms. It is set
        // before the window opens so that its first timers already use it.
        Clock::setScale(0.05);
        const QString cookie = startBob();
        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        QVERIFY(waiting);
        QCOMPARE(authType(), QStringLiteral("push"));
        // A second state request shows that the first "wait" answer kept the poll going. The
        // single push beside it shows that polling does not send the push again.
        WEB_TRY_VERIFY(requestsTo(StatePath) >= 2);
        QCOMPARE(requestsTo(PushPath), 1);
        QVERIFY(waiting && waiting->isVisible() && waiting->checkRunning());
        QCOMPARE(MainWindowStandIn::made, 0);

        // Read before the confirmation, since the next poll may finish the sign-in at any moment
        // after it.
        const int loadTaskBefore = m_fixture.loadTaskPosts;
        QVERIFY(service().confirmSecondFactor(cookie));
        verifySignedInOnce(QStringLiteral("push"), loadTaskBefore);
        QVERIFY(!waiting);
    }

    void pushEnds_data()
    {
        // A status of 0 with a null body means that no fault is placed. The "dead challenge" row
        // is such a case: the real service answers, and the expired lifetime alone ends the poll.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("backToLogin");

        QTest::newRow("cancel") << 0 << QByteArray(R"({"result":"cancel"})") << false << true;
        QTest::newRow("server error") << 500 << QByteArray() << false << false;
        QTest::newRow("dead challenge") << 0 << QByteArray() << true << false;
        QTest::newRow("ok without a user") << 0 << QByteArray(R"({"result":"ok"})") << false << false;
    }

    // Any end of the poll leaves no request behind; only "cancel" leaves the
    // window, and nothing opens the main window.
    void pushEnds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expired);
        QFETCH(bool, backToLogin);
        Clock::setScale(0.05);
        // Comes before startBob(), because the challenge is created during that sign-in.
        if (expired)
            service().setSecondFactorLifetime(0);
        const QString cookie = startBob();
        // isNull() rather than isEmpty() tells a row without a body from one with a body. The 500
        // row has a null body but still gets its fault through its status.
        if (status > 0 || !body.isNull())
            service().addFault(StatePath, Fault{.status = status, .body = body});

        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        // A poll that has not begun also reports that it is not running. Waiting for one request
        // first makes sure the next check sees a poll that ended.
        WEB_TRY_VERIFY(requestsTo(StatePath) >= 1);
        WEB_TRY_VERIFY(!waiting || !waiting->checkRunning());
        QVERIFY(asksNoMore(StatePath, 500));
        QCOMPARE(MainWindowStandIn::made, 0);
        QVERIFY(!session()->getLoginUserInfo());
        // A deleted window and a hidden one both count as left, which is what "cancel" must bring
        // about; the other rows must keep the window on screen.
        QCOMPARE(bool(waiting && waiting->isVisible()), !backToLogin);
        QCOMPARE(windowsOf<LoginWindowController>().size(), backToLogin ? 1 : 0);
    }

    // "59s" down to "1s", then the resend; the window's own timer gets there too.
    void countdown()
    {
        const QString cookie = startBob();
        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        QVERIFY(waiting);
        QVERIFY(waiting->reSendButton()->isHidden());
        QCOMPARE(waiting->reSendButton()->text(), text("Confirm Login"));
        // Each call takes one second off: the first shows "59s", the 59th "1s", and the 60th,
        // after the loop, empties the label and brings the button. The clock runs at normal scale
        // here, so the window's own timer is far slower than this loop.
        for (int left = 59; left >= 1; --left) {
            waiting->doTimer();
            QCOMPARE(waiting->secondLabel()->text(), QStringLiteral("%1s").arg(left));
            QVERIFY(waiting->reSendButton()->isHidden());
        }
        waiting->doTimer();
        QCOMPARE(waiting->secondLabel()->text(), QString());
        QVERIFY(!waiting->reSendButton()->isHidden());
        QCOMPARE(waiting->reSendButton()->text(), text("Resend"));
        QVERIFY(!waiting->isTimerRunning());

        // Lowered only now, so that the count started by the click runs by itself: sixty ticks of
        // 10 ms, a little over half a second.
        Clock::setScale(0.01);
        QTest::mouseClick(waiting->reSendButton(), Qt::LeftButton);
        QVERIFY(waiting->reSendButton()->isHidden());
        // The label was empty before the click, so a trailing "s" proves that a new count has
        // begun. Only then does waiting for the button mean waiting for that count's end.
        WEB_TRY_VERIFY(waiting->secondLabel()->text().endsWith(QLatin1Char('s')));
        WEB_TRY_VERIFY(!waiting->reSendButton()->isHidden());
        QCOMPARE(waiting->secondLabel()->text(), QString());
        // One push from opening the window and one from the click. The end of a count only offers
        // the resend and sends nothing itself.
        QCOMPARE(requestsTo(PushPath), 2);
    }

    // However often the push is sent again, one state request per interval.
    void resendKeepsOnePoll()
    {
        Clock::setScale(0.05);
        const QString cookie = startBob();
        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        WEB_TRY_VERIFY(requestsTo(StatePath) >= 1);
        // Opening the window sent the first push, so the three resends bring the count to 2, 3 and
        // 4. Each must reach the service before the next is made.
        for (int i = 0; i < 3; ++i) {
            waiting->reSendAction();
            WEB_TRY_COMPARE(requestsTo(PushPath), i + 2);
        }
        WEB_TRY_VERIFY(waiting->checkRunning());
        // Drops what the opening and the resends asked for, so that only the steady poll is
        // measured.
        service().clearRequests();
        QElapsedTimer elapsed;
        elapsed.start();
        QTest::qWait(1000);
        const int asked = requestsTo(StatePath);
        // Uses the time that really passed, since qWait() may take longer than asked. The extra
        // one allows for a request right at the start: in a time of ten intervals up to eleven
        // requests pass, while four polls side by side would make about forty. At least one is
        // required, or a dead poll would pass too.
        const qint64 intervals = elapsed.elapsed() / Clock::intervalMs(ConfirmLoginLoadingWindonController::PollMs);
        QVERIFY2(asked >= 1 && asked <= intervals + 1, qPrintable(QStringLiteral("%1 requests in %2 intervals").arg(asked).arg(intervals)));
    }

    void closingStopsEveryLoop_data()
    {
        // Closing by hand must leave no window behind, while switching the account must open
        // exactly one login window; both must silence the poll.
        QTest::addColumn<bool>("back");
        QTest::newRow("closed") << false;
        QTest::newRow("switch account") << true;
    }

    void closingStopsEveryLoop()
    {
        QFETCH(bool, back);
        Clock::setScale(0.05);
        const QString cookie = startBob();
        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        // Makes sure a poll is under way, so there is a loop to stop.
        WEB_TRY_VERIFY(requestsTo(StatePath) >= 1);
        if (back)
            QTest::mouseClick(waiting->switchAccountButton(), Qt::LeftButton);
        else
            waiting->close();
        // Cleared after the window has gone, so whatever is counted below was asked by something
        // that outlived it.
        service().clearRequests();
        QTest::qWait(600);
        QCOMPARE(requestsTo(StatePath), 0);
        QCOMPARE(requestsTo(PushPath), 0);
        QCOMPARE(windowsOf<LoginWindowController>().size(), back ? 1 : 0);
        QCOMPARE(MainWindowStandIn::made, 0);
    }

    // An answer that arrives after the window closed finds nobody: a late
    // "cancel" opens no login window.
    void lateAnswerFindsNobody()
    {
        Clock::setScale(0.05);
        const QString cookie = startBob();
        // The delay opens a gap between request and answer in which the window is closed. The 800
        // ms wait further down is twice the delay, so the late "cancel" has arrived before the
        // checks.
        service().addFault(StatePath, Fault{.delayMs = 400, .body = QByteArray(R"({"result":"cancel"})")});
        QPointer<ConfirmLoginLoadingWindonController> waiting = openFor<ConfirmLoginLoadingWindonController>(cookie);
        WEB_TRY_VERIFY(requestsTo(StatePath) >= 1);
        waiting->close();
        QTest::qWait(800);
        QVERIFY(windowsOf<LoginWindowController>().isEmpty());
        QCOMPARE(MainWindowStandIn::made, 0);
    }

    // Scanned: dimmed, marked, the expiry count restarted once; confirmed:
    // signed in.
    void qrCodeScannedThenConfirmed()
    {
        // Slower than in the push tests, with 100 ms to a second, so that single ticks can be told
        // apart around the scan.
        Clock::setScale(0.1);
        const QString cookie = startBob();
        QPointer<ScanCodeLoginWindowController> qr = openFor<ScanCodeLoginWindowController>(cookie);
        // The "sid" comes with the code, so a filled one means that the picture can be checked as
        // well.
        WEB_TRY_VERIFY(qr && !qr->sid().isEmpty());
        QCOMPARE(authType(), QStringLiteral("qrcode"));
        QVERIFY(!qr->code().isNull());
        QVERIFY(!qr->scanCodeImage()->pixmap().isNull());
        QCOMPARE(qr->codeOpacity(), 1.0);
        QVERIFY(qr->refershQRCode()->isHidden() && qr->scanStateImageView()->isHidden());
        // The count must be well above zero before the scan, or its restart could not be seen.
        // With 8 ticks before, a restarted count has several ticks to spare before it reaches the
        // old value.
        WEB_TRY_VERIFY(qr->expiryTicks() >= 8);
        const int ticksBeforeScan = qr->expiryTicks();

        QVERIFY(service().scanQrCode(qr->sid(), QStringLiteral("bob")));
        WEB_TRY_VERIFY(!qr->scanStateImageView()->isHidden());
        QCOMPARE(qr->codeOpacity(), ScanCodeLoginWindowController::DimmedOpacity);
        QVERIFY(qr->expiryTicks() < ticksBeforeScan);
        // Later "qrcodesuccess" answers leave the count running.
        const int ticksAfterScan = qr->expiryTicks();
        // Three more state requests bring repeated "qrcodesuccess" answers. If the count stood at
        // 1 after the scan it must now be at least 5; restarting on each answer would hold it down
        // near the ticks of a single poll interval.
        const int asked = requestsTo(StatePath);
        WEB_TRY_VERIFY(requestsTo(StatePath) >= asked + 3);
        QVERIFY2(qr->expiryTicks() >= ticksAfterScan + 4, qPrintable(QString::number(qr->expiryTicks())));
        QVERIFY(qr->refershQRCode()->isHidden());

        const int loadTaskBefore = m_fixture.loadTaskPosts;
        // The QR code is confirmed by its "sid", where the push is confirmed by the challenge's
        // cookie.
        QVERIFY(service().confirmSecondFactor(qr->sid()));
        verifySignedInOnce(QStringLiteral("qrcode"), loadTaskBefore);
    }

    void qrCodeUnusable_data()
    {
        // "path" says which request gets the fault: the state poll in the first row, the request
        // for the code in the others. The last two rows do deliver a "sid" and still expect no
        // polling, so a "sid" without a usable picture must not start the poll. "no comma" lacks
        // the mark that divides a data URL's header from its content.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("polled");

        QTest::newRow("timeout") << StatePath << 0 << QByteArray(R"({"result":"timeout"})") << true;
        QTest::newRow("code refused") << QrCodePath << 500 << QByteArray() << false;
        QTest::newRow("no picture") << QrCodePath << 0 << QByteArray(R"({"img":"data:image/png;base64,AAAA","sid":"s1"})") << false;
        QTest::newRow("no comma") << QrCodePath << 0 << QByteArray(R"({"img":"iVBORw0KGgo","sid":"s1"})") << false;
    }

    // A code that cannot be used offers the refresh and stops both loops; a
    // code that never came asks nothing without its "sid".
    void qrCodeUnusable()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, polled);
        Clock::setScale(0.05);
        const QString cookie = startBob();
        // Placed before the window opens, since the window fetches its code without being asked.
        service().addFault(path, Fault{.status = status, .body = body});
        QPointer<ScanCodeLoginWindowController> qr = openFor<ScanCodeLoginWindowController>(cookie);
        WEB_TRY_VERIFY(qr && !qr->refershQRCode()->isHidden());
        QCOMPARE(qr->codeOpacity(), ScanCodeLoginWindowController::DimmedOpacity);
        QVERIFY(qr->scanStateImageView()->isHidden());
        QVERIFY(!qr->checkRunning() && !qr->isTimerRunning());
        QVERIFY(asksNoMore(StatePath, 400));
        // Tells a poll that ran and stopped from one that never began; the quiet period just
        // before is the same for both.
        QCOMPARE(requestsTo(StatePath) > 0, polled);
        QVERIFY(qr->isVisible());
    }

    // The code expires on the 60th tick; a refresh brings a new code whose
    // count starts afresh: the old code's ticks, had they gone on while the
    // new code was slow to come, would dim it.
    void qrCodeExpiresAndRefreshes()
    {
        // A tick per second becomes one every 20 ms, so the 400 ms delay further down spans about
        // twenty ticks.
        Clock::setScale(0.02);
        const QString cookie = startBob();
        QPointer<ScanCodeLoginWindowController> qr = openFor<ScanCodeLoginWindowController>(cookie);
        WEB_TRY_VERIFY(qr && !qr->sid().isEmpty());
        const QString firstSid = qr->sid();
        // The window's own timer may have added ticks while the code was awaited, so the loop goes
        // by the count rather than by a fixed number of calls. No events are handled from here to
        // the expiry, so the count stops at 59 and the next call is the 60th.
        while (qr->expiryTicks() < ScanCodeLoginWindowController::ExpiryTicks - 1)
            qr->checkQRCodeExpired();
        QVERIFY(qr->refershQRCode()->isHidden());
        QCOMPARE(qr->codeOpacity(), 1.0);
        qr->checkQRCodeExpired();
        QVERIFY(!qr->refershQRCode()->isHidden());
        QCOMPARE(qr->codeOpacity(), ScanCodeLoginWindowController::DimmedOpacity);
        QVERIFY(!qr->checkRunning() && !qr->isTimerRunning());

        // Some twenty ticks pass while the new code is on its way.
        service().addFault(QrCodePath, Fault{.delayMs = 400, .times = 1});
        QTest::mouseClick(qr->refershQRCode(), Qt::LeftButton);
        QVERIFY(qr->refershQRCode()->isHidden());
        QCOMPARE(qr->codeOpacity(), 1.0);
        // The old "sid" may still be there while the new code is on its way, so being filled is
        // not enough; it must also differ.
        WEB_TRY_VERIFY(!qr->sid().isEmpty() && qr->sid() != firstSid);
        QVERIFY(qr->checkRunning() && qr->isTimerRunning());
        WEB_TRY_VERIFY(qr->expiryTicks() >= 5);
        // At least 5 shows that the new count runs, and below 30 that it began afresh: one carried
        // on from the old code's 60 would be far beyond.
        QVERIFY(qr->expiryTicks() < ScanCodeLoginWindowController::ExpiryTicks / 2);
        QVERIFY(qr->refershQRCode()->isHidden());
        QCOMPARE(qr->codeOpacity(), 1.0);
        QVERIFY(qr->scanStateImageView()->isHidden());
    }

    // At most six characters, however they come in.
    void codeFieldKeepsSix()
    {
        const QString cookie = startBob();
        QPointer<DongTaiLoginWindowController> code = openFor<DongTaiLoginWindowController>(cookie);
        QVERIFY(code);
        QCOMPARE(code->userNameLabel()->text(), QStringLiteral("bob"));
        // Eight characters at once, as from a paste, of which the first six stay. The key clicks
        // below come one by one, and there the seventh is dropped.
        code->otpText()->insert(QStringLiteral("12345678"));
        QCOMPARE(code->otpText()->text(), QStringLiteral("123456"));
        code->otpText()->clear();
        QTest::keyClicks(code->otpText(), QStringLiteral("9876543"));
        QCOMPARE(code->otpText()->text(), QStringLiteral("987654"));
    }

    void codeRefused_data()
    {
        // "sent" counts only the final attempt, not those of "wrongBefore". A null "answer" leaves
        // the reply to the service itself. For the empty field nothing may be sent at all.
        QTest::addColumn<int>("wrongBefore");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("sent");

        QTest::newRow("empty") << 0 << "" << QByteArray() << text("Please enter OTP") << 0;
        QTest::newRow("wrong") << 0 << "000000" << QByteArray() << "The verification code is wrong" << 1;
        // Tags are removed first and entities decoded afterwards: the "i" tags vanish, while the
        // escaped "b" tags become visible characters. The other way round the "b" tags would be
        // removed as well, leaving "No entry".
        QTest::newRow("markup stays text")
            << 0 << "000000" << QByteArray(R"({"type":"error","message":"&lt;b&gt;No&lt;/b&gt; <i>entry</i>"})")
            << "<b>No</b> entry" << 1;
        // Five wrong codes use up the challenge, so the sixth request is refused although its code
        // is right.
        QTest::newRow("five wrong, then right")
            << 5 << "123456" << QByteArray() << "The sign-in has expired, please start again" << 1;
    }

    // A refused code shows the service's words as plain text and signs nobody in.
    void codeRefused()
    {
        QFETCH(int, wrongBefore);
        QFETCH(QString, typed);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(int, sent);
        const QString cookie = startBob();
        if (!answer.isNull())
            service().addFault(CodePath, Fault{.status = 400, .body = answer});
        QPointer<DongTaiLoginWindowController> code = openFor<DongTaiLoginWindowController>(cookie);
        // The button is disabled while an answer is pending, and a click on it would then be lost.
        // Waiting for it after each attempt makes sure that all the wrong codes are really
        // counted.
        for (int i = 0; i < wrongBefore; ++i) {
            code->otpText()->setText(QStringLiteral("000000"));
            QTest::mouseClick(code->dynamicLoginButton(), Qt::LeftButton);
            WEB_TRY_COMPARE(requestsTo(CodePath), i + 1);
            WEB_TRY_VERIFY(code->dynamicLoginButton()->isEnabled());
        }
        service().clearRequests();

        code->otpText()->setText(typed);
        QTest::mouseClick(code->dynamicLoginButton(), Qt::LeftButton);
        WEB_TRY_COMPARE(code->messageLabel()->text(), message);
        QVERIFY(!code->messageLabel()->isHidden());
        // A QLabel left to detect the format itself could render such a message as rich text.
        QCOMPARE(code->messageLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(requestsTo(CodePath), sent);
        // Time for a sign-in that might still follow the message, before the checks that nobody
        // was signed in.
        QTest::qWait(100);
        QCOMPARE(MainWindowStandIn::made, 0);
        QVERIFY(code && code->isVisible());
        QVERIFY(!session()->getLoginUserInfo());
    }

    // The right code pressed twice: one request, one main window.
    void codeSignsInOnce()
    {
        const QString cookie = startBob();
        QPointer<DongTaiLoginWindowController> code = openFor<DongTaiLoginWindowController>(cookie);
        code->otpText()->setText(QStringLiteral("123456"));
        const int loadTaskBefore = m_fixture.loadTaskPosts;
        QTest::mouseClick(code->dynamicLoginButton(), Qt::LeftButton);
        // The second press calls the action directly, so it arrives even if the first has disabled
        // the button. The action itself must refuse to send again.
        code->dongTaiLOginAction();
        verifySignedInOnce(QStringLiteral("otp"), loadTaskBefore);
        QCOMPARE(requestsTo(CodePath), 1);
        QVERIFY(!code);
    }

    void successStartsStoredSyncFolder_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("push") << true;
        QTest::newRow("one-time code") << false;
    }

    // Whichever factor finishes the sign-in, the user's stored sync folder
    // starts, as after the password.
    void successStartsStoredSyncFolder()
    {
        QFETCH(bool, push);
        // The directory is deleted when this object goes out of scope, so it has to outlast the
        // sync engine's use of it.
        QTemporaryDir roots;
        // Stored stopped and before the sign-in under test, so a running queue later on can only
        // come from that sign-in.
        const std::optional<SyncDisk> disk =
            storeStoppedSyncFolder(m_fixture, QStringLiteral("bob"), QStringLiteral("disk_second_factor"), roots.path());
        QVERIFY(disk);
        Clock::setScale(0.05);
        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        if (push) {
            // The returned pointer is not kept; it does not own the window, which stays open and
            // goes on polling.
            QVERIFY(openFor<ConfirmLoginLoadingWindonController>(cookie));
            WEB_TRY_VERIFY(requestsTo(StatePath) >= 1);
            QVERIFY(service().confirmSecondFactor(cookie));
        } else {
            QPointer<DongTaiLoginWindowController> code = openFor<DongTaiLoginWindowController>(cookie);
            code->otpText()->setText(QStringLiteral("123456"));
            QTest::mouseClick(code->dynamicLoginButton(), Qt::LeftButton);
        }
        WEB_TRY_COMPARE(MainWindowStandIn::made, 1);
        // This engine is shared by the whole process. Without the removal at the end, the second
        // data row would find the first one's folder and its count of one would fail.
        SyncDiskController &engine = SyncDiskController::sharedSyncDiskController();
        WEB_TRY_COMPARE(engine.syncDiskQueueArray().size(), qsizetype(1));
        QCOMPARE(engine.syncDiskQueueArray().first()->syncDisk()->diskId, disk->diskId);
        // The folder is this test's alone.
        engine.deleteSyncDisk(*disk);
    }

    void codeWindowWays_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("opened");
        // Object names are case-sensitive, and this one is spelled "Qr" where the start window's
        // button has "QR".
        QTest::newRow("QR code") << "scanQrCodeButton" << "ScanCodeLoginWindowController";
        QTest::newRow("switch account") << "switchAccountButton" << "LoginWindowController";
    }

    void codeWindowWays()
    {
        QFETCH(QString, button);
        QFETCH(QString, opened);
        const QString cookie = startBob();
        QPointer<DongTaiLoginWindowController> code = openFor<DongTaiLoginWindowController>(cookie);
        QVERIFY(code);

        // The instructions are a tool window of their own, on and off.
        QPushButton *instructions = code->findChild<QPushButton *>(QStringLiteral("instructionsButton"));
        QVERIFY(instructions);
        QTest::mouseClick(instructions, Qt::LeftButton);
        QVERIFY(code->hoverWindow()->isVisible());
        QCOMPARE(code->hoverWindow()->windowType(), Qt::Tool);
        // The same button hides the instructions again, so no tool window is open when the code
        // window gives way below.
        QTest::mouseClick(instructions, Qt::LeftButton);
        QVERIFY(!code->hoverWindow()->isVisible());

        QTest::mouseClick(code->findChild<QPushButton *>(button), Qt::LeftButton);
        QVERIFY(!code || !code->isVisible());
        const QList<QPointer<QWidget>> windows = KRWindowControl::windowsOfClass(opened);
        QCOMPARE(windows.size(), 1);
        QVERIFY(windows.first()->isVisible());
        QVERIFY(isCentred(windows.first()));
    }
};

// The class is defined in a source file, so the moc output is included after it; without that the
// code behind Q_OBJECT would be missing at link time.
NIMBRA_TEST(tst_SecondFactorWindows)
#include "tst_SecondFactorWindows.moc"
