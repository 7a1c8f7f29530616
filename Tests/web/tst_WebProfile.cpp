/*
 * Drives an embedded browser page against local test services and checks which cookies, files and
 * requests cross its borders. A fresh bridge for each test or data row supplies the page, while
 * two long-lived services record what reaches them. The tests set cookies or write a page first,
 * load it, then compare what scripts can read with what the service received. The last test
 * instead runs a separate program with a temporary home and searches the files it left behind once
 * it has ended.
 */
#include "TestRegistry.h"
#include "WebTestSupport.h"

#include "PageBridge.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>

using namespace WebTest;

namespace {

const QByteArray PlainPage = "<!doctype html><html><body>plain</body></html>";

// Every file below the folder that holds the text, as paths relative to it.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    // Hidden has to be among the filters: the separate run keeps its data under .config, .local
    // and .cache, and the iterator does not descend into dot folders without it.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << QDir(folder).relativeFilePath(file.fileName());
    }
    return found;
}

} // namespace

// What the one web profile of the application keeps, where it sends it, and
// what it lets the pages it shows reach.
class tst_WebProfile : public QObject
{
    Q_OBJECT

    LocalServiceHarness m_service;
    // Plays the outside host that a page read from a file tries to reach; its request record shows
    // whether anything arrived.
    LocalServiceHarness m_foreign;
    // Rebuilt by init() and dropped by cleanup(), so a page pointer or a connection to the page
    // must not be carried from one test or data row to the next.
    std::unique_ptr<PageBridge> m_bridge;

    QWebEnginePage *page() const { return m_bridge->page(); }

