/*
 * Checks the favourites web page inside the main window against a local test service: how the item
 * strings it sends become entries, what its calls make the window do, and when it is loaded. The
 * tests share one Fixture, which gives them a signed-in session, the service and the window. Those
 * that need the page go through showFavorites and then run script in it. Calls on
 * window.pcForMacObject come back as operationCalled signals, as new windows or as folder
 * listings. They arrive asynchronously, so the tests wait for a count, a condition or settle
 * before they compare.
 */
#include "FavoritePage.h"
#include "MainWindowTestSupport.h"
#include "NDNewSeverApi.h"
#include "NotificationCenter.h"
#include "PageBridge.h"
#include "TestRegistry.h"

#include "../web/WebTestSupport.h"

#include <QWebEnginePage>
#include <QWebEngineView>

using namespace MainWindowTest;

class tst_FavoritePage : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; signIn and finish run around every test and, for tests
    // with data, around every row.
    Fixture m_fixture;

    // Waits for the page's load; the favourites space chosen first.
    bool showFavorites(MainWindowController *window)
    {
        // The spy has to exist before the space is chosen, or a load that ends quickly would be
        // missed and the wait would time out.
        QWebEnginePage *page = window->favoritePage()->favoriteWebView()->page();
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        window->selectSpace(window->spaceButton(MainWindowController::Favorites));
        const bool ok = WebTest::waitUntil([&] {
            // A finished load counts only if it succeeded and the page now stands at the
            // favourites path, so a blank page's load does not end the wait by itself.
            for (const QList<QVariant> &load : finished)
                if (load.first().toBool() && page->url().path() == QLatin1String("/favorite/client/mac"))
                    return true;
            return false;
        });
        return ok;
    }

    // The capacity is shown whenever a user record comes in, which the
    // window's own timer and reloads decide, not the page.
    static QList<QList<QVariant>> pageCalls(const QSignalSpy &spy)
    {
        // The first argument of operationCalled is the operation's name. The other arguments are
        // kept as they came, so a test can still read the items handed over.
        QList<QList<QVariant>> calls;
        for (const QList<QVariant> &call : spy)
            if (call.first().toString() != QLatin1String("immediatelyShowCapacity"))
                calls << call;
        return calls;
    }

    // Names stay in the order of the calls, which lets a test compare them with a whole expected
    // sequence.
    QStringList operationNames(const QSignalSpy &spy) const
    {
        QStringList names;
        for (const QList<QVariant> &call : pageCalls(spy))
            names << call.first().toString();
        return names;
    }

    void bookmark(const QString &space, const QString &path)
    {
        // The item must already be on the service, because the bookmark is made by the neid its
        // record holds.
        const QJsonObject item = m_fixture.service.entry(User, space, path);
        const auto answer = SessionTest::await<EntryResponse>([&](std::function<void(const EntryResponse &)> done) {
            m_fixture.session()->getNDNewServerApi()->bookmarkCreate(NDScalar(qlonglong(item.value("neid").toInteger())),
                                                                     done);
        });
        // The answer is tested before its errorInfo is read, so no answer and a refused bookmark
        // both fail here.
        QVERIFY(answer && !answer->errorInfo);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepare()); }
    void init() { QVERIFY(m_fixture.signIn()); }
    void cleanup() { m_fixture.finish(); }

    // The last three columns count only for rows where an entry is made.
    void convertEntryByMeta_data()
    {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pathType");
        QTest::addColumn<QString>("isDir");
        QTest::newRow("folder") << "path=/a/b&path_type=self&isfolder=1" << true << "/a/b" << "self" << "1";
        // A missing isfolder is expected as "0", the same as a plain file, and not as an empty
        // flag.
        QTest::newRow("file, no folder flag") << "path=/a/c.txt&path_type=ent" << true << "/a/c.txt" << "ent" << "0";
        QTest::newRow("empty") << "" << false << "" << "" << "";
        // Values stand as given: no decoding, only up to a second "=".
        QTest::newRow("encoded") << "path=/x%20y&path_type=ent" << true << "/x%20y" << "ent" << "0";
        // For path=b=c the key is path and the value b; what follows the second "=" is dropped.
        QTest::newRow("equals in a value") << "path=b=c&path_type=ent" << true << "b" << "ent" << "0";
        // The second path replaces the first, and the path_type that was never given stays empty.
        QTest::newRow("later key wins") << "path=/one&path=/two" << true << "/two" << "" << "0";
    }

    void convertEntryByMeta()
    {
        QFETCH(QString, meta);
        QFETCH(bool, made);
        QFETCH(QString, path);
        QFETCH(QString, pathType);
        QFETCH(QString, isDir);
        const std::optional<Entry> entry = FavoritePage::convertEntryByMeta(meta);
        // Checked before the early return, so a row that should make an entry but does not fails
        // here instead of passing silently.
        QCOMPARE(entry.has_value(), made);
        if (!entry)
            return;
        QCOMPARE(entry->path.toText(), path);
        QCOMPARE(entry->path_type.toText(), pathType);
        QCOMPARE(entry->isDir.toText(), isDir);
    }

    // A space of -1 marks a row where no jump may happen. For a file the folder expected in the
    // listing is its parent, so /Jump/In/f.txt lists /Jump/In.
    void jumpsOpenTheFolderInItsSpace_data()
    {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<int>("space");
        QTest::addColumn<QString>("listed");
        QTest::newRow("private folder") << "path=/Jump/In&path_type=self&isfolder=1" << 1 << "/Jump/In";
        QTest::newRow("company file") << "path=/Jump/In/f.txt&path_type=ent&isfolder=0" << 0 << "/Jump/In";
        QTest::newRow("mail") << "path=/Jump/In&path_type=mail&isfolder=1" << -1 << "";
    }

    void jumpsOpenTheFolderInItsSpace()
    {
        QFETCH(QString, meta);
        QFETCH(int, space);
        QFETCH(QString, listed);
        // The same path is made in both spaces, so the space chosen and the path_type sent are
        // what tell whether the jump went to the right one.
        for (const QString &where : {QStringLiteral("self"), QStringLiteral("ent")})
            m_fixture.service.makeFolder(User, where, QStringLiteral("/Jump/In"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Opening the window lists a folder of its own; clearing here leaves only what the jump
        // asks for.
        m_fixture.service.clearRequests();
        window->jumpToPage(*FavoritePage::convertEntryByMeta(meta));
        QVERIFY(m_fixture.settle());
        if (space < 0) {
            // Nothing happens, and nothing is left for the next space.
            QCOMPARE(m_fixture.listings().size(), 0);
            // A jump that was refused must not stay pending. If it did, choosing the private space
            // next would open /Jump/In instead of the root checked below.
            QVERIFY(!window->goPageEntry());
            window->selectSpace(window->spaceButton(MainWindowController::Private));
            QVERIFY(m_fixture.settle());
            QCOMPARE(m_fixture.listedPaths(), QStringList{QStringLiteral("/")});
            return;
        }
        QCOMPARE(window->currentSpaceType(), space);
        QCOMPARE(m_fixture.listedPaths(), QStringList{listed});
        // Space 1 is asked for as self and space 0 as ent.
        QCOMPARE(m_fixture.listings().first().queryItem(QStringLiteral("path_type")),
                 space == 1 ? QStringLiteral("self") : QStringLiteral("ent"));
        // The jump has used up its entry, so it is not repeated when a space is chosen later.
        QVERIFY(!window->goPageEntry());
    }

    void thePageCallsTheWindow()
    {
        m_fixture.service.makeFolder(User, QStringLiteral("ent"), QStringLiteral("/Fav"));
        m_fixture.service.putFile(User, QStringLiteral("ent"), QStringLiteral("/Fav/plan.dwg"), "drawing");
        // Bookmarked before the window opens, so that the page already has a button for the file
        // when it loads.
        bookmark(QStringLiteral("ent"), QStringLiteral("/Fav/plan.dwg"));
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        m_fixture.service.clearRequests();
        QVERIFY(showFavorites(window));

        // The page request carries the session, the language and the client.
        const QList<RecordedRequest> pages = m_fixture.service.requests(QStringLiteral("/favorite/client/mac"));
        // One choice of the space leads to exactly one request for the page, although pageLoading
        // is emitted twice for it, as choosingTwiceLoadsTwice shows.
        QCOMPARE(pages.size(), 1);
        const QByteArray cookies = pages.first().header("Cookie");
        QVERIFY2(cookies.contains(PageBridge::sessionCookieName().toUtf8() + '=' + m_fixture.session()->sessionid().toUtf8()),
                 cookies.constData());
        QVERIFY(cookies.contains("language="));
        QVERIFY(cookies.contains("Client-Agent="));

        // Created only now, so calls made while the page was loading are not counted.
        QSignalSpy operations(window, &MainWindowController::operationCalled);
        QWebEnginePage *page = window->favoritePage()->favoriteWebView()->page();
        // The service's own page: its button hands over the bookmarked file.
        WebTest::evaluate(page, QStringLiteral("document.querySelector('button[data-method=previewDocumentOnline]').click(); 1"));
        // The click returns before the call has reached the window, hence the wait. The same page
        // method gives cadFilePreview for a .dwg here and OWAPreviewFile for a .docx further down.
        QVERIFY(WebTest::waitUntil([&] { return pageCalls(operations).size() == 1; }));
        const QList<QVariant> preview = pageCalls(operations).first();
        QCOMPARE(preview.first().toString(), QStringLiteral("cadFilePreview"));
        // The items travel as a list of Entry in the second argument.
        QCOMPARE(preview.at(1).value<QList<Entry>>().first().path.toText(), QStringLiteral("/Fav/plan.dwg"));

        operations.clear();
        const QString file = QStringLiteral("path=/Fav/a.docx&path_type=ent&isfolder=0");
        for (const QString &method : {QStringLiteral("addDownloadFile"), QStringLiteral("previewDocumentOnline"),
                                      QStringLiteral("editDocumentOnline"), QStringLiteral("showFileHistory"),
                                      QStringLiteral("createDelivery"), QStringLiteral("showPropertyList")})
            WebTest::evaluate(page, QStringLiteral("window.pcForMacObject.%1('%2'); 1").arg(method, file));
        // Without an item nothing is shown.
        WebTest::evaluate(page, QStringLiteral("window.pcForMacObject.showPropertyList(''); 1"));
        // Seven calls are sent but six names expected, since the one with the empty string gives
        // none.
        QVERIFY(WebTest::waitUntil([&] { return operationNames(operations).size() >= 6; }));
        // Leaves time for a surplus call to arrive; without it the comparison could pass before a
        // seventh name came in.
        QTest::qWait(100);
        QCOMPARE(operationNames(operations),
                 (QStringList{"downloadAction", "OWAPreviewFile", "OWAPreviewFileIBMDocs", "showFileHistory",
                              "showDeliveryWC", "showPropertyList"}));
        // The versions and the file's properties open with the item; a
        // folder's properties window does not, nor anything for no item.
        const auto itemsOf = [](const QString &className) {
            // The three window classes are cast one by one to read their item, and a window that
            // is none of them adds no path.
            QStringList paths;
            for (const QPointer<QWidget> &shown : KRWindowControl::windowsOfClass(className)) {
                if (const auto *history = qobject_cast<FileHistoryWindowController *>(shown))
                    paths << history->mBoxData().path.toText();
                else if (const auto *file = qobject_cast<FilePropertyWindowController *>(shown))
                    paths << file->mBoxData().path.toText();
                else if (const auto *folder = qobject_cast<DirectoryPropertyWindowController *>(shown))
                    paths << folder->mBoxData().path.toText();
            }
            return paths;
        };
        QCOMPARE(itemsOf(QStringLiteral("FileHistoryWindowController")), QStringList{QStringLiteral("/Fav/a.docx")});
        QCOMPARE(itemsOf(QStringLiteral("FilePropertyWindowController")), QStringList{QStringLiteral("/Fav/a.docx")});
        QCOMPARE(itemsOf(QStringLiteral("DirectoryPropertyWindowController")), QStringList());
        WebTest::evaluate(page, QStringLiteral("window.pcForMacObject.showPropertyList('path=/Fav&path_type=ent&isfolder=1'); 1"));
        // The window opens after the script has returned, so it is waited for before its item is
        // compared.
        QVERIFY(WebTest::waitUntil([&] { return !itemsOf(QStringLiteral("DirectoryPropertyWindowController")).isEmpty(); }));
        QCOMPARE(itemsOf(QStringLiteral("DirectoryPropertyWindowController")), QStringList{QStringLiteral("/Fav")});

        // A folder clicked in the page opens in its space.
        m_fixture.service.clearRequests();
        WebTest::evaluate(page, QStringLiteral("window.pcForMacObject.clickWebPageFolder('path=/Fav&path_type=ent&isfolder=1'); 1"));
        // The favourites space was on show until now, so reaching the company space proves that
        // the click itself switched it.
        QVERIFY(WebTest::waitUntil([&] { return window->currentSpaceType() == MainWindowController::Company; }));
        QVERIFY(m_fixture.settle());
        QCOMPARE(m_fixture.listedPaths(), QStringList{QStringLiteral("/Fav")});
    }

    void choosingTwiceLoadsTwice()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        // Set up before the first choice, so that both rounds are recorded from their start.
        QSignalSpy loads(window->favoritePage(), &FavoritePage::pageLoading);
        QVERIFY(showFavorites(window));
        QVERIFY(showFavorites(window));
        QList<QUrl> urls;
        for (const QList<QVariant> &load : loads)
            urls << load.first().toUrl();
        const QUrl page = FavoritePage::pageAddress();
        // Each choice first announces an empty address and then the page's own, which makes four
        // signals for two choices. A page kept from the first choice would give only two.
        QCOMPARE(urls, (QList<QUrl>{QUrl(), page, QUrl(), page}));
    }

    // A new language reloads the page once it has been shown, and loads
    // nothing before.
    void aLanguageChangeReloadsAShownPage()
    {
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QSignalSpy loads(window->favoritePage(), &FavoritePage::pageLoading);
        // Posted while the page has never been shown; the short wait after it gives an unwanted
        // load time to appear.
        NotificationCenter::defaultCenter().post(QStringLiteral("kChangLanguage"));
        QTest::qWait(50);
        QCOMPARE(loads.size(), 0);
        QVERIFY(showFavorites(window));
        // Drops the loads of the first showing, so the count below belongs to the language change
        // alone.
        loads.clear();
        NotificationCenter::defaultCenter().post(QStringLiteral("kChangLanguage"));
        // Two signals are awaited, and the later one must carry the page's address.
        QTRY_COMPARE(loads.size(), 2);
        QCOMPARE(loads.last().first().toUrl(), FavoritePage::pageAddress());
    }

    void otherOriginsGetNoObject()
    {
        // A second service beside the fixture's own supplies a page from another origin.
        LocalServiceHarness other;
        QVERIFY(other.isRunning());
        other.setTestPage(QStringLiteral("/elsewhere"), "<html><body>elsewhere</body></html>");
        MainWindowController *window = m_fixture.open();
        QVERIFY(window);
        QVERIFY(showFavorites(window));
        FavoritePage *favorites = window->favoritePage();
        QWebEnginePage *page = favorites->favoriteWebView()->page();
        // Shows first that the object is there on the favourites page; otherwise its absence later
        // would prove nothing.
        QCOMPARE(WebTest::evaluate(page, QStringLiteral("typeof window.pcForMacObject")).toString(), QStringLiteral("object"));
        // Loaded through the same FavoritePage and view, so the origin is what differs between the
        // two checks.
        QVERIFY(WebTest::loadAndWait(page, [&] { favorites->load(QUrl(other.testPageUrl(QStringLiteral("/elsewhere")))); }));
        QCOMPARE(WebTest::evaluate(page, QStringLiteral("typeof window.pcForMacObject")).toString(), QStringLiteral("undefined"));
    }
};

// The moc include after this is needed because the Q_OBJECT class is declared in a .cpp file.
NIMBRA_TEST(tst_FavoritePage)
#include "tst_FavoritePage.moc"
