/*
 * Checks page addresses, jump links, reachability, update checks and the statistics beacon against
 * a local service, with alerts and opened pages caught in lists instead of shown. An alert goes to
 * the presenter set in initTestCase, which records it and returns m_answer as the button pressed;
 * a page to open goes to the URL opener, which only notes it. Much of the state is process-wide:
 * application version, session, token, language, handlers and beacon endpoint. init() puts back
 * the session id and the token before each test, and a test that changes anything else restores it
 * itself.
 */
#include "ApiTestSupport.h"

#include "AlertPresenter.h"
#include "NDDictionaryHelper.h"
#include "NDUtilText.h"
#include "NDUpdatePackage.h"
#include "NDUtilWeb.h"
#include "Reachability.h"
#include "TestRegistry.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

using ApiTest::await;

namespace {

// Attributes from which no entry can be built give a default Entry, so a bad row in a table fails
// its comparison instead of stopping the test.
Entry entryOf(const QVariantMap &attributes)
{
    return Entry::initWithAttributes(attributes).value_or(Entry());
}

// Wraps the given keys in a complete XML property list, for answers that must hold exactly these
// keys and nothing added by the service.
QByteArray manifest(const QString &dictBody)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + dictBody
            + QStringLiteral("</dict></plist>"))
        .toUtf8();
}

} // namespace

