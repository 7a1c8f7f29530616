/*
 * Drives real preview windows over pages served by a local service and checks what the user, the
 * service and the desktop would notice. The sign-in and the files are set up once for the whole
 * class, while the delegate, the recorded requests and the alerts start afresh for each test row.
 * A test typically opens a window, waits until the page shows its file, then runs script in the
 * page or clicks one of its commands. Page, window and network work asynchronously, so results are
 * mostly polled for; a check made without waiting relies on an earlier wait having covered it.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "AppDelegate.h"
#include "DropWebView.h"
#include "FileChooserPresenter.h"
#include "NDTransferManager.h"
#include "NDUtilText.h"
#include "PageBridge.h"
#include "PreviewWindowController.h"
#include "WebMainWindowController.h"
#include "Workspace.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEngineView>

namespace {

using SessionTest::Fixture;

// The sign-in, the stored files and the path_type of the preview address must agree on these two
// values, or the service is asked for files that were never put there.
const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("ent");

// Makes a JavaScript string literal, quotes included, so callers must not add their own. The text
// is wrapped in a one-element array because a QJsonDocument holds only an array or an object; a"b
// becomes ["a\"b"], and cutting one character off each end leaves "a\"b".
QString jsText(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Qt promises no order for the top-level widgets, so callers look for a window by its content or
// compare pointers. Closed windows still waiting for deletion are left out because they are no
// longer visible.
QList<PreviewWindowController *> shownPreviews()
{
    QList<PreviewWindowController *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<PreviewWindowController *>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}

QWebEnginePage *pageOf(PreviewWindowController *window)
{
    return window->mWebView()->page();
}

QString evaluateText(QWebEnginePage *page, const QString &script)
{
    return WebTest::evaluate(page, script).toString();
}

// The text the preview page shows of its file.
QString shownText(QWebEnginePage *page)
{
    // Until the page has loaded there is no such element; the empty object stands in for it, so
    // polling gets an empty text instead of a script error.
    return evaluateText(page, QStringLiteral("(document.getElementById('text') || {}).textContent || ''"));
}

void clickCommand(QWebEnginePage *page, const QString &command)
{
    // The literal from jsText brings the double quotes the selector needs, as in
    // [data-command="DownloadFile"]. The click runs asynchronously and finds nothing on a page
    // that has not loaded, so callers first wait for the page and afterwards wait for the effect.
    page->runJavaScript(QStringLiteral("document.querySelector('[data-command=%1]').click();").arg(jsText(command)));
}

bool carriesSession(const RecordedRequest &request, const QString &sessionId)
{
    // Looks for name=value anywhere in the header, since other cookies may stand beside it.
    return request.header("Cookie").contains((PageBridge::sessionCookieName() + QLatin1Char('=') + sessionId).toUtf8());
}

} // namespace

// Preview windows against the local service's preview page, signed in as alice.
class tst_PreviewWindow : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    std::unique_ptr<AppDelegate> m_delegate;   // registers the window classes; no launch
    // Addresses the opener accepted; one it refused is not recorded.
    QList<QUrl> m_opened;
    bool m_openerWorks = true;   // false: the desktop has no program for what is opened
    // The answer to every file chooser, to be set before the click that brings one up.
    QStringList m_chosen;

    LocalServiceHarness &service() { return m_fixture.service; }

    // Slashes stay as they are and the rest of the path is percent-encoded: "/Docs/a b.txt"
    // becomes "/Docs/a%20b.txt". All three values go into one arg call, which replaces them in a
    // single pass, so an escape such as %20 is not taken for a placeholder. Tests compare this
    // string with urlString(), so both must be spelled alike.
    QString previewAddress(const QString &base, const QString &path) const
    {
        return QStringLiteral("%1/v2/preview_router?type=doc&root=databox&path=%2&path_type=%3")
            .arg(base, QString::fromUtf8(QUrl::toPercentEncoding(path, "/")), Space);
    }
    QString previewAddress(const QString &path) { return previewAddress(service().baseUrl(), path); }

    // A preview window as its openers make one.
    QPointer<PreviewWindowController> openPreview(const QString &address)
    {
        auto *preview = new PreviewWindowController;
        // Closing the window also deletes it, which is why callers hold it in a QPointer and can
        // see it turn null.
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->setUrlString(address);
        preview->show();
        return preview;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // Read before the sign-in, because waitForEngines needs the count from which the new posts
        // start.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        // Other tests depend on these contents: the download test waits for the 10 bytes of "first
        // file", and the tags in b.txt show whether markup is displayed as text.
        service().putFile(User, Space, QStringLiteral("/Docs/a.txt"), "first file");
        service().putFile(User, Space, QStringLiteral("/Docs/b.txt"), "second <b>file</b>");
        service().putFile(User, Space, QStringLiteral("/Docs/report.docx"), "PK not really");
        // Encoded here rather than faked like the document above, because the image test requires
        // the browser to decode it.
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        QVERIFY(dot.save(&png, "PNG"));
        service().putFile(User, Space, QStringLiteral("/Docs/dot.png"), png.data());
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            // Returning false tells Workspace that nothing could open the address.
            if (!m_openerWorks)
                return false;
            m_opened << url;
            return true;
        });
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &) { return m_chosen; });
    }

    void cleanupTestCase()
    {
        // Both handlers capture this object while the singletons outlive it, so they have to be
        // taken out before it is destroyed.
        Workspace::shared().setUrlOpener(nullptr);
        FileChooserPresenter::shared().setPresenter({});
        m_fixture.signOut();
    }

    // Runs before every data row, not just every test function. The delegate comes first because
    // tests make main windows through AppDelegate::shared(). m_openerWorks is not reset here, so a
    // test that changes it must put it back.
    void init()
    {
        m_delegate = std::make_unique<AppDelegate>();
        m_opened.clear();
        m_chosen.clear();
        m_fixture.alerts.clear();
        service().clearRequests();
    }

    // Takes things down in order: windows first, then the delegate, then the transfers, so that no
    // window outlives the delegate it was opened under.
    void cleanup()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            window->close();
        // Closing deletes only windows with WA_DeleteOnClose; this covers the others. The list is
        // fetched again because closing may have removed some, and asking twice for deleteLater
        // does no harm.
        for (QWidget *window : QApplication::topLevelWidgets())
            window->deleteLater();
        // Deferred deletions normally wait for the event loop; delivering them here destroys the
        // windows before the delegate is reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
        // Downloads left in the list would spoil the count of exactly one in
        // downloadFromThePreview.
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
    }

    // Whoever sends "OpenUrlInside" twice, one preview window remains,
    // showing the second file, and its page came with the session.
    void openUrlInsideTwice_data()
    {
        QTest::addColumn<bool>("fromMainWindow");
        QTest::newRow("browser page") << true;
        QTest::newRow("preview page") << false;
    }

    void openUrlInsideTwice()
    {
        QFETCH(bool, fromMainWindow);
        QWebEnginePage *opener = nullptr;
        // Stays null when the main window is the opener, and the later check on it is then
        // skipped.
        QPointer<PreviewWindowController> first;
        if (fromMainWindow) {
            auto *window = qobject_cast<WebMainWindowController *>(
                AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController")));
            QVERIFY(window);
            opener = window->mainWebView()->page();
            // The script sent below needs jsToNative, which exists only once the page is there;
            // the other branch waits for the file's text for the same reason.
            WEB_TRY_VERIFY(window->isShowingPage());
        } else {
            first = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
            opener = pageOf(first);
            WEB_TRY_COMPARE(shownText(opener), QStringLiteral("first file"));
        }
        // Drops the requests the opener made while loading, so that what is examined later comes
        // from the two messages.
        service().clearRequests();

        for (const QString &path : {QStringLiteral("/Docs/a.txt"), QStringLiteral("/Docs/b.txt")}) {
            opener->runJavaScript(QStringLiteral("jsToNative('OpenUrlInside', %1);")
                                      .arg(jsText(QStringLiteral("{\"url\":%1}").arg(jsText(previewAddress(path))))));
        }
        const auto showing = [this](const QString &path) -> PreviewWindowController * {
            for (PreviewWindowController *preview : shownPreviews()) {
                if (preview->urlString() == previewAddress(path))
                    return preview;
            }
            return nullptr;
        };
        WEB_TRY_VERIFY(showing(QStringLiteral("/Docs/b.txt")));
        PreviewWindowController *second = showing(QStringLiteral("/Docs/b.txt"));
        // Only preview windows are counted. A main window as opener adds none, leaving 1; a
        // preview as opener counts itself, giving 1 + 1 = 2.
        const int expected = fromMainWindow ? 1 : 2;
        QCOMPARE(shownPreviews().size(), expected);
        if (first)
            QCOMPARE(first->previewWindowController(), second);
        // Markup in the file is shown as text.
        WEB_TRY_COMPARE(shownText(pageOf(second)), QStringLiteral("second <b>file</b>"));
        // Counted again after the page has loaded, which gives a surplus window time to appear.
        WEB_TRY_COMPARE(shownPreviews().size(), expected);

        // The address of a.txt may have been requested too, so only requests for b.txt are kept.
        // The first of them must already carry the session; a later reload with the cookie would
        // not do.
        QList<RecordedRequest> pages;
        for (const RecordedRequest &request : service().requests(QStringLiteral("/v2/preview_router"))) {
            if (request.queryItem(QStringLiteral("path")) == QLatin1String("/Docs/b.txt"))
                pages << request;
        }
        QVERIFY(!pages.isEmpty());
        QVERIFY(carriesSession(pages.first(), m_fixture.session()->sessionid()));
    }

    // What a page may have a window show is a web address: a local file,
    // a page's source, the engine's own pages and the bundled pages open
    // nothing, and the preview already open stays as it is.
    void openUrlInsideTakesWebAddressesOnly_data()
    {
        QTest::addColumn<bool>("fromMainWindow");
        QTest::addColumn<QString>("address");
        // Two openers times four addresses make eight rows.
        for (const bool fromMainWindow : {true, false}) {
            const char *opener = fromMainWindow ? "browser page" : "preview page";
            QTest::addRow("%s, local file", opener) << fromMainWindow << QStringLiteral("file:///etc/hostname");
            // The wrapped address would be accepted on its own, so only the view-source scheme can
            // be the reason for refusing it.
            QTest::addRow("%s, page source", opener)
                << fromMainWindow << QStringLiteral("view-source:") + previewAddress(QStringLiteral("/Docs/a.txt"));
            QTest::addRow("%s, engine page", opener) << fromMainWindow << QStringLiteral("chrome://gpu");
            QTest::addRow("%s, bundled page", opener) << fromMainWindow << QStringLiteral("qrc:/pages/error_en.html");
        }
    }

    void openUrlInsideTakesWebAddressesOnly()
    {
        QFETCH(bool, fromMainWindow);
        QFETCH(QString, address);
        QWebEnginePage *opener = nullptr;
        QPointer<PreviewWindowController> first;
        if (fromMainWindow) {
            auto *window = qobject_cast<WebMainWindowController *>(
                AppDelegate::shared()->newUniqueWindowWithControllerClass(QStringLiteral("WebMainWindowController")));
            QVERIFY(window);
            opener = window->mainWebView()->page();
            WEB_TRY_VERIFY(window->isShowingPage());
        } else {
            first = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
            opener = pageOf(first);
            WEB_TRY_COMPARE(shownText(opener), QStringLiteral("first file"));
        }
        const auto openInside = [&](const QString &url) {
            opener->runJavaScript(QStringLiteral("jsToNative('OpenUrlInside', %1);")
                                      .arg(jsText(QStringLiteral("{\"url\":%1}").arg(jsText(url)))));
        };
        // An allowed address goes first, so that there is an open preview which the refused
        // address could disturb.
        const QString shown = previewAddress(QStringLiteral("/Docs/b.txt"));
        openInside(shown);
        QPointer<PreviewWindowController> current;
        // Running out of time is not a failure here; the check on current after it is what fails
        // the test.
        WebTest::waitUntil([&] {
            for (PreviewWindowController *preview : shownPreviews()) {
                if (preview->urlString() == shown)
                    current = preview;
            }
            return !current.isNull();
        });
        QVERIFY(current);
        WEB_TRY_COMPARE(shownText(pageOf(current)), QStringLiteral("second <b>file</b>"));
        // The count to be kept: 1 with the browser page as opener, 2 with a preview.
        const int windows = shownPreviews().size();

        openInside(address);
        // True on any sign that the address had an effect: a window took it, the current preview
        // closed or was hidden, or the number of previews changed.
        const auto opened = [&] {
            for (PreviewWindowController *preview : shownPreviews()) {
                if (preview->urlString() == address)
                    return true;
            }
            return !current || !current->isVisible() || shownPreviews().size() != windows;
        };
        // Waits for something that must not happen, so a passing row uses the full 1500 ms and a
        // failing one ends early.
        WebTest::waitUntil(opened, 1500);
        QVERIFY(!opened());
        // Asks the engine's page rather than the window, since urlString() alone would not reveal
        // that the view had gone elsewhere.
        QCOMPARE(pageOf(current)->url().scheme(), QStringLiteral("http"));
    }

    // A window a page asks for opens for a web address only.
    void newWindowTakesWebAddressesOnly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("local file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("page source") << QStringLiteral("view-source:") + previewAddress(QStringLiteral("/Docs/a.txt"));
        QTest::newRow("engine page") << QStringLiteral("chrome://gpu");
        QTest::newRow("bundled page") << QStringLiteral("qrc:/pages/error_en.html");
    }

    void newWindowTakesWebAddressesOnly()
    {
        QFETCH(QString, address);
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));

        // The web address after the refused one shows that the page's asking is over.
        const QString next = previewAddress(QStringLiteral("/Docs/b.txt"));
        pageOf(preview)->runJavaScript(QStringLiteral("window.open(%1, '_blank'); window.open(%2, '_blank');")
                                           .arg(jsText(address), jsText(next)));
        // Recognises the window by the text it shows, because a window opened by a page has an
        // empty urlString().
        const auto showsNext = [&] {
            for (PreviewWindowController *window : shownPreviews()) {
                if (window != preview && shownText(pageOf(window)) == QLatin1String("second <b>file</b>"))
                    return true;
            }
            return false;
        };
        WEB_TRY_VERIFY(showsNext());
        // Gives a window for the refused address a little longer to turn up before counting.
        QTest::qWait(300);
        QStringList shown;
        for (PreviewWindowController *window : shownPreviews())
            shown << pageOf(window)->requestedUrl().toString();
        // Two means the opener and the window for b.txt; on failure the message lists the address
        // each window asked for.
        QVERIFY2(shown.size() == 2, qPrintable(shown.join(QLatin1String(", "))));
    }

    // Only the server's own pages get the session and the page commands.
    void sessionAndBridgeOnlyOnTheServer_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("server") << true;
        QTest::newRow("second service") << false;
    }

    void sessionAndBridgeOnlyOnTheServer()
    {
        QFETCH(bool, onServer);
        // A second service with its own address, to which nobody has signed in; its request log is
        // separate from that of the first.
        LocalServiceHarness other;
        QVERIFY(other.isRunning());
        LocalServiceHarness &host = onServer ? service() : other;

        QPointer<PreviewWindowController> preview =
            openPreview(previewAddress(host.baseUrl(), QStringLiteral("/Docs/a.txt")));
        // Once the metadata has been asked for, the page itself has been served, so its request
        // and its script objects can be read without a further wait.
        WEB_TRY_VERIFY(!host.requests(QStringLiteral("/v2/metadata/databox")).isEmpty());
        const QList<RecordedRequest> pages = host.requests(QStringLiteral("/v2/preview_router"));
        QVERIFY(!pages.isEmpty());
        // Compared with the flag, so one line demands the cookie on the server and its absence
        // elsewhere.
        QCOMPARE(carriesSession(pages.first(), m_fixture.session()->sessionid()), onServer);
        if (!onServer) {
            // Stricter than the check above: no request to the second service, including those the
            // page makes itself, may carry even the cookie's name, whatever its value.
            for (const RecordedRequest &request : other.requests())
                QVERIFY2(!request.header("Cookie").contains(PageBridge::sessionCookieName().toUtf8()), request.path.constData());
        }
        // In JavaScript, typeof yields "undefined" for a name that does not exist instead of
        // throwing, so both rows can use the same script.
        QCOMPARE(evaluateText(pageOf(preview), QStringLiteral("typeof window.jsToNative")),
                 onServer ? QStringLiteral("function") : QStringLiteral("undefined"));
    }

    // The service's preview page shows text as text and images as images,
    // and offers anything else for download.
    void previewPageShowsTheFile_data()
    {
        // The second column holds the id of the page element expected to be visible.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << "/Docs/a.txt" << "text";
        QTest::newRow("image") << "/Docs/dot.png" << "image";
        QTest::newRow("other type") << "/Docs/report.docx" << "other";
    }

    void previewPageShowsTheFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(path));
        // The one part shown, and for an image whether it decoded.
        const QString script = QStringLiteral(
            "['text', 'image', 'other'].filter(function (id) { return !document.getElementById(id).hidden; }).join()"
            " + (document.getElementById('image').naturalWidth > 0 ? ' decoded' : '')");
        const QString expected = shown == QLatin1String("image") ? shown + QStringLiteral(" decoded") : shown;
        // The ids of all visible parts are joined with commas, so two at once would read
        // "text,image" and never match. For dot.png the value passes from "image" to "image
        // decoded" when the picture has a width, hence the polling.
        WEB_TRY_COMPARE(evaluateText(pageOf(preview), script), expected);
        // Downloading is offered whatever the file shows.
        QCOMPARE(evaluateText(pageOf(preview), QStringLiteral("document.querySelector('#other button').disabled")),
                 QStringLiteral("false"));
    }

    // The preview's file comes down through the transfers, and the preview
    // page hears that it was queued.
    void downloadFromThePreview()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Set before the click, since the presenter answers with whatever is in the list at that
        // moment.
        m_chosen = {folder.path()};
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));

        clickCommand(pageOf(preview), QStringLiteral("DownloadFile"));
        // The page shows this only after hearing that the file was queued, so the transfer list
        // can be read next without waiting.
        WEB_TRY_COMPARE(evaluateText(pageOf(preview), QStringLiteral("document.getElementById('status').textContent")),
                        QStringLiteral("Downloads were added to the transfer list."));
        QCOMPARE(NDTransferManager::getTranferList(NDTransferDirectionDownload).size(), 1);
        QFile downloaded(folder.filePath(QStringLiteral("a.txt")));
        // The file may exist before it is complete, so the wait also asks for the full size:
        // "first file" is 10 bytes.
        WebTest::waitUntil([&] { return downloaded.exists() && downloaded.size() == 10; }, 15000);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), QByteArray("first file"));
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // An outside link opens the jump address as the server answered it.
    void openUrlOutsideFromThePreview()
    {
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));

        clickCommand(pageOf(preview), QStringLiteral("OpenUrlOutside"));
        WEB_TRY_COMPARE(m_opened.size(), 1);
        // One click must lead to one jump request; init cleared the log, and loading the preview
        // does not count towards this path.
        QCOMPARE(service().requests(QStringLiteral("/v2/api/server/jump")).size(), 1);
        const QUrl opened = m_opened.first();
        QCOMPARE(opened.host(), QStringLiteral("127.0.0.1"));
        QVERIFY2(!QUrlQuery(opened).hasQueryItem(QStringLiteral("language")), qPrintable(opened.toString()));
    }

    // Without a browser, the outside link ends in a message, not in silence.
    void openUrlOutsideWithoutBrowser()
    {
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));
        m_openerWorks = false;
        // A failing check returns from the function at once. The guard restores the flag on that
        // way out too, so later tests still have a working opener.
        auto restore = qScopeGuard([this] { m_openerWorks = true; });

        clickCommand(pageOf(preview), QStringLiteral("OpenUrlOutside"));
        WEB_TRY_COMPARE(m_fixture.alerts.size(), 1);
        // Compared through the same lookup of localized strings, so the test does not depend on
        // the language in use.
        QCOMPARE(m_fixture.alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("No browser could open the page")));
        QVERIFY(m_opened.isEmpty());
    }

    // The window is named after the file it shows: the entry its opener
    // gave, else the name the page gives itself.
    void titleIsTheFileName_data()
    {
        QTest::addColumn<QString>("entryPath");
        QTest::addColumn<QString>("title");
        QTest::newRow("named by the page") << QString() << "a.txt";
        QTest::newRow("named by the entry") << "/Docs/b.txt" << "b.txt";
    }

    void titleIsTheFileName()
    {
        QFETCH(QString, entryPath);
        QFETCH(QString, title);
        // Built by hand instead of with openPreview, because the entry has to be set before the
        // window is shown.
        auto *preview = new PreviewWindowController;
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->setUrlString(previewAddress(entryPath.isEmpty() ? QStringLiteral("/Docs/a.txt") : entryPath));
        if (!entryPath.isEmpty()) {
            Entry entry;
            entry.path = entryPath;
            preview->setBoxData(entry);
        }
        preview->show();
        // Any text at all means the page has loaded its file; the title is still polled for, as it
        // may change a moment later.
        WEB_TRY_VERIFY(!shownText(pageOf(preview)).isEmpty());
        WEB_TRY_COMPARE(preview->windowTitle(), title);
        // scripts/grab-windows keeps a picture of the window to look at.
        if (const QString folder = qEnvironmentVariable("NIMBRA_GRAB_DIR"); !folder.isEmpty())
            QVERIFY(preview->grab().save(QDir(folder).filePath(QStringLiteral("preview-%1.png").arg(title))));
    }

    // A window the page opens never sits exactly over its opener, and stays
    // on the screen wherever the opener is.
    void newWindowIsCascaded_data()
    {
        QTest::addColumn<bool>("inTheCorner");
        QTest::newRow("opener where it opened") << false;
        QTest::newRow("opener in the far corner") << true;
    }

    void newWindowIsCascaded()
    {
        QFETCH(bool, inTheCorner);
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));
        // The area without task bars and the like, on the screen the opener is on.
        const QRect screen = preview->screen()->availableGeometry();
        if (inTheCorner) {
            preview->resize(400, 300);
            // QRect::bottomRight() is the last point inside, hence 399 and 299 for a 400 by 300
            // window. On a 1920 by 1080 area starting at 0,0 it is 1919,1079, so the window moves
            // to 1520,780 and a plain step down and right would leave the screen.
            preview->move(screen.bottomRight() - QPoint(399, 299));
        }

        pageOf(preview)->runJavaScript(QStringLiteral("document.getElementById('new-window').click();"));
        WEB_TRY_COMPARE(shownPreviews().size(), 2);
        // The list has no fixed order, so the new window is whichever of the two is not the
        // opener.
        PreviewWindowController *opened = shownPreviews().first() == preview ? shownPreviews().last()
                                                                              : shownPreviews().first();
        // Includes the title bar and borders, so the whole window must fit on the screen and not
        // just its content.
        const QRect frame = opened->frameGeometry();
        QVERIFY2(frame.topLeft() != preview->frameGeometry().topLeft(), "over its opener");
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("off the screen: %1,%2 %3x%4 in %5x%6").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).arg(screen.width()).arg(screen.height())));
    }

    // A window the page opens is shown at once; "CloseWindowInside" closes
    // a window with its view, and frees those that nothing else holds.
    void pageOpenedWindowAndClosing()
    {
        QPointer<PreviewWindowController> preview = openPreview(previewAddress(QStringLiteral("/Docs/a.txt")));
        WEB_TRY_COMPARE(shownText(pageOf(preview)), QStringLiteral("first file"));

        pageOf(preview)->runJavaScript(QStringLiteral("document.getElementById('new-window').click();"));
        WEB_TRY_COMPARE(shownPreviews().size(), 2);
        QPointer<PreviewWindowController> opened = shownPreviews().first() == preview ? shownPreviews().last()
                                                                                      : shownPreviews().first();
        // A window opened by the page's own script is given no address through setUrlString and
        // does not become its opener's previewWindowController; it shows the file all the same.
        QVERIFY(opened->urlString().isEmpty());
        QVERIFY(!preview->previewWindowController());
        WEB_TRY_COMPARE(shownText(pageOf(opened)), QStringLiteral("first file"));

        // The loop copies the QPointers, and these turn null along with the windows. The opened
        // window goes first, while its opener is still there.
        for (QPointer<PreviewWindowController> window : {opened, preview}) {
            // Taken before the click, because the window can no longer be asked for its view once
            // it has been closed.
            QPointer<QWebEngineView> view = window->mWebView();
            clickCommand(pageOf(window), QStringLiteral("CloseWindowInside"));
            // Null only after the window has been destroyed; one that was merely hidden would keep
            // the pointer set and fail here.
            WEB_TRY_VERIFY(!window);
            QVERIFY(!view);
        }
        QVERIFY(shownPreviews().isEmpty());
    }
};

NIMBRA_TEST(tst_PreviewWindow)
#include "tst_PreviewWindow.moc"
