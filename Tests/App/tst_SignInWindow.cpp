#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"

#include "AppDelegate.h"
#include "KRWindowControl.h"
#include "SettingsWindowController.h"
#include "UserDefaults.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpontaneKeyEvent>
#include <QWindow>

using namespace SessionTest;

namespace {

const QString LoginPath = QStringLiteral("/v2/user/login");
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

QString remembered()
{
    const auto config = NDConfig::getInfoFromXMLConfig();
    return config ? config->autoLoginUserId() : QStringLiteral("<no configuration>");
}

} // namespace

// The interim sign-in and signed-in windows, driven as a user would against
// the local service.
class tst_SignInWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Registers the window classes; its launch is not run.
    std::unique_ptr<AppDelegate> m_delegate;

    NDUserSession *session() const { return m_fixture.session(); }

    static WebLoginWindowController *openLogin()
    {
        return qobject_cast<WebLoginWindowController *>(
            AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebLoginWindowController")));
    }

    static void remember(const QString &name, const QString &password, bool autoLogin)
    {
        NDDatabase().insertUserWithUserSlug(name, password, QString());
        QVERIFY(configure([&](NDConfigInfoModel &config) { config.setAutoLoginUserId(name); }));
        UserDefaults::standard().setValue(AutoLoginKey, autoLogin);
    }

    bool waitForSignIn(WebLoginWindowController *window)
    {
        return QTest::qWaitFor([&] { return !window || !window->isSigningIn(); }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        m_delegate = std::make_unique<AppDelegate>();
        m_fixture.service.setQuota(QStringLiteral("alice"), 10LL << 30);
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/a.bin"),
                                  QByteArray(1536, 'a'));
    }

    void cleanupTestCase() { m_delegate.reset(); }

    void cleanup()
    {
        KRWindowControl::removeWindowController();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_fixture.signOut();
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QString()); }));
        UserDefaults::standard().remove(AutoLoginKey);
    }

    void typedSignIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error"); // empty: signed in; "*": the service's message

        const QString empty = QStringLiteral("Please enter your user name and password.");
        QTest::newRow("clicked") << "alice" << Password << true << false << 1 << "";
        QTest::newRow("return, padded name, no auto") << " alice\t" << Password << false << true << 1 << "";
        QTest::newRow("wrong password") << "alice" << "wrong" << true << false << 1 << "*";
        QTest::newRow("no name") << "" << Password << true << false << 0 << empty;
        QTest::newRow("blank name") << "  " << Password << true << true << 0 << empty;
        QTest::newRow("no password") << "alice" << "" << true << false << 0 << empty;
    }

    void typedSignIn()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, autoLogin);
        QFETCH(bool, byReturn);
        QFETCH(int, requests);
        QFETCH(QString, error);

        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        auto *nameField = child<QLineEdit>(window, "userName");
        auto *passwordField = child<QLineEdit>(window, "password");
        auto *signIn = child<QPushButton>(window, "signIn");
        QVERIFY(nameField && passwordField && signIn);
        QCOMPARE(passwordField->echoMode(), QLineEdit::Password);
        nameField->clear();
        passwordField->clear();
        QTest::keyClicks(nameField, name);
        QTest::keyClicks(passwordField, password);
        child<QCheckBox>(window, "autoLogin")->setChecked(autoLogin);
        if (byReturn)
            QTest::keyClick(passwordField, Qt::Key_Return);
        else
            QTest::mouseClick(signIn, Qt::LeftButton);
        QVERIFY(waitForSignIn(window));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const QList<RecordedRequest> logins = m_fixture.service.requests(LoginPath);
        QCOMPARE(logins.size(), requests);
        if (requests)
            QCOMPARE(logins.first().formItem(QStringLiteral("user_slug")), name.trimmed());

        if (!error.isEmpty()) {
            QVERIFY(window && window->isVisible());
            QVERIFY(!session()->getLoginUserInfo());
            QVERIFY(signIn->isEnabled());
            const QString shown = child<QLabel>(window, "error")->text();
            QCOMPARE(shown, error == QLatin1String("*") ? session()->getLoginError() : error);
            QVERIFY(!shown.isEmpty());
            QVERIFY(windowsOf<WebMainWindowController>().isEmpty());
            return;
        }

        QVERIFY(!window);
        const QList<WebMainWindowController *> mains = windowsOf<WebMainWindowController>();
        QCOMPARE(mains.size(), 1);
        QVERIFY(mains.first()->isVisible());
        QCOMPARE(child<QLabel>(mains.first(), "userName")->text(), QStringLiteral("alice"));
        QCOMPARE(child<QLabel>(mains.first(), "userEmailLabel")->text(), QStringLiteral("Email:alice@example.com"));
        QCOMPARE(child<QLabel>(mains.first(), "quota")->text(), QStringLiteral("Using 1.50 KB Total10.00 GB"));

        // Remembered for the next start, the password by the sign-in itself.
        QCOMPARE(remembered(), QStringLiteral("alice"));
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey).toBool(), autoLogin);
        const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(QStringLiteral("alice"));
        QVERIFY(row);
        QCOMPARE(row->password, Password);
    }

    void rememberedSignIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<bool>("signedInBefore");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("autoLoginAfter");

        QTest::newRow("automatic") << Password << true << false << 1 << true;
        QTest::newRow("not automatic") << Password << false << false << 0 << false;
        QTest::newRow("no password remembered") << "" << true << false << 0 << false;
        // A window loaded while the user is still signed in (a logout) never signs in again.
        QTest::newRow("user signed in") << Password << true << true << 0 << true;
    }

    void rememberedSignIn()
    {
        QFETCH(QString, password);
        QFETCH(bool, autoLogin);
        QFETCH(bool, signedInBefore);
        QFETCH(int, requests);
        QFETCH(bool, autoLoginAfter);

        if (signedInBefore) {
            QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
            m_fixture.service.clearRequests();
        }
        remember(QStringLiteral("alice"), password, autoLogin);

        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window);
        QCOMPARE(child<QLineEdit>(window, "userName")->text(), QStringLiteral("alice"));
        QCOMPARE(child<QLineEdit>(window, "password")->text(), password);
        QCOMPARE(child<QCheckBox>(window, "autoLogin")->isChecked(), autoLogin && !signedInBefore && !password.isEmpty());
        // Never from inside the constructor: the window is up before it signs in.
        QVERIFY(!window->isSigningIn());

        QCoreApplication::processEvents();
        QVERIFY(waitForSignIn(window));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_fixture.service.requests(LoginPath).size(), requests);
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey).toBool(), autoLoginAfter);
        if (requests) {
            QVERIFY(!window);
            QCOMPARE(windowsOf<WebMainWindowController>().size(), 1);
        } else {
            QVERIFY(window && window->isVisible());
        }
    }

    void fieldsReload_data()
    {
        QTest::addColumn<QString>("notification");
        QTest::newRow("logout") << "Logout";
        QTest::newRow("settings saved") << "kRefreshLoginWebView";
    }

    void fieldsReload()
    {
        QFETCH(QString, notification);
        remember(QStringLiteral("alice"), Password, false);
        QPointer<WebLoginWindowController> window = openLogin();
        auto *nameField = child<QLineEdit>(window, "userName");
        nameField->setText(QStringLiteral("someone"));
        QTest::mouseClick(child<QPushButton>(window, "signIn"), Qt::LeftButton);
        QVERIFY(waitForSignIn(window));
        QVERIFY(!child<QLabel>(window, "error")->text().isEmpty());

        NotificationCenter::defaultCenter().post(notification);
        QCOMPARE(nameField->text(), QStringLiteral("alice"));
        QCOMPARE(child<QLineEdit>(window, "password")->text(), Password);
        QVERIFY(child<QLabel>(window, "error")->text().isEmpty());
    }

    void settingsFromLogin()
    {
        QPointer<WebLoginWindowController> window = openLogin();
        QTest::mouseClick(child<QPushButton>(window, "settings"), Qt::LeftButton);
        QPointer<SettingsWindowController> first = window->settingWC();
        QVERIFY(first && first->isVisible());
        QVERIFY(first->isFromLogin());
        QCOMPARE(first->tableItems(), 28);
        QCOMPARE(first->defaultSelectItem(), 0);

        // A second opening replaces the first window.
        window->jumpToSettingShowItems(28, 16);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QCOMPARE(windowsOf<SettingsWindowController>().size(), 1);
        QCOMPARE(window->settingWC()->defaultSelectItem(), 16);

        // The sign-in takes its settings window with it.
        QPointer<SettingsWindowController> second = window->settingWC();
        child<QLineEdit>(window, "userName")->setText(QStringLiteral("alice"));
        child<QLineEdit>(window, "password")->setText(Password);
        QTest::mouseClick(child<QPushButton>(window, "signIn"), Qt::LeftButton);
        QVERIFY(waitForSignIn(window));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second);
    }

    void userClose_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("before sign-in") << false;
        QTest::newRow("signed in") << true;
    }

    void userClose()
    {
        QFETCH(bool, signedIn);
        if (signedIn)
            QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QPointer<WebLoginWindowController> window = openLogin();
        QVERIFY(window && window->windowHandle());
        child<QLineEdit>(window, "userName")->setText(QStringLiteral("typed"));

        // The close button: a close from the window system.
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window->windowHandle(), &close);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bool(window), !signedIn);
        if (!signedIn) {
            QVERIFY(!window->isVisible());
            QCOMPARE(child<QLineEdit>(window, "userName")->text(), QStringLiteral("typed"));
        }
    }

    // Used on their own, the windows sign in, out and show nothing missing
    // without failing.
    void withoutDelegate()
    {
        m_delegate.reset();
        auto restore = qScopeGuard([this] { m_delegate = std::make_unique<AppDelegate>(); });
        QVERIFY(!AppDelegate::shared());

        QPointer<WebLoginWindowController> login = new WebLoginWindowController;
        login->setAttribute(Qt::WA_DeleteOnClose);
        login->show();
        child<QLineEdit>(login, "userName")->setText(QStringLiteral("alice"));
        child<QLineEdit>(login, "password")->setText(Password);
        QTest::mouseClick(child<QPushButton>(login, "signIn"), Qt::LeftButton);
        QVERIFY(waitForSignIn(login));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!login);
        QVERIFY(session()->getLoginUserInfo());

        QPointer<WebMainWindowController> main = new WebMainWindowController;
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QVERIFY(QTest::qWaitFor([&] { return !main; }, 10000));
        QVERIFY(!session()->getLoginUserInfo());
    }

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
        UserDefaults::standard().setValue(AutoLoginKey, true);
        QList<QPointer<WebMainWindowController>> mains;
        for (int index = 0; index < windows; ++index)
            mains << qobject_cast<WebMainWindowController *>(
                KRWindowControl::CreateWindowByClass(QStringLiteral("WebMainWindowController"), false));
        QVERIFY(mains.first());
        m_fixture.service.clearRequests();

        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QVERIFY(QTest::qWaitFor([&] { return !session()->getLoginUserInfo(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return windowsOf<WebMainWindowController>().isEmpty(); }, 10000));
        QCOMPARE(m_fixture.service.requests(LogoutPath).size(), 1);
        QVERIFY(session()->sessionid().isEmpty());
        QCOMPARE(UserDefaults::standard().value(AutoLoginKey).toBool(), false);
    }
};

NIMBRA_TEST(tst_SignInWindow)
#include "tst_SignInWindow.moc"
