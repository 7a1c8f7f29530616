/*
 * Works the settings window through its controls and checks what reaches the stored configuration,
 * the notifications and the alerts. One fixture with its service lives for the whole class. init()
 * sets the configuration and empties the recorded alerts and posts before each row, and cleanup()
 * undoes what a row did to files and service. Most tests call open(), which sets the page mask,
 * the selected page and the login state before showing, then change controls by object name, press
 * mOkBt and read the configuration back. Tests that sign in also sign out, because the session
 * belongs to the shared fixture.
 */
#include "AppDelegate.h"
#include "ChangePasswordWindowController.h"
#include "RememberedSignIn.h"
#include "KRProxySetting.h"
#include "KRWindowControl.h"
#include "LoginItem.h"
#include "NDUtilText.h"
#include "SettingsWindowController.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include "../session/SignInTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <unistd.h>

namespace {

// A key without a translation stands for itself, so expected texts can be written as keys in
// either case.
QString text(const QString &key)
{
    const QString value = NDUtil::getLocalizedStringBy(key);
    return value.isNull() ? key : value;
}

// Reads the configuration anew at each call, so a comparison shows what was saved and not what a
// window still holds. If it cannot be read, a default model takes its place and the comparison
// with the expected values decides.
NDConfigInfoModel storedConfig()
{
    return NDConfig::getInfoFromXMLConfig().value_or(NDConfigInfoModel());
}

// Finds a control anywhere below the window by object name, also one that is hidden or on a page
// the mask leaves out. Name and type must both match, otherwise the result is null.
template<typename T>
T *control(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

void click(QWidget *window, const char *name)
{
    QTest::mouseClick(control<QAbstractButton>(window, name), Qt::LeftButton);
}

QStringList tabLabels(SettingsWindowController &window)
{
    QStringList labels;
    for (int index = 0; index < window.mTabView()->count(); ++index)
        labels << window.mTabView()->tabText(index);
    return labels;
}

// What the window system sends when the user closes the window.
void closeByUser(QWidget *window)
{
    QCloseEvent event;
    // A close event built by hand counts as sent by the program. The mark makes it look like one
    // from the window system, and it goes to the QWindow because that is where such events enter.
    // The first start window is tested on exactly this kind of close.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window->windowHandle(), &event);
}

// deleteLater() takes effect when control returns to an event loop, which a running test function
// does not do by itself. Carrying out the waiting deletes here makes the QPointer checks that
// follow definite.
void dropDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionTest::Fixture> m_fixture;
    // Number of posts per name for the notifications watched since initTestCase(). A name that has
    // not been posted reads as 0 through value().
    QMap<QString, int> m_posts;
    // The answer given to alerts, as an index into their buttons: for the logout question 0 is OK
    // and 1 is Cancel.
    int m_answer = 0;

    QList<AlertRequest> &alerts() { return m_fixture->alerts; }
    QStringList alertTexts()
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts())
            texts << alert.informativeText;
        return texts;
    }

    // Mask, selection and login state have to be set before showWindow(), which lays out the pages
    // by them. The caller owns the window, which goes away at the end of the test unless it is
    // released.
    std::unique_ptr<SettingsWindowController> open(qint64 mask, qint64 selection = 0, bool fromLogin = false)
    {
        auto window = std::make_unique<SettingsWindowController>();
        window->setTableItems(mask);
        window->setDefaultSelectItem(selection);
        window->setIsFromLogin(fromLogin);
        window->showWindow();
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_fixture = std::make_unique<SessionTest::Fixture>();
        QVERIFY(m_fixture->start());
        // Answers at once, so no alert holds up a test. m_answer is read when the alert comes,
        // which lets a test choose its answer after this setup.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts() << request;
            return m_answer;
        });
        for (const char *name : {"kChangLanguage", "kRefreshLoginWebView", "webLogoutNotification"})
            NotificationCenter::defaultCenter().addObserver(QLatin1String(name), this, [this](const Notification &n) {
                ++m_posts[n.name];
            });
    }

    void cleanupTestCase()
    {
        // The observers go first, so that a post made while the fixture shuts down no longer
        // reaches this object.
        NotificationCenter::defaultCenter().removeObserver(this);
        m_fixture.reset();
    }

    void init()
    {
        // Gives each row the same start, on which the expectations rest: language 2 and 128k are
        // the unchanged values in savedChangesAreAnnouncedOnce(), and 5 threads must still be
        // stored after a failed save.
        QVERIFY(SessionTest::configure([this](NDConfigInfoModel &config) {
            config.setServerHost(m_fixture->service.baseUrl());
            config.setLang(QStringLiteral("2"));
            config.setBlockSize(128);
            config.setThreadCount(5);
            config.setFileCount(1);
        }));
        alerts().clear();
        m_posts.clear();
        m_answer = 0;
    }

    void cleanup()
    {
        const QString config = NDConfig::configFilePath();
        // One row of failedSaveKeepsTheWindowOpen() puts a folder where the configuration file
        // belongs. Left there, it would keep later tests from storing anything.
        if (QFileInfo(config).isDir())
            QDir(config).removeRecursively();
        // Returns the write permission taken by the read-only row. Done here and not in the test,
        // it also happens when a check fails halfway.
        QFile(QFileInfo(config).absolutePath()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(LoginItem::entryPath());
        // A fault left on the service would disturb the next row, and requests left in its list
        // would spoil the counts that expect exactly one.
        m_fixture->service.clearFaults();
        m_fixture->service.clearRequests();
    }

    // The mask is a sum of page bits in tab order: 1 General, 2 Account, 4 Proxy, 8 Transfer and
    // 16 Server. So 13 = 1 + 4 + 8 leaves out Account and Server, and 28 = 4 + 8 + 16 leaves out
    // the first two. The selection uses the same bits, and 0 means the first page shown.
    void pagesFollowTheMaskOfTheOpening_data()
    {
        QTest::addColumn<qint64>("mask");
        QTest::addColumn<qint64>("selection");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("current");
        const QStringList all{"General", "Account", "Proxy", "Transfer", "Server"};
        const QStringList login{"Proxy", "Transfer", "Server"};
        QTest::newRow("first start") << qint64(16) << qint64(0) << QStringList{"Server"} << "Server";
        QTest::newRow("menu") << qint64(13) << qint64(0) << QStringList{"General", "Proxy", "Transfer"} << "General";
        QTest::newRow("menu, signed in") << qint64(15) << qint64(0) << all.mid(0, 4) << "General";
        QTest::newRow("login") << qint64(28) << qint64(0) << login << "Proxy";
        QTest::newRow("login, host") << qint64(28) << qint64(16) << login << "Server";
        QTest::newRow("login, proxy") << qint64(28) << qint64(4) << login << "Proxy";
        // 2 asks for Account, which 28 does not contain, so the window falls back to its first
        // page.
        QTest::newRow("login, page not kept") << qint64(28) << qint64(2) << login << "Proxy";
        QTest::newRow("main, user") << qint64(31) << qint64(2) << all << "Account";
        QTest::newRow("main, settings") << qint64(31) << qint64(1) << all << "General";
    }

    void pagesFollowTheMaskOfTheOpening()
    {
        QFETCH(qint64, mask);
        QFETCH(qint64, selection);
        QFETCH(QStringList, pages);
        QFETCH(QString, current);
        const auto window = open(mask, selection);
        QCOMPARE(tabLabels(*window), pages);
        QCOMPARE(window->mTabView()->tabText(window->mTabView()->currentIndex()), current);
    }

    // A controller reused by its opener shows what each opening asks for.
    void pageLeftOutComesBackAtALaterOpening()
    {
        const auto window = open(16);
        QCOMPARE(tabLabels(*window), QStringList{"Server"});
        window->close();
        // The first opening left one tab. The pages that return must stand in their usual order
        // and not behind Server, and 8 selects Transfer among them.
        window->setTableItems(31);
        window->setDefaultSelectItem(8);
        window->showWindow();
        QCOMPARE(tabLabels(*window), (QStringList{"General", "Account", "Proxy", "Transfer", "Server"}));
        QCOMPARE(window->mTabView()->currentWidget()->objectName(), QStringLiteral("mTransfer"));
    }

    // Also an opener that only shows the window gets the stored values, so a
    // save writes what the user saw.
    void valuesLoadAtEveryShowing()
    {
        SettingsWindowController window;
        window.setTableItems(8);
        window.show();
        QCOMPARE(control<QComboBox>(&window, "mThreadNumberPopup")->currentText(), QStringLiteral("5"));
        window.hide();
        // Changed while the window is hidden, so the new values can only come from loading again.
        // Mask 8 leaves the proxy page out, yet its field is loaded as well.
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) {
            config.setThreadCount(7);
            config.setProxyServer(QStringLiteral("proxy.example"));
        }));
        window.show();
        QCOMPARE(control<QComboBox>(&window, "mThreadNumberPopup")->currentText(), QStringLiteral("7"));
        QCOMPARE(control<QLineEdit>(&window, "mProxyServerAddress")->text(), QStringLiteral("proxy.example"));
        click(&window, "mOkBt");
        // Had the box still held 5, this save would have put the old count back over the 7.
        QCOMPARE(storedConfig().threadCount(), 7);
    }

    // Signing in by itself needs a remembered password.
    void autoLoginBoxFollowsTheRememberedUser_data()
    {
        QTest::addColumn<bool>("webAutoLogin");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        // The box is usable when signing in by itself is on or a password is remembered. This row
        // has no password, but the box stays enabled so that the setting can be switched off.
        QTest::newRow("on") << true << "nopass" << true << true;
        QTest::newRow("off, no password") << false << "nopass" << false << false;
        QTest::newRow("off, password") << false << "withpass" << false << true;
        QTest::newRow("off, no remembered user") << false << "" << false << false;
    }

    void autoLoginBoxFollowsTheRememberedUser()
    {
        QFETCH(bool, webAutoLogin);
        QFETCH(QString, user);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        NDDatabase database;
        for (const QString &name : {QStringLiteral("nopass"), QStringLiteral("withpass")}) {
            // The users stay in the database from one row to the next, so a name is inserted only
            // when it has no uuid yet.
            if (!database.uuidInDBWithUserSlug(name).value_or(QString()).isEmpty())
                continue;
            const QString password = name == QLatin1String("withpass") ? QStringLiteral("pw") : QString();
            QVERIFY(database.insertUserWithUserSlug(name, password, QString()).has_value());
        }
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setAutoLoginUserId(user); }));
        // This switch lives in the user defaults, which init() does not reset, so the test removes
        // it again at its end.
        UserDefaults::standard().setValue(QStringLiteral("WebAutoLogin"), webAutoLogin);
        const auto window = open(1);
        QCheckBox *box = control<QCheckBox>(window.get(), "mUserAutoLogin");
        QCOMPARE(box->isChecked(), checked);
        QCOMPARE(box->isEnabled(), enabled);
        UserDefaults::standard().remove(QStringLiteral("WebAutoLogin"));
    }

    void savedChangesAreAnnouncedOnce_data()
    {
        QTest::addColumn<QString>("storedLanguage");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("blockSize");
        QTest::addColumn<int>("languagePosts");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("nothing changed") << "2" << 2 << "128k" << 0 << QStringList{};
        // An empty stored language and 0 both appear as item 0. Saving that item writes 0 over the
        // empty value, but it is no change for the user: no post and no alert.
        QTest::newRow("empty is automatic") << "" << 0 << "128k" << 0 << QStringList{};
        QTest::newRow("0 is automatic") << "0" << 0 << "128k" << 0 << QStringList{};
        QTest::newRow("language") << "2" << 1 << "128k" << 1 << QStringList{"language changed"};
        // A new block size is announced by an alert alone, while a new language also posts
        // kChangLanguage.
        QTest::newRow("block size") << "2" << 2 << "256k" << 0 << QStringList{"take effect after restart"};
    }

    void savedChangesAreAnnouncedOnce()
    {
        QFETCH(QString, storedLanguage);
        QFETCH(int, language);
        QFETCH(QString, blockSize);
        QFETCH(int, languagePosts);
        QFETCH(QStringList, messages);
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setLang(storedLanguage); }));
        const auto window = open(15);
        control<QComboBox>(window.get(), "mLanguage")->setCurrentIndex(language);
        control<QComboBox>(window.get(), "mTransferSize")->setCurrentText(blockSize);
        click(window.get(), "mOkBt");

        QCOMPARE(m_posts.value("kChangLanguage"), languagePosts);
        QStringList expected;
        for (const QString &key : messages)
            expected << text(key);
        // Both lists must agree in length and order, so a message shown twice for one change fails
        // here too.
        QCOMPARE(alertTexts(), expected);
        QCOMPARE(storedConfig().lang(), QString::number(language));
        QVERIFY(!window->isVisible());
    }

    void saveFromALoginWindowWritesProxyTransferAndHostOnly()
    {
        // Stored as the opposite of what the boxes are set to below: automatic start is on and
        // gets unchecked, the status is off and gets checked. A save that included them would show
        // in the comparison with before.
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) {
            config.setAutoStartTask(true);
            config.setIsShowStatus(false);
        }));
        UserDefaults::standard().setValue(QStringLiteral("WebAutoLogin"), false);
        const NDConfigInfoModel before = storedConfig();
        const auto window = open(28, 0, true);
        // The general controls exist, but a login window does not save them.
        control<QCheckBox>(window.get(), "mStartTransferBt")->setChecked(false);
        control<QCheckBox>(window.get(), "mShowTaskNotification")->setChecked(true);
        control<QCheckBox>(window.get(), "mUserAutoLogin")->setChecked(true);
        control<QCheckBox>(window.get(), "mLaunchAtLogin")->setChecked(true);
        control<QComboBox>(window.get(), "mLanguage")->setCurrentIndex(1);
        // The third button is stored as proxy type 2; the first one is stored as 0, as the next
        // test shows.
        click(window.get(), "mProxyThreeButton");
        control<QLineEdit>(window.get(), "mProxyServerAddress")->setText(QStringLiteral("proxy.example"));
        control<QLineEdit>(window.get(), "mProxyPort")->setText(QStringLiteral("3128"));
        control<QComboBox>(window.get(), "mThreadNumberPopup")->setCurrentText(QStringLiteral("8"));
        control<QLineEdit>(window.get(), "hostTextField")->setText(QStringLiteral("https://other.example"));
        click(window.get(), "mOkBt");

        const NDConfigInfoModel after = storedConfig();
        QCOMPARE(after.proxyType(), 2);
        QCOMPARE(after.proxyServer(), QStringLiteral("proxy.example"));
        QCOMPARE(after.proxyPort(), 3128);
        QCOMPARE(after.threadCount(), 8);
        QCOMPARE(after.serverHost(), QStringLiteral("https://other.example"));
        QCOMPARE(after.autoStartTask(), before.autoStartTask());
        QCOMPARE(after.isShowStatus(), before.isShowStatus());
        QCOMPARE(after.lang(), before.lang());
        // These two are kept outside the configuration, one in the user defaults and one as an
        // autostart file, so comparing the models would not reveal them.
        QVERIFY(!UserDefaults::standard().boolValue(QStringLiteral("WebAutoLogin")));
        QVERIFY(!QFile::exists(LoginItem::entryPath()));
        // A save from the login window asks for the login page to be refreshed, once. The language
        // box was changed, but as its value is not saved there is neither a post nor a message for
        // it.
        QCOMPARE(m_posts.value("kRefreshLoginWebView"), 1);
        QCOMPARE(m_posts.value("kChangLanguage"), 0);
        QCOMPARE(alertTexts(), QStringList());
        QVERIFY(!window->isVisible());
    }

    void noProxyHidesTheFieldsAndKeepsTheStoredValues()
    {
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) {
            config.setProxyType(2);
            config.setProxyServer(QStringLiteral("proxy.example"));
            config.setProxyPort(3128);
            config.setProxyUser(QStringLiteral("pu"));
            config.setProxyPassword(QStringLiteral("pp"));
        }));
        // Set to the opposite of the stored type, so that finding the switch on after opening
        // proves that opening wrote it.
        KRProxySetting::setProxyIsOn(false);
        const auto window = open(4);
        const QList<const char *> fields{"mProxyType", "mPAdress", "mPPort", "mPUserName", "mPassword",
                                         "mProxySettingPopUpButton", "mProxyServerAddress", "mProxyPort",
                                         "mProxyUsername", "mProxyPassword"};
        // True only if all ten fields agree. isHidden() tells whether a field itself was hidden,
        // whereas isVisible() would also depend on the page and the window around it.
        const auto shown = [&](bool visible, bool enabled) {
            for (const char *name : fields) {
                QWidget *field = control<QWidget>(window.get(), name);
                if (field->isHidden() == visible || field->isEnabled() != enabled)
                    return false;
            }
            return true;
        };
        // Opening writes the switch from the stored type.
        QVERIFY(KRProxySetting::ProxyIsOn());
        QVERIFY(shown(true, true));
        // The second button keeps the fields in view but locks them.
        click(window.get(), "mProxyTwoButton");
        QVERIFY(shown(true, false));

        click(window.get(), "mProxyOneButton");
        // The switch goes off with the click, before anything is saved.
        QVERIFY(!KRProxySetting::ProxyIsOn());
        QVERIFY(shown(false, false));
        // Typed into a hidden field. Without a proxy the save writes the type and leaves server,
        // port, user and password alone, so they are still there when a proxy is chosen again.
        control<QLineEdit>(window.get(), "mProxyServerAddress")->setText(QStringLiteral("typed.example"));
        click(window.get(), "mOkBt");

        const NDConfigInfoModel after = storedConfig();
        QCOMPARE(after.proxyType(), 0);
        QCOMPARE(after.proxyServer(), QStringLiteral("proxy.example"));
        QCOMPARE(after.proxyPort(), 3128);
        QCOMPARE(after.proxyUser(), QStringLiteral("pu"));
        QCOMPARE(after.proxyPassword(), QStringLiteral("pp"));
    }

    // No item or button stands for any of these values, so the window cannot show them. A save
    // must keep them and not write whatever the control displays in their place.
    void storedValueWithoutAnItemSurvivesASave_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("block size") << QByteArray("blockSize") << QVariant(100);
        QTest::newRow("thread count") << QByteArray("threadCount") << QVariant(42);
        QTest::newRow("file count") << QByteArray("fileCount") << QVariant(0);
        QTest::newRow("language") << QByteArray("lang") << QVariant(QStringLiteral("9"));
        QTest::newRow("proxy type") << QByteArray("proxyType") << QVariant(5);
    }

    void storedValueWithoutAnItemSurvivesASave()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, stored);
        // The rows name a property, which lets one body read and write each of them through the
        // meta object. The name has to match exactly, since indexOfProperty() gives -1 for an
        // unknown one and the property is then invalid.
        const QMetaProperty meta =
            NDConfigInfoModel::staticMetaObject.property(NDConfigInfoModel::staticMetaObject.indexOfProperty(property));
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { meta.writeOnGadget(&config, stored); }));
        const auto window = open(15);
        click(window.get(), "mOkBt");
        const NDConfigInfoModel after = storedConfig();
        QCOMPARE(meta.readOnGadget(&after), stored);
        // An untouched block size of 100 is no change, so the message about a restart must not
        // appear.
        QCOMPARE(alertTexts(), QStringList());
    }

    void failedSaveKeepsTheWindowOpen_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty host") << "empty host" << "Please enter the url";
        QTest::newRow("configuration is a folder") << "folder" << "The settings could not be saved";
        QTest::newRow("read-only data folder") << "read-only" << "The settings could not be saved";
    }

    void failedSaveKeepsTheWindowOpen()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        const QString config = NDConfig::configFilePath();
        if (failure == QLatin1String("read-only") && ::geteuid() == 0)
            QSKIP("permissions do not stop root from writing; the folder row covers the failed write");
        const auto window = open(15);
        // Gives the save something to write. If it went through in spite of the failure, 9 would
        // replace the 5 stored by init().
        control<QComboBox>(window.get(), "mThreadNumberPopup")->setCurrentText(QStringLiteral("9"));
        if (failure == QLatin1String("empty host")) {
            control<QLineEdit>(window.get(), "hostTextField")->clear();
        } else if (failure == QLatin1String("folder")) {
            // A folder at the path of the file makes the write fail for root as well. It is put
            // there after opening, because the window loads its values from that file.
            QVERIFY(QFile::remove(config));
            QVERIFY(QDir().mkpath(config));
        } else {
            // Without write permission no new file can be created in the folder. The execute
            // permission stays, so the configuration can still be read for the check at the end.
            QVERIFY(QFile(QFileInfo(config).absolutePath()).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
        const QString expected = text(message);
        click(window.get(), "mOkBt");
        // Waits for the message, which need not be there as soon as the click returns.
        QTRY_COMPARE(alertTexts(), QStringList{expected});
        QVERIFY(window->isVisible());
        // Nothing was written (the folder row has no file left to compare).
        if (failure != QLatin1String("folder"))
            QCOMPARE(storedConfig().threadCount(), 5);
    }

    void oneCharacterHostShowsTheDefaultServer()
    {
        // A host of a single character counts as not set: the stored 1 is shown as the default
        // server, and saving writes that default in its place.
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setServerHost(QStringLiteral("1")); }));
        const QString defaultServer = storedConfig().defaultServerUrl();
        // With an empty default the comparisons below would also pass for an empty field.
        QVERIFY(!defaultServer.isEmpty());
        const auto window = open(16);
        QLineEdit *host = control<QLineEdit>(window.get(), "hostTextField");
        QCOMPARE(host->text(), defaultServer);
        // Replaced by the button. The x has to be gone from the field before the save.
        host->setText(QStringLiteral("x"));
        click(window.get(), "defaultBtn");
        QCOMPARE(host->text(), defaultServer);
        click(window.get(), "mOkBt");
        QCOMPARE(storedConfig().serverHost(), defaultServer);
    }

    void firstStartWindowIsLeftOnlyBySaving()
    {
        AppDelegate delegate;
        QPointer<SettingsWindowController> window = new SettingsWindowController;
        // The window deletes itself when a close is accepted. The QPointer then turns null, which
        // tells a window that was closed from one that was only hidden.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setIsFromDelegate(true);
        window->setTableItems(16);
        delegate.setSettingsController(window);
        window->showWindow();
        // The close event is sent to the native window, so that has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The user's close is refused.
        closeByUser(window);
        // Had the close been accepted, the delete would be waiting and would happen here. A window
        // that is still alive therefore proves the refusal.
        dropDeferredDeletes();
        QVERIFY(window);
        QCOMPARE(delegate.settingsController(), window.data());

        window->showWindow();
        control<QLineEdit>(window, "hostTextField")->setText(QStringLiteral("https://first.example"));
        click(window, "mOkBt");
        dropDeferredDeletes();
        QVERIFY(!window);
        // Once the window is gone the delegate must not keep a pointer to it.
        QCOMPARE(delegate.settingsController(), nullptr);
        QCOMPARE(storedConfig().serverHost(), QStringLiteral("https://first.example"));
        // Saving leads on to the login window, which KRWindowControl holds by name. It is removed
        // and deleted here so that it does not live on into the following tests.
        QVERIFY(KRWindowControl::isExsitedWindowController(QStringLiteral("WebLoginWindowController")));
        KRWindowControl::removeWindowController(QStringLiteral("WebLoginWindowController"));
        dropDeferredDeletes();
    }

    void userCloseClosesAnyOtherSettingsWindow()
    {
        const auto window = open(15);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The same event that the first start window refuses. Without setIsFromDelegate(true) it
        // closes the window.
        closeByUser(window.get());
        QVERIFY(!window->isVisible());
    }

    void launchAtLoginBoxWritesTheAutostartEntry()
    {
        const QString executable = QCoreApplication::applicationFilePath();
        auto window = open(1);
        QVERIFY(!control<QCheckBox>(window.get(), "mLaunchAtLogin")->isChecked());
        control<QCheckBox>(window.get(), "mLaunchAtLogin")->setChecked(true);
        click(window.get(), "mOkBt");
        QVERIFY(LoginItem::isLoginItem(executable));

        // A new window for each step, so the state of the box comes from the autostart entry and
        // not from the window that wrote it.
        window = open(1);
        QVERIFY(control<QCheckBox>(window.get(), "mLaunchAtLogin")->isChecked());
        control<QCheckBox>(window.get(), "mLaunchAtLogin")->setChecked(false);
        click(window.get(), "mOkBt");
        QVERIFY(!QFile::exists(LoginItem::entryPath()));

        // Another program's entry under that name is not ours to remove.
        const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=/opt/other/NimbraBox\n";
        // Same file name, but its Exec line starts another program. The box has to read unchecked,
        // and saving it unchecked must not be taken as an order to delete: the bytes have to stay
        // the same.
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(foreign);
        file.close();
        window = open(1);
        QVERIFY(!control<QCheckBox>(window.get(), "mLaunchAtLogin")->isChecked());
        click(window.get(), "mOkBt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), foreign);
    }

    void accountPageShowsTheSignedInUser_data()
    {
        QTest::addColumn<QString>("servedSlug");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("as the service has it") << QString() << "alice";
        // The slug names the kind of sign-in before the colon, and the page shows what comes after
        // it.
        QTest::newRow("email sign-in name") << "email:alice@example.com" << "alice@example.com";
    }

    void accountPageShowsTheSignedInUser()
    {
        QFETCH(QString, servedSlug);
        QFETCH(QString, shownName);
        QCOMPARE(m_fixture->webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // The first row holds a null string and leaves the service to answer with its own record.
        if (!servedSlug.isNull()) {
            // The service keeps plain names; the record of an email sign-in is served as such a server sends it.
            const QJsonObject record{{QStringLiteral("user_id"), 1}, {QStringLiteral("user_slug"), servedSlug},
                                     {QStringLiteral("user_name"), QStringLiteral("alice")},
                                     {QStringLiteral("email"), QStringLiteral("alice@example.com")},
                                     {QStringLiteral("mobile"), QStringLiteral("13800000000")},
                                     {QStringLiteral("from_domain_account"), QStringLiteral("0")}};
            // Replaces the body of one answer for this row. cleanup() clears it from the service
            // again.
            Fault fault;
            fault.body = QJsonDocument(record).toJson(QJsonDocument::Compact);
            m_fixture->service.addFault(QStringLiteral("/v2/user/info/get"), fault);
        }
        const auto window = open(31, 2);
        // The name comes from the service, so it is waited for. The labels after it are compared
        // at once and must be filled no later than the name.
        QTRY_COMPARE(control<QLabel>(window.get(), "mUserName")->text(), shownName);
        QCOMPARE(control<QLabel>(window.get(), "mLogionEmailAndPhone")->text(), text("Email/setting") + u':');
        // The object names of these labels do not tell what they hold: mRelatedCompany shows the
        // user name, mUserType the email address and mSpaceUsage the mobile number.
        QCOMPARE(control<QLabel>(window.get(), "mRelatedCompany")->text(), QStringLiteral("alice"));
        QCOMPARE(control<QLabel>(window.get(), "mUserType")->text(), QStringLiteral("alice@example.com"));
        QCOMPARE(control<QLabel>(window.get(), "mSpaceUsage")->text(), QStringLiteral("13800000000"));
        // Opening the window on this page asks for the account once, not again for each page or
        // label.
        QCOMPARE(m_fixture->service.requests(QStringLiteral("/v2/account/info/get")).size(), 1);
        m_fixture->signOut();
    }

    void logoutAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("posts");
        QTest::newRow("OK") << 0 << 1;
        QTest::newRow("Cancel") << 1 << 0;
    }

    void logoutAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(int, posts);
        m_answer = answer;
        const auto window = open(31, 2);
        click(window.get(), "mLogout");
        QCOMPARE(alertTexts(), QStringList{text("Are you sure you want to log out the Nimbra Box?")});
        // The order is part of the check, because the answer is an index into this list. With the
        // buttons swapped, 0 would mean Cancel.
        QCOMPARE(alerts().value(0).buttons, (QStringList{text("OK"), text("Cancel")}));
        QCOMPARE(m_posts.value("webLogoutNotification"), posts);
        // OK posts once and closes the window; Cancel posts nothing and leaves it open.
        QCOMPARE(window->isVisible(), posts == 0);
    }

    void passwordChange_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("changed");
        const QString pw = SessionTest::Password;
        // The first three rows are turned down by the sheet itself, so no request goes out. A
        // single space counts as no old password.
        QTest::newRow("no old password") << " " << "new" << "new" << text("Please input old password") << false
                                         << false;
        QTest::newRow("confirmation differs") << pw << "new" << "neu" << text("Password is not the same one!")
                                              << false << false;
        QTest::newRow("same as before") << pw << pw << pw
                                        << text("The new password is the same as the current password") << false
                                        << false;
        // The message is expected as it stands, without a translation, because it belongs to the
        // refusal by the service.
        QTest::newRow("refused") << "wrong" << "new" << "new" << "The old password is wrong" << true << false;
        QTest::newRow("changed") << pw << "fresh secret" << "fresh secret" << text("Reset password successfully")
                                 << true << true;
    }

    // A failure keeps the sheet with what was typed and warns; a success
    // closes it, informs, and the sign-in remembers the new password.
    void passwordChange()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        QFETCH(bool, changed);
        QCOMPARE(m_fixture->webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // Remembers the current password first, so that the last check can tell whether the change
        // renewed it or left it alone.
        RememberedSignIn::save(QStringLiteral("alice"), SessionTest::Password, QString(), true);
        const auto window = open(31, 2);
        click(window.get(), "mModifyPassword");
        // A QPointer, because the sheet is deleted after a successful change and the test looks at
        // it once more.
        QPointer<ChangePasswordWindowController> sheet = window->changePasswordSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->mOldP()->text(), QStringLiteral("Old Password:"));
        QCOMPARE(sheet->mNewP()->text(), QStringLiteral("New Password:"));
        QCOMPARE(sheet->mOKPassword()->text(), QStringLiteral("Confirm Password:"));
        // The keys go to the widget with the focus, and there is none to rely on until the sheet
        // is active.
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        // Typing goes straight into the old password.
        QTest::keyClicks(QApplication::focusWidget(), oldPassword);
        QCOMPARE(sheet->mOldPasswrod()->text(), oldPassword);
        QTest::keyClicks(sheet->findChild<QLineEdit *>(QStringLiteral("new1")), newPassword);
        QTest::keyClicks(sheet->findChild<QLineEdit *>(QStringLiteral("new2")), confirmation);
        QTest::mouseClick(sheet->mOKButton(), Qt::LeftButton);

        // The answer of the service takes a while in the rows that send, so the alert is waited
        // for. The list must hold this one message and no other.
        QTRY_COMPARE(alertTexts(), QStringList{message});
        QCOMPARE(alerts().first().style, changed ? AlertRequest::Informational : AlertRequest::Warning);
        const QList<RecordedRequest> requests = m_fixture->service.requests(QStringLiteral("/v2/user/password/set"));
        QCOMPARE(requests.size(), sent ? 1 : 0);
        // The form has to carry the passwords exactly as typed, including the space in the new one
        // of the last row.
        if (sent) {
            QCOMPARE(requests.first().formItem(QStringLiteral("old_password")), oldPassword);
            QCOMPARE(requests.first().formItem(QStringLiteral("password")), newPassword);
        }
        if (changed) {
            // The sheet may be deleted later than the alert appears, so this waits too.
            QTRY_VERIFY(!sheet);
        } else {
            QVERIFY(sheet && sheet->isVisible());
            QCOMPARE(sheet->mOldPasswrod()->text(), oldPassword);
            QCOMPARE(sheet->mNewPassword()->text(), newPassword);
            QCOMPARE(sheet->mConfirmPassword()->text(), confirmation);
            // Usable again, so the entries can be corrected and sent once more.
            QVERIFY(sheet->mOKButton()->isEnabled());
        }
        // The login page is never offered a password that no longer works.
        QCOMPARE(RememberedSignIn::read().password, changed ? newPassword : SessionTest::Password);
        m_fixture->signOut();
    }

    void closingTheWindowWhileThePasswordChangeIsPendingIsSafe()
    {
        QCOMPARE(m_fixture->webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        Fault slow;
        // Holds the answer back for 300 ms, long enough for the window to be closed and deleted
        // while the request is still under way.
        slow.delayMs = 300;
        m_fixture->service.addFault(QStringLiteral("/v2/user/password/set"), slow);
        auto window = open(31, 2);
        window->setAttribute(Qt::WA_DeleteOnClose);
        click(window.get(), "mModifyPassword");
        ChangePasswordWindowController *sheet = window->changePasswordSheet();
        QVERIFY(sheet);
        sheet->mOldPasswrod()->setText(QStringLiteral("wrong"));
        sheet->findChild<QLineEdit *>(QStringLiteral("new1"))->setText(QStringLiteral("new"));
        sheet->findChild<QLineEdit *>(QStringLiteral("new2"))->setText(QStringLiteral("new"));
        QTest::mouseClick(sheet->mOKButton(), Qt::LeftButton);
        // The window deletes itself on closing, so the unique_ptr has to give it up first.
        // Otherwise it would be deleted a second time at the end of the test.
        QPointer<SettingsWindowController> closed = window.release();
        closed->close();
        dropDeferredDeletes();
        QVERIFY(!closed);
        // The outcome still reaches the user.
        QTRY_COMPARE(alertTexts(), QStringList{QStringLiteral("The old password is wrong")});
        m_fixture->signOut();
    }
};

NIMBRA_TEST(TestSettingsWindow)
#include "tst_SettingsWindow.moc"
