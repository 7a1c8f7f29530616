/*
 * Plays an application update from the version check to the question to quit, against a local
 * service that offers a manifest and a package. acceptUpdate starts the check, the alert presenter
 * accepts, the package handler opens a VersionUpdataWindow, and the window's signals fill
 * m_progress and m_saved. Alerts, opened URLs and quitting are caught by hooks that record into
 * members. initTestCase installs the hooks once, init resets the records and makes a fresh
 * Downloads folder for each run, and cleanup drops the window.
 */
#include "AlertPresenter.h"
#include "LocalServiceHarness.h"
#include "NDHttpClient.h"
#include "NDNewSeverApi.h"
#include "NDUpdatePackage.h"
#include "NDUserSession.h"
#include "TestRegistry.h"

#include "../session/SignInTestSupport.h"
#include "UserDefaults.h"
#include "VersionUpdataWindow.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString PackageName = QStringLiteral("NimbraBox-100.pkg");
const QString PackagePath = QStringLiteral("/client/apple/mac/package");
const QString UpdateQuestion = QStringLiteral("Whether you have new version can be used, now look at?");
const QString FailureText = QStringLiteral("The new version could not be downloaded.");
const QString QuitQuestion = QStringLiteral("The new version is in the Downloads folder. Quit now to install it?");

