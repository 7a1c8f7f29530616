/*
 * Signs a user in on a local test service, signs out through the shared SessionSignOut object, and
 * checks the requests the service recorded against the events seen in the process. The "Logout"
 * observer and the callers' own steps append to one string list, so comparing that list checks
 * order as well as number. Each test starts from a fresh sign-in with both records emptied. Most
 * sign-outs finish while the event loop runs, so the tests wait on isUnderWay() before looking at
 * results.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "NotificationCenter.h"
#include "SessionSignOut.h"

#include <QtTest>

using namespace SessionTest;

namespace {

const QString LogoutPath = QStringLiteral("/v2/user/logout");

} // namespace

// Signing out with no window: the server hears one logout and the session
// posts one "Logout", however many ask before the first has been answered.
class tst_SessionSignOut : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Written by both the observer and the steps passed to signOut(); separate lists would lose
    // the order between them.
    QStringList m_events;

    NDUserSession *session() const { return m_fixture.session(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // Registered once for the whole class, not in init(): a further registration per test
        // would add a further "Logout" to the list for one notification.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("Logout"), this, [this](const Notification &) {
            m_events << QStringLiteral("Logout");
        });
    }

    void cleanupTestCase() { NotificationCenter::defaultCenter().removeObserver(this); }

    void init()
    {
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // The sign-in above and the cleanup of the test before may have left requests and events
        // behind; the exact counts below hold only from an empty start.
        m_fixture.service.clearRequests();
        m_events.clear();
    }

    void cleanup() { m_fixture.signOut(); }

    void onceFromTwoCallersAtOnce_data()
    {
        QTest::addColumn<int>("callers");
        QTest::newRow("one caller") << 1;
        QTest::newRow("two callers at once") << 2;
        QTest::newRow("three callers at once") << 3;
    }

    void onceFromTwoCallersAtOnce()
    {
        QFETCH(int, callers);
        for (int caller = 0; caller < callers; ++caller) {
            const QString name = QString::number(caller);
            // The name is captured by value because the steps may run after this pass of the loop,
            // when the local variable is gone.
            SessionSignOut::shared().signOut([this, name] { m_events << QStringLiteral("before ") + name; },
                                             [this, name] { m_events << QStringLiteral("done ") + name; });
            // No event loop runs between the calls, so the next caller joins a sign-out that is
            // still waiting for its answer.
            QVERIFY(SessionSignOut::shared().isUnderWay());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!SessionSignOut::shared().isUnderWay(), 10000);

        QCOMPARE(m_fixture.service.requests(LogoutPath).size(), 1);
        QVERIFY(!session()->getLoginUserInfo());
        QVERIFY(session()->sessionid().isEmpty());
        // Every caller's steps, each once, around the one "Logout".
        QStringList expected;
        // For two callers the list must read: before 0, before 1, Logout, done 0, done 1.
        for (int caller = 0; caller < callers; ++caller)
            expected << QStringLiteral("before %1").arg(caller);
        expected << QStringLiteral("Logout");
        for (int caller = 0; caller < callers; ++caller)
            expected << QStringLiteral("done %1").arg(caller);
        QCOMPARE(m_events, expected);
    }

    // The server's failure does not keep the user signed in; a sign-out
    // after the first has ended is a new one.
    void signedOutWhateverTheServerAnswers()
    {
        // The fault is set for one answer, leaving the second logout further down to the ordinary
        // service.
        m_fixture.service.addFault(LogoutPath, {.status = 500, .times = 1});
        SessionSignOut::shared().signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!SessionSignOut::shared().isUnderWay(), 10000);
        QVERIFY(!session()->getLoginUserInfo());
        QCOMPARE(m_events, QStringList{QStringLiteral("Logout")});

        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        SessionSignOut::shared().signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!SessionSignOut::shared().isUnderWay(), 10000);
        // The requests were not cleared between the two sign-outs, so the count covers both: one
        // that got the 500 and one after it.
        QCOMPARE(m_fixture.service.requests(LogoutPath).size(), 2);
        QCOMPARE(m_events, (QStringList{QStringLiteral("Logout"), QStringLiteral("Logout")}));
    }

    // Without a session id there is nobody to tell: local at once.
    void withoutASessionIdOnlyLocally()
    {
        session()->setSessionid(QString());
        bool done = false;
        // No event loop runs between this call and the checks, so the done step has to be called
        // before signOut() returns. The empty first argument leaves out the step that would run
        // before.
        SessionSignOut::shared().signOut({}, [&] { done = true; });
        QVERIFY(done);
        QVERIFY(!SessionSignOut::shared().isUnderWay());
        QCOMPARE(m_fixture.service.requests(LogoutPath).size(), 0);
        QCOMPARE(m_events, QStringList{QStringLiteral("Logout")});
    }
};

NIMBRA_TEST(tst_SessionSignOut)

#include "tst_SessionSignOut.moc"
