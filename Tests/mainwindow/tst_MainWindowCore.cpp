/*
 * Drives the main window against a local service and checks how it reacts to application
 * notifications, network changes, timers and language settings. Each test starts with a fresh
 * AppDelegate and a signed-in session, opens the window itself through the fixture, and leaves
 * cleanup() to finish the fixture before the delegate goes. Several tests share one pattern: clear
 * the recorded requests, post a notification, wait, settle, then count what reached the server.
 * The notification centre, clock scale, reachability, style model and language are shared by the
 * process, so a value changed in one test has to be set back before the next.
 */
#include "AppDelegate.h"
#include "MainWindowTestSupport.h"
#include "NDConfig.h"
#include "NDTaskInfo.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include "controls/CollectionEvent.h"
#include "controls/MainCollectionView.h"
#include "controls/SpaceButton.h"

#include <QLabel>
#include <QScopeGuard>

using namespace MainWindowTest;

namespace {

// Stands in for the native login window, which comes with its own work.
class LoginWindowController : public QWidget
{
    Q_OBJECT
};

// The id is built from both arguments, so taskOf(1, 4) gives "T1-4"; tasksToResume() names its
// expected tasks by this pattern.
NDTaskInfo taskOf(qint32 direction, qint32 state)
{
    NDTaskInfo task;
    task.setTaskId(QStringLiteral("T%1-%2").arg(direction).arg(state));
    task.setDirection(direction);
    task.setTask_state(state);
    task.setPath(QStringLiteral("/t"));
    task.setPath_type(QStringLiteral("ent"));
    return task;
}

QString companyTitle(MainWindowController *window)
{
    return window->spaceButton(MainWindowController::Company)->mTextField()->text();
}

} // namespace

