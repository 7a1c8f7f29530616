/*
 * Checks the shared session object for three things: that both accessors give the same instance,
 * that the role in the sign-in record decides who is an administrator, and that eight threads can
 * use its fields at once. The tests work on the same process-wide object, so whatever one stores
 * is still there for the next, and each sets the fields it reads first.
 */
#include "NDUserSession.h"
#include "TestRegistry.h"

#include <QtTest>

#include <thread>
#include <vector>

// The session record: one shared object, fields handed out as copies under
// one lock, and the administrator test.
class TestNDUserSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharedObject()
    {
        NDUserSession *shared = NDUserSession::shareUserSession();
        QVERIFY(shared);
        QCOMPARE(NDUserSession::getUserSession(), shared);
        QCOMPARE(NDUserSession::shareUserSession(), shared);
    }

    void administrator_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("admin");
        QTest::newRow("4") << "4" << true;
        QTest::newRow("5") << "5" << true;
        QTest::newRow("12") << "12" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("3") << "3" << false;
        // Role 8 lies between the administrator roles 5 and 12, so the test is no simple lower
        // bound.
        QTest::newRow("8") << "8" << false;
        QTest::newRow("admin text") << "admin" << true;
        QTest::newRow("not a number") << "abc" << false;
        QTest::newRow("none") << QString() << false;
    }

    void administrator()
    {
        QFETCH(QString, role);
        QFETCH(bool, admin);
        NDUserSession *session = NDUserSession::shareUserSession();
        NDUserInfo user;
        user.role = role;
        session->setFirstGetUserinfo(user);
        // The latest user record does not decide; the sign-in record does.
        NDUserInfo latest;
        latest.role = QStringLiteral("4");
        session->setLoginUserinfo(latest);
        QCOMPARE(session->isAdministrator(), admin);
        QCOMPARE(session->isAdminAccount(), admin);
        // The latest record still has role 4 here, so an answer of true would show a fallback to
        // it.
        session->setFirstGetUserinfo(std::nullopt);
        QVERIFY(!session->isAdministrator());
    }

    void fieldsAreReadAndWrittenFromManyThreads()
    {
        NDUserSession *session = NDUserSession::shareUserSession();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([session, t] {
                for (int i = 0; i < 2000; ++i) {
                    const QString value = QStringLiteral("sid-%1-%2").arg(t).arg(i);
                    session->setSessionid(value);
                    session->setCsrfString(value);
                    // Another thread may store its own value between the write and this read, so
                    // only the shared prefix can be relied on, not the value just written.
                    const QString read = session->sessionid();
                    QVERIFY(read.startsWith(QLatin1String("sid-")));
                    NDUserInfo user;
                    user.userName = value;
                    session->setLoginUserinfo(user);
                    QVERIFY(session->getLoginUserInfo()->userName.startsWith(QLatin1String("sid-")));
                }
            });
        }
        // A std::thread must be joined before it is destroyed, and the last check needs the
        // writers finished.
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(session->sessionid().startsWith(QLatin1String("sid-")));
    }
};

NIMBRA_TEST(TestNDUserSession)
#include "tst_NDUserSession.moc"
