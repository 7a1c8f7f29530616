/*
 * Drives the editing of a server file in a desktop program from the page's "Edit" command up to
 * the final unlock, with the service, the desktop opener, the alerts and the file chooser replaced
 * by recorders or scripted answers. init() signs in, puts the file on the server and opens a
 * browser window. A test then sends the command through localEdit() and compares four traces: the
 * recorded requests, the alerts, the scratch copy on disk and the server's content. Time runs at a
 * fiftieth of its length, so waits for something that must not happen are written through Clock.
 * The presenters and the opener live as long as the class, whereas delegate, window, editors and
 * sessions are made and torn down around each test.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "AppDelegate.h"
#include "Clock.h"
#include "DropWebView.h"
#include "EditOnLineWindowController.h"
#include "EditSession.h"
#include "EditorProbe.h"
#include "FileChooserPresenter.h"
#include "LocalService.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "PageBridge.h"
#include "Reachability.h"
#include "ServiceContext.h"
#include "UserDefaults.h"
#include "WebMainWindowController.h"
#include "Workspace.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <sys/stat.h>

namespace {

using SessionTest::Fixture;

// The server's browser page as far as the editing needs it: its refresh
// requests are written down.
const QByteArray BrowserPage = R"(<!doctype html><html><body><script>
  window.calls = [];
  ['RefreshFolder', 'TransTaskAdded'].forEach(function (name) {
    window[name] = function (text) { window.calls.push(name + ' ' + JSON.stringify(JSON.parse(text))); };
  });
</script></body></html>)";

// Turns text into a quoted JavaScript literal by printing it as a one-element JSON array and
// cutting the brackets off: a"b becomes ["a\"b"] and then "a\"b". The JSON writer thus does all
// the escaping.
QString jsText(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Holds the local copies under their remote paths. cleanup() removes it whole, so no copy carries
// over to the next test.
QString scratchFolder()
{
    return NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra/tmp");
}

// A missing or unreadable file gives empty content, the same as an empty file. Where the
// difference matters, the tests ask QFileInfo::exists() as well.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates an existing file in place, so it keeps its mode, and a symbolic link is written
// through to its target. scratchCopyThroughALink() depends on the kept mode.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Keeps the nine permission bits only, so a regular file's 0100644 reads as 0644. A path that
// cannot be examined gives -1, which equals no expected mode.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Lies beside the scratch folder's tree and serves as the target of the links in
// scratchCopyThroughALink().
QString outsideFolder()
{
    return QDir::homePath() + QStringLiteral("/outside");
}

// Lists the files directly in the home's trash folder. A missing folder gives an empty list.
QStringList trashedNames()
{
    QStringList names;
    QDirIterator it(QDir::homePath() + QStringLiteral("/.local/share/Trash/files"), QDir::Files);
    while (it.hasNext())
        names << QFileInfo(it.next()).fileName();
    return names;
}

} // namespace

// The browser page's "Edit" against the local service: the launch checks,
// the scratch copy, the editor stand-in, the lease and the saves going back.
class tst_OnlineEditing : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Must exist before openWindow(), which gets its window through AppDelegate::shared(), and is
    // destroyed only after the windows are gone.
    std::unique_ptr<AppDelegate> m_delegate;
    // A guarded pointer: it turns null by itself when cleanup() has the window deleted.
    QPointer<WebMainWindowController> m_window;
    // Filled by the presenter set in initTestCase() and emptied in init(), so its size counts the
    // alerts of one test.
    QList<AlertRequest> m_alerts;
    int m_answer = 0;                       // the button every alert is answered with
    QStringList m_saveAs;                   // what the chooser answers
    QStringList m_standinScript;            // exit time, then moments and contents
    // Keeps ended editors as well until cleanup() deletes them, so the size tells how many were
    // started and editorRunning() has to look at the states.
    QList<QProcess *> m_editors;
    QStringList m_opened;
    bool m_openSucceeds = true;

    // Begins with a slash, so it can be appended to scratchFolder() as it is.
    const QString m_file = QStringLiteral("/Docs/report.docx");
    const QByteArray m_content = QByteArrayLiteral("first draft");

    QWebEnginePage *page() const { return m_window->mainWebView()->page(); }
    QString scratchPath() const { return scratchFolder() + m_file; }
    qint64 userId(const QString &slug)
    {
        return m_fixture.service.service().context().accounts.findForLogin(slug)->id;
    }
    qint64 neid() { return m_fixture.service.entry(QStringLiteral("alice"), QStringLiteral("ent"), m_file).value("neid").toInteger(); }
    // Locks directly in the service's tree. No request is recorded for it, so launchChecks() can
    // still tell whether the client itself asked for a lock.
    void lockAs(const QString &slug)
    {
        m_fixture.service.service().context().tree.lock(neid(), userId(slug), 600);
    }
    std::optional<QByteArray> serverContent()
    {
        return m_fixture.service.fileContent(QStringLiteral("alice"), QStringLiteral("ent"), m_file);
    }
    QList<RecordedRequest> requests(const char *path) const
    {
        return m_fixture.service.requests(QString::fromLatin1(path));
    }
    // Saves can reach the server by either of two requests, so a test that wants to see no upload
    // has to look at both.
    QList<RecordedRequest> uploads() const
    {
        return requests("/v2/commit_chunked_upload") + requests("/v2/files/databox");
    }
    // Takes an alert whose title or detail equals the text as a whole. One that matches in both is
    // still counted once.
    QList<AlertRequest> alertsSaying(const QString &text) const
    {
        QList<AlertRequest> found;
        for (const AlertRequest &alert : m_alerts) {
            if (alert.messageText == text || alert.informativeText == text)
                found << alert;
        }
        return found;
    }

    // Leaves the window showing the recording page and the request log empty. Any step that fails
    // or times out gives false, which fails init().
    bool openWindow()
    {
        m_fixture.service.setTestPage(QStringLiteral("main.html"), BrowserPage);
        m_window = qobject_cast<WebMainWindowController *>(
            AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController")));
        if (!m_window)
            return false;
        // The new window loads a page of its own. Its end is awaited first, so that it is not
        // mistaken for the end of the test page's load.
        QSignalSpy first(page(), &QWebEnginePage::loadFinished);
        if (!first.wait(10000))
            return false;
        if (!WebTest::loadAndWait(page(), [&] { page()->load(QUrl(m_fixture.service.testPageUrl(QStringLiteral("main.html")))); }))
            return false;
        if (!WebTest::waitUntil([&] { return m_window->isShowingPage(); }))
            return false;
        // Sign-in and page loads have left requests behind. The tests compare exact counts, so
        // counting has to start here.
        m_fixture.service.clearRequests();
        return true;
    }

    // The page's "Edit" on the file, with the record the page has of it.
    void localEdit(const QString &type = QStringLiteral("docx"), const QString &path = QString())
    {
        // The record is read from the server at the moment of the click, so it carries the file's
        // current state. The test may replace its type and path.
        QJsonObject record = m_fixture.service.entry(QStringLiteral("alice"), QStringLiteral("ent"), m_file);
        record.insert(QStringLiteral("type"), type);
        // Asks for null rather than empty: the default argument keeps the record's own path, while
        // an empty text would replace it.
        if (!path.isNull())
            record.insert(QStringLiteral("path"), path);
        const QString argument = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("remotePath"), record}}).toJson(QJsonDocument::Compact));
        // The argument is JSON text inside a script, so it is quoted a second time:
        // jsToNative("LocalEdit", "{\"remotePath\":{…}}").
        page()->runJavaScript(QStringLiteral("jsToNative(%1, %2)").arg(jsText(QStringLiteral("LocalEdit")), jsText(argument)));
    }

    // Reads the calls as lines. The page stores each one as compact JSON, in which line breaks are
    // escaped, so the split is unambiguous. With no calls the joined text is empty and skipping
    // empty parts gives an empty list.
    QStringList pageCalls() const
    {
        return WebTest::evaluate(page(), QStringLiteral("window.calls.join('\\n')"))
            .toString()
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : m_alerts)
            texts << alert.informativeText;
        return texts;
    }

    bool editorRunning() const
    {
        for (QProcess *editor : m_editors) {
            if (editor->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    }

    // Counts visible windows only: one that is closed but not yet deleted is still a top-level
    // widget and would otherwise look open.
    static QList<EditOnLineWindowController *> editorWindows()
    {
        QList<EditOnLineWindowController *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<EditOnLineWindowController *>(widget); window && window->isVisible())
                found << window;
        }
        return found;
    }

    // The desktop opens copies in the stand-in editor.
    void useStandinOpener()
    {
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            // The path is noted before any outcome is decided, so m_opened lists attempts to open,
            // not successes.
            m_opened << url.toLocalFile();
            if (!m_openSucceeds)
                return false;
            auto *editor = new QProcess(this);
            // The arguments are the copy's path and then the script, for instance path, 2500, 600,
            // "second draft".
            editor->start(QStringLiteral(EDITOR_STANDIN), QStringList{url.toLocalFile()} + m_standinScript);
            m_editors << editor;
            // Waits for the process to start, so the answer given to the caller tells whether an
            // editor really came up.
            return editor->waitForStarted(5000);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // A save poll of 40 ms, a lease renewed every 0.8 s.
        Clock::setScale(0.02);
        // A fault lasts until the user hears of it: the engine's own retries
        // meet it too, while what the user chooses then meets none.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            m_fixture.service.clearFaults();
            return m_answer;
        });
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &request) {
            // A request in any other mode gets an empty list, so m_saveAs can only answer a save.
            return request.mode == FileChooserRequest::SaveFile ? m_saveAs : QStringList();
        });
        useStandinOpener();
    }

    void cleanupTestCase()
    {
        // The web profile outlives this class: the next one starts without our server's cookies.
        PageBridge::removeSessionCookies();
        for (const char *name : {"Client-Agent", "language"})
            PageBridge::removeCookiesNamed(QString::fromLatin1(name));
        Workspace::shared().setUrlOpener(nullptr);
        FileChooserPresenter::shared().setPresenter({});
        EditorProbe::setProbe({});
        Reachability::shared().setBackend({});
        Clock::setScale(1.0);
    }

    // The order matters: the network state is fixed before the delegate exists, the file is on the
    // server before the window opens, and the window comes last because openWindow() empties the
    // request log.
    void init()
    {
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
        m_delegate = std::make_unique<AppDelegate>();
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("ent"), m_file, m_content);
        m_alerts.clear();
        m_answer = 0;
        m_saveAs.clear();
        m_opened.clear();
        m_openSucceeds = true;
        // By default the editor exits at 300 and saves nothing. Tests that need saves or a longer
        // run replace the script before localEdit().
        m_standinScript = {QStringLiteral("300")};
        QVERIFY(openWindow());
    }

    // Works from the outside in: editors first, so that nobody writes to the copies any more, then
    // sessions, windows and the delegate, and only then the files and the server's state.
    void cleanup()
    {
        for (QProcess *editor : std::as_const(m_editors)) {
            editor->kill();
            editor->waitForFinished(5000);
            delete editor;
        }
        m_editors.clear();
        for (EditSession *session : EditSession::all())
            session->stop();
        // Deferred deletions normally wait for the event loop. Delivering them here makes the
        // sessions disappear before the sign-out that follows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EditorProbe::setProbe({});
        m_fixture.service.clearFaults();
        m_fixture.signOut();
        for (QWidget *window : QApplication::topLevelWidgets())
            window->close();
        // The widgets are listed anew, since closing may already have destroyed some of those in
        // the first list.
        for (QWidget *window : QApplication::topLevelWidgets())
            window->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
        QDir(scratchFolder()).removeRecursively();
        QDir(outsideFolder()).removeRecursively();
        m_fixture.service.removeItem(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Docs/report (1).docx"));
        // The trash goes as a whole. A report.docx left in it would satisfy the next test's check
        // or force another name on its own copy.
        QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        UserDefaults::standard().remove(QString::fromLatin1(EditSession::UnsentPathsKey));
        // The lock may belong to alice or bob, so it is released under the id found in the entry.
        // An owner of "0" means that nobody holds it.
        const QString owner = m_fixture.service.entry(QStringLiteral("alice"), QStringLiteral("ent"), m_file).value("lock_uid").toVariant().toString();
        if (owner != QLatin1String("0"))
            m_fixture.service.service().context().tree.unlock(neid(), owner.toLongLong());
        m_fixture.service.setCoEdited(QStringLiteral("alice"), QStringLiteral("ent"), m_file, false);
    }

    // The whole editing of a file: the launch's three questions, the
    // download, the lease while the editor holds the file, each save going
    // up, and one unlock once the editor let go.
    void editsLocksAndUnlocks()
    {
        // The two saves lie 800 apart, many 40 ms polls, so they cannot merge into one upload. The
        // exit at 2500 leaves time for a lease renewal after 800 ms.
        m_standinScript = {QStringLiteral("2500"), QStringLiteral("600"), QStringLiteral("second draft"),
                           QStringLiteral("1400"), QStringLiteral("third draft!")};
        localEdit();
        WEB_TRY_COMPARE(m_editors.size(), 1);
        QCOMPARE(requests("/v2/getFileLockStatus").size(), 1);
        const QList<RecordedRequest> listings = requests("/v2/metadata/databox");
        // More than one listing may have been asked for by now, so the test looks at the first and
        // leaves the number open.
        QVERIFY(!listings.isEmpty());
        QCOMPARE(listings.first().queryItem(QStringLiteral("limit")), QStringLiteral("500"));
        QCOMPARE(requests("/v2/config/get").size(), 1);
        QCOMPARE(requests("/v2/config/get").first().queryItem(QStringLiteral("name")), QStringLiteral("file_lock_type"));
        QCOMPARE(m_opened, QStringList{scratchPath()});
        // Writable, because nobody else holds the lock. A copy locked by another user is opened
        // with 0444 instead, as launchChecks() shows.
        QCOMPARE(modeOf(scratchPath()), 0644);

        // The lease: locked at once, renewed while the editor runs.
        WEB_TRY_VERIFY(requests("/v2/lock/databox").size() >= 2);
        // Makes sure that the second lock request was a renewal during the editing and not
        // something sent after the editor had ended.
        QVERIFY(editorRunning());
        for (const RecordedRequest &lock : requests("/v2/lock/databox"))
            QCOMPARE(lock.queryItem(QStringLiteral("time")), QStringLiteral("60"));
        QVERIFY(requests("/v2/unlock/databox").isEmpty());
        WEB_TRY_VERIFY(pageCalls().contains(QStringLiteral(R"(RefreshFolder {"remotePath":{"path":"/Docs/report.docx","path_type":"ent"}})")));

        // Each save in its own poll went up; the server holds the last.
        WEB_TRY_COMPARE(serverContent(), std::optional<QByteArray>("third draft!"));
        // Two drafts need at least two uploads, whichever of the two requests carried them. The
        // server's content alone would not show that the second draft was sent.
        QVERIFY(requests("/v2/commit_chunked_upload").size() + requests("/v2/files/databox").size() >= 2);

        // The editor lets go: one unlock, only after that.
        QVERIFY(requests("/v2/unlock/databox").isEmpty() || !editorRunning());
        WEB_TRY_VERIFY(!editorRunning());
        WEB_TRY_COMPARE(requests("/v2/unlock/databox").size(), 1);
        // 40000 ms scaled by 0.02 is 800 ms, so this waits for two renewal periods, in which
        // neither a repeated unlock may show up.
        QTest::qWait(Clock::intervalMs(40000) * 2);
        QCOMPARE(requests("/v2/unlock/databox").size(), 1);
        QVERIFY(UserDefaults::standard().value(QString::fromLatin1(EditSession::UnsentPathsKey)).toStringList().isEmpty());
    }

    void launchChecks_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("state");      // "", "co-edited", "bob", "alice"
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("mode");          // of the opened copy; 0: nothing opens
        QTest::addColumn<bool>("locking");

        const QString lockedByBob =
            NDUtil::getLocalizedStringBy(QStringLiteral("The file has been locked by")) + QStringLiteral("bob")
            + NDUtil::getLocalizedStringBy(QStringLiteral("Will be opened as read-only"));
        // The type alone decides here: neither the lock status nor the listing is asked for.
        QTest::newRow("wps") << "wps" << "" << 0
                             << QStringList{NDUtil::getLocalizedStringBy(QStringLiteral("Sorry! The file's type is not supported on the Mac OS"))}
                             << false << 0 << false;
        // Refused after the lock status was asked for and before the listing, hence one status
        // request but nothing listed.
        QTest::newRow("co-edited") << "docx" << "co-edited" << 0
                                   << QStringList{NDUtil::getLocalizedStringBy(QStringLiteral(
                                          "The file is being co operated by other users. Please use the co editor to open it. Thank you!"))}
                                   << false << 0 << false;
        // The answer is the button's index: 0 opens bob's file read-only with 0444, while 1 in the
        // next row opens nothing and leaves no copy.
        QTest::newRow("locked by bob, OK") << "docx" << "bob" << 0 << QStringList{lockedByBob} << true << 0444 << false;
        QTest::newRow("locked by bob, Cancel") << "docx" << "bob" << 1 << QStringList{lockedByBob} << true << 0 << false;
        // The user's own earlier lock raises no alert and keeps the copy writable. The session
        // takes no lease of its own and so sends no unlock either, which leaves that lock
        // standing.
        QTest::newRow("locked by alice") << "docx" << "alice" << 0 << QStringList() << true << 0644 << false;
        QTest::newRow("not locked") << "docx" << "" << 0 << QStringList() << true << 0644 << true;
    }

    void launchChecks()
    {
        QFETCH(QString, type);
        QFETCH(QString, state);
        QFETCH(int, answer);
        QFETCH(QStringList, alerts);
        QFETCH(bool, listed);
        QFETCH(int, mode);
        QFETCH(bool, locking);
        // The state is set on the server before the click, because localEdit() takes the record
        // from there.
        if (state == QLatin1String("co-edited"))
            m_fixture.service.setCoEdited(QStringLiteral("alice"), QStringLiteral("ent"), m_file);
        else if (!state.isEmpty())
            lockAs(state);
        m_answer = answer;

        localEdit(type);
        if (mode) {
            WEB_TRY_COMPARE(m_opened.size(), 1);
            QCOMPARE(modeOf(scratchPath()), mode);
            QCOMPARE(contentOf(scratchPath()), m_content);
        } else {
            WEB_TRY_COMPARE(m_alerts.size(), alerts.size());
            // The alert may come before a mistaken opening would, so some time is given for one to
            // show up.
            QTest::qWait(300);
            QVERIFY(m_opened.isEmpty());
            QVERIFY(!QFileInfo::exists(scratchPath()));
        }
        QCOMPARE(alertTexts(), alerts);
        QCOMPARE(requests("/v2/getFileLockStatus").size(), type == QLatin1String("wps") ? 0 : 1);
        QCOMPARE(!requests("/v2/metadata/databox").isEmpty(), listed);
        if (locking)
            WEB_TRY_VERIFY(!requests("/v2/lock/databox").isEmpty());
        else
            QTest::qWait(Clock::intervalMs(40000) * 2);
        QCOMPARE(!requests("/v2/lock/databox").isEmpty(), locking);
        if (!locking)
            QVERIFY(requests("/v2/unlock/databox").isEmpty());
    }

    // The desktop's own opener starts, then finds no program for the file:
    // the user hears that the file did not open.
    void noProgramForTheCopy()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // Stands in for the desktop's opener: it starts properly, complains and ends with status
        // 3, so the failure shows only in its exit status.
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"no method available for opening $1\" >&2\nexit 3\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Put in front of the old search path, so this script is found before an installed
        // xdg-open, while the shell's own tools stay reachable.
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        Workspace::shared().setUrlOpener(nullptr);
        // The opener's answer is awaited in full: a loaded machine starts a shell slowly.
        const double scale = Clock::scale();
        Clock::setScale(1.0);
        // A failed check returns from the function early, so the environment, the opener and the
        // clock are put back by a guard. It is declared after the temporary folder and therefore
        // runs before that folder is removed.
        auto restore = qScopeGuard([this, path, scale] {
            qputenv("PATH", path);
            useStandinOpener();
            Clock::setScale(scale);
        });

        localEdit();
        WEB_TRY_COMPARE(alertTexts(), QStringList{NDUtil::getLocalizedStringBy(QStringLiteral("File open failed"))});
        QVERIFY(QFileInfo::exists(scratchPath()));
    }

    // A settings answer that is no list leaves locking off, yet saves go up;
    // a listing that fails is reported and opens nothing.
    void settingAndListingFailures()
    {
        // The value is the text "1" and not a list. The fault is used up by one request, so the
        // second launch below gets the service's real answer.
        m_fixture.service.addFault(QStringLiteral("/v2/config/get"), {.body = R"({"name":"file_lock_type","value":"1"})", .times = 1});
        EditorProbe::setProbe([](const QString &) { return true; });
        localEdit();
        WEB_TRY_COMPARE(m_opened.size(), 1);
        // The session has to exist before the copy changes, so that the change counts as a save
        // made during the editing.
        WEB_TRY_VERIFY(EditSession::forPath(scratchPath()));
        QVERIFY(writeFile(scratchPath(), "saved without a lock"));
        WEB_TRY_COMPARE(serverContent(), std::optional<QByteArray>("saved without a lock"));
        QVERIFY(requests("/v2/lock/databox").isEmpty());

        m_opened.clear();
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox"), {.status = 500, .times = 1});
        localEdit();
        WEB_TRY_COMPARE(m_alerts.size(), 1);
        QTest::qWait(300);
        QVERIFY(m_opened.isEmpty());
        QVERIFY(editorWindows().isEmpty());
    }

    // The copy already there: opened as it is when it is the server's
    // content, moved to the trash (never deleted) when it is not.
    void existingScratchCopy()
    {
        QVERIFY(QDir().mkpath(QFileInfo(scratchPath()).absolutePath()));
        // Same bytes as on the server, so the launch may use the copy. The absence of a dl_router
        // request shows that nothing was downloaded.
        QVERIFY(writeFile(scratchPath(), m_content));
        localEdit();
        WEB_TRY_COMPARE(m_opened.size(), 1);
        QVERIFY(requests("/v2/dl_router").isEmpty());
        // The first session must be gone before the copy is altered, or it would take the new
        // content for a save and upload it.
        for (EditSession *session : EditSession::all())
            session->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(writeFile(scratchPath(), "edits never sent"));
        m_opened.clear();
        localEdit();
        WEB_TRY_COMPARE(m_opened.size(), 1);
        // The log still covers both launches, but it was empty after the first, so a request here
        // belongs to the second.
        QVERIFY(!requests("/v2/dl_router").isEmpty());
        QCOMPARE(contentOf(scratchPath()), m_content);
        const QStringList trashed = trashedNames();
        QVERIFY(trashed.contains(QStringLiteral("report.docx")));
        QCOMPARE(contentOf(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/report.docx")),
                 QByteArray("edits never sent"));
    }

    // A remote path that would climb out of the scratch folder is refused
    // before anything is written.
    void pathOutsideTheScratchFolderRefused()
    {
        // From nimbra/tmp/Docs the two steps up end in nimbra, so the file would land at
        // nimbra/escaped.docx. The folder above that is checked too.
        localEdit(QStringLiteral("docx"), QStringLiteral("/Docs/../../escaped.docx"));
        WEB_TRY_COMPARE(m_alerts.size(), 1);
        QTest::qWait(300);
        QVERIFY(m_opened.isEmpty());
        QVERIFY(!QFileInfo::exists(NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra/escaped.docx")));
        QVERIFY(!QFileInfo::exists(NDUtil::getDocumentFilePath() + QStringLiteral("/escaped.docx")));
        QVERIFY(requests("/v2/dl_router").isEmpty());

        // Single dots, empty parts and a trailing slash are refused rather than tidied up. Spaces
        // and shell characters are ordinary name characters and come through unchanged.
        QVERIFY(!EditOnLineWindowController::scratchPathFor(QStringLiteral("/a/./b")));
        QVERIFY(!EditOnLineWindowController::scratchPathFor(QStringLiteral("/a//b")));
        QVERIFY(!EditOnLineWindowController::scratchPathFor(QStringLiteral("/a/b/")));
        QCOMPARE(EditOnLineWindowController::scratchPathFor(QStringLiteral("/Docs/a b;$(x).txt")),
                 std::optional<QString>(scratchFolder() + QStringLiteral("/Docs/a b;$(x).txt")));
    }

    // A save whose commit fails: Save as copies it out, retry sends it,
    // Cancel leaves it listed as unsent.
    void commitFault_data()
    {
        // The index of the button pressed in the alert about the failed save.
        QTest::addColumn<int>("answer");
        QTest::newRow("Save as") << 0;
        QTest::newRow("retry") << 1;
        QTest::newRow("Cancel") << 2;
    }

    void commitFault()
    {
        QFETCH(int, answer);
        EditorProbe::setProbe([](const QString &) { return true; });
        const QString savedAs = QDir::homePath() + QStringLiteral("/saved-as.docx");
        // cleanup() does not remove this file, and the Cancel row expects it to be missing.
        QFile::remove(savedAs);
        m_saveAs = {savedAs};
        localEdit();
        WEB_TRY_COMPARE(m_opened.size(), 1);
        WEB_TRY_VERIFY(EditSession::forPath(scratchPath()));
        m_answer = answer;
        // Given without a number of times, both faults hold until the alert is presented, which
        // clears them. Both upload requests fail, so it does not matter which one the save uses.
        m_fixture.service.addFault(QStringLiteral("/v2/commit_chunked_upload"), {.status = 500});
        m_fixture.service.addFault(QStringLiteral("/v2/files/databox"), {.status = 500});
        QVERIFY(writeFile(scratchPath(), "unlucky save"));
        WEB_TRY_COMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().buttons.size(), 3);
        // The presenter has cleared the faults by now, so the repeated upload gets through and the
        // path leaves the unsent list.
        if (answer == 1) {
            WEB_TRY_COMPARE(serverContent(), std::optional<QByteArray>("unlucky save"));
            WEB_TRY_VERIFY(EditSession::unsentPaths().isEmpty());
            return;
        }
        QTest::qWait(300);
        QCOMPARE(serverContent(), std::optional<QByteArray>(m_content));
        // Saving the copy elsewhere does not count as sending it: after Save as the path is still
        // listed, just as after Cancel.
        QCOMPARE(EditSession::unsentPaths(), QStringList{scratchPath()});
        QCOMPARE(contentOf(savedAs), answer == 0 ? QByteArray("unlucky save") : QByteArray());

        // The next launch's clean-up keeps that save: it goes to the trash.
        m_delegate->removeFilePreviewTmpDir();
        QVERIFY(!QFileInfo::exists(scratchFolder()));
        QCOMPARE(contentOf(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/report.docx")),
                 QByteArray("unlucky save"));
        QVERIFY(EditSession::unsentPaths().isEmpty());
    }

    // A symbolic link in the scratch folder: at the copy's path (to a file
    // with the server's very content, so that it would be reused) or in place
    // of the folder above it. Refused and told; the link's target keeps its
    // mode and content, and nothing is uploaded or written outside.
    void scratchCopyThroughALink_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("at the copy's path") << "copy";
        QTest::newRow("in place of a folder above") << "folder";
    }

    void scratchCopyThroughALink()
    {
        QFETCH(QString, where);
        EditorProbe::setProbe([](const QString &) { return true; });
        const QString victim = outsideFolder() + QStringLiteral("/report.docx");
        QVERIFY(QDir().mkpath(outsideFolder()));
        const QByteArray secret = where == QLatin1String("copy") ? m_content : QByteArray("someone's private notes");
        // In the folder row the outside folder stays empty, so any file written through the link
        // shows up in the final listing.
        if (where != QLatin1String("folder")) {
            QVERIFY(writeFile(victim, secret));
            // 0600 differs from both modes that a launch gives a copy, 0644 and 0444, so a mode
            // change made through the link would be noticed.
            QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        }
        QVERIFY(QDir().mkpath(scratchFolder()));
        if (where == QLatin1String("copy")) {
            QVERIFY(QDir().mkpath(scratchFolder() + QStringLiteral("/Docs")));
            QVERIFY(QFile::link(victim, scratchPath()));
        } else if (where == QLatin1String("folder")) {
            QVERIFY(QFile::link(outsideFolder(), scratchFolder() + QStringLiteral("/Docs")));
        }

        localEdit();
        const QString told = NDUtil::getLocalizedStringBy(QStringLiteral("Local copy through a link")).arg(QStringLiteral("report.docx"));
        WEB_TRY_COMPARE(alertsSaying(told).size(), 1);
        QVERIFY(m_opened.isEmpty());
        QVERIFY(requests("/v2/dl_router").isEmpty());
        // The target changes later: none of it goes to the server.
        if (QFileInfo::exists(victim)) {
            // If a session were watching the copy through the link, this change would look like a
            // save and be uploaded.
            QVERIFY(writeFile(victim, secret + " (changed)"));
            QCOMPARE(modeOf(victim), 0600);
        }
        // 2000 ms scaled by 0.02 is 40 ms, so five save polls pass before the uploads are looked
        // at.
        QTest::qWait(Clock::intervalMs(2000) * 5);
        QVERIFY(uploads().isEmpty());
        QCOMPARE(serverContent(), std::optional<QByteArray>(m_content));
        QCOMPARE(alertsSaying(told).size(), 1);
        if (where == QLatin1String("folder"))
            QCOMPARE(QDir(outsideFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        else
            QCOMPARE(contentOf(victim), secret + " (changed)");
    }

    // Closing the window while the file comes down asks first; OK gives the
    // transfer up.
    void closeWhileTransferring()
    {
        // 4 << 20 is 4194304 bytes. Together with the 300 ms delay on dl_router it keeps the
        // transfer going long enough to close the window in its middle.
        QByteArray big(4 << 20, 'x');
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("ent"), m_file, big);
        m_fixture.service.addFault(QStringLiteral("/v2/dl_router"), {.delayMs = 300});
        localEdit();
        // The visible window alone is not enough: its task id, a running task and the recorded
        // request together show that the transfer has begun.
        WEB_TRY_VERIFY(!editorWindows().isEmpty() && !editorWindows().first()->previewTaskId().isEmpty());
        EditOnLineWindowController *editor = editorWindows().first();
        WEB_TRY_VERIFY(NDUserSession::shareUserSession()->getRunningTaskCount() > 0);
        WEB_TRY_VERIFY(!requests("/v2/dl_router").isEmpty());
        QTest::qWait(100);
        m_answer = 0;
        editor->close();
        // Compared right after close() without waiting, so the question has to be asked within
        // that call.
        QCOMPARE(alertTexts(), QStringList{NDUtil::getLocalizedStringBy(QStringLiteral("isCanceling"))});
        WEB_TRY_VERIFY(editorWindows().isEmpty());
        // Outlasts the 300 ms delay, so a download that went on despite the cancelling would have
        // had time to open its copy.
        QTest::qWait(500);
        QVERIFY(m_opened.isEmpty());
    }
};

NIMBRA_TEST(tst_OnlineEditing)
#include "tst_OnlineEditing.moc"
