/*
 * Signs a user in through the fixture, asks for the user record and checks what the session holds
 * once the callback has run: nothing if a logout came in between, the user's name if not.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

using namespace SessionTest;

// The user record's refresh against a logout that comes while it is on its way.
class tst_UserRecordAfterLogout : public QObject
{
    Q_OBJECT

    Fixture m_fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void cleanup() { m_fixture.signOut(); }

    void lateAnswerKeepsTheUserOut()
    {
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        NDUserSession *session = m_fixture.session();
        bool answered = false;
        session->getUserInfo([&](const SessionResponse &) { answered = true; });
        // Follows the request with no wait between them, so an answer that comes through the event
        // loop below finds the session already logged out.
        session->logout();
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 10000));
        QVERIFY(!session->getLoginUserInfo());
    }

    void answerRefreshesTheSignedInUser()
    {
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        NDUserSession *session = m_fixture.session();
        // Emptied first, so that the record checked below cannot be the one the sign-in left.
        session->setLoginUserinfo(std::nullopt);
        bool answered = false;
        session->getUserInfo([&](const SessionResponse &) { answered = true; });
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 10000));
        QVERIFY(session->getLoginUserInfo());
        QCOMPARE(session->getLoginUserInfo()->userName, QStringLiteral("alice"));
    }
};

NIMBRA_TEST(tst_UserRecordAfterLogout)
#include "tst_UserRecordAfterLogout.moc"
