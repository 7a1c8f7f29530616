/*
 * Operates the native login window with typed values and clicks against a local service, then
 * checks the requests, alerts, stored rows, configuration and windows that result. Cases open the
 * window through openNative(), submit it through signIn(), and wait for the asynchronous outcome
 * by counting windows or alerts. The fixture, the delegate and several singletons are shared by
 * all cases, so init() and cleanup() reset reachability, session, cookies, configuration and user
 * defaults around each one. Neither removes user rows itself, so a case has to allow for rows that
 * earlier ones stored.
 */
#include "LoginWindowsTestSupport.h"
#include "TestRegistry.h"

#include "AppDelegate.h"
#include "Clock.h"
#include "ConfirmLoginWindonController.h"
#include "LoginWindowController.h"
#include "NotificationCenter.h"
#include "PageBridge.h"
#include "Reachability.h"
#include "SettingsWindowController.h"
#include "SyncDiskController.h"
#include "SyncDiskTaskQueue.h"
#include "UserDefaults.h"
#include "WebMainWindowController.h"
#include "Workspace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace SessionTest;
using namespace LoginWindowsTest;

namespace {

const QString LoginPath = QStringLiteral("/v2/user/login");
// Signs in only as typed: the blanks are part of the password.
const QString CarolPassword = QStringLiteral(" open sesame ");

// An absent key reads as an empty string, which lets refusals() tell a value that was not written
// from a written "0" or "1".
QString mustUpdate()
{
    return UserDefaults::standard().value(QStringLiteral("MustUpdate")).toString();
}

} // namespace

// The native login: the sign-in with its refusals, the remembered users, the
// links, and the stop of a second-factor account at its challenge.
class tst_NativeLoginWindow : public QObject
{
    Q_OBJECT

    WebTest::LoopbackOnly m_loopbackOnly;
    Fixture m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;
    // Filled by the opener set in initTestCase(), which reports success without starting a
    // browser. init() empties it, so links() sees its own clicks only.
    QList<QUrl> m_opened;

    NDUserSession *session() const { return m_fixture.session(); }

    // The pointer is null when the class name yields no LoginWindowController, and becomes null
    // once the window is deleted. Cases use the second property to tell a released window from a
    // hidden one.
    static QPointer<LoginWindowController> openNative()
    {
        return qobject_cast<LoginWindowController *>(
            KRWindowControl::CreateWindowByClass(QStringLiteral("LoginWindowController"), true));
    }

    // Types as a user would and presses the login button.
    static void signIn(LoginWindowController *window, const QString &name, const QString &password, bool remember,
                       bool autoLogin)
    {
        // The name has to come first: editing it fills or clears the password and the remember box
        // from the stored row, which would overwrite values set earlier.
        window->mUsername()->setEditText(name);
        window->mPassword()->setText(password);
        window->mRemeberPassword()->setChecked(remember);
        window->mAutoLogin()->setChecked(autoLogin);
        QTest::mouseClick(window->mLoginLoginbutton(), Qt::LeftButton);
    }

    // Idle means that all six inputs accept the user again and the progress indicator is hidden.
    // One control left disabled after a refusal is enough to make this false.
    static bool controlsEnabled(LoginWindowController *window)
    {
        return window->mUsername()->isEnabled() && window->mPassword()->isEnabled()
               && window->mRemeberPassword()->isEnabled() && window->mAutoLogin()->isEnabled()
               && window->mLoginLoginbutton()->isEnabled() && window->mLoginProxybutton()->isEnabled()
               && window->mProgressIndicator()->isHidden();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The profile does not own the interceptor, which is a member of this object, so
        // cleanupTestCase() has to unset it before the object goes away.
        PageBridge::profile()->setUrlRequestInterceptor(&m_loopbackOnly);
        QVERIFY(m_fixture.start());
        m_fixture.service.addUser(QStringLiteral("carol"), CarolPassword,
                                  QJsonObject{{QStringLiteral("user_name"), QStringLiteral("carol")}});
        m_fixture.service.addUser(QStringLiteral("dave"), Password,
                                  QJsonObject{{QStringLiteral("user_name"), QStringLiteral("dave")}});
        m_delegate = std::make_unique<AppDelegate>();
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }

