/*
 * Runs the signed-in user's main window against a local service and checks what it does for page
 * commands, its own controls, notifications, logout and closing. init() builds a fresh delegate
 * and signs in; openWindow() then lets the server's page load once before it replaces it with a
 * test page that records the calls it receives. Alerts, file choosers, drags and opened addresses
 * go to recorders instead of the desktop, and effects() turns those records, the visible windows
 * and selected requests into lines that a test can compare. The recorders sit in application-wide
 * objects, so they are emptied before each case and removed at the end.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "AppDelegate.h"
#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "CreateSyncFolderWindowController.h"
#include "DropWebView.h"
#include "EditOnLineWindowController.h"
#include "FileChooserPresenter.h"
#include "KRSyncDiskWinodwController.h"
#include "KRTransferListWindowController.h"
#include "KRWindowControl.h"
#include "NDUtilText.h"
#include "PageBridge.h"
#include "PreviewWindowController.h"
#include "Reachability.h"
#include "NDStyleModel.h"
#include "SyncDisk.h"
#include "SyncDiskController.h"
#include "SyncDiskTaskQueue.h"
#include "UserDefaults.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"
#include "WebTransfers.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrlQuery>
#include <QWebEngineView>

namespace {

using SessionTest::Fixture;

// Stands in for the server's browser page: every page function the window
// calls is written down, and the logout request is answered as the server's
// page answers it.
const QByteArray BrowserPage = R"(<!doctype html><html><body><script>
  window.calls = [];
  ['RefreshFolder', 'OpenRemoteFolder', 'GetSelectedPaths', 'GetCurrentPath', 'TransTaskAdded', 'Search',
   'SetSearchKey', 'ShowUserInfoWnd', 'ShowSearchWnd'].forEach(function (name) {
    window[name] = function (text) { window.calls.push(name + ' ' + JSON.stringify(JSON.parse(text))); };
  });
  function clientLoginOut() { window.calls.push('clientLoginOut'); jsToNative('LoginOut', ''); }
</script></body></html>)";

// A page that has nothing to say to the window.
const QByteArray SilentPage = R"(<!doctype html><html><body>silent</body></html>)";

// The result is a complete JavaScript literal with its quotes, so scripts insert it bare. The text
// is wrapped in a JSON array for escaping and the two brackets are then cut off: /Docs turns into
// ["/Docs"] and then into "/Docs".
QString jsText(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Evens out spacing, so { "key": "" } and {"key":""} compare as equal. Text that is no JSON
// document, such as undefined, is passed through unchanged.
QString compact(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return document.isNull() ? json : QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// Hidden windows are skipped: what counts here is what the user can see, and the main window, for
// one, stays alive after it is closed.
template<typename T>
QList<T *> windowsOf()
{
    QList<T *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<T *>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}

// The id is made from the path, so two tasks with the same path also have the same id: both
// uploads to /a are T/a.
NDTaskInfo finishedTask(qint32 direction, qint32 state, const QString &path)
{
    NDTaskInfo task;
    task.setTaskId(QStringLiteral("T") + path);
    task.setDirection(direction);
    task.setTask_state(state);
    task.setPath(path);
    task.setPath_type(QStringLiteral("ent"));
    return task;
}

} // namespace

// The signed-in user's main window against the local service, with a test
// page standing in for the server's browser page.
class tst_WebMainWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;   // registers the window classes; no launch
    QList<QUrl> m_opened;
    QStringList m_choosers;
    int m_drags = 0;
    // The logout and sign-out cases delete the window; the guarded pointer then turns null, which
    // several checks rely on.
    QPointer<WebMainWindowController> m_window;
    bool m_openerWorks = true;   // false: the desktop has no program for what is opened

    // Does not check the window, so it may be used only while the window exists. pageCalls() and
    // effects() test the pointer before they come here.
    QWebEnginePage *page() const { return m_window->mainWebView()->page(); }

    // Opens the window as the sign-in does and puts the test page in place
    // of the server's page.
    bool openWindow(const QByteArray &html = BrowserPage)
    {
        // Has to be registered with the service before the load below asks for it.
        m_fixture.service.setTestPage(QStringLiteral("main.html"), html);
        m_window = qobject_cast<WebMainWindowController *>(
            AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController")));
        if (!m_window)
            return false;
        // Waits for the window's own first load to end, whatever its result. Loading the test page
        // earlier would let the two loads compete, and the server's page could end up on top.
        QSignalSpy first(page(), &QWebEnginePage::loadFinished);
        if (!first.wait(10000))
            return false;
        if (!WebTest::loadAndWait(page(), [&] { page()->load(QUrl(m_fixture.service.testPageUrl(QStringLiteral("main.html")))); }))
            return false;
        // A finished load is not yet a shown page: the window switches over a little later, and
        // until then effects() would report it as waiting.
        if (!QTest::qWaitFor([&] { return m_window->isShowingPage(); }, 10000))
            return false;
        // The window asks for the user record when it opens.
        if (!QTest::qWaitFor([&] { return !m_fixture.service.requests(QStringLiteral("/v2/user/info/get")).isEmpty(); }, 15000))
            return false;
        // Drops the requests made by opening the window. The wait above makes sure that the one
        // for the user record is among them; arriving later, it would be taken for an effect of
        // the command under test.
        m_fixture.service.clearRequests();
        return true;
    }

    // Undefined is turned into the word itself, so a command that answers nothing can be told from
    // one that answers with empty text.
    QString commandScript(const QString &name, const QString &argument) const
    {
        return QStringLiteral("(function () { var r = jsToNative(%1, %2); return r === undefined ? 'undefined' : r; })()")
            .arg(jsText(name), jsText(argument));
    }

    // What the page's command answers: "undefined" or compact JSON.
    QString command(const QString &name, const QString &argument)
    {
        return compact(WebTest::evaluate(page(), commandScript(name, argument)).toString());
    }

    QStringList pageCalls() const
    {
        if (!m_window)
            return {};
        // The recorded calls hold compact JSON, in which a line break is escaped, so one call
        // cannot spread over two lines and the split is exact. Pages without the list, such as the
        // silent one, give no calls.
        return WebTest::evaluate(page(), QStringLiteral("window.calls ? window.calls.join('\\n') : ''"))
            .toString()
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Everything a command may have done, one line each.
    QStringList effects() const
    {
        QStringList seen;
        // A page on its way in answers no script: the wait page says enough.
        if (m_window && m_window->isShowingPage()) {
            for (const QString &call : pageCalls())
                seen << QStringLiteral("page ") + call;
        }
        if (m_window) {
            if (!m_window->searchTextField()->text().isEmpty())
                seen << QStringLiteral("search ") + m_window->searchTextField()->text();
            if (!m_window->isShowingPage())
                seen << QStringLiteral("waiting for the server page");
            // Reports the path when the window has left the test page, as Refresh does by loading
            // the server's own page. An invisible window is not reported.
            const QUrl shown = page()->url();
            if (m_window->isVisible() && shown != QUrl(m_fixture.service.testPageUrl(QStringLiteral("main.html"))))
                seen << QStringLiteral("page at ") + shown.path();
        }
        for (auto *preview : windowsOf<PreviewWindowController>())
            seen << QStringLiteral("window preview ") + preview->urlString();
        for (auto *dialog : windowsOf<CreateSyncFolderWindowController>())
            seen << QStringLiteral("window create sync %1 %2")
                        .arg(dialog->syncFolderEntry() ? dialog->syncFolderEntry()->path.toText() : QString())
                        .arg(dialog->syncFolderType());
        for (auto *editor : windowsOf<EditOnLineWindowController>())
            seen << QStringLiteral("window editor ") + (editor->entryModel() ? editor->entryModel()->path.toText() : QString());
        if (!windowsOf<KRSyncDiskWinodwController>().isEmpty())
            seen << QStringLiteral("window sync folders");
        if (!windowsOf<KRTransferListWindowController>().isEmpty())
            seen << QStringLiteral("window transfers");
        if (!windowsOf<WebLoginWindowController>().isEmpty())
            seen << QStringLiteral("window login");
        // init() empties the clipboard, so text found here was put there during the case.
        if (!QGuiApplication::clipboard()->text().isEmpty())
            seen << QStringLiteral("clipboard ") + QGuiApplication::clipboard()->text();
        for (const QString &chooser : m_choosers)
            seen << QStringLiteral("chooser ") + chooser;
        if (m_drags)
            seen << QStringLiteral("drag out");
        // Of an opened address just the language is noted. The rest is put together by the service
        // and contains the session, so it has no fixed value to compare with.
        for (const QUrl &url : m_opened)
            seen << QStringLiteral("open language=") + QUrlQuery(url).queryItemValue(QStringLiteral("language"));
        for (const AlertRequest &alert : m_fixture.alerts)
            seen << QStringLiteral("alert ") + alert.informativeText;
        for (const RecordedRequest &request : m_fixture.service.requests()) {
            // Other requests are left out on purpose of the comparison, so a row names just these
            // three kinds. The last pattern is a part of the path and therefore also matches
            // /v2/user/info/get.
            if (request.path.contains(QLatin1String("logout")) || request.path.contains(QLatin1String("jump"))
                || request.path.contains(QLatin1String("user/info")))
                seen << QStringLiteral("request ") + request.path;
        }
        // Repeats are folded into one line: two requests for the user record count like one. A
        // test that cares about the number has to count the requests itself, as the logout test
        // does.
        seen.removeDuplicates();
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // 60 s of the user record's loop become 12 s: longer than any case
        // here; the page is shown 0.3 s after it loaded.
        Clock::setScale(0.2);
        // Returning false tells the caller that nothing could open the address, and the address is
        // then not noted. openUrlOutsideWithoutBrowser() uses that switch.
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            if (!m_openerWorks)
                return false;
            m_opened << url;
            return true;
        });
        // Every chooser is cancelled and every drag ends outside.
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &request) {
            m_choosers << (request.mode == FileChooserRequest::OneFolder ? QStringLiteral("one folder")
                                                                         : QStringLiteral("files and folders"));
            // An empty list is what a cancelled chooser gives, so a command goes as far as asking
            // and no transfer is started.
            return QStringList();
        });
        WebTransfers::setDragRunner([this](DragDropView *) {
            ++m_drags;
            return WebTransfers::DragEnd::Cancelled;
        });
    }

    void cleanupTestCase()
    {
        // The functions set in initTestCase() capture this test object but live in shared places.
        // Left there, they could be called after the object is gone.
        Workspace::shared().setUrlOpener(nullptr);
        FileChooserPresenter::shared().setPresenter({});
        WebTransfers::setDragRunner({});
        Reachability::shared().setBackend({});
        Clock::setScale(1.0);
    }

    void init()
    {
        // Fixes the network state, so the cases do not depend on the machine's real connection.
        // refresh() makes the new source count before the delegate is built.
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
        m_delegate = std::make_unique<AppDelegate>();
        m_delegate->startUnfinishedTasks();
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // The records are emptied after the sign-in, so nothing that the sign-in itself caused is
        // charged to the case.
        m_fixture.alerts.clear();
        m_opened.clear();
        m_choosers.clear();
        m_drags = 0;
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        // The sign-out has to come before the windows are closed: closing the main window with a
        // user signed in merely hides it.
        m_fixture.signOut();
        for (QWidget *window : QApplication::topLevelWidgets())
            window->close();
        // The list is fetched anew because closing may have changed it. The windows are then
        // deleted while the delegate still exists, and the deferred deletions are run before it is
        // reset.
        for (QWidget *window : QApplication::topLevelWidgets())
            window->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
        BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
        // A stored sync folder outlives the windows. Since a user may have just one, a leftover
        // would turn the next CreateSync into an alert.
        for (const std::shared_ptr<SyncDisk> &disk : SyncDiskController::sharedSyncDiskController().loadSyncDisk())
            database.executeData(database.deleteSyncDiskSql(*disk));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");

        // A plain "undefined" means that the command returned without an answer. A null text, used
        // for LoginOut, means that the test does not wait for an answer at all; an empty but
        // non-null one would still be compared.
        const QString none = QStringLiteral("undefined");
        const QString folder = QStringLiteral(R"({"remotePath":{"path":"/Docs","path_type":"ent","neid":"7","is_dir":true}})");
        const QString file = QStringLiteral(R"({"path":"/a.txt","path_type":"ent","neid":"8","accessMode":1023})");
        // The chooser is cancelled by the recorder, so being asked for a folder is the whole
        // effect and no transfer window belongs in the list.
        QTest::newRow("DownloadFile") << "DownloadFile" << QStringLiteral(R"({"remotePaths":[%1]})").arg(file) << none
                                      << QStringList{"chooser one folder"};
        QTest::newRow("UploadFile") << "UploadFile" << folder << none << QStringList{"chooser files and folders"};
        // The server has no such file: its listing fails, which is said, and nothing opens.
        QTest::newRow("LocalEdit") << "LocalEdit"
                                   << R"({"remotePath":{"path":"/a.txt","path_type":"ent","neid":"8","type":"txt"}})"
                                   << none << QStringList{"alert File or folder not found"};
        // The window first asks the service for the address to jump to and then opens that one,
        // which is why a request and an opened address are both expected.
        QTest::newRow("OpenUrlOutside") << "OpenUrlOutside" << R"({"url":"http://127.0.0.1:9/page"})" << none
                                        << QStringList{"open language=en", "request /v2/api/server/jump"};
        QTest::newRow("CreateSync") << "CreateSync" << folder << none << QStringList{"window create sync /Docs 2"};
        QTest::newRow("ShowSyncWnd") << "ShowSyncWnd" << "" << none << QStringList{"window sync folders"};
        QTest::newRow("ShowTransWnd") << "ShowTransWnd" << "" << none << QStringList{"window transfers"};
        // The login window asks for the user record as it opens.
        QTest::newRow("LoginOut") << "LoginOut" << "" << QString()
                                  << QStringList{"window login", "request /v2/user/logout", "request /v2/user/info/get"};
        QTest::newRow("GetSearchKey") << "GetSearchKey" << "" << R"({"key":""})" << QStringList();
        // Nothing was dropped: nothing to upload.
        QTest::newRow("SetCurrentPath") << "SetCurrentPath" << folder << none << QStringList();
        // A drag takes two steps. StartDrag merely asks the page for its selection; the drag
        // itself begins when the page hands the selection back through SetSelectedPaths, which is
        // the next row.
        QTest::newRow("StartDrag") << "StartDrag" << "" << none << QStringList{"page GetSelectedPaths {}"};
        QTest::newRow("SetSelectedPaths") << "SetSelectedPaths" << QStringLiteral(R"({"remotePaths":[%1]})").arg(file)
                                          << none << QStringList{"drag out"};
        QTest::newRow("SetSearchKey") << "SetSearchKey" << R"({"key":"ab"})" << none << QStringList{"search ab"};
        // Follows the same rule as the answer: without a version in the bundle the text is a
        // single space, not empty.
        QTest::newRow("GetVersion") << "GetVersion" << ""
                                    << QStringLiteral(R"({"version":"%1"})")
                                           .arg(NDUtil::bundleVersion().isNull() ? QStringLiteral(" ") : NDUtil::bundleVersion())
                                    << QStringList();
        QTest::newRow("SetClipboard") << "SetClipboard" << R"({"text":"copied"})" << none << QStringList{"clipboard copied"};
        // The request made by opening the window has already been dropped by openWindow(), so the
        // one expected here comes from the command.
        QTest::newRow("UserInfoChanged") << "UserInfoChanged" << "" << none
                                         << QStringList{"request /v2/user/info/get"};
        QTest::newRow("OpenUrlInside") << "OpenUrlInside" << R"({"url":"http://127.0.0.1:9/preview"})" << none
                                       << QStringList{"window preview http://127.0.0.1:9/preview"};
        // The server's page afresh, with the session's record: the server is not asked for it.
        QTest::newRow("Refresh") << "Refresh" << "" << none << QStringList{"page at /"};
        // Missing keys change nothing.
        QTest::newRow("SetSearchKey without key") << "SetSearchKey" << "{}" << none << QStringList();
        QTest::newRow("SetClipboard empty") << "SetClipboard" << R"({"text":""})" << none << QStringList();
        QTest::newRow("OpenUrlOutside without url") << "OpenUrlOutside" << "{}" << none << QStringList();
    }

    void commands()
    {
        QFETCH(QString, name);
        QFETCH(QString, argument);
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);
        QVERIFY(openWindow());

        // The logout takes the page away before its call can report back:
        // waiting for its answer would only wait out the timeout.
        if (answer.isNull())
            page()->runJavaScript(commandScript(name, argument));
        else
            QCOMPARE(command(name, argument), answer);
        // effects() lists by kind while the rows are written by hand, so both sides are sorted and
        // the order of things is not part of the check.
        expected.sort();
        const auto sorted = [this] {
            QStringList seen = effects();
            seen.sort();
            return seen;
        };
        // The effects are collected again at each look until they match, as requests and windows
        // follow the command with a delay. Joined into one text, a mismatch shows both lists in
        // full.
        QTRY_COMPARE_WITH_TIMEOUT(sorted().join(QLatin1Char('|')), expected.join(QLatin1Char('|')), 15000);
    }

    // A user has at most one sync folder: the page's request is answered with
    // the alert, once the page's call has returned.
    void createSyncWithAFolderStored()
    {
        // Stored before the window opens, because opening it is what builds the queue from the
        // stored folders.
        SyncDisk disk;
        disk.diskId = QStringLiteral("disk-1");
        disk.diskName = QStringLiteral("Box");
        disk.diskPath = QDir::homePath() + QStringLiteral("/Box");
        disk.romteEntry.path = QStringLiteral("/Box");
        BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
        QVERIFY(database.executeData(database.insertSyncDiskSql(disk)));
        QVERIFY(openWindow());
        // The window has the stored folder's queue built.
        QTRY_VERIFY(!SyncDiskController::sharedSyncDiskController().syncDiskQueueArray().isEmpty());
        QCOMPARE(SyncDiskController::sharedSyncDiskController().syncDiskQueueArray().first()->syncDisk()->diskId,
                 disk.diskId);

        // A page stuck in its call cannot run anything else.
        QList<bool> pageFree;
        // Runs a small script in the page while the alert is up. If the window raised the alert
        // inside the page's own call, the page would be blocked and the script could not answer
        // within three seconds.
        AlertPresenter::shared().setPresenter([&](const AlertRequest &request) {
            m_fixture.alerts << request;
            // Shared with the callback, because the answer may come after the wait has given up
            // and this function has returned.
            auto answered = std::make_shared<bool>(false);
            page()->runJavaScript(QStringLiteral("1"), [answered](const QVariant &) { *answered = true; });
            pageFree << QTest::qWaitFor([answered] { return *answered; }, 3000);
            return 0;
        });
        // The presenter above refers to local variables, so it must not outlast this function. The
        // guard also runs when a check returns early, and being declared after the list it refers
        // to, it is destroyed before that list.
        auto restore = qScopeGuard([this] {
            AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
                m_fixture.alerts << request;
                return 0;
            });
        });

        QCOMPARE(command(QStringLiteral("CreateSync"), QStringLiteral(R"({"remotePath":{"path":"/Docs","path_type":"ent"}})")),
                 QStringLiteral("undefined"));
        QTRY_COMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(m_fixture.alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("Sync Disk limit only one")));
        // One entry that is true means two things: the alert came up once, and the page was free
        // by then.
        QCOMPARE(pageFree, QList<bool>{true});
        QVERIFY(windowsOf<CreateSyncFolderWindowController>().isEmpty());
    }

    // The header's search field speaks to the page as the user types and searches.
    void searchField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("calls");
        // Builds a line as the test page records it, for example SetSearchKey {"key":"ab"}.
        const auto key = [](const char *function, const char *text) {
            return QStringLiteral("%1 {\"key\":\"%2\"}").arg(QLatin1String(function), QLatin1String(text));
        };
        // The page is told after each keystroke, not once at the end: typing ab gives a call for a
        // and another for ab.
        QTest::newRow("typing") << "ab" << "" << QStringList{key("SetSearchKey", "a"), key("SetSearchKey", "ab")};
        QTest::newRow("return") << "ab" << "return"
                                << QStringList{key("SetSearchKey", "a"), key("SetSearchKey", "ab"), key("Search", "ab")};
        // An empty field behaves differently for the two actions. Return does nothing, while the
        // button still sends a search with an empty key.
        QTest::newRow("return, empty field") << "" << "return" << QStringList();
        QTest::newRow("search button, empty field") << "" << "button" << QStringList{key("Search", "")};
    }

    void searchField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(QStringList, calls);
        QVERIFY(openWindow());
        QLineEdit *field = m_window->searchTextField();
        // Sends no key events when the text is empty, so rows without typing start with no
        // recorded calls.
        QTest::keyClicks(field, typed);
        if (action == QLatin1String("return"))
            QTest::keyClick(field, Qt::Key_Return);
        else if (action == QLatin1String("button"))
            QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("searchButton")), Qt::LeftButton);
        QTRY_COMPARE(pageCalls(), calls);
    }

    // A sync folder's "show in the browser" opens its remote folder in the page.
    void remoteFolderShownInThePage()
    {
        QVERIFY(openWindow());
        const QVariantMap folder{{QStringLiteral("path"), QStringLiteral("/Docs")},
                                 {QStringLiteral("path_type"), QStringLiteral("ent")},
                                 {QStringLiteral("neid"), QStringLiteral("7")}};
        NotificationCenter::defaultCenter().post(QStringLiteral("com.rodovirara.sync.remotepath"), folder);
        // The notification carries three keys and the page receives five: from and prefix_neid are
        // added as empty text. The test page keeps the order in which the keys were sent, so the
        // order is part of the comparison.
        QTRY_COMPARE(pageCalls(),
                     QStringList{QStringLiteral("OpenRemoteFolder {\"remotePath\":{\"from\":\"\",\"neid\":\"7\","
                                                "\"path\":\"/Docs\",\"path_type\":\"ent\",\"prefix_neid\":\"\"}}")});
    }

    // One preview window at a time, showing the latest address.
    void previewReplaced()
    {
        QVERIFY(openWindow());
        const QString address = QStringLiteral("http://127.0.0.1:9/");
        for (const char *name : {"first", "second"})
            command(QStringLiteral("OpenUrlInside"), QStringLiteral("{\"url\":\"%1%2\"}").arg(address, QLatin1String(name)));
        // Exactly one line is allowed. If the window for the first address were still visible, it
        // would add a second line with its own address.
        QTRY_COMPARE(effects(), QStringList{QStringLiteral("window preview ") + address + QStringLiteral("second")});
    }

    // After trimming, an optional # or 0x in either case and exactly six hexadecimal digits make a
    // colour; the other texts here give transparent. The pairs 1e, 90 and ff are 30, 144 and 255.
    void brandColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        const QColor dodger(30, 144, 255);
        QTest::newRow("# and six digits") << "#1e90ff" << dodger;
        QTest::newRow("0X and six digits") << "0X1E90FF" << dodger;
        QTest::newRow("0x, blanks around") << "  0x1e90ff\n" << dodger;
        QTest::newRow("six digits") << "1E90FF" << dodger;
        QTest::newRow("four digits") << "1e90" << QColor(Qt::transparent);
        QTest::newRow("# and five digits") << "#1e90f" << QColor(Qt::transparent);
        // Eight digits are refused and not read as a colour with an alpha value or cut down to the
        // first six.
        QTest::newRow("eight digits") << "1e90ff00" << QColor(Qt::transparent);
        QTest::newRow("pairs not hexadecimal") << "#1G90ZZ" << QColor(Qt::transparent);
        // Six characters in the pairs +1, -2 and +3. A number parser that takes signs would accept
        // each pair, so checking that the pairs convert is not enough.
        QTest::newRow("signs inside") << "#+1-2+3" << QColor(Qt::transparent);
    }

    void brandColour()
    {
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QCOMPARE(WebMainWindowController::brandColor(text), colour);
    }

    // The logo is fitted into 210 by 50 with its proportions kept. At 420 by 100 both sides are
    // halved. At 500 by 100 the width decides: 210 / 500 is 0.42, so the height is 42. A square is
    // limited by the height and becomes 50 by 50.
    void logoSize_data()
    {
        QTest::addColumn<QSizeF>("logo");
        QTest::addColumn<QSizeF>("shown");
        QTest::newRow("ratio 4.2") << QSizeF(420, 100) << QSizeF(210, 50);
        QTest::newRow("wider") << QSizeF(500, 100) << QSizeF(210, 42);
        QTest::newRow("square") << QSizeF(100, 100) << QSizeF(50, 50);
        // An empty logo has no ratio to work with. The expected default QSizeF is invalid, with
        // sides of -1, and is not the same as a size of 0 by 0.
        QTest::newRow("empty") << QSizeF(0, 0) << QSizeF();
    }

    void logoSize()
    {
        QFETCH(QSizeF, logo);
        QFETCH(QSizeF, shown);
        QCOMPARE(WebMainWindowController::processLogoSize(logo), shown);
    }

    // Ten units fit, where a letter counts one and a wide character two. Eleven letters are cut to
    // the first eight plus three dots. Six wide characters make twelve units and keep the first
    // four, which is again eight units.
    void userNameWidth_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nine letters") << "abcdefghi" << "abcdefghi";
        QTest::newRow("ten letters") << "abcdefghij" << "abcdefghij";
        QTest::newRow("eleven letters") << "abcdefghijk" << "abcdefgh...";
        QTest::newRow("six wide characters") << QString::fromUtf8("张三李四王五") << QString::fromUtf8("张三李四...");
    }

    void userNameWidth()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(WebMainWindowController::headerUserName(name), shown);
    }

    // The header as the user sees it: brand colour and the shortened name.
    void header()
    {
        // Set before the window is opened, so that the colour is there when the header is built.
        // The model is shared by the whole process, hence the guard that empties it again even
        // after a failed check.
        NDStyleModel::shareStyleModel().setCustom_main_color(QStringLiteral("#1e90ff"));
        auto restore = qScopeGuard([] { NDStyleModel::shareStyleModel().setCustom_main_color(QString()); });
        QVERIFY(openWindow());
        QCOMPARE(m_window->headerColor(), QColor(30, 144, 255));
        // Five letters are below the limit of ten, so the name appears in full.
        QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("userName"))->text(), QStringLiteral("alice"));
        QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("userEmailLabel"))->text(),
                 QStringLiteral("Email:alice@example.com"));
    }

    // Uploads that finish into different folders within one tick refresh
    // each of those folders once; other transfers refresh nothing.
    void finishedUploadsRefreshEveryFolder()
    {
        QVERIFY(openWindow());
        NotificationCenter &center = NotificationCenter::defaultCenter();
        const QString changed = QStringLiteral("TASK_STATE_CHANGED");
        // Direction 1 with state 5 is the one combination here that refreshes. Of the six tasks
        // the two for /a collapse into one and the one for /b counts; state 6, state 4 and
        // direction 2 are passed over. The loop does not return to the event loop, so they fall
        // between two ticks.
        for (const NDTaskInfo &task : {finishedTask(1, 5, QStringLiteral("/a")), finishedTask(1, 5, QStringLiteral("/b")),
                                       finishedTask(1, 5, QStringLiteral("/a")), finishedTask(1, 6, QStringLiteral("/instant")),
                                       finishedTask(1, 4, QStringLiteral("/failed")), finishedTask(2, 5, QStringLiteral("/download"))})
            center.post(changed, QVariant::fromValue(task));

        const QStringList expected{QStringLiteral(R"(RefreshFolder {"remotePath":{"path":"/a","path_type":"ent"}})"),
                                   QStringLiteral(R"(RefreshFolder {"remotePath":{"path":"/b","path_type":"ent"}})")};
        QTRY_COMPARE(pageCalls(), expected);
        // Later ticks have nothing more to refresh.
        QTest::qWait(Clock::intervalMs(4000));
        // The list must be unchanged after a wait for four seconds of the window's clock, which
        // last 800 ms at the scale of 0.2. Folders not removed after their refresh would be
        // reported again.
        QCOMPARE(pageCalls(), expected);
    }

    void logoutThroughThePage_data()
    {
        QTest::addColumn<QByteArray>("html");
        // This page answers the window's logout call with the LoginOut command. The silent page
        // has no such function, so in the second row the window has to complete the logout without
        // it.
        QTest::newRow("the page answers") << BrowserPage;
        QTest::newRow("the page cannot answer") << SilentPage;
    }

    void logoutThroughThePage()
    {
        QFETCH(QByteArray, html);
        QVERIFY(openWindow(html));
        // Without this check the empty cookie list at the end could also mean that there was never
        // a session cookie.
        QVERIFY(!PageBridge::cookiesNamed(PageBridge::sessionCookieName()).isEmpty());

        NotificationCenter::defaultCenter().post(QStringLiteral("webLogoutNotification"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.session()->getLoginUserInfo(), 10000);
        QTRY_VERIFY(!m_window || !m_window->isVisible());
        // One request whichever way the logout is completed: the page's answer and the window's
        // own handling must not both send it.
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/user/logout")).size(), 1);
        QCOMPARE(windowsOf<WebLoginWindowController>().size(), 1);
        QVERIFY(PageBridge::cookiesNamed(PageBridge::sessionCookieName()).isEmpty());
        // A logout ends automatic sign-in too, or the login window would sign the user straight
        // back in. A missing default counts as false here.
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("WebAutoLogin")).toBool(), false);
    }

    // Without a program for it, an outside link is not lost in silence; the
    // message leaves out the signed address, which carries the session.
    void openUrlOutsideWithoutBrowser()
    {
        QVERIFY(openWindow());
        m_openerWorks = false;
        // The switch belongs to the test object and is shared by its cases, so it is put back even
        // when a check returns early.
        auto restore = qScopeGuard([this] { m_openerWorks = true; });
        const QString link = QStringLiteral("{\"url\":\"http://127.0.0.1:9/page\"}");
        page()->runJavaScript(commandScript(QStringLiteral("OpenUrlOutside"), link));
        // Listed in the order in which effects() collects, alerts before requests, because this
        // comparison does not sort. There is no line for an opened address, as the opener reported
        // failure.
        const QStringList expected{
            QStringLiteral("alert ") + NDUtil::getLocalizedStringBy(QStringLiteral("No browser could open the page")),
            QStringLiteral("request /v2/api/server/jump")};
        QTRY_COMPARE_WITH_TIMEOUT(effects(), expected, 15000);
        QVERIFY(!m_fixture.alerts.first().informativeText.contains(m_fixture.session()->sessionid()));
    }

    // The window comes back after the next sign-in where the user left it,
    // and on the screen when that place is off every screen.
    void placeKeptAcrossSignIns_data()
    {
        QTest::addColumn<QRect>("left");
        QTest::addColumn<bool>("exact");
        QTest::newRow("on the screen") << QRect(2, 60, 800, 520) << true;
        QTest::newRow("off every screen") << QRect(5000, 4000, 800, 520) << false;
    }

    void placeKeptAcrossSignIns()
    {
        QFETCH(QRect, left);
        QFETCH(bool, exact);
        // The stored place would otherwise apply to the windows of later cases. As a guard, this
        // also runs when a check returns early.
        auto forget = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("MainWindowGeometry")); });
        QVERIFY(openWindow());
        m_window->setGeometry(left);
        m_fixture.signOut();
        QTRY_VERIFY(!m_window || !m_window->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The first window has to be deleted and not just hidden; otherwise the second part might
        // look at the old object, which never lost its place.
        QVERIFY(!m_window);
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));

        QVERIFY(openWindow());
        const QRect shown = m_window->geometry();
        if (exact)
            QCOMPARE(shown, left);
        // Holds for both rows: a window brought back onto the screen is moved, not resized.
        QCOMPARE(shown.size(), left.size());
        // Its title bar at least is on the screen, where the user can take it.
        const QRect screen = m_window->screen()->availableGeometry();
        // The right corner is allowed to stick out by two pixels. For the row at x 2 with width
        // 800, topRight() is at 801 and the point tested at 799, which is the last column of a
        // screen 800 wide.
        QVERIFY2(screen.contains(shown.topLeft()) && screen.contains(shown.topRight() - QPoint(2, 0)),
                 qPrintable(QStringLiteral("%1,%2").arg(shown.x()).arg(shown.y())));
    }

    // Closing while signed in hides the application; the window stays for
    // the status menu to bring back.
    void closingWhileSignedInHides()
    {
        QVERIFY(openWindow());
        m_window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The deferred deletions have just been run, so a pointer that is still valid shows that
        // the close scheduled no deletion.
        QVERIFY(m_window);
        QVERIFY(!m_window->isVisible());
        QVERIFY(m_fixture.session()->getLoginUserInfo());
    }

    // Closing hides this window only: on X11 the tray icon is a top-level
    // widget of the application too, and Quit, Settings and Log Out live in
    // its menu. The menu still brings the window back.
    void closingLeavesTheTrayAndOtherWindows()
    {
        QVERIFY(openWindow());
        QWidget trayIconWidget;   // what the tray icon is on X11
        // A frameless tool window is an ordinary entry in the list of top-level widgets, so code
        // that hid all of those on closing would hide this one as well.
        trayIconWidget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        trayIconWidget.resize(22, 22);
        trayIconWidget.show();
        QSystemTrayIcon tray;
        tray.setContextMenu(m_delegate->statusMenu());
        tray.show();
        auto *transfers = m_delegate->transferListWC();
        QVERIFY(transfers);
        // A second window of the application, open at the time of the close, to show that just the
        // main window is affected.
        transfers->show();

        m_window->close();
        QVERIFY(!m_window->isVisible());
        QVERIFY(trayIconWidget.isVisible());
        QVERIFY(tray.isVisible());
        QVERIFY(transfers->isVisible());

        // Brings the status menu up to date for the signed-in user before the entry is looked for.
        m_delegate->refreshTheAppTitleBar(m_fixture.session()->getLoginUserInfo());
        QAction *open = nullptr;
        // The entry is found by its localised text, since the actions are not told apart in any
        // other way here. A changed wording has to be changed in this lookup too, or the check for
        // the entry fails.
        for (QAction *action : tray.contextMenu()->actions()) {
            if (action->text() == NDUtil::getLocalizedStringBy(QStringLiteral("Open NimbraBox")))
                open = action;
        }
        QVERIFY(open);
        open->trigger();
        // Looks at the same window object as before the close: the menu has to bring that one
        // back, and opening another window would not satisfy this.
        QTRY_VERIFY(m_window && m_window->isVisible());
        QVERIFY(trayIconWidget.isVisible());
    }
};

NIMBRA_TEST(tst_WebMainWindow)
#include "tst_WebMainWindow.moc"
