/*
 * Drives AppDelegate through its launch, tray menu, quit, logout and window handling. Much of what
 * it touches belongs to the whole process: the session, the configuration, the alert presenter,
 * the URL opener and the top-level windows. So init() makes a new delegate for each case and
 * cleanup() puts the shared state back. Cases that need a server call startService() before
 * signIn(); the service is made at the first such call and serves the later cases too. Alerts and
 * opened addresses are recorded for checking, and what reached the server is read from the
 * service's list of requests.
 */
#include "../session/SignInTestSupport.h"

#include "AppDelegate.h"
#include "NDUpdatePackage.h"
#include "KRTransferListWindowController.h"
#include "KRWindowControl.h"
#include "NDConfig.h"
#include "NDStyleModel.h"
#include "NDTaskManager.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "KRSyncDiskWinodwController.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SettingsWindowController.h"
#include "TestRegistry.h"
#include "UserDefaults.h"
#include "VersionUpdataWindow.h"
#include "WebMainWindowController.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <memory>

namespace {

const QString kLogoutPath = QStringLiteral("/v2/user/logout");

// A web main window that carries out the logout as the real one does.
// Windows of a subclass count as windows of the class.
class MainWindowSubclass : public WebMainWindowController
{
    Q_OBJECT
};

// Destroys what deleteLater() has queued, for every receiver, without running an event loop.
// Checks on a closed window or a QPointer need this first, as the object otherwise still exists.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Subclasses match too, and hidden windows are included. The order of topLevelWidgets() is not
// fixed, so the result is definite only when a single window matches; null means there is none.
QWidget *firstWindowOf(const char *className)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits(className))
            return widget;
    }
    return nullptr;
}

// Counts hidden windows and subclasses as well, so asking for a base class gives the windows of
// all classes derived from it.
int windowCount(const char *className)
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += widget->inherits(className) ? 1 : 0;
    return count;
}