    void cleanupTestCase()
    {
        // The opener captures this object, so it must not stay in the shared workspace after the
        // test has ended.
        Workspace::shared().setUrlOpener({});
        Reachability::shared().setBackend({});
        m_delegate.reset();
        PageBridge::profile()->setUrlRequestInterceptor(nullptr);
    }

    void init()
    {
        // The offline row of refusals() leaves the backend at NotReachable. Without this reset,
        // later sign-ins would be refused before a request was sent.
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
        m_opened.clear();
    }

    void cleanup()
    {
        Clock::setScale(1.0);
        KRWindowControl::removeWindowController();
        // Deletions posted by closing windows are carried out now, before the session is signed
        // out, so no half-closed window reaches the next case or its window counts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SyncDiskController::sharedSyncDiskController().stopAllSyncDisk();
        m_fixture.signOut();
        PageBridge::removeSessionCookies();
        // The automatic login row leaves alice in the configuration, while the row after it
        // expects an empty user id.
        QVERIFY(configure([this](NDConfigInfoModel &config) {
            config.setAutoLoginUserId(QString());
            config.setServerHost(m_fixture.service.baseUrl());
        }));
        UserDefaults::standard().remove(QStringLiteral("MustUpdate"));
        UserDefaults::standard().remove(QStringLiteral("KSecond_Auth"));
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<QString>("autoLoginUser");

        QTest::newRow("remember") << "alice" << Password << true << false << Password << "";
        // Remember is off here, yet the password is expected in the row: automatic login needs a
        // stored password, so choosing it implies remembering.
        QTest::newRow("automatic login") << "alice" << Password << false << true << Password << "alice";
        QTest::newRow("neither, blanks kept") << "carol" << CarolPassword << false << false << "" << "";
    }