// The bytes are computed, so package and digest are the same on each run. The first term repeats
// every 256 bytes, and i / 4099 shifts that pattern by one from time to time. Byte 1 is 131, byte
// 2 is 262 & 0xff = 6, and byte 4099 is 137 + 1 = 138.
QByteArray packageBytes()
{
    QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 4099) & 0xff);
    return bytes;
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Downloading a new version: the manifest's package and digest, the window's
// progress, what is kept in the Downloads folder and the question to quit.
class tst_VersionUpdate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    QString m_sessionId;
    QByteArray m_package;
    QString m_digest;
    std::unique_ptr<QTemporaryDir> m_downloads;
    QString m_oldVersion;

    QList<AlertRequest> m_alerts;
    // Index into the quit question's buttons, OK then Cancel: 0 quits, 1 stays.
    int m_quitAnswer = 0;
    QList<QUrl> m_opened;
    int m_quits = 0;
    std::unique_ptr<VersionUpdataWindow> m_window;
    QList<qint64> m_progress;
    // Has three states: unset while the window has not reported, empty after a failure, otherwise
    // the path of the saved package.
    std::optional<QString> m_saved;

    // What the application does when the user accepts a package.
    void openWindow(const QUrl &url, const QString &sha256)
    {
        m_window = std::make_unique<VersionUpdataWindow>(QStringLiteral("Version update"), url, sha256);
        connect(m_window.get(), &VersionUpdataWindow::progressed, this,
                [this](qint64 transferred, qint64) { m_progress << transferred; });
        connect(m_window.get(), &VersionUpdataWindow::downloadFinished, this,
                [this](const QString &path) { m_saved = path; });
        m_window->show();
    }

    // Asks for the update; true once the window is done with it.
    bool acceptUpdate()
    {
        NDUserSession::shareUserSession()->getNDNewServerApi()->checkVersionWithTip(false);
        // Either of two things ends the wait: the window reports through m_saved, or a URL is
        // opened, as happens without any window when the manifest has no digest. After 20 seconds
        // with neither, the result is false.
        return QTest::qWaitFor([this] { return m_saved.has_value() || !m_opened.isEmpty(); }, 20000);
    }

    QStringList downloadedFiles() const
    {
        // Hidden files count as well, so a partial download left under a dotted name would show
        // up.
        return QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden);
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : m_alerts)
            texts << alert.informativeText;
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(SessionTest::Fixture::useHost(m_service->baseUrl()));
        m_service->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        const LocalServiceHarness::SignIn session = m_service->signIn(QStringLiteral("alice"));
        m_sessionId = session.sessionId;
        NDUserSession::shareUserSession()->setSessionid(session.sessionId);
        NDUserSession::shareUserSession()->setCsrfString(session.csrf);

        m_package = packageBytes();
        m_digest = sha256Of(m_package);
        m_oldVersion = QCoreApplication::applicationVersion();
        // The running version has to be below the manifest's 100 for an update to be offered. The
        // real one is put back in cleanupTestCase.
        QCoreApplication::setApplicationVersion(QStringLiteral("99"));

        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << request;
            return request.informativeText == QuitQuestion ? m_quitAnswer : 0;
        });
        Workspace::shared().setUrlOpener([this](const QUrl &url) {
            m_opened << url;
            return true;
        });
        VersionUpdataWindow::setQuitHook([this] { ++m_quits; });
        NDUpdatePackage::setHandler([this](const NDUpdatePackage &package) { openWindow(package.url, package.sha256); });
    }

    void init()
    {
        // Replacing the pointer deletes the previous folder, so the window class is told the new
        // path right after. The previous test's window is already gone by then, through cleanup().
        m_downloads = std::make_unique<QTemporaryDir>();
        VersionUpdataWindow::setDownloadsFolder(m_downloads->path());
        m_service->clearFaults();
        m_service->clearRequests();
        m_service->setUpdatePackage(PackageName, m_package);
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "100"}});
        m_alerts.clear();
        m_opened.clear();
        m_progress.clear();
        m_saved.reset();
        m_quits = 0;
        m_quitAnswer = 0;
    }

    void cleanup()
    {
        // Runs after a failed test too, so neither the window nor the certificate setting of one
        // row carries over into the next.
        m_window.reset();
        UserDefaults::standard().remove(QStringLiteral("AllowUntrustedCertificates"));
    }

    void cleanupTestCase()
    {
        QCoreApplication::setApplicationVersion(m_oldVersion);
        AlertPresenter::shared().setPresenter(nullptr);
        Workspace::shared().setUrlOpener(nullptr);
        VersionUpdataWindow::setQuitHook(nullptr);
        VersionUpdataWindow::setDownloadsFolder(QString());
        NDUpdatePackage::setHandler(nullptr);
        NDUserSession::shareUserSession()->setSessionid(QString());
        NDUserSession::shareUserSession()->setCsrfString(QString());
    }

    void savesTheVerifiedPackage_data()
    {
        QTest::addColumn<int>("quitAnswer");
        QTest::addColumn<int>("quits");
        QTest::newRow("OK quits") << 0 << 1;
        QTest::newRow("Cancel stays") << 1 << 0;
    }

    void savesTheVerifiedPackage()
    {
        QFETCH(int, quitAnswer);
        QFETCH(int, quits);
        m_quitAnswer = quitAnswer;
        // The address keeps its port; its query is not part of the package.
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "100"},
                                                 {"url", m_service->updatePackageUrl() + "?from=manifest#top"}});
        QVERIFY(acceptUpdate());

        const QString saved = QDir(m_downloads->path()).filePath(PackageName);
        QCOMPARE(m_saved.value_or(QString()), saved);
        QCOMPARE(downloadedFiles(), QStringList{PackageName});
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(sha256Of(file.readAll()), m_digest);
        QCOMPARE(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                 QFileDevice::Permissions());

        QVERIFY(m_progress.size() >= 2);
        QVERIFY(std::is_sorted(m_progress.cbegin(), m_progress.cend()));
        // At least one report has to come before the end: the first below 5242880 bytes, the last
        // equal to it, and no step backwards in between.
        QVERIFY(m_progress.first() < m_package.size());
        QCOMPARE(m_progress.last(), m_package.size());
        QCOMPARE(m_window->progressIndicator()->value(), m_window->progressIndicator()->maximum());
        // The 5 * 1024 * 1024 bytes read as 5.00 MB only if a megabyte is 1048576 bytes; with
        // 1000000 it would be 5.24.
        QCOMPARE(m_window->textField()->text(), QStringLiteral("Downloaded 5.00 MB of 5.00 MB"));

        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_downloads->path())});
        QCOMPARE(alertTexts(), QStringList({UpdateQuestion, QuitQuestion}));
        QCOMPARE(m_alerts.last().buttons, QStringList({"OK", "Cancel"}));
        QCOMPARE(m_quits, quits);
        QVERIFY(!m_window->isVisible());

        const QList<RecordedRequest> fetched = m_service->requests(PackagePath);
        QCOMPARE(fetched.size(), 1);
        QVERIFY(fetched.first().query.isEmpty());
        QVERIFY(fetched.first().header("Cookie").contains(m_sessionId.toUtf8()));
    }

    void failuresKeepNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("wrong digest") << "digest";
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("body cut short") << "cut";
        QTest::newRow("untrusted certificate") << "tls";
        QTest::newRow("untrusted certificate, allowed for the server only") << "tls-allowed";
    }

    void failuresKeepNothing()
    {
        QFETCH(QString, failure);
        // Declared outside the branches so that the second service is still running while
        // acceptUpdate() downloads from it.
        std::unique_ptr<LocalServiceHarness> secure;
        if (failure == QLatin1String("digest")) {
            // The digest has the right length, 64 hex digits, but is not the package's, so a body
            // that arrives complete still has to be thrown away.
            m_service->setUpdateManifest(
                QJsonObject{{"bundleVersion", "100"}, {"sha256", QString(64, QLatin1Char('0'))}});
        } else if (failure == QLatin1String("500")) {
            m_service->addFault(PackagePath, Fault{.status = 500});
        } else if (failure == QLatin1String("cut")) {
            m_service->addFault(PackagePath, Fault{.cutAfter = 1024 * 1024});
        } else {
            secure = std::make_unique<LocalServiceHarness>(LocalServiceHarness::Options{.tls = true});
            QVERIFY(secure->isRunning());
            secure->setUpdatePackage(PackageName, m_package);
            // The digest is the right one here, so the certificate alone is what makes these two
            // rows fail.
            m_service->setUpdateManifest(QJsonObject{
                {"bundleVersion", "100"}, {"url", secure->updatePackageUrl()}, {"sha256", m_digest}});
            // The setting is meant for the server only and must not extend to the package
            // download.
            if (failure == QLatin1String("tls-allowed"))
                UserDefaults::standard().setValue(QStringLiteral("AllowUntrustedCertificates"), true);
        }
        QVERIFY(acceptUpdate());

        // An unset m_saved becomes "?" and fails the comparison; only a reported empty path, which
        // means failure, passes.
        QCOMPARE(m_saved.value_or(QStringLiteral("?")), QString());
        QCOMPARE(alertTexts(), QStringList({UpdateQuestion, FailureText}));
        QCOMPARE(downloadedFiles(), QStringList());
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_quits, 0);
        QVERIFY(!m_window->isVisible());
    }

    void packageElsewhereGetsNoSessionCookie()
    {
        LocalServiceHarness elsewhere;
        QVERIFY(elsewhere.isRunning());
        elsewhere.setUpdatePackage(PackageName, m_package);
        m_service->setUpdateManifest(
            QJsonObject{{"bundleVersion", "100"}, {"url", elsewhere.updatePackageUrl()}, {"sha256", m_digest}});
        QVERIFY(acceptUpdate());
        QCOMPARE(downloadedFiles(), QStringList{PackageName});

        const QList<RecordedRequest> fetched = elsewhere.requests(PackagePath);
        QCOMPARE(fetched.size(), 1);
        // This service is not the one the session belongs to, so the session id must not appear in
        // the Cookie header it received.
        QVERIFY(!fetched.first().header("Cookie").contains(m_sessionId.toUtf8()));
        QVERIFY(fetched.first().queryItem(QStringLiteral("S")).isNull());
        // The kept-alive connection would hold the service's shutdown.
        NDHttpClient::networkAccessManager()->clearConnectionCache();
    }

    void refusesUnusableAddresses_data()
    {
        QTest::addColumn<QString>("address");
        const QString base = QStringLiteral("http://127.0.0.1:1") + PackagePath;
        // The slash comes after the last path segment, so the address ends in an empty file name.
        QTest::newRow("no name") << base + "/";
        QTest::newRow("dot") << base + "/.";
        QTest::newRow("dot dot") << base + "/..";
        // Decoded, the last segment reads ../escape.pkg, which would land outside the Downloads
        // folder.
        QTest::newRow("encoded slash") << base + "/..%2Fescape.pkg";
        QTest::newRow("not http") << "ftp://127.0.0.1/NimbraBox-100.pkg";
        QTest::newRow("local file") << "file:///etc/hostname";
    }

    void refusesUnusableAddresses()
    {
        QFETCH(QString, address);
        // Opens the window directly, past the version check, so FailureText is the only alert. The
        // digest is a real one, which leaves the address as the reason to refuse.
        openWindow(QUrl(address), m_digest);
        QVERIFY(QTest::qWaitFor([this] { return m_saved.has_value(); }, 10000));
        QCOMPARE(*m_saved, QString());
        QCOMPARE(alertTexts(), QStringList{FailureText});
        QCOMPARE(downloadedFiles(), QStringList());
        QVERIFY(QDir(m_downloads->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_quits, 0);
    }

    void manifestWithoutDigestOpensTheUpdatePage()
    {
        // The empty sha256 is what matters here: with no digest to check against, the user is sent
        // to the server's download page and the package is not requested.
        m_service->setUpdateManifest(QJsonObject{{"bundleVersion", "100"},
                                                 {"url", m_service->baseUrl() + PackagePath + "/" + PackageName},
                                                 {"sha256", ""}});
        QVERIFY(acceptUpdate());
        QCOMPARE(m_opened, QList<QUrl>{QUrl(m_service->baseUrl() + "/download")});
        QVERIFY(!m_window);
        QVERIFY(m_service->requests(PackagePath).isEmpty());
    }
};

NIMBRA_TEST(tst_VersionUpdate)
#include "tst_VersionUpdate.moc"