class tst_MainWindowCore : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;
    // Rebuilt for each test, so the transfer list window that
    // openingStartsTheUnfinishedTransfers() first expects to be missing cannot be left over from
    // an earlier test.
    std::unique_ptr<AppDelegate> m_delegate;
    // Raised by the factory registered for "LoginWindowController"; it counts windows created, not
    // windows still open.
    int m_loginWindows = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.prepare());
        KRWindowControl::registerWindowClass(QStringLiteral("LoginWindowController"), [this] {
            ++m_loginWindows;
            return new LoginWindowController;
        });
    }

    void init()
    {
        m_delegate = std::make_unique<AppDelegate>();
        // Registered again once the delegate exists, so this factory is the latest registration
        // for the name, whatever the delegate's constructor has done with it.
        KRWindowControl::registerWindowClass(QStringLiteral("LoginWindowController"), [this] {
            ++m_loginWindows;
            return new LoginWindowController;
        });
        // Zeroed after the delegate is built, so neither an earlier test nor the constructor adds
        // to this test's count.
        m_loginWindows = 0;
        QVERIFY(m_fixture.signIn());
    }

    void cleanup()
    {
        // The fixture finishes while the delegate still exists; the other order would let the
        // window and session end without it.
        m_fixture.finish();
        m_delegate.reset();
        // spaceTitlesFollowTheLanguage() changes the language and the company names. Qt Test calls
        // cleanup() after a failed row too, so they are reset here rather than at the end of that
        // test.
        SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("2")); });
        NDStyleModel &style = NDStyleModel::shareStyleModel();
        style.setCustom_company_space_en_name(QString());
        style.setCustom_company_space_zh_name(QString());
    }

    void finishedTaskReloads_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("space");
        QTest::addColumn<int>("reloads");
        // One listing is expected for direction 1 or 2 with state 5 in space 0. The later rows
        // each break one of these conditions, by state 4, direction 4 or 6, or space 4 or 6, and
        // expect none.
        QTest::newRow("upload complete") << 1 << 5 << 0 << 1;
        QTest::newRow("download complete") << 2 << 5 << 0 << 1;
        QTest::newRow("upload failed") << 1 << 4 << 0 << 0;
        QTest::newRow("file inside a folder download") << 4 << 5 << 0 << 0;
        QTest::newRow("sync-folder upload") << 6 << 5 << 0 << 0;
        QTest::newRow("sync-folder space") << 1 << 5 << 4 << 0;
        QTest::newRow("favourites page") << 1 << 5 << 6 << 0;
    }

    void finishedTaskReloads()
    {
        QFETCH(int, direction);
        QFETCH(int, state);
        QFETCH(int, space);
        QFETCH(int, reloads);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Space 0 stands for the page the window opens on, so nothing is selected for it.
        if (space != 0) {
            window->selectSpace(window->spaceButton(space));
            QVERIFY(m_fixture.settle());
        }
        // Opening the window and switching the space can list folders as well; clearing here
        // leaves the count to the notification alone.
        m_fixture.service.clearRequests();
        NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"),
                                                 QVariant::fromValue(taskOf(direction, state)));
        // The fixed wait gives a delayed reload time to start. Without it settle() could find
        // nothing under way, and the rows that expect 0 would pass too early.
        QTest::qWait(300);
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listings().size(), reloads);
    }

    // The end of an online edit reloads the folder shown; after "Logout"
    // the window hears nothing more.
    void notificationsItObserves_data()
    {
        QTest::addColumn<QStringList>("posted");
        QTest::addColumn<int>("reloads");
        QTest::newRow("online editing over") << QStringList{"kNotificationOnlineEditingOver"} << 1;
        // The same editing notification reloads once in the row above, so the 0 here comes from
        // the "Logout" posted before it.
        QTest::newRow("after logout") << QStringList{"Logout", "kNotificationOnlineEditingOver"} << 0;
    }

    void notificationsItObserves()
    {
        QFETCH(QStringList, posted);
        QFETCH(int, reloads);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        m_fixture.service.clearRequests();
        for (const QString &name : posted) {
            NotificationCenter::defaultCenter().post(name);
            // Lets work queued by one notification run before the next is posted, so "Logout" can
            // take effect first.
            QCoreApplication::processEvents();
        }
        QTest::qWait(100);
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listings().size(), reloads);
    }

    // Two expiries posted back to back must fold into one alert, one logout request and one native
    // login window. The counts are read after the session has lost its user and the window has
    // gone, since before that the sign-out is still under way.
    void twoExpiriesGiveOneAlertAndTheNativeLogin()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        window->show();
        NotificationCenter::defaultCenter().post(QStringLiteral("SessionExpiresNotification"));
        NotificationCenter::defaultCenter().post(QStringLiteral("SessionExpiresNotification"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.session()->getLoginUserInfo(), 10000);
        QTRY_VERIFY(!m_fixture.window);
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("Session Expired, please login again ")));
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/user/logout")).size(), 1);
        QTRY_COMPARE(m_loginWindows, 1);
        QVERIFY(KRWindowControl::windowsOfClass(QStringLiteral("WebLoginWindowController")).isEmpty());
        // The session's "Logout" reaches the delegate too: it adds no web login.
        m_delegate->showLogin();
        QVERIFY(KRWindowControl::windowsOfClass(QStringLiteral("WebLoginWindowController")).isEmpty());
    }

    void trayLogoutReachesTheServerOnce()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.session()->getLoginUserInfo(), 10000);
        // A second logout request would need time to arrive; reading the count at once could miss
        // it.
        QTest::qWait(200);
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/user/logout")).size(), 1);
    }

    // The opening hands the stored transfers of the user to a fresh
    // transfer list.
    void openingStartsTheUnfinishedTransfers()
    {
        // Checked before the window opens, so that the check after open() proves the opening made
        // the list. The list exists from then on but stays hidden.
        QVERIFY(!m_delegate->transferListWindow());
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(m_delegate->transferListWindow());
        QVERIFY(!m_delegate->transferListWindow()->isVisible());
    }

    void trayOpenFrontsTheWindow()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        window->hide();
        // The window was hidden, not closed, so the delegate has to show that same one again and
        // open no web window in its place.
        m_delegate->goOpenNimbraBoxWindow();
        QVERIFY(window->isVisible());
        QCOMPARE(KRWindowControl::windowsOfClass(QStringLiteral("WebMainWindowController")).size(), 0);
    }

    // The repeating work belongs to the window: none of it outlives it.
    void timersEndWithTheWindow()
    {
        // The small scale shortens the repeating intervals, so three user-info requests arrive
        // within the default wait.
        Clock::setScale(0.002);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QTRY_VERIFY(m_fixture.userInfoRequests() >= 3);
        QCOMPARE(window->timersActive(), (QList<bool>{true, true, true}));
        KRWindowControl::removeWindowController(QStringLiteral("MainWindowController"));
        // A deferred deletion normally waits for the event loop; sending these events here lets
        // the window go at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!m_fixture.window);
        // Requests already on their way may land before the baseline is taken, or they would look
        // like work done after the window's end.
        QTest::qWait(50);
        const int after = m_fixture.userInfoRequests();
        // The scale is still small during this wait, so a surviving timer would fire and raise the
        // count; it is set back afterwards.
        QTest::qWait(600);
        Clock::setScale(0.05);
        QCOMPARE(m_fixture.userInfoRequests(), after);
    }

    // The twelve-hour version check re-arms while its window lives, and
    // never after: a sign-in after a sign-out would add one more for ever.
    void theVersionCheckEndsWithTheWindow()
    {
        // Without a session only the version check repeats, so no other
        // request queues in front of it.
        m_fixture.session()->logout();
        // Lets the requests of the logout itself finish, so that clearing the record afterwards
        // removes them.
        QTest::qWait(300);
        m_fixture.service.clearRequests();
        // Twelve hours are 43200 s, and 43200 × 0.000005 is about 0.22 s, so three checks fit well
        // within the 5 s limit below.
        Clock::setScale(0.000005);
        // A failing check returns from the test at once; the guard restores the scale on that path
        // too.
        const auto shortClock = qScopeGuard([] { Clock::setScale(0.05); });
        const auto versionChecks = [this] {
            return m_fixture.service.requests(QStringLiteral("/client/apple/mac/nimbrabox_version.plist")).size();
        };
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(versionChecks() >= 3, 5000);
        QVERIFY(window->timersActive().at(1));
        KRWindowControl::removeWindowController(QStringLiteral("MainWindowController"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!m_fixture.window);
        QTest::qWait(100);
        const qsizetype after = versionChecks();
        // At about 0.22 s per check, 800 ms would show some three more if the repetition had
        // outlived the window.
        QTest::qWait(800);
        QCOMPARE(versionChecks(), after);
    }

    void tasksToResume()
    {
        QList<NDTaskInfo> tasks;
        // States 0 to 4 come back in the order given, while 5 and 6 drop out; state 5 is the one
        // finishedTaskReloads_data() calls complete.
        for (qint32 state = 0; state <= 6; ++state)
            tasks << taskOf(1, state);
        QCOMPARE(MainWindowController::tasksToResume(tasks),
                 (QStringList{"T1-0", "T1-1", "T1-2", "T1-3", "T1-4"}));
    }

    void networkReturnResumes_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("resumes");
        // A resume needs status 0 followed by a reachable one. Going from 1 to 2 changes the kind
        // of connection without losing it, and 0 alone has no return.
        QTest::newRow("drop and return") << QList<int>{0, 2} << 1;
        QTest::newRow("return without drop") << QList<int>{1, 2} << 0;
        QTest::newRow("drop only") << QList<int>{0} << 0;
    }

    void networkReturnResumes()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, resumes);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy resumed(window, &MainWindowController::transfersResumed);
        for (const int status : statuses) {
            // The backend answers refresh(), so each pass plays one network change. The status is
            // captured by value because the backend stays installed after the loop variable is
            // gone.
            Reachability::shared().setBackend([status] { return Reachability::Status(status); });
            Reachability::shared().refresh();
        }
        QCOMPARE(resumed.size(), resumes);
        // Leaves the network reachable for later tests. It comes after the count, since in the
        // "drop only" row this return could itself resume transfers.
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
    }

    void foreignKeyEventsDoNothing()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        MainCollectionView other;
        NotificationCenter::defaultCenter().post(QStringLiteral("deleteBackward"), QVariant::fromValue<QObject *>(&other));
        CollectionEvent key;
        key.view = window->mCollectionView();
        key.key = Qt::Key_A;
        NotificationCenter::defaultCenter().post(QStringLiteral("KeyDownCollection"), QVariant::fromValue(key));
        QCOMPARE(operations.size(), 0);
        // The same notification as the first, now from the window's own view. Its one call shows
        // that the silence before was a choice by view and key, not a window that hears nothing.
        NotificationCenter::defaultCenter().post(QStringLiteral("deleteBackward"),
                                                 QVariant::fromValue<QObject *>(window->mCollectionView()));
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.first().first().toString(), QStringLiteral("goDelete"));
    }

    void spaceTitlesFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("styleNames");
        QTest::addColumn<bool>("english");   // for language 0: the system's
        // Language "0" follows the system, so its expected result is read at run time and the rows
        // hold on either kind of machine.
        const bool system = NDUtil::currentSystemLanguage();
        QTest::newRow("english, style names") << "2" << true << true;
        QTest::newRow("english, no style names") << "2" << false << true;
        QTest::newRow("chinese, style names") << "1" << true << false;
        QTest::newRow("chinese, no style names") << "1" << false << false;
        QTest::newRow("system, style names") << "0" << true << system;
        QTest::newRow("system, no style names") << "0" << false << system;
    }

    void spaceTitlesFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, styleNames);
        QFETCH(bool, english);
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        NDStyleModel &style = NDStyleModel::shareStyleModel();
        style.setCustom_company_space_en_name(styleNames ? QStringLiteral("Acme Space") : QString());
        style.setCustom_company_space_zh_name(styleNames ? QStringLiteral("公司空间") : QString());
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setLang(language); }));
        // The names and the language change after the window was opened; this call makes it take
        // them up.
        window->translateLanguage();
        // Looked up after the language was changed, so the localized text is in the language under
        // test. Style names, when set, take precedence over it.
        const QString expected = !styleNames ? NDUtil::getLocalizedStringBy(QStringLiteral("Company space"))
                                 : english   ? QStringLiteral("Acme Space")
                                             : QStringLiteral("公司空间");
        QCOMPARE(companyTitle(window), expected);
    }
};

// Classes with Q_OBJECT declared in a .cpp need their moc output included after their definitions.
NIMBRA_TEST(tst_MainWindowCore)
#include "tst_MainWindowCore.moc"