// Separators are written as "---", so that one list comparison checks their position along with
// the texts and the order.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// The comparison is exact and the texts are translated, so the language must be set before the
// menu is built. Returns null when no entry has the text.
QAction *menuItem(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

NDUserInfo userWithQuota()
{
    NDUserInfo user;
    user.uid = QStringLiteral("7");
    // The sizes are bytes written as text: 1073741824 is 1024 * 1024 * 1024 and shows as 1.00 GB,
    // and the quota is ten times that, 10.00 GB.
    user.used = QStringLiteral("1073741824");
    user.quota = QStringLiteral("10737418240");   // beyond 32 bits
    return user;
}

// Runs the application's real event loop around one quit request. The answer
// is the loop's exit code: 0 when the request quit, NotQuit when it did not.
constexpr int NotQuit = 42;
// The request is started by a zero timer because exit() has an effect only on a loop that is
// already running. A result of 99 means that neither the request nor the notQuit timer ended the
// loop within ten seconds, and it equals no expected code.
int runQuitRequest(const std::function<void()> &request)
{
    QTimer notQuit;
    notQuit.setSingleShot(true);
    QObject::connect(&notQuit, &QTimer::timeout, [] { QCoreApplication::exit(NotQuit); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(10000);
    QTimer::singleShot(0, &notQuit, [&] {
        request();
        // Fires only when the request did not end the loop. Not at once: a
        // timer due in the same pass of the loop as the request's exit would
        // still run and overwrite its exit code.
        notQuit.start(200);
    });
    const int code = QCoreApplication::exec();
    notQuit.stop();
    safety.stop();
    return code;
}

} // namespace

// QtTest runs init() and cleanup() around every data row, not just around every method, so two
// rows of one test share neither a delegate nor windows.
class tst_AppDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionTest::Fixture> m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;
    // Filled by the URL opener that init() installs; a case that installs its own opener leaves
    // this empty.
    QList<QUrl> m_opened;
    QList<AlertRequest> m_alerts;
    // Gives the index of the button that is pressed, for example 0 for "OK" and 1 for "Cancel".
    // While it is empty, the presenter from startService() presses button 0.
    std::function<int(const AlertRequest &)> m_answer;

    NDUserSession *session() const { return NDUserSession::shareUserSession(); }
    QString host() const { return m_fixture->service.baseUrl(); }

    // One service for the class: stopping it waits for the client's idle
    // connections to time out.
    void startService()
    {
        if (!m_fixture) {
            m_fixture = std::make_unique<SessionTest::Fixture>();
            QVERIFY(m_fixture->start());
        }
        // Set at every call and not just when the service is made, because other cases store an
        // empty or a different host in the same configuration.
        QVERIFY(SessionTest::Fixture::useHost(host()));
        // Sends the statistics calls to the local service, where cases count them as requests for
        // /st.gif.
        NDNewSeverApi::setStatisticsEndpoint(host() + QStringLiteral("/st.gif"));
        // After the fixture's own recorder: the tests answer the questions.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return m_answer ? m_answer(request) : 0;
        });
    }

    void signIn()
    {
        // Read before the sign-in because it is the baseline for waitForEngines(); read
        // afterwards, it would already include posts that the sign-in caused.
        const int before = m_fixture->loadTaskPosts;
        QCOMPARE(m_fixture->passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QVERIFY(m_fixture->waitForEngines(before));
    }

    // A task manager of the session with one task, transferring or not.
    void giveTheSessionATask(bool running)
    {
        const auto manager = NDTaskManager::initWithNetworkParam(NetworkParam());
        TaskParam param;
        param.src_path = QStringLiteral("/remote/a.txt");
        param.dst_path = QDir::homePath() + QStringLiteral("/a.txt");
        const QString id = manager->newTask(param);
        QVERIFY(!id.isEmpty());
        // Held transferring: a started task would fail at once, there being
        // no such remote file.
        if (running)
            manager->getTaskById(id)->setTaskState(1);
        // Handed over last, when the task is already in the state that the case asks for.
        // cleanup() takes the manager away from the session again.
        session()->setTaskManager(manager);
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        m_fixture.reset();
        // A sign-in fills the enterprise's customisation of the whole process.
        for (const char *name : {"custom_company_space_zh_name", "custom_my_space_zh_name",
                                 "custom_default_selected_node", "custom_preview_type",
                                 "custom_company_space_en_name", "custom_my_space_en_name", "custom_main_logo",
                                 "custom_main_color"})
            NDStyleModel::shareStyleModel().setValueForName(QString::fromLatin1(name), QString());
    }

    void init()
    {
        // Returning true reports the address as opened, so no browser starts and no "could not
        // open" message follows.
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        // "2" is the English setting, "1" the Chinese one, and "0" follows the system, as the rows
        // further down show. Most texts are compared in English, so the language is set before the
        // delegate is made.
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setLang(QStringLiteral("2")); }));
        m_delegate = std::make_unique<AppDelegate>();
    }

    void cleanup()
    {
        // The delegate goes first, so that it cannot answer the sign-out below by opening a
        // sign-in window.
        m_delegate.reset();
        if (m_fixture)
            m_fixture->signOut();
        // Cleared by hand as well, since several cases put a user or a task manager into the
        // shared session without a fixture or a sign-in.
        session()->setTaskManager(nullptr);
        session()->setLoginUserinfo(std::nullopt);
        session()->setSessionid(QString());
        // The opener and the presenter capture this test object or locals of a case, while the
        // objects that hold them are shared by the process, so they are taken out after each case.
        Workspace::shared().setUrlOpener({});
        AlertPresenter::shared().setPresenter({});
        // Guarded: deleting one window may take another with it.
        QList<QPointer<QWidget>> windows;
        for (QWidget *widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const QPointer<QWidget> &window : windows)
            delete window.data();
        // Runs the deletes that are still queued within this case; left over, they could fire in
        // the middle of the next one and change its window counts.
        flushDeletes();
        // Emptied at the end because the sign-out above still finds the presenter in place and
        // could add an alert.
        m_opened.clear();
        m_alerts.clear();
        m_answer = nullptr;
    }

    void launch_data()
    {
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<bool>("tmpIsALink");
        QTest::addColumn<QString>("savedHost");
        QTest::addColumn<QString>("windowClass");

        // The stored "1" comes out of the launch as a full address and leads to the sign-in
        // window. In the other row the empty host stays empty and leads to the settings window.
        // The rows also differ in where the link is: inside the preview folder, or in place of it.
        QTest::newRow("template host, link inside tmp")
            << "1" << false << "https://box.nimbra.example/v1" << "WebLoginWindowController";
        QTest::newRow("no host, tmp is a link") << "" << true << "" << "SettingsWindowController";
    }

    // Launch: the template's host replaced and saved, the task database made,
    // the preview folder gone without following a link, and the first window.
    void launch()
    {
        QFETCH(QString, storedHost);
        QFETCH(bool, tmpIsALink);
        QFETCH(QString, savedHost);
        QFETCH(QString, windowClass);

        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setServerHost(storedHost); }));
        const QString nimbra = NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra");
        const QString tmp = nimbra + QStringLiteral("/tmp");
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        // A link in this place has to be removed as a file first. removeRecursively() on the path
        // would go through it and empty the folder it points to.
        if (QFileInfo(tmp).isSymLink())
            QVERIFY(QFile::remove(tmp));
        QDir(tmp).removeRecursively();
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/deep")));
        // Stands for data outside the preview folder that can be reached through the link; it has
        // to survive the launch.
        QFile keep(outside + QStringLiteral("/deep/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        if (tmpIsALink) {
            QVERIFY(QFile::link(outside, tmp));
        } else {
            QVERIFY(QDir().mkpath(tmp + QStringLiteral("/sub")));
            QFile preview(tmp + QStringLiteral("/sub/preview.txt"));
            QVERIFY(preview.open(QIODevice::WriteOnly));
            preview.close();
            QVERIFY(QFile::link(outside, tmp + QStringLiteral("/link")));
        }

        m_delegate->applicationDidFinishLaunching();

        QCOMPARE(NDConfig::getInfoFromXMLConfig()->serverHost(), savedHost);
        QVERIFY(!QFileInfo(tmp).exists());
        // exists() follows links and is false for one whose target is gone, so the link itself is
        // asked for separately.
        QVERIFY(!QFileInfo(tmp).isSymLink());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/deep/keep.txt")));
        // SQLiteCpp opens a database read-only by default, so a missing file throws here instead
        // of being created by the test.
        SQLite::Database database(NDUtil::getDatabaseFilePath().toStdString());
        QVERIFY(database.tableExists("user"));
        QVERIFY(database.tableExists("task"));

        QVERIFY(m_delegate->isControllerExisted(windowClass));
        // The transfer list window is made at launch but kept hidden, and it counts as a
        // KRWindowController. Without it exactly one window must remain: the first window of this
        // row.
        QCOMPARE(windowCount("KRWindowController") - windowCount("KRTransferListWindowController"), 1);
        // Null in the row with a host, where no settings window is made. In the other row the
        // window shows the host page alone.
        if (SettingsWindowController *settings = m_delegate->settingsController()) {
            QCOMPARE(settings->tableItems(), qint64(SettingsWindowController::Host));
            QVERIFY(settings->isFromDelegate());
            QVERIFY(settings->isVisible());
        }
        QVERIFY(m_delegate->transferListWC());
        QVERIFY(!m_delegate->transferListWC()->isVisible());

        // With every window closed, a click on the tray icon brings it back.
        KRWindowControl::removeWindowController();
        // Runs the deletes that closing the windows has queued, so that the click below meets a
        // state with no window left.
        flushDeletes();
        QVERIFY(!m_delegate->isControllerExisted(windowClass));
        QVERIFY(m_delegate->statusItem());
        // The signal is sent by hand in place of a real click; Trigger is the reason Qt gives for
        // a plain one.
        Q_EMIT m_delegate->statusItem()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(m_delegate->isControllerExisted(windowClass));
    }

    void menu_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("texts");

        // Without a user the menu has 4 entries: the usage line, the separator, "Settings" and
        // "Log Out" are missing from the 8 of a signed-in user. openWindow() and logout() tell the
        // two shapes apart by these counts.
        QTest::newRow("no user") << "2" << false
                                 << QStringList{"Open NimbraBox", "Open NimbraBox website", "Check for update", "Quit"};
        QTest::newRow("user") << "2" << true
                              << QStringList{"Using 1.00 GB Total10.00 GB", "---", "Open NimbraBox",
                                             "Open NimbraBox website", "Settings", "Check for update", "Log Out",
                                             "Quit"};
        QTest::newRow("user, Chinese") << "1" << true
                                       << QStringList{"已用 1.00 GB 总共10.00 GB", "---", "打开 NimbraBox",
                                                      "打开 NimbraBox 网站", "设置", "检查更新", "注销", "退出"};
    }

    // The menu is rebuilt from the last user handed over each time it opens.
    void menu()
    {
        QFETCH(QString, lang);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, texts);

        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) { config.setLang(lang); }));
        const std::optional<NDUserInfo> user = signedIn ? std::optional(userWithQuota()) : std::nullopt;
        m_delegate->refreshTheAppTitleBar(user);
        QVERIFY(m_delegate->statusMenu());
        QCOMPARE(menuTexts(m_delegate->statusMenu()), texts);

        // Emptied first, so that the second comparison can only pass if aboutToShow fills the menu
        // again from the user given before.
        m_delegate->statusMenu()->clear();
        Q_EMIT m_delegate->statusMenu()->aboutToShow();
        QCOMPARE(menuTexts(m_delegate->statusMenu()), texts);
    }

    void openWindow_data()
    {
        QTest::addColumn<bool>("hasHost");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("windowClass");

        QTest::newRow("no host") << false << false << "SettingsWindowController";
        QTest::newRow("host, nobody signed in") << true << false << "WebLoginWindowController";
        QTest::newRow("host, signed in") << true << true << "WebMainWindowController";
    }

    // "Open NimbraBox" and a second launch make the window once, then front it.
    void openWindow()
    {
        QFETCH(bool, hasHost);
        QFETCH(bool, signedIn);
        QFETCH(QString, windowClass);

        // The address only has to be present, as this decides between the settings window and the
        // other two; no service is started for this case.
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) {
            config.setServerHost(hasHost ? QStringLiteral("http://127.0.0.1:9") : QString());
        }));
        if (signedIn)
            session()->setLoginUserinfo(userWithQuota());

        // The way a second launch takes. The menu command follows below with the window hidden in
        // between, so that its being visible afterwards is the work of the second call.
        m_delegate->activate();
        QVERIFY(m_delegate->isControllerExisted(windowClass));
        // The launch step is not run in this case, so no hidden transfer list adds to the count as
        // it does in launch().
        QCOMPARE(windowCount("KRWindowController"), 1);
        QWidget *window = firstWindowOf(windowClass.toLatin1().constData());
        QVERIFY(window);
        window->hide();

        m_delegate->goOpenNimbraBoxWindow();
        QCOMPARE(windowCount("KRWindowController"), 1);
        QVERIFY(window->isVisible());
        // The menu shows who is signed in.
        QVERIFY(m_delegate->statusMenu());
        QCOMPARE(m_delegate->statusMenu()->actions().size(), signedIn ? 8 : 4);
        if (auto *settings = qobject_cast<SettingsWindowController *>(window)) {
            QCOMPARE(settings->tableItems(), qint64(SettingsWindowController::Host));
            QCOMPARE(m_delegate->settingsController(), settings);
        }
    }

    void settingsWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("mask");

        // The two masks differ in a single bit: 15 is 13 with 2 added, so a signed-in user gets
        // one page more.
        QTest::newRow("nobody signed in") << false << qint64(13);
        QTest::newRow("signed in") << true << qint64(15);
    }

    // Each opening from the menu decides the pages, also of a window that a
    // sign-in window opened before.
    void settingsWindow()
    {
        QFETCH(bool, signedIn);
        QFETCH(qint64, mask);

        if (signedIn)
            session()->setLoginUserinfo(userWithQuota());
        // Prepared as a sign-in window would leave it: the proxy page alone, preselected, and
        // marked as coming from the login. Each of these values has to be overwritten when the
        // same window is opened from the menu.
        auto *earlier = new SettingsWindowController;
        earlier->setTableItems(SettingsWindowController::Proxy);
        earlier->setIsFromLogin(true);
        earlier->setDefaultSelectItem(SettingsWindowController::Proxy);
        m_delegate->setSettingsController(earlier);

        m_delegate->goOpenNimbraBoxSettingsWindow();
        QCOMPARE(m_delegate->settingsController(), earlier);
        QCOMPARE(earlier->tableItems(), mask);
        QVERIFY(!earlier->isFromLogin());
        QCOMPARE(earlier->defaultSelectItem(), qint64(0));
        QVERIFY(earlier->isVisible());
    }

    void websiteWithoutSession_data()
    {
        QTest::addColumn<bool>("hasHost");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("page");

        // Each fixed setting is paired with a system locale of the other language, so a match
        // shows that the setting won. "en_CN" checks that the language part of the locale decides
        // and not the country.
        QTest::newRow("English setting") << true << "2" << QByteArray("zh_CN.UTF-8") << "/language/set/en";
        QTest::newRow("Chinese setting") << true << "1" << QByteArray("en_US.UTF-8") << "/language/set/zh";
        QTest::newRow("English system") << true << "0" << QByteArray("en_CN.UTF-8") << "/language/set/en";
        QTest::newRow("Chinese system") << true << "0" << QByteArray("zh_CN.UTF-8") << "/language/set/zh";
        QTest::newRow("no host") << false << "2" << QByteArray("en_US.UTF-8") << "";
    }

    void websiteWithoutSession()
    {
        QFETCH(bool, hasHost);
        QFETCH(QString, lang);
        QFETCH(QByteArray, locale);
        QFETCH(QString, page);

        const QString server = QStringLiteral("http://127.0.0.1:9");
        QVERIFY(SessionTest::configure([&](NDConfigInfoModel &config) {
            config.setServerHost(hasHost ? server : QString());
            config.setLang(lang);
        }));
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return 0;
        });

        // LC_ALL takes precedence over the other locale variables. It is unset before the checks
        // because a failing QCOMPARE returns from the method at once and would leave it set for
        // the cases that follow.
        qputenv("LC_ALL", locale);
        m_delegate->goOpenNimbraBoxWebSite();
        qunsetenv("LC_ALL");
        if (hasHost) {
            // Without a session the address is simply the host followed by the language page, with
            // no jump link.
            QCOMPARE(m_opened, QList<QUrl>{QUrl(server + page)});
            QVERIFY(m_alerts.isEmpty());
        } else {
            QVERIFY(m_opened.isEmpty());
            QCOMPARE(m_alerts.size(), 1);
            QVERIFY(!m_alerts.first().informativeText.isEmpty());
        }
    }

    // Without a server host, each tray command that needs one tells the user
    // once and opens nothing.
    void commandsWithoutHost_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("website") << 0;
        QTest::newRow("help") << 1;
        QTest::newRow("check for update") << 2;
    }

    void commandsWithoutHost()
    {
        QFETCH(int, command);
        QVERIFY(SessionTest::configure([](NDConfigInfoModel &config) { config.setServerHost(QString()); }));
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return 0;
        });
        // The numbers in the data rows are indexes into this array, so its order must follow the
        // rows: website, help, check for update.
        void (AppDelegate::*const commands[])() = {&AppDelegate::goOpenNimbraBoxWebSite, &AppDelegate::goNimbraBoxHelp,
                                                   &AppDelegate::goNimbraBoxCheckForUpdate};
        (m_delegate.get()->*commands[command])();
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().informativeText, QStringLiteral("Unconfigured server address!"));
        QVERIFY(m_opened.isEmpty());
    }

    // Signed in, the website opens through a jump link the service accepts.
    void websiteWithSession()
    {
        startService();
        signIn();

        m_delegate->goOpenNimbraBoxWebSite();
        // Waits, because with a session the link is not there at once when the command returns,
        // unlike in websiteWithoutSession().
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        const QString link = m_opened.first().toString(QUrl::FullyEncoded);
        QVERIFY2(link.startsWith(host() + QStringLiteral("/v2/api/server/jump?url=")), qPrintable(link));
        QVERIFY2(link.endsWith(QStringLiteral("&language=en")), qPrintable(link));

        // A new network manager holds no cookies from the sign-in, so the answer depends on what
        // the link itself carries.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(m_opened.first())));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QVariantMap answer = SessionTest::jsonOf(QString::fromUtf8(reply->readAll()));
        QCOMPARE(answer.value(QStringLiteral("url")).toString(), host());
    }

    // No browser to open the website or the help: the user is told so
    // instead of nothing happening.
    void websiteWithoutBrowser_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("website, signed out") << "website" << false;
        QTest::newRow("website, signed in") << "website" << true;
        QTest::newRow("help") << "help" << false;
    }

    void websiteWithoutBrowser()
    {
        QFETCH(QString, item);
        QFETCH(bool, signedIn);
        startService();
        if (signedIn)
            signIn();
        int asked = 0;
        // Replaces the opener from init() with one that reports failure, as on a machine without a
        // browser. It counts the attempts, and one attempt must lead to one message.
        Workspace::shared().setUrlOpener([&asked](const QUrl &) {
            ++asked;
            return false;
        });
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return 0;
        });

        if (item == QLatin1String("help"))
            m_delegate->goNimbraBoxHelp();
        else
            m_delegate->goOpenNimbraBoxWebSite();
        // The signed-in row first fetches its link from the service, so the attempt can come some
        // time after the command returns.
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 10000);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("No browser could open the page")));
        // The help's statistics call lands in this case, not in the next one.
        if (item == QLatin1String("help"))
            QTRY_COMPARE_WITH_TIMEOUT(m_fixture->service.requests(QStringLiteral("/st.gif")).size(), 1, 10000);
    }

    void checkForUpdate()
    {
        startService();
        // Well above the client's own version, so the check finds an update to offer. The answer
        // below declines it, which is why no address may be opened at the end.
        m_fixture->service.setUpdateManifest({{QStringLiteral("bundleVersion"), QStringLiteral("99.0")}});
        m_answer = [](const AlertRequest &) { return 1; };   // "No"
        m_delegate->refreshTheAppTitleBar(std::nullopt);

        QVERIFY(m_delegate->statusMenu());
        QAction *check = menuItem(m_delegate->statusMenu(), QStringLiteral("Check for update"));
        QVERIFY(check);
        check->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->service.requests(QStringLiteral("/st.gif")).size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_fixture->service.requests(QStringLiteral("/client/apple/mac/nimbrabox_version.plist")).size(), 1, 10000);
        QStringList labels;
        for (const RecordedRequest &beacon : m_fixture->service.requests(QStringLiteral("/st.gif")))
            labels << beacon.queryItem(QStringLiteral("ac"));
        // The two statistics calls travel separately and can arrive in either order, so the labels
        // are sorted before they are compared.
        labels.sort();
        QCOMPARE(labels, (QStringList{QStringLiteral("升级到正式版"), QStringLiteral("检查更新")}));
        // Asked from the menu, the check offers the newer version it found.
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 1, 10000);
        QCOMPARE(m_alerts.first().informativeText,
                 QStringLiteral("Whether you have new version can be used, now look at?"));
        QVERIFY(m_opened.isEmpty());
    }

    void quit_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("exitCode");

        // The answer here would be "Cancel", so the exit code 0 can only come from a quit that did
        // not ask.
        QTest::newRow("no running task") << false << 1 << 0 << 0;
        QTest::newRow("running task, OK") << true << 0 << 1 << 0;
        QTest::newRow("running task, Cancel") << true << 1 << 1 << NotQuit;
    }

    // The menu's "Quit" asks once while a legacy task runs; leaving stops
    // every transfer.
    void quit()
    {
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(int, questions);
        QFETCH(int, exitCode);

        giveTheSessionATask(running);
        // Captured by value, as the function stays in a member beyond this method, until cleanup()
        // empties it.
        m_answer = [answer](const AlertRequest &) { return answer; };
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return m_answer(request);
        });

        QCOMPARE(runQuitRequest([this] { m_delegate->goCloseNimbraBox(); }), exitCode);
        AlertPresenter::shared().setPresenter({});
        QCOMPARE(m_alerts.size(), questions);
        if (questions) {
            QCOMPARE(m_alerts.first().informativeText,
                     QStringLiteral("There are tasks in progress,Are you sure you want to quit Nimbra Box?"));
            QCOMPARE(m_alerts.first().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        }
        QVERIFY(!session()->taskManager());
    }

    // The web window's transfers go through the transfer engine, which the
    // legacy count never saw: a quit stopped them without the question.
    void quitAsksWhileAnEngineTransferRuns()
    {
        startService();
        signIn();
        m_fixture->service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/q/big.bin"),
                                   QByteArray(256 * 1024, 'q'));
        // Held transferring: every block answer waits.
        m_fixture->service.addFault(QStringLiteral("/v2/dl_router"), Fault{.delayMs = 3000});
        NDTransferInfo request;
        request.setDirection(NDTransferDirectionDownload);
        request.setPath(QStringLiteral("/q/big.bin"));
        request.setPath_type(QStringLiteral("self"));
        request.setDownloadPath(QDir::homePath() + QStringLiteral("/big.bin"));
        const QString id = NDTransferManager::addFile(request);
        QVERIFY(!id.isEmpty());
        // Gives -1 while the engine does not know the task, so the wait below keeps polling
        // instead of reading an empty optional.
        const auto state = [&] {
            const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(id);
            return task ? task->task_state() : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(state(), qint32(NDTaskStateTransferring), 10000);
        // The session's own count sees nothing of this download. The question below can therefore
        // only come from the engine's running transfers.
        QCOMPARE(session()->getRunningTaskCount(), 0);
        m_answer = [](const AlertRequest &) { return 1; };   // "Cancel"

        QCOMPARE(runQuitRequest([this] { m_delegate->goCloseNimbraBox(); }), NotQuit);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().informativeText,
                 QStringLiteral("There are tasks in progress,Are you sure you want to quit Nimbra Box?"));
        // Taken out of the engine, so that the delayed download does not run on into the next
        // case.
        NDTransferManager::deleteTransfer(id, true);
    }

    void expiryIsToldOnlyWhenTheSessionExpired_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("the user logs out") << false;
        QTest::newRow("the service ended the session") << true;
    }

    // A deliberate logout says nothing of expiry; only a session that the
    // service ended is reported as expired.
    void expiryIsToldOnlyWhenTheSessionExpired()
    {
        QFETCH(bool, expired);
        const QString expiry = QStringLiteral("Session expired, please sign in again.");
        // Counts this one text and not all alerts, as the service and the sign-in window may cause
        // others meanwhile.
        const auto expiryAlerts = [&] {
            return std::count_if(m_alerts.cbegin(), m_alerts.cend(),
                                 [&](const AlertRequest &alert) { return alert.informativeText == expiry; });
        };
        startService();
        // The launch comes before the sign-in, so the delegate opens the sign-in window, which
        // then has to be removed by name once the user is signed in.
        m_delegate->applicationDidFinishLaunching();
        signIn();
        // Signed in, the sign-in window has gone, as after the page's sign-in.
        KRWindowControl::removeWindowController(QStringLiteral("WebLoginWindowController"));
        flushDeletes();
        // The sync folders' window is the one that tells of an expiry.
        QVERIFY(m_delegate->syncDiskWindowController());
        // The sign-in also talks to the service. With the list emptied, a user record request seen
        // further down is one made after the logout.
        m_fixture->service.clearRequests();

        if (expired) {
            m_fixture->service.expireSessions();
            // Ending the sessions on the service tells the client nothing by itself. It takes a
            // request with the old session to bring the refusal that is reported as an expiry.
            session()->getNDNewServerApi()->getUserInfoByUserInformationResult({});
            QTRY_COMPARE_WITH_TIMEOUT(expiryAlerts(), 1, 10000);
            return;
        }
        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QTRY_VERIFY_WITH_TIMEOUT(!session()->getLoginUserInfo(), 10000);
        // The sign-in window that comes back asks for the user record; its
        // answer is what used to be read as an expiry.
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture->service.requests(QStringLiteral("/v2/user/info/get")).size() > 0, 10000);
        // An alert that must not come cannot be waited for, so this leaves it half a second to
        // appear before the count is taken.
        QTest::qWait(500);
        QCOMPARE(expiryAlerts(), 0);
    }

    // A quit without asking (SIGTERM) while the question is open ends its
    // modal loop and the process; the answer that follows changes nothing.
    void terminateWhileTheQuestionIsOpen()
    {
        giveTheSessionATask(true);
        int questions = 0;
        AlertPresenter::shared().setPresenter([&](const AlertRequest &) {
            ++questions;
            // Stands in for a real message box, which runs a nested loop of its own.
            // QCoreApplication::exit() ends all loops of the thread, the inner one too, so exec()
            // returns here and the late "Cancel" is handed back to a quit already under way.
            QEventLoop modal;
            QTimer::singleShot(0, m_delegate.get(), [this] { m_delegate->terminateWithoutAsking(); });
            modal.exec();
            return 1;   // "Cancel"
        });

        QCOMPARE(runQuitRequest([this] { m_delegate->goCloseNimbraBox(); }), 0);
        // Removed before the method returns, as the presenter refers to the local counter.
        AlertPresenter::shared().setPresenter({});
        QCOMPARE(questions, 1);
    }

    void logout_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("mainWindowOpen");

        QTest::newRow("menu, no main window") << true << false;
        QTest::newRow("menu, main window") << true << true;
        QTest::newRow("settings, no main window") << false << false;
        QTest::newRow("settings, main window") << false << true;
    }

    // Every road logs out once on the server and brings the sign-in back.
    void logout()
    {
        QFETCH(bool, fromMenu);
        QFETCH(bool, mainWindowOpen);

        startService();
        m_delegate->applicationDidFinishLaunching();
        signIn();
        KRWindowControl::removeWindowController(QStringLiteral("WebLoginWindowController"));
        flushDeletes();
        QVERIFY(!m_delegate->isControllerExisted(QStringLiteral("WebLoginWindowController")));
        // An open main window takes part in the logout, so each road is tried with and without
        // one.
        if (mainWindowOpen)
            (new WebMainWindowController)->show();
        // Leaves the sign-in's requests out, so that the single logout request expected below is
        // counted from zero.
        m_fixture->service.clearRequests();
        // A remembered automatic sign-in must not bring the user straight back.
        UserDefaults::standard().setValue(QStringLiteral("WebAutoLogin"), true);

        if (fromMenu) {
            // The "Log Out" entry exists only in a menu built for a user, so the current one is
            // handed over first.
            m_delegate->refreshTheAppTitleBar(session()->getLoginUserInfo());
            QVERIFY(m_delegate->statusMenu());
            QAction *logout = menuItem(m_delegate->statusMenu(), QStringLiteral("Log Out"));
            QVERIFY(logout);
            logout->trigger();
        } else {
            // The settings road is this notification, and it asks nothing; the menu entry asks
            // first and gets the default answer 0, "OK".
            NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        }

        QTRY_VERIFY_WITH_TIMEOUT(m_delegate->isControllerExisted(QStringLiteral("WebLoginWindowController")), 10000);
        QVERIFY(!session()->getLoginUserInfo());
        // With a main window open, both it and the delegate could send the logout. Exactly one
        // request shows that they do not do so twice.
        QCOMPARE(m_fixture->service.requests(kLogoutPath).size(), 1);
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("WebAutoLogin")).toBool(), false);
        QCOMPARE(m_alerts.size(), fromMenu ? 1 : 0);
        if (fromMenu)
            QCOMPARE(m_alerts.first().informativeText,
                     QStringLiteral("Are you sure you want to log out of Nimbra Box?"));
        // The menu is back to its signed-out shape.
        QVERIFY(m_delegate->statusMenu());
        QCOMPARE(m_delegate->statusMenu()->actions().size(), 4);
    }

    // An accepted update that names a package opens the download window.
    void acceptedUpdateOpensTheDownloadWindow()
    {
        startService();
        // Downloads go into a folder that is deleted at the end of the case. The setting is
        // static, so it is put back below while the folder still exists.
        QTemporaryDir downloads;
        VersionUpdataWindow::setDownloadsFolder(downloads.path());
        m_delegate->applicationDidFinishLaunching();
        // The handler is installed by the launch and is shared by the process. It is called
        // directly here, in place of an update check whose offer the user accepts.
        QVERIFY(NDUpdatePackage::handler());

        NDUpdatePackage::handler()({QUrl(host() + QStringLiteral("/client/apple/mac/package/NimbraBox.pkg")),
                                    QString(64, u'0')});
        auto *window = qobject_cast<VersionUpdataWindow *>(firstWindowOf("VersionUpdataWindow"));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // The service's address carries its actual port, so an equal port shows that the window
        // received the address given to the handler.
        QCOMPARE(window->url().port(), QUrl(host()).port());
        window->close();
        VersionUpdataWindow::setDownloadsFolder(QString());
        // Destroyed here and not left to cleanup(), to check that the handler goes with the
        // delegate; a handler left behind could be called after its delegate is gone. The reset in
        // cleanup() then has nothing to do.
        m_delegate.reset();
        QVERIFY(!NDUpdatePackage::handler());
    }

    void startUnfinishedTasksReplacesTheController()
    {
        m_delegate->startUnfinishedTasks();
        // A QPointer becomes null when its object is destroyed, which is how the check below tells
        // a replaced controller from one that merely exists beside the new one.
        const QPointer<KRTransferListWindowController> first = m_delegate->transferListWC();
        QVERIFY(first);
        m_delegate->startUnfinishedTasks();
        flushDeletes();
        QVERIFY(!first);
        QVERIFY(m_delegate->transferListWC());
        QVERIFY(!m_delegate->transferListWC()->isVisible());
    }

    void newUniqueWindowFrontsEveryWindowOfTheClass()
    {
        // Neither window is shown here, so both being visible later is the work of the call below.
        // They have no parent, and cleanup() deletes them.
        const QPointer<QWidget> first = new WebMainWindowController;
        const QPointer<QWidget> second = new MainWindowSubclass;

        QWidget *answered = m_delegate->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController"));
        // Either window is a valid answer, as the order in which they are found is not fixed. The
        // count of 2 at the end shows that no third one was made.
        QVERIFY(answered == first || answered == second);
        QVERIFY(first->isVisible());
        QVERIFY(second->isVisible());
        QCOMPARE(windowCount("WebMainWindowController"), 2);
    }

    // A handed-over controller outlives its parent and goes when it is closed.
    void addWCKeepsTheControllerWhileItsWindowIsOpen()
    {
        const QPointer<QWidget> owner = new QWidget;
        const QPointer<QWidget> controller = new KRTransferListWindowController(owner);
        controller->show();

        // The controller is still a child of owner here, and Qt deletes children with their
        // parent. It must therefore be detached by this call to survive the delete that follows.
        m_delegate->addWC(controller);
        delete owner;
        flushDeletes();
        QVERIFY(controller);
        QVERIFY(controller->isVisible());

        // Closing must queue the controller's deletion, which the flush below carries out; the
        // QPointer is null afterwards.
        controller->close();
        flushDeletes();
        QVERIFY(!controller);
    }
};

// The .moc file is included below because classes with Q_OBJECT are defined in this source file
// and not in a header.
NIMBRA_TEST(tst_AppDelegate)
#include "tst_AppDelegate.moc"