// Web-page URLs and the web cookie, the online-edit jump, reachability, the
// update check and the statistics beacon.
class TestWebAndUpdate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    LocalServiceHarness::SignIn m_session;
    QString m_host;
    QString m_oldVersion;
    QList<AlertRequest> m_alerts;
    // Index of the button the presenter reports as pressed. With the buttons "Yes" and "No", the 0
    // set in init() stands for "Yes".
    int m_answer = 0;
    QList<QUrl> m_opened;

    // Each call gives a new client on the signed-in session, so no state held in a client passes
    // from one check to the next.
    std::shared_ptr<NDNewSeverApi> api() const
    {
        return NDNewSeverApi::initWithServer(m_host, m_host, m_session.sessionId);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        m_host = m_service->baseUrl();
        QVERIFY(ServerTest::configure(m_host));
        m_session = ServerTest::signIn(*m_service, QStringLiteral("webber"));
        // The beacon takes its user and account ids from this record and not from the session id.
        // The "3" set here is the value expected there as "aid".
        NDUserInfo user;
        user.uid = QString::number(m_session.userId);
        user.accountId = QStringLiteral("3");
        NDUserSession::shareUserSession()->setLoginUserinfo(user);

        m_oldVersion = QCoreApplication::applicationVersion();
        // The update check compares the manifest's build with this version, so 99 makes "100"
        // newer and "99" the same. The client agent string contains it too.
        QCoreApplication::setApplicationVersion(QStringLiteral("99"));
        // Presenter and opener both capture this object, which is why cleanupTestCase() has to
        // take them out again before it goes away.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return m_answer;
        });
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
    }

    void cleanupTestCase()
    {
        QCoreApplication::setApplicationVersion(m_oldVersion);
        AlertPresenter::shared().setPresenter(nullptr);
        Workspace::shared().setUrlOpener(nullptr);
        NDUserSession::shareUserSession()->setLoginUserinfo(std::nullopt);
    }

    void init()
    {
        m_service->clearRequests();
        m_service->clearFaults();
        m_alerts.clear();
        m_opened.clear();
        m_answer = 0;
        // Some tests overwrite the id or the token, for example with "sid1" or "tok+/", so the
        // values of the real sign-in are put back each time.
        NDUserSession::shareUserSession()->setSessionid(m_session.sessionId);
        NDUserSession::shareUserSession()->setCsrfString(m_session.csrf);
    }

    void pageUrls()
    {
        // The token contains "+" and "/" to show that it is written into the page addresses as it
        // is, without percent encoding.
        NDUserSession::shareUserSession()->setCsrfString(QStringLiteral("tok+/"));
        const QString h = m_host;
        const QString router = h + QStringLiteral("/v2/preview_router?type=");
        const Entry spaces = entryOf({{"path", "/a b/c d.docx"}, {"rev", "r1"}, {"hash", "h1"}, {"path_type", "ent"}});
        const Entry chinese = entryOf({{"path", "/文档.docx"}, {"rev", "r2"}, {"hash", "h2"},
                                       {"path_type", "share_in"}, {"from", 5}, {"prefix_neid", 77}});
        // The texts "(null)" and "<null>" count as missing values: the fields stay in the address
        // but are left empty.
        const Entry nulls = entryOf({{"path", "/x.pdf"}, {"rev", "(null)"}, {"neid", "<null>"}});
        const Entry word = entryOf({{"path", "/w.docx"}, {"neid", 42}, {"rev", "r"}, {"hash", "h"}, {"path_type", "ent"}});
        const Entry cad = entryOf({{"path", "/p q.dwg"}, {"path_type", "ent"}, {"neid", 9}, {"rev", "r9"}});
        const Entry cadBare = entryOf({{"path", "/a.dwg"}, {"path_type", "ent"}, {"neid", "(null)"}});
        // The size is chosen to give a fraction: 1536 / 1024 = 1.5, which the viewer's address
        // shows as "1.50 KB".
        const Entry model = entryOf({{"path", "/m.stl"}, {"path_type", "self"}, {"neid", 7}, {"bytes", 1536}});
        const Entry picture = entryOf({{"path", "/图 片/a b.jpg"}, {"path_type", "self"}, {"neid", 9}});

        // Each row pairs a built address with the full expected text, so the order of the fields
        // matters too. Spaces and Chinese characters are percent-encoded while slashes in paths
        // stay. Asking for the "docs" form puts the "neid" in place of the token, and a pdf falls
        // back to "doc" there. The CAD and 3D viewers get their arguments as indented JSON with
        // sorted keys, where missing values are left out and numbers are written as strings.
        const struct
        {
            const char *name;
            QString actual;
            QString expected;
        } rows[] = {
            {"router, spaces", NDUtil::preview_router(spaces, QStringLiteral("doc")),
             router + "doc&root=databox&path=/a%20b/c%20d.docx&rev=r1&hash=h1&path_type=ent&from=&prefix_neid=&S=tok+/"},
            {"router, kind 3", NDUtil::previewUrl(3, spaces), NDUtil::preview_router(spaces, QStringLiteral("doc"))},
            {"router, Chinese and numbers", NDUtil::previewFile(chinese),
             router + "doc&root=databox&path=/%E6%96%87%E6%A1%A3.docx&rev=r2&hash=h2&path_type=share_in&from=5"
                      "&prefix_neid=77&S=tok+/"},
            {"router, (null) and missing", NDUtil::previewFile(nulls),
             router + "doc&root=databox&path=/x.pdf&rev=&hash=&path_type=&from=&prefix_neid=&S=tok+/"},
            {"docs router with neid", NDUtil::previewFile(word, true),
             router + "docs&root=databox&path=/w.docx&rev=r&hash=h&path_type=ent&from=&prefix_neid=&neid=42"},
            {"docs asked for a pdf", NDUtil::previewFile(nulls, true),
             router + "doc&root=databox&path=/x.pdf&rev=&hash=&path_type=&from=&prefix_neid=&neid="},
            {"kind 1 for a pdf", NDUtil::previewUrl(1, nulls), QStringLiteral("")},
            {"kind 1 for a docx", NDUtil::previewUrl(1, word), NDUtil::preview_router(word, QStringLiteral("docs"))},
            {"kind 4", NDUtil::previewUrl(4, word), QStringLiteral("")},
            {"CAD viewer", NDUtil::cadPreviewFile(cad),
             h + "/js/module/preview/preview_cad_doc/preview_iframe_cad.html?%7B%0A%20%20%22neid%22%20:%20%229%22,"
                 "%0A%20%20%22path%22%20:%20%22%5C/p%20q.dwg%22,%0A%20%20%22path_type%22%20:%20%22ent%22,"
                 "%0A%20%20%22rev%22%20:%20%22r9%22%0A%7D"},
            {"CAD viewer without neid and rev", NDUtil::cadUrl(cadBare),
             h + "/js/module/preview/preview_cad_doc/preview_iframe_cad.html?%7B%0A%20%20%22path%22%20:%20"
                 "%22%5C/a.dwg%22,%0A%20%20%22path_type%22%20:%20%22ent%22%0A%7D"},
            {"3D viewer", NDUtil::preview3DFile(model),
             h + "/js/module/preview/preview_3d/preview_3d.html?%7B%0A%20%20%22neid%22%20:%20%227%22,"
                 "%0A%20%20%22path%22%20:%20%22%5C/m.stl%22,%0A%20%20%22path_type%22%20:%20%22self%22,"
                 "%0A%20%20%22size%22%20:%20%221.50%20KB%22,%0A%20%20%22type_icon%22%20:%20%22three_d%22%0A%7D"},
            {"CAD page", NDUtil::previewCAD(word), h + "/view/preview/preview_cad.html?neid=42"},
            {"online editor", NDUtil::previewFileIsOnlyIBMDOCS(word), h + "/view/preview/EditByNimbraDocs.html?neid=42"},
            {"gallery", NDUtil::previewImage(picture, QStringLiteral("name"), 20),
             h + "/view/thumb/thumbs.html?path=/%E5%9B%BE%20%E7%89%87&path_type=self&S=tok+/&from=&prefix_neid=&neid=9"
                 "&offset=0&limit=20&orderby=name&storageUrl=" + h + "&cur=a%20b.jpg&sort=asc&language=en"},
        };
        // A failing row prints its name and both addresses below each other, as the difference is
        // often a single character.
        for (const auto &row : rows)
            QVERIFY2(row.actual == row.expected, qPrintable(QStringLiteral("%1:\n  %2\n  %3").arg(row.name, row.actual, row.expected)));

        // The file extension is matched without regard to case. For editing, mode 6 is enough and
        // mode 4 is not, a pdf is refused whatever its mode, and a lock refuses even mode 4095, in
        // which the twelve lowest bits are set.
        const struct
        {
            const char *name;
            bool actual;
            bool expected;
        } tests[] = {
            {"preview PDF", NDUtil::isSuitPreviewWithEntry(entryOf({{"path", "/R.PDF"}})), true},
            {"preview zip", NDUtil::isSuitPreviewWithEntry(entryOf({{"path", "/a.zip"}})), false},
            {"edit docx", NDUtil::canOnlineEditWithEntry(entryOf({{"path", "/a.docx"}, {"access_mode", 6}})), true},
            {"edit locked docx",
             NDUtil::canOnlineEditWithEntry(entryOf({{"path", "/a.docx"}, {"access_mode", 4095}, {"lock_uid", 5}})), false},
            {"edit without upload", NDUtil::canOnlineEditWithEntry(entryOf({{"path", "/a.docx"}, {"access_mode", "4"}})), false},
            {"edit a pdf", NDUtil::canOnlineEditWithEntry(entryOf({{"path", "/a.pdf"}, {"access_mode", 6}})), false},
        };
        for (const auto &test : tests)
            QVERIFY2(test.actual == test.expected, test.name);
    }

    void webCookieInBothLanguages()
    {
        NDUserSession::shareUserSession()->setSessionid(QStringLiteral("sid1"));
        QCOMPARE(NDUtil::getCookie(),
                 QStringLiteral("X-NIMBRA-SESS-ID=sid1;language=en;Client-Agent=") + NDHttpClient::clientAgent());
        QVERIFY(NDHttpClient::clientAgent().startsWith(QStringLiteral("DARozozoRaz_99_MacOSX_")));
        // Without a session id the whole pair is left out of the cookie, name included, and the
        // text starts with the language.
        NDUserSession::shareUserSession()->setSessionid(QString());
        QVERIFY(ServerTest::configure(m_host, false));
        QCOMPARE(NDUtil::getCookie(), QStringLiteral("language=zh;Client-Agent=") + NDHttpClient::clientAgent());
        // init() does not restore the language, so it is switched back here. Other tests expect
        // English alert texts and "language=en".
        QVERIFY(ServerTest::configure(m_host, true));
    }

    void onlineEditJumpIsAcceptedByTheService()
    {
        // Chinese characters and a space in the target make sure that it is encoded on the way out
        // and decoded again by the service.
        const QString target = QStringLiteral("http://127.0.0.1/文档 page?x=1");
        const auto answer = await<HttpResponse>([&](auto done) { api()->editOnLine_ServerJump(target, done); });
        QVERIFY(answer && answer->succeeded());
        const RecordedRequest first = m_service->requests(QStringLiteral("/v2/api/server/jump")).first();
        QCOMPARE(first.queryItem(QStringLiteral("type")), QStringLiteral("0"));
        // The target is first percent-encoded and then turned into Base64, so decoding the
        // parameter gives the encoded address and not the original text.
        QCOMPARE(QByteArray::fromBase64(first.queryItem(QStringLiteral("url")).toLatin1()),
                 QByteArray("http://127.0.0.1/%E6%96%87%E6%A1%A3%20page?x=1"));

        const QString link = answer->response;
        QVERIFY2(link.startsWith(m_host + QStringLiteral("/v2/api/server/jump?")), qPrintable(link));
        // The token is escaped because it may hold characters that mean something in a pattern.
        // The link has to end with a part free of "&" and "_", an underscore and 32 upper-case
        // hexadecimal digits.
        const QRegularExpression signature(QStringLiteral("[?&]type=1&.*&S=%1&at_k=[^&_]+_[0-9A-F]{32}$")
                                               .arg(QRegularExpression::escape(m_session.csrf)));
        QVERIFY2(signature.match(link).hasMatch(), qPrintable(link));

        // The service checks the digest from the link alone, as a browser would open it.
        NDURLRequest request;
        request.request.setUrl(QUrl(link, QUrl::TolerantMode));
        // No header is set on this request, so the answer rests on what the link itself carries.
        const ServerTest::Answer opened = ServerTest::send(request);
        QCOMPARE(opened.status, 200);
        QCOMPARE(NDHttpClient::getJsonData(opened.body).toMap().value("url").toString(), target);

        QString forged = link;
        // The last digit becomes "A", or "B" if it was "A" already, so the digest is sure to
        // differ. One changed digit must be enough for a 403.
        forged[forged.size() - 1] = forged.endsWith(QLatin1Char('A')) ? QLatin1Char('B') : QLatin1Char('A');
        request.request.setUrl(QUrl(forged, QUrl::TolerantMode));
        QCOMPARE(ServerTest::send(request).status, 403);
    }

    void everySubscriberHearsReachability()
    {
        Reachability &reachability = Reachability::shared();
        Reachability::Status current = Reachability::NotReachable;
        // The backend reads a local variable, which lets the test change the network state by
        // assignment. The change takes effect with the next refresh().
        reachability.setBackend([&current] { return current; });
        // Settles the state as not reachable before anyone subscribes, so that the first value a
        // subscriber receives is the change to WiFi.
        reachability.refresh();
        QList<int> first;
        QList<int> second;
        const int a = NDUtil::isNetWorkReachable([&first](int status) { first << status; });
        const int b = NDUtil::isNetWorkReachable([&second](int status) { second << status; });
        current = Reachability::ReachableViaWiFi;
        reachability.refresh();
        current = Reachability::NotReachable;
        reachability.refresh();
        // Subscriptions and backend refer to local variables and are removed before the
        // comparisons. A failed QCOMPARE leaves the function at once and would otherwise leave
        // them in place.
        reachability.unsubscribe(a);
        reachability.unsubscribe(b);
        reachability.startWatching(0);
        reachability.setBackend(nullptr);
        // Each subscriber has to receive both changes in order: 2 for WiFi, then 0 for not
        // reachable. A later subscription must not replace an earlier one.
        QCOMPARE(first, QList<int>({2, 0}));
        QCOMPARE(second, QList<int>({2, 0}));
    }

    void updateCheck()
    {
        // A newer build (numerically: 100 > 99) raises the question; "Yes" opens the page.
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "100"}, {"updatePage", "http://127.0.0.1/get"}});
        // False means that no message is wanted when there is nothing new. Compared as text, "100"
        // would come before "99" and no question would be asked.
        api()->checkVersionWithTip(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
        QCOMPARE(m_opened.first(), QUrl(QStringLiteral("http://127.0.0.1/get")));
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().informativeText,
                 QStringLiteral("Whether you have new version can be used, now look at?"));
        QCOMPARE(m_alerts.first().buttons, QStringList({"Yes", "No"}));
        // The manifest must not be left behind as a file, neither under the application's own path
        // nor in the temporary directory.
        QVERIFY(!QFile::exists(NDUtil::getVersionPlistPath()));
        QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("NimbraBox-Version.plist"))));

        // Without "updatePage" the server host is opened.
        Fault plain;
        plain.body = manifest(QStringLiteral("<key>bundleVersion</key><string>100</string>"));
        // The fault answers a single request, so the manifests set further down are served again.
        plain.times = 1;
        m_service->addFault(QStringLiteral("/client/apple/mac/nimbrabox_version.plist"), plain);
        api()->checkVersionWithTip(false);
        // The counts go on across the steps of this test, since init() runs only before it: the
        // second page opened makes 2, the third alert makes 3.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 10000);
        QCOMPARE(m_opened.last(), QUrl(m_host));

        // A page that is not http or https is never opened.
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "100"}, {"updatePage", "file:///etc/passwd"}});
        api()->checkVersionWithTip(false);
        // This waits for the alert and not for a page, because no page is expected. The question
        // is still asked, but the count of opened pages has to stay at 2.
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 3, 10000);
        QCOMPARE(m_opened.size(), 2);

        // The same build with the tip says so.
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "99"}});
        // With the tip wanted, an equal build is reported in an alert that has a single button,
        // and nothing is opened.
        api()->checkVersionWithTip(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 4, 10000);
        QCOMPARE(m_alerts.last().informativeText, QStringLiteral("The current is the latest version"));
        QCOMPARE(m_alerts.last().buttons, QStringList({"OK"}));
        QCOMPARE(m_opened.size(), 2);
    }

    // "Yes" hands a package with a well-formed digest to the application's
    // handler; anything less opens the update page as before.
    void updatePackageHandler_data()
    {
        // "installed" tells whether the test sets a handler, and "handled" whether the package
        // must reach it. Only the first row meets all the conditions; each other row breaks
        // exactly one.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("handled");
        const QString url = QStringLiteral("http://127.0.0.1:1/pkg/NimbraBox-100.pkg");
        // 63 letters and one digit make the 64 hexadecimal characters of a SHA-256 digest. The
        // rows below shorten it to 63, or keep the length and use "g", which is not a hexadecimal
        // digit.
        const QString digest = QString(63, QLatin1Char('a')) + QLatin1Char('0');
        QTest::newRow("url and digest") << url << digest << true << true;
        QTest::newRow("no handler installed") << url << digest << false << false;
        QTest::newRow("no digest") << url << QString() << true << false;
        QTest::newRow("short digest") << url << digest.left(63) << true << false;
        QTest::newRow("not hexadecimal") << url << QString(64, QLatin1Char('g')) << true << false;
        QTest::newRow("no url") << QString() << digest << true << false;
    }

    void updatePackageHandler()
    {
        QFETCH(QString, url);
        QFETCH(QString, sha256);
        QFETCH(bool, installed);
        QFETCH(bool, handled);
        QJsonObject keys{{"bundleVersion", "100"}};
        // A null string leaves the key out of the manifest, which is a different case from a key
        // with an empty value.
        if (!url.isNull())
            keys.insert(QStringLiteral("url"), url);
        if (!sha256.isNull())
            keys.insert(QStringLiteral("sha256"), sha256);
        m_service->setUpdateManifest(keys);
        QList<NDUpdatePackage> packages;
        if (installed)
            NDUpdatePackage::setHandler([&packages](const NDUpdatePackage &package) { packages << package; });
        // A failed check returns from the function early. The guard still removes the handler
        // then, which would otherwise keep a reference to the local list.
        const auto restore = qScopeGuard([] { NDUpdatePackage::setHandler(nullptr); });

        api()->checkVersionWithTip(false);
        // One of the two outcomes must happen, a package handed over or a page opened, so their
        // sum ends the wait in either case. The checks below tell which one it was.
        QTRY_COMPARE_WITH_TIMEOUT(packages.size() + m_opened.size(), 1, 10000);
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(packages.size(), handled ? 1 : 0);
        if (handled) {
            QCOMPARE(packages.first().url, QUrl(url));
            QCOMPARE(packages.first().sha256, sha256);
        } else {
            // The manifest sets no page of its own here, and the one opened is the service's
            // "/download". The list is compared as a whole, so a second page would fail too.
            QCOMPARE(m_opened, QList<QUrl>{QUrl(m_host + QStringLiteral("/download"))});
        }
    }

    void manifestReadFromMemory()
    {
        // The answer is put together by hand and passed straight to the parser, so these cases
        // need no request and no running check.
        GetFileResponse download;
        download.data = manifest(QStringLiteral("<key>bundleVersion</key><string>100</string>"
                                                "<key>title</key><string>New</string>"));
        const VersionResponse version = NDNewSeverApi::initWithServer(m_host, m_host)->getVersionResponse(download);
        QVERIFY(version.version);
        QCOMPARE(version.version->bundleVersion.toText(), QStringLiteral("100"));
        QCOMPARE(version.version->title.toText(), QStringLiteral("New"));
        QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("NimbraBox-Version.plist"))));

        download.data = QByteArray("not a property list");
        // Data that cannot be read still gives a version object, but one without a build. Callers
        // have to look at bundleVersion and not only at whether version is set.
        const VersionResponse unreadable = NDNewSeverApi::initWithServer(m_host, m_host)->getVersionResponse(download);
        QVERIFY(unreadable.version);
        QVERIFY(unreadable.version->bundleVersion.isAbsent());

        GetFileResponse failed;
        failed.status_code = QStringLiteral("404");
        failed.errorInfo = ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("404"), QString());
        // A failed download gives no version object at all, and its status code is passed on,
        // which sets it apart from a manifest that was fetched but could not be read.
        const VersionResponse none = NDNewSeverApi::initWithServer(m_host, m_host)->getVersionResponse(failed);
        QVERIFY(!none.version);
        QCOMPARE(none.status_code, QStringLiteral("404"));
    }

    // The manifest is XML on the wire; a binary list is not read at all.
    void binaryManifestIsNotRead()
    {
        GetFileResponse download;
        download.data = nd_plistData(QVariantMap{{"bundleVersion", "100"}}).value();
        const VersionResponse version = NDNewSeverApi::initWithServer(m_host, m_host)->getVersionResponse(download);
        QVERIFY(version.version);
        // A binary list ends like unreadable text: the object is there and the build is absent,
        // although the data does hold a "bundleVersion".
        QVERIFY(version.version->bundleVersion.isAbsent());
    }

    void beaconCarriesNoCredentials()
    {
        // The endpoint is the service itself, so only the beacon's own rule keeps "S" away.
        const QString defaultEndpoint = NDNewSeverApi::statisticsEndpoint();
        NDNewSeverApi::setStatisticsEndpoint(m_host + QStringLiteral("/st.gif"));
        NDNewSeverApi::recordAction(QStringLiteral("打开 menu"), QStringLiteral("toolbar"), QString());
        // recordAction() takes no callback, so the only sign that the beacon went out is the
        // request recorded by the service.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("/st.gif")).size(), 1, 10000);
        const RecordedRequest beacon = m_service->requests(QStringLiteral("/st.gif")).first();
        // The raw query is searched here, because queryItem() would not show how the action was
        // encoded. The space has to go out as "%20" and not as "+".
        QVERIFY(beacon.query.contains("ac=%E6%89%93%E5%BC%80%20menu"));
        QCOMPARE(beacon.queryItem(QStringLiteral("ca")), QStringLiteral("toolbar"));
        QCOMPARE(beacon.queryItem(QStringLiteral("co")), QStringLiteral(""));
        QCOMPARE(beacon.queryItem(QStringLiteral("uid")), QString::number(m_session.userId));
        QCOMPARE(beacon.queryItem(QStringLiteral("aid")), QStringLiteral("3"));
        QVERIFY(beacon.queryItem(QStringLiteral("S")).isNull());
        // Looks for the token anywhere in the query, in case it went out under a name other than
        // "S".
        QVERIFY(!beacon.query.contains(m_session.csrf.toUtf8()));
        QCOMPARE(beacon.header("Cookie"), QByteArray("language=en;"));

        // Before sign-in the user's ids go out empty.
        const std::optional<NDUserInfo> user = NDUserSession::shareUserSession()->getLoginUserInfo();
        NDUserSession::shareUserSession()->setLoginUserinfo(std::nullopt);
        NDNewSeverApi::recordAction(QStringLiteral("quit"), QStringLiteral("menu"), QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests(QStringLiteral("/st.gif")).size(), 2, 10000);
        // The first beacon is still in the list, so the one sent without a user is the last of the
        // two.
        const RecordedRequest anonymous = m_service->requests(QStringLiteral("/st.gif")).last();
        QCOMPARE(anonymous.queryItem(QStringLiteral("uid")), QStringLiteral(""));
        QCOMPARE(anonymous.queryItem(QStringLiteral("aid")), QStringLiteral(""));
        NDUserSession::shareUserSession()->setLoginUserinfo(user);
        NDNewSeverApi::setStatisticsEndpoint(defaultEndpoint);
    }
};

// The moc output is included below this line because the class with Q_OBJECT has no header of its
// own.
NIMBRA_TEST(TestWebAndUpdate)
#include "tst_WebAndUpdate.moc"
