/*
 * Checks that a logout notification ends the session and closes the signed-in windows, both with
 * and without an application delegate. Each case signs in against the local service, opens its
 * windows, posts the notification and waits for the effects, which arrive through the event loop.
 * The fixture and delegate are shared between cases, so the cleanup after each one removes
 * windows, session and stored auto-login settings.
 */
#include "../session/SignInTestSupport.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include "AppDelegate.h"
#include "KRWindowControl.h"
#include "UserDefaults.h"
#include "WebMainWindowController.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>

using namespace SessionTest;

namespace {

const QString LogoutPath = QStringLiteral("/v2/user/logout");
const QString AutoLoginKey = QStringLiteral("WebAutoLogin");

template<typename T>
T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no control %s", name);
    return found;
}

// Searches all top-level widgets, hidden ones included, so a window that was merely hidden still
// counts as present.
template<typename T>
QList<T *> windowsOf()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<T *>(widget))
            found.append(window);
    }
    return found;
}

} // namespace

// The interim signed-in window, driven as a user would against the local
// service.
class tst_SignInWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Registers the window classes; its launch is not run.
    std::unique_ptr<AppDelegate> m_delegate;

    NDUserSession *session() const { return m_fixture.session(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        m_delegate = std::make_unique<AppDelegate>();
        // The LL suffix matters: 10 << 30 is 10,737,418,240, which does not fit in a 32-bit int.
        m_fixture.service.setQuota(QStringLiteral("alice"), 10LL << 30);
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.bin"),
                                  QByteArray(1536, 'a'));
    }

    void cleanupTestCase() { m_delegate.reset(); }

    void cleanup()
    {
        KRWindowControl::removeWindowController();
        // Objects given to deleteLater() normally wait for the event loop; this deletes them now,
        // so no window lives on into the sign-out or the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_fixture.signOut();
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QString()); }));
        UserDefaults::standard().remove(AutoLoginKey);
    }

    // Used on its own, the signed-in window shows nothing missing and logs
    // out without failing.
    void withoutDelegate()
    {
        m_delegate.reset();
        // The guard rebuilds the delegate even when a failed check returns early, because the
        // logout cases need the window classes it registers.
        auto restore = qScopeGuard([this] { m_delegate = std::make_unique<AppDelegate>(); });
        QVERIFY(!AppDelegate::shared());
        // Comparing with an optional true tells a refused sign-in (false) from one that gave no
        // result (empty).
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));

        // The QPointer turns null when the window is deleted. Together with WA_DeleteOnClose, that
        // lets the wait below prove that the window really closed.
        QPointer<WebMainWindowController> main = new WebMainWindowController;
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QVERIFY(QTest::qWaitFor([&] { return !main; }, 10000));
        QVERIFY(!session()->getLoginUserInfo());
    }

    // With two windows open, more than one receiver could react to the single notification; that
    // row shows the session is still ended just once.
    void logout_data()
    {
        QTest::addColumn<int>("windows");
        QTest::newRow("one main window") << 1;
        QTest::newRow("two main windows") << 2;
    }

    void logout()
    {
        QFETCH(int, windows);
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // Set to true beforehand, so the final check proves that logout switched it off.
        UserDefaults::standard().setValue(AutoLoginKey, true);
        QList<QPointer<WebMainWindowController>> mains;
        for (int index = 0; index < windows; ++index)
            mains << qobject_cast<WebMainWindowController *>(
                KRWindowControl::CreateWindowByClass(QStringLiteral("WebMainWindowController"), false));
        QVERIFY(mains.first());
        // Forgets the sign-in and window-loading traffic, so that the count below covers only what
        // the logout sends.
        m_fixture.service.clearRequests();

        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QVERIFY(QTest::qWaitFor([&] { return !session()->getLoginUserInfo(); }, 10000));
        // The session may end before the last window is gone, so the windows get a wait of their
        // own.
        QVERIFY(QTest::qWaitFor([&] { return windowsOf<WebMainWindowController>().isEmpty(); }, 10000));
        QCOMPARE(m_fixture.service.requests(LogoutPath).size(), 1);
        QVERIFY(session()->sessionid().isEmpty());
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey).toBool(), false);
    }
};

// The .moc include must follow the class, since Q_OBJECT is used in a .cpp.
NIMBRA_TEST(tst_SignInWindow)
#include "tst_SignInWindow.moc"