    // The newest recorded request for the path counts. The marker text lets a failure message tell
    // a request that was never recorded from one that came with the wrong cookies.
    static QByteArray cookieHeader(LocalServiceHarness &service, const QString &path)
    {
        const QList<RecordedRequest> pages = service.requests(path);
        return pages.isEmpty() ? QByteArray("<no request>") : pages.last().header("Cookie");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.isRunning());
        QVERIFY(m_foreign.isRunning());
        QVERIFY(useHost(m_service.baseUrl()));
        m_service.setTestPage(QStringLiteral("plain.html"), PlainPage);
        m_foreign.setTestPage(QStringLiteral("plain.html"), PlainPage);
    }

    void init() { m_bridge = std::make_unique<PageBridge>(); }

    void cleanup()
    {
        // The page goes first, so it is no longer there when its cookies are removed. The removal
        // calls are static and need no bridge. Cookies left in place could be sent in the next row
        // and spoil a check that expects none.
        m_bridge.reset();
        PageBridge::removeSessionCookies();
        for (const char *name : {"language", "Client-Agent"})
            PageBridge::removeCookiesNamed(QString::fromLatin1(name));
    }

    // An https server's page gets its cookies, and its scripts read "S" and
    // the language but never the session id.
    void httpsPageReadsNoSessionId()
    {
        LocalServiceHarness secure(LocalServiceHarness::Options{.tls = true});
        QVERIFY(secure.isRunning());
        secure.setTestPage(QStringLiteral("plain.html"), PlainPage);
        const QUrl server(secure.baseUrl());
        // Guards the premise: over plain http the checks below could pass without saying anything
        // about https cookies.
        QCOMPARE(server.scheme(), QStringLiteral("https"));
        // The test's own certificate; the client's trust is not what is tested here.
        connect(page(), &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &error) {
            // The signal hands over a const reference, but accepting is not a const call. Copies
            // share their state, so accepting the copy answers the original error and lets the
            // load go on.
            QWebEngineCertificateError accepted = error;
            accepted.acceptCertificate();
        });
        // Cookies have to be set before the load, since the request for the page itself is the one
        // inspected.
        PageBridge::setSessionCookies(server, QStringLiteral("sid-tls"), QStringLiteral("csrf-tls"));
        PageBridge::setServerCookie(server, QStringLiteral("language"), QStringLiteral("en"));

        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(QUrl(secure.testPageUrl(QStringLiteral("plain.html")))); }));
        const QByteArray sent = cookieHeader(secure, QStringLiteral("/test-pages/plain.html"));
        QVERIFY2(sent.contains("X-NIMBRA-SESS-ID=sid-tls") && sent.contains("S=csrf-tls"), sent.constData());
        // document.cookie leaves out cookies marked HttpOnly. The request checked above did carry
        // sid-tls, so its absence here means it is hidden from scripts, not that it was never set.
        const QString readable = evaluate(page(), QStringLiteral("document.cookie")).toString();
        QVERIFY2(readable.contains(QLatin1String("S=csrf-tls")) && readable.contains(QLatin1String("language=en")),
                 qPrintable(readable));
        QVERIFY2(!readable.contains(QLatin1String("sid-tls")), qPrintable(readable));
    }

    // The cookies of an https server never travel over plain http, not even
    // to the same host and port; those of an http server do.
    void httpsCookiesStayOffPlainHttp_data()
    {
        QTest::addColumn<QString>("serverScheme");
        QTest::addColumn<bool>("sent");
        QTest::newRow("https server") << "https" << false;
        QTest::newRow("http server") << "http" << true;
    }

    void httpsCookiesStayOffPlainHttp()
    {
        QFETCH(QString, serverScheme);
        QFETCH(bool, sent);
        // The plain service stands at the very host and port of the server.
        QUrl server(m_service.baseUrl());
        server.setScheme(serverScheme);
        PageBridge::setSessionCookies(server, QStringLiteral("sid-plain"), QStringLiteral("csrf-plain"));
        PageBridge::setServerCookie(server, QStringLiteral("language"), QStringLiteral("en"));
        // Both rows load the same path from a service they share, so older records must go before
        // this load is judged.
        m_service.clearRequests();

        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(QUrl(m_service.testPageUrl(QStringLiteral("plain.html")))); }));
        const QByteArray header = cookieHeader(m_service, QStringLiteral("/test-pages/plain.html"));
        // The http row expects the cookies to arrive, which shows that the setup does send them;
        // without it, their absence in the https row would prove little.
        QCOMPARE(header.contains("X-NIMBRA-SESS-ID=sid-plain"), sent);
        QCOMPARE(header.contains("S=csrf-plain"), sent);
        QCOMPARE(header.contains("language=en"), sent);
    }

    // A page read from a file can neither read another file nor send
    // anything to a host, by a request or a WebSocket.
    void localPageReachesNothing()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile secret(folder.filePath(QStringLiteral("secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("local secret");
        secret.close();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_foreign.port());
        QFile html(folder.filePath(QStringLiteral("page.html")));
        QVERIFY(html.open(QIODevice::WriteOnly));
        // arg() puts the host and port in place of both %1 marks. Each attempt notes its result in
        // its own field, with catch blocks for calls that throw at once. The no-cors mode lets
        // fetch succeed without the server's consent to sharing, so a refusal is not merely a
        // missing CORS header.
        html.write(QStringLiteral(R"(<!doctype html><script>
window.outcome = {};
var read = new XMLHttpRequest();
read.onload = function () { window.outcome.file = read.responseText; };
read.onerror = function () { window.outcome.file = 'refused'; };
try { read.open('GET', 'secret.txt'); read.send(); } catch (e) { window.outcome.file = 'refused'; }
fetch('http://%1/test-pages/plain.html?from=file', {mode: 'no-cors'})
  .then(function () { window.outcome.fetch = 'sent'; }, function () { window.outcome.fetch = 'refused'; });
try {
  var socket = new WebSocket('ws://%1/socket-from-file');
  socket.onopen = function () { window.outcome.socket = 'open'; };
  socket.onerror = function () { window.outcome.socket = 'refused'; };
} catch (e) { window.outcome.socket = 'refused'; }
</script>)")
                       .arg(host)
                       .toUtf8());
        // Closing writes out buffered data, so the browser finds the whole page on disk.
        html.close();
        m_foreign.clearRequests();

        QVERIFY(loadAndWait(page(), [&] { m_bridge->load(QUrl::fromLocalFile(html.fileName())); }));
        const QString outcome = QStringLiteral("[outcome.file, outcome.fetch, outcome.socket].join()");
        // Waits until all three attempts have reported. join() turns an unset field into empty
        // text, so "refused,," splits into one word and two empty parts and the wait goes on;
        // "refused,refused,refused" has no empty part and ends it.
        WEB_TRY_VERIFY(!evaluate(page(), outcome).toString().split(QLatin1Char(',')).contains(QString()));
        const QString seen = evaluate(page(), outcome).toString();
        QVERIFY2(!seen.contains(QLatin1String("local secret")), qPrintable(seen));
        // For the network the service's record decides, not the page's own report. The socket is
        // known by its path, but the fetch asks for an ordinary test page and is told apart by its
        // query.
        for (const RecordedRequest &request : m_foreign.requests())
            QVERIFY2(!request.path.contains("from-file") && !request.query.contains("from=file"), request.path.constData());
    }

    // A run that quits leaves neither the session id nor "S" nor any answer
    // of the API in the files it wrote.
    void nothingOfTheSessionOnDiskAfterQuitting()
    {
        LocalServiceHarness service;
        QVERIFY(service.isRunning());
        service.addUser(QStringLiteral("carol"), QStringLiteral("secret"));
        // This name stands for the API's answers: if it turns up in a file of the run, part of a
        // folder listing was stored.
        const QString listed = QStringLiteral("ledger-5d21c9.txt");
        service.putFile(QStringLiteral("carol"), QStringLiteral("ent"), QLatin1Char('/') + listed, "kept on the server");
        const LocalServiceHarness::SignIn session = service.signIn(QStringLiteral("carol"));
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        // The XDG folders are set as well as HOME because inherited values would take precedence
        // and put the profile outside the folder searched below.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QStringLiteral(WEB_PROFILE_RUN), {service.baseUrl(), session.sessionId, session.csrf, listed});
        // Waits at most one minute, and also fails if the program could not be started. The search
        // must come after the end of the process, as files may still be written while it quits.
        QVERIFY(run.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        // The page did list the folder with the token, as the client's pages do.
        bool askedWithToken = false;
        for (const RecordedRequest &request : service.requests(QStringLiteral("/v2/")))
            askedWithToken = askedWithToken || request.queryItem(QStringLiteral("S")) == session.csrf;
        // One request with the token is enough. A run that never used the session would have
        // nothing to leave behind, and the search would pass for the wrong reason.
        QVERIFY(askedWithToken);

        // Likewise, an empty home would satisfy the search, so a data folder must exist first.
        QVERIFY2(QDir(home.path()).exists(QStringLiteral(".local/share")), "the run wrote no profile at all");
        // Searches for the values themselves as UTF-8 bytes, whatever file they are in; a failure
        // names the value and the files that hold it.
        for (const QByteArray &kept : {session.sessionId.toUtf8(), session.csrf.toUtf8(), listed.toUtf8()})
            QVERIFY2(filesHolding(home.path(), kept).isEmpty(),
                     qPrintable(kept + " in " + filesHolding(home.path(), kept).join(QLatin1String(", "))));
    }
};

NIMBRA_TEST(tst_WebProfile)
#include "tst_WebProfile.moc"