    // Signed in: the web main window, the row as chosen, the password field
    // as the user will find it again.
    void signIn()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, remember);
        QFETCH(bool, autoLogin);
        QFETCH(QString, storedPassword);
        QFETCH(QString, autoLoginUser);
        // Starts from "1", so that the "0" compared below proves the sign-in wrote the value.
        UserDefaults::standard().setValue(QStringLiteral("MustUpdate"), QStringLiteral("1"));

        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window);
        signIn(window, name, password, remember, autoLogin);
        // Checked before the event loop runs again, so the window must turn busy within the click
        // itself, not when the answer comes.
        QVERIFY(window->mProgressIndicator()->isVisible());
        QVERIFY(!window->mLoginLoginbutton()->isEnabled());
        WEB_TRY_COMPARE(windowsOf<WebMainWindowController>().size(), 1);

        // The login window may be already deleted or closed with its deletion pending; both count
        // as gone.
        QVERIFY(!window || !window->isVisible());
        QVERIFY(windowsOf<LoginWindowController>().isEmpty());
        QCOMPARE(m_fixture.alerts.size(), 0);
        QCOMPARE(mustUpdate(), QStringLiteral("0"));
        QCOMPARE(session()->getLoginUserInfo()->userSlug, name);
        const QList<RecordedRequest> logins = m_fixture.service.requests(LoginPath);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first().method, QByteArray("POST"));
        // Compares the password as sent: for carol the blank at each end must reach the service,
        // so trimming anywhere on the way fails here.
        QCOMPARE(logins.first().formItem(QStringLiteral("password")), password);
        const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(name);
        QVERIFY(row);
        // A sign-in with neither box still stores a row for the user, but with an empty password.
        QCOMPARE(row->password, storedPassword);
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->autoLoginUserId(), autoLoginUser);
        // The window as the user finds it after a logout.
        QPointer<LoginWindowController> again = openNative();
        again->mUsername()->setEditText(name);
        QCOMPARE(again->mPassword()->text(), storedPassword);
        QCOMPARE(again->mRemeberPassword()->isChecked(), !storedPassword.isEmpty());
    }

    // The native road starts the user's stored sync folder, as the web road does.
    void signInStartsStoredSyncFolder()
    {
        QTemporaryDir roots;
        // The folder is stored, stopped, before the sign-in, so its later presence in the engine's
        // queue can only come from signing in.
        const std::optional<SyncDisk> disk =
            storeStoppedSyncFolder(m_fixture, QStringLiteral("alice"), QStringLiteral("disk_native"), roots.path());
        QVERIFY(disk);

        QPointer<LoginWindowController> window = openNative();
        signIn(window, QStringLiteral("alice"), Password, true, false);
        SyncDiskController &engine = SyncDiskController::sharedSyncDiskController();
        WEB_TRY_COMPARE(engine.syncDiskQueueArray().size(), qsizetype(1));
        QCOMPARE(engine.syncDiskQueueArray().first()->syncDisk()->diskId, disk->diskId);
        // The folder is this test's alone.
        engine.deleteSyncDisk(*disk);
    }

    // The last two columns move together. The first three rows are stopped in the window, so no
    // request goes out and MustUpdate stays absent. The other three reach the service, and its
    // answer sets "0", or "1" for an outdated client.
    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("wrongBefore");
        QTest::addColumn<QByteArray>("answer");   // the service's refusal, when set
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");      // empty: the session's error text
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("mustUpdate");

        const QString alert = text("Alert");
        const QString error = text("Error");
        QTest::newRow("offline") << "alice" << Password << false << 0 << QByteArray() << alert
                                 << text("Network connection error") << false << "";
        QTest::newRow("blank name") << "  " << Password << true << 0 << QByteArray() << alert
                                    << text("Username cannot be empty") << false << "";
        // A password of blanks alone counts as empty, although blanks around other characters are
        // kept, as carol's sign-in shows.
        QTest::newRow("blank password") << "alice" << "   " << true << 0 << QByteArray() << alert
                                        << text("Password cannot be empty") << false << "";
        QTest::newRow("wrong password") << "alice" << "wrong" << true << 0 << QByteArray() << error
                                        << "The user name or the password is wrong" << true << "0";
        // Five wrong passwords go first, then the right one is refused too. No other case signs in
        // as dave, so the lock disturbs none of them.
        QTest::newRow("locked after five") << "dave" << Password << true << 5 << QByteArray() << error
                                           << "Too many failed sign-ins: try again in 10 minutes" << true << "0";
        // The alert is chosen by the code in the answer: the service's own message, "Update", is
        // not what the user reads.
        QTest::newRow("client out of date")
            << "alice" << Password << true << 0
            << QByteArray(R"({"type":"error","code":"login:agent is out of date","message":"Update"})") << alert
            << text("Your client is too old, please update!") << true << "1";
    }

    // Every refusal is one alert; the window is idle again with what was typed.
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, online);
        QFETCH(int, wrongBefore);
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        QFETCH(QString, mustUpdate);
        if (!online) {
            Reachability::shared().setBackend([] { return Reachability::NotReachable; });
            Reachability::shared().refresh();
        }
        // A default QByteArray is null and leaves the service to answer by itself. Only the
        // outdated client row sets a body, and it has no earlier attempts, so the fault meets the
        // sign-in being checked.
        if (!answer.isNull())
            m_fixture.service.addFault(LoginPath, Fault{.status = 400, .body = answer});

        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window);
        for (int i = 0; i < wrongBefore; ++i) {
            signIn(window, name, QStringLiteral("wrong"), false, false);
            // Each attempt must finish before the next, because the login button is disabled while
            // one is running and a click would be lost. For dave the alert count climbs from 1 to
            // 5.
            WEB_TRY_COMPARE(m_fixture.alerts.size(), i + 1);
        }
        // Forgets what the preparing attempts left. For dave that would be five alerts, five
        // requests and a MustUpdate of "0", which would spoil the counts below.
        m_fixture.alerts.clear();
        m_fixture.service.clearRequests();
        UserDefaults::standard().remove(QStringLiteral("MustUpdate"));

        signIn(window, name, password, false, false);
        WEB_TRY_COMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().messageText, title);
        QCOMPARE(m_fixture.alerts.first().informativeText, message);
        QCOMPARE(m_fixture.service.requests(LoginPath).size(), sent ? 1 : 0);
        // The scope operator is needed because the fetched column of the same name hides the
        // function.
        QCOMPARE(::mustUpdate(), mustUpdate);
        QVERIFY(window && window->isVisible());
        QVERIFY(controlsEnabled(window));
        QCOMPARE(window->mUsername()->currentText(), name);
        QCOMPARE(window->mPassword()->text(), password);
        QVERIFY(!session()->getLoginUserInfo());
    }

    // The remembered users, newest first; typing and choosing fill the password.
    void rememberedUsers()
    {
        // The stored time has whole seconds.
        QTest::qWait(1100);
        // Each wait of 1100 ms moves the next row into a later second, as equal times would leave
        // the order open. The wait before this one separates erin from rows stored by earlier
        // cases.
        NDDatabase().insertUserWithUserSlug(QStringLiteral("erin"), QStringLiteral("older"), QString());
        QTest::qWait(1100);
        NDDatabase().insertUserWithUserSlug(QStringLiteral("frank"), QStringLiteral("newer"), QString());

        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window);
        QComboBox *names = window->mUsername();
        QCOMPARE(names->itemText(0), QStringLiteral("frank"));
        QCOMPARE(names->itemText(1), QStringLiteral("erin"));
        QCOMPARE(names->currentText(), QStringLiteral("frank"));
        QCOMPARE(window->mPassword()->text(), QStringLiteral("newer"));
        QVERIFY(window->mRemeberPassword()->isChecked());

        // Emptied first so that the keys spell the whole name. At "erin" the stored password
        // appears; the further "x" makes "erinx", which matches no row, so password and remember
        // box are cleared.
        names->setEditText(QString());
        QTest::keyClicks(names, QStringLiteral("erin"));
        QCOMPARE(window->mPassword()->text(), QStringLiteral("older"));
        QVERIFY(window->mRemeberPassword()->isChecked());
        QTest::keyClicks(names, QStringLiteral("x"));
        QVERIFY(window->mPassword()->text().isEmpty());
        QVERIFY(!window->mRemeberPassword()->isChecked());

        names->setCurrentIndex(0);
        // QComboBox emits activated() only for a choice by the user, not for setCurrentIndex(), so
        // the signal is sent by hand.
        Q_EMIT names->activated(0);
        QCOMPARE(window->mPassword()->text(), QStringLiteral("newer"));

        // Automatic login takes "remember" with it, but not back.
        window->mRemeberPassword()->setChecked(false);
        // A mouse click emits clicked() as well as toggled(), whereas setChecked() would give
        // toggled() alone.
        QTest::mouseClick(window->mAutoLogin(), Qt::LeftButton);
        QVERIFY(window->mRemeberPassword()->isChecked());
        QTest::mouseClick(window->mAutoLogin(), Qt::LeftButton);
        QVERIFY(!window->mAutoLogin()->isChecked());
        QVERIFY(window->mRemeberPassword()->isChecked());

        // Remembered elsewhere meanwhile: listed once the window is active
        // again, and what the user typed stays.
        const int listed = names->count();
        QTest::qWait(1100);
        NDDatabase().insertUserWithUserSlug(QStringLiteral("gina"), QString(), QString());
        // Storing a row does not change an open window's list; the refresh comes with activation.
        QCOMPARE(names->count(), listed);
        QWidget other;
        other.show();
        other.activateWindow();
        // The focus must really have left the login window, or activating it again would be no
        // change and would trigger no refresh.
        WEB_TRY_VERIFY(QGuiApplication::focusWindow() == other.windowHandle());
        window->activateWindow();
        WEB_TRY_COMPARE(names->count(), listed + 1);
        // The new row goes in at index 0 and pushes frank down, so the refresh has to keep the
        // edited text rather than the index.
        QCOMPARE(names->itemText(0), QStringLiteral("gina"));
        QCOMPARE(names->currentText(), QStringLiteral("frank"));
    }

    void links()
    {
        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window);
        const QString host = m_fixture.service.baseUrl();
        QTest::mouseClick(window->mForgetPassword(), Qt::LeftButton);
        QTest::mouseClick(window->mRegisterAccount(), Qt::LeftButton);
        QCOMPARE(m_opened, (QList<QUrl>{QUrl(host + QStringLiteral("/user/find_password")),
                                        QUrl(host + QStringLiteral("/user/signup"))}));

        QTest::mouseClick(window->mLoginProxybutton(), Qt::LeftButton);
        QPointer<SettingsWindowController> settings = window->settingWC();
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->tableItems(), qint64(28));
        QCOMPARE(settings->mTabView()->currentWidget()->objectName(), QStringLiteral("mProxy"));
        // Opened again, a new window replaces the first, which is released.
        QTest::mouseClick(window->mLoginProxybutton(), Qt::LeftButton);
        // The release needs the event loop, hence the retry. The pointer is then read afresh,
        // since it followed the first window.
        QTRY_VERIFY(!settings);
        settings = window->settingWC();
        QVERIFY(settings && settings->isVisible());
        int refreshes = 0;
        // The observer holds a reference to a local counter, so it is removed before the check,
        // which could return early on failure.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("kRefreshLoginWebView"), this,
                                                        [&refreshes](const Notification &) { ++refreshes; });
        settings->goOK();
        NotificationCenter::defaultCenter().removeObserver(this);
        QCOMPARE(refreshes, 1);
    }

    // The close button leaves the application in the tray and the window as
    // it was; the application's own close (a sign-in) releases it.
    void userCloseOnlyHides()
    {
        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window && window->windowHandle());
        window->mUsername()->setEditText(QStringLiteral("alice"));
        // The spontaneous flag marks an event as coming from the window system. It separates the
        // user's close button from close() called by the program, which is not spontaneous when it
        // happens below.
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window->windowHandle(), &close);
        // Carries out any pending deletion, so a pointer that is still set proves the window was
        // kept and not merely awaiting release.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->mUsername()->currentText(), QStringLiteral("alice"));

        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
    }

    // A second-factor account: no alert, the start window of its challenge.
    void secondFactorAccountReachesStartWindow()
    {
        QPointer<LoginWindowController> window = openNative();
        QVERIFY(window);
        signIn(window, QStringLiteral("bob"), Password, true, false);
        WEB_TRY_COMPARE(windowsOf<ConfirmLoginWindonController>().size(), 1);
        ConfirmLoginWindonController *start = windowsOf<ConfirmLoginWindonController>().first();
        QCOMPARE(start->userNameLabel()->text(), QStringLiteral("bob"));
        // The window must carry the cookie of the session's current challenge, as the following
        // steps depend on it.
        QCOMPARE(start->tfa_cookie(), session()->secondFactorStart()->tfaCookie);
        QVERIFY(!start->tfa_cookie().isEmpty());
        QVERIFY(!window || !window->isVisible());
        QVERIFY(m_fixture.alerts.isEmpty());
        QCOMPARE(mustUpdate(), QStringLiteral("0"));
        // Compares the whole map, so a missing or an additional key fails as well as a wrong
        // value.
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("KSecond_Auth")).toMap(),
                 (QVariantMap{{QStringLiteral("isSecondAuth"), QStringLiteral("1")},
                              {QStringLiteral("authType"), QString()},
                              {QStringLiteral("isBinding"), QStringLiteral("1")}}));
        // The right password alone signs nobody in here: until the second factor is passed there
        // is neither a session id nor a login user.
        QVERIFY(session()->sessionid().isEmpty());
        QVERIFY(!session()->getLoginUserInfo());
    }
};

NIMBRA_TEST(tst_NativeLoginWindow)
#include "tst_NativeLoginWindow.moc"
