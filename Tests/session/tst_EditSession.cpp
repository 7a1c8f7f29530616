#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "Clock.h"
#include "EditSession.h"
#include "EditorProbe.h"
#include "LocalService.h"
#include "NDUtilText.h"
#include "ScratchFolder.h"
#include "ServiceContext.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

using namespace SessionTest;

namespace {

const QString Alice = QStringLiteral("alice");
const QString Space = QStringLiteral("ent");
const QString File = QStringLiteral("/Docs/report.docx");
const QString Copy = QStringLiteral("/Docs/report (1).docx");
const QByteArray Opened = QByteArrayLiteral("first draft");

// Within a few of the save polls; the lease test waits for renewals instead.
constexpr int Patience = 10000;

QString localized(const char *key)
{
    return NDUtil::getLocalizedStringBy(QString::fromUtf8(key));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Sets the modification time as an editor's save in that very second would.
bool setModified(const QString &path, qint64 seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// The editing loop with no window open, against the local service: each
// save goes up based on the revision opened or last sent, the lease lock is
// held while the editor holds the file, a newer version on the server is
// asked about, and the upload window is only asked to show or close.
class tst_EditSession : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    int m_answer = 0;
    std::atomic<bool> m_editorHolds{true};
    int m_refreshes = 0;
    QList<EditSession::UploadWindow> m_windowRequests;

    LocalServiceHarness &service() { return m_fixture.service; }
    QString scratchPath() const { return ScratchFolder::pathFor(File).value_or(QString()); }
    qint64 userId(const QString &slug) { return service().service().context().accounts.findForLogin(slug)->id; }
    qint64 neid() { return service().entry(Alice, Space, File).value("neid").toInteger(); }
    std::optional<QByteArray> serverContent() { return service().fileContent(Alice, Space, File); }
    QList<RecordedRequest> requests(const char *path) const { return m_fixture.service.requests(QString::fromLatin1(path)); }

    static QString paramOf(const RecordedRequest &request, const QString &key)
    {
        const QString form = request.formItem(key);
        return form.isNull() ? request.queryItem(key) : form;
    }
    // The commits of a file's content (not the questions which blocks are needed).
    QList<RecordedRequest> commits() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests("/v2/commit_chunked_upload")) {
            if (paramOf(request, QStringLiteral("is_file_commit")) == QLatin1String("true"))
                found << request;
        }
        return found;
    }

    QList<AlertRequest> alertsSaying(const QString &text) const
    {
        QList<AlertRequest> found;
        for (const AlertRequest &alert : m_fixture.alerts) {
            if (alert.messageText == text || alert.informativeText == text)
                found << alert;
        }
        return found;
    }

    // The second user calls one of the service's item routes on the file
    // ("lock" or "unlock") as the web pages would; the answer's status.
    int asBob(const QString &route)
    {
        const LocalServiceHarness::SignIn bob = service().signIn(QStringLiteral("bob"));
        QUrl url(service().baseUrl() + QStringLiteral("/v2/%1/databox").arg(route) + File);
        url.setQuery(QUrlQuery{{QStringLiteral("path_type"), Space},
                               {QStringLiteral("time"), QStringLiteral("600")},
                               {QStringLiteral("S"), bob.csrf}});
        QNetworkRequest request(url);
        request.setRawHeader("Cookie", "X-NIMBRA-SESS-ID=" + bob.sessionId.toUtf8());
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return -1;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // An administrator breaks the editor's lock and bob takes the file
    // before the editor's next renewal.
    bool bobTakesTheLock()
    {
        return QTest::qWaitFor(
            [&] {
                service().service().context().tree.unlock(neid(), userId(Alice));
                return asBob(QStringLiteral("lock")) == 200;
            },
            Patience);
    }

    // The scratch copy as the editing window leaves it (the server's
    // content), then the loop started on it as that window starts it.
    EditSession *open(bool lock)
    {
        if (!QDir().mkpath(QFileInfo(scratchPath()).absolutePath()) || !writeFile(scratchPath(), Opened))
            return nullptr;
        const std::optional<Entry> entry = Entry::initWithAttributes(service().entry(Alice, Space, File).toVariantMap());
        if (!entry)
            return nullptr;
        // An unlock sent by the last cleanup is answered after this test
        // object is gone, while the next class runs.
        QPointer<tst_EditSession> self(this);
        return EditSession::start({*entry, scratchPath(), m_fixture.session()->getLoginUserInfo(), lock,
                                   [self] {
                                       if (self)
                                           ++self->m_refreshes;
                                   },
                                   [self](EditSession *, EditSession::UploadWindow request) {
                                       if (self)
                                           self->m_windowRequests << request;
                                   }});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(Alice), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        // A save poll of 40 ms, a lease renewed every 0.8 s.
        Clock::setScale(0.02);
        // A fault lasts until the user hears of it: the engine's own retries
        // meet it too, while what the user chooses then meets none.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            service().clearFaults();
            return m_answer;
        });
        EditorProbe::setProbe([this](const QString &) { return m_editorHolds.load(); });
    }

    void init()
    {
        service().putFile(Alice, Space, File, Opened);
        m_answer = 0;
        m_editorHolds = true;
        m_refreshes = 0;
        m_windowRequests.clear();
        m_fixture.alerts.clear();
        service().clearRequests();
    }

    void cleanup()
    {
        for (EditSession *session : EditSession::all())
            session->stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service().clearFaults();
        QDir(ScratchFolder::root()).removeRecursively();
        UserDefaults::standard().remove(QString::fromLatin1(EditSession::UnsentPathsKey));
        for (const QString &slug : {Alice, QStringLiteral("bob")})
            (void)service().service().context().tree.unlock(neid(), userId(slug));
        service().removeItem(Alice, Space, Copy);
    }

    void cleanupTestCase()
    {
        EditorProbe::setProbe({});
        Clock::setScale(1.0);
        m_fixture.signOut();
    }

    // Locked at once and renewed while the editor holds the file, each
    // answer refreshing the opener's listing; saves go up meanwhile; one
    // unlock once the editor let go, and the watch goes on without a lease.
    void leaseWhileTheEditorHoldsTheFile()
    {
        EditSession *session = open(true);
        QVERIFY(session);
        QTRY_VERIFY_WITH_TIMEOUT(requests("/v2/lock/databox").size() >= 3, Patience);
        for (const RecordedRequest &lock : requests("/v2/lock/databox"))
            QCOMPARE(lock.queryItem(QStringLiteral("time")), QStringLiteral("60"));
        QVERIFY(requests("/v2/unlock/databox").isEmpty());
        QVERIFY(m_refreshes >= 1);

        QVERIFY(writeFile(scratchPath(), "second draft"));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("second draft"), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(EditSession::unsentPaths().isEmpty(), Patience);

        m_editorHolds = false;
        QTRY_COMPARE_WITH_TIMEOUT(requests("/v2/unlock/databox").size(), 1, Patience);
        const qsizetype locks = requests("/v2/lock/databox").size();
        QTest::qWait(Clock::intervalMs(40000) * 2);
        QCOMPARE(requests("/v2/unlock/databox").size(), 1);
        QCOMPARE(requests("/v2/lock/databox").size(), locks);
        QCOMPARE(EditSession::forPath(scratchPath()), session);
        QVERIFY(!session->isLeasing());
        QVERIFY(session->isWatching());
        QVERIFY(writeFile(scratchPath(), "third draft!"));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("third draft!"), Patience);
    }

    // A save in the same second as the one before and of the same size is a
    // save all the same.
    void saveInTheSameSecond()
    {
        EditSession *session = open(false);
        QVERIFY(session);
        const qint64 second = QDateTime::currentSecsSinceEpoch() + 5;
        QVERIFY(writeFile(scratchPath(), "edit one"));
        QVERIFY(setModified(scratchPath(), second, 100));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("edit one"), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(!session->isUploading(), Patience);
        QVERIFY(writeFile(scratchPath(), "edit two"));
        QVERIFY(setModified(scratchPath(), second, 200));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("edit two"), Patience);
    }

    // A copy that went away ends its watcher (and, holding no lock, its
    // session); opening the file again watches the new copy.
    void reopenedCopyIsWatchedAgain()
    {
        QPointer<EditSession> first = open(false);
        QVERIFY(first);
        QVERIFY(QFile::remove(scratchPath()));
        QTRY_VERIFY_WITH_TIMEOUT(!first || !first->isWatching(), Patience);

        EditSession *session = open(false);
        QVERIFY(session);
        QVERIFY(session->isWatching());
        QVERIFY(writeFile(scratchPath(), "after reopening"));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("after reopening"), Patience);
    }

    // The upload window is asked to show while a save goes up and to close
    // once it is sent; a save that fails shows it again and stays unsent
    // until a retry sends it.
    void uploadWindowFollowsTheSave()
    {
        using Request = EditSession::UploadWindow;
        EditSession *session = open(false);
        QVERIFY(session);
        QSignalSpy began(session, &EditSession::uploadBegan);
        QSignalSpy notSent(session, &EditSession::uploadNotSent);
        QVERIFY(writeFile(scratchPath(), "sent"));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("sent"), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(m_windowRequests, (QList<Request>{Request::Show, Request::Close}), Patience);
        QCOMPARE(began.size(), 1);
        QVERIFY(!began.first().first().toString().isEmpty());

        m_windowRequests.clear();
        service().addFault(QStringLiteral("/v2/commit_chunked_upload"), {.status = 500});
        service().addFault(QStringLiteral("/v2/files/databox"), {.status = 500});
        QVERIFY(writeFile(scratchPath(), "unlucky save"));
        QTRY_COMPARE_WITH_TIMEOUT(notSent.size(), 1, Patience);
        QCOMPARE(m_windowRequests, (QList<Request>{Request::Show, Request::Show}));
        QCOMPARE(EditSession::unsentPaths(), QStringList{scratchPath()});
        QCOMPARE(serverContent(), std::optional<QByteArray>("sent"));

        service().clearFaults();
        session->upload();
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("unlucky save"), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(EditSession::unsentPaths().isEmpty(), Patience);
        QCOMPARE(m_windowRequests.last(), Request::Close);
        QVERIFY(m_fixture.alerts.isEmpty());
    }

    // Another user saves the file while the edit holds no lock (it was
    // broken, or the server locks nothing): the edit's save names the
    // revision it was opened at, so it does not replace that user's version;
    // the user is asked, and each answer does what it says on the service.
    void saveOverAnotherUsersVersion_data()
    {
        QTest::addColumn<bool>("locking");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("onServer");    // the file's content in the end
        QTest::addColumn<QByteArray>("besideIt");    // "report (1).docx"'s content; empty: none
        QTest::addColumn<bool>("unsent");
        QTest::newRow("lock broken, save as a copy") << true << 0 << QByteArray("bob's version")
                                                     << QByteArray("alice's edit") << false;
        QTest::newRow("lock broken, overwrite") << true << 1 << QByteArray("alice's edit") << QByteArray() << false;
        QTest::newRow("lock broken, cancel") << true << 2 << QByteArray("bob's version") << QByteArray() << true;
        QTest::newRow("locking off, overwrite") << false << 1 << QByteArray("alice's edit") << QByteArray() << false;
    }

    void saveOverAnotherUsersVersion()
    {
        QFETCH(bool, locking);
        QFETCH(int, answer);
        QFETCH(QByteArray, onServer);
        QFETCH(QByteArray, besideIt);
        QFETCH(bool, unsent);
        const QString openedRev = service().entry(Alice, Space, File).value("rev").toString();
        EditSession *session = open(locking);
        QVERIFY(session);
        if (locking) {
            QTRY_VERIFY_WITH_TIMEOUT(!requests("/v2/lock/databox").isEmpty(), Patience);
            QVERIFY(bobTakesTheLock());
        } else {
            QCOMPARE(asBob(QStringLiteral("lock")), 200);
        }
        QVERIFY(!service().putFile(QStringLiteral("bob"), Space, File, "bob's version").isEmpty());
        QCOMPARE(asBob(QStringLiteral("unlock")), 200);
        service().clearRequests();

        m_answer = answer;
        QVERIFY(writeFile(scratchPath(), "alice's edit"));
        const QString question = localized("The file was changed on the server");
        QTRY_COMPARE_WITH_TIMEOUT(alertsSaying(question).size(), 1, Patience);
        const AlertRequest asked = alertsSaying(question).first();
        QCOMPARE(asked.buttons.size(), 3);
        QVERIFY(asked.informativeText.contains(QStringLiteral("report.docx")));
        const QList<RecordedRequest> refused = commits();
        QVERIFY(!refused.isEmpty());
        QCOMPARE(paramOf(refused.first(), QStringLiteral("parent_rev")), openedRev);
        QVERIFY(!openedRev.isEmpty());

        const auto copy = [&] { return service().fileContent(Alice, Space, Copy); };
        if (!besideIt.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(copy(), std::optional<QByteArray>(besideIt), Patience);
        else if (onServer == "alice's edit")
            QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>(onServer), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(!session->isUploading(), Patience);
        QTest::qWait(300);
        QCOMPARE(serverContent(), std::optional<QByteArray>(onServer));
        if (besideIt.isEmpty())
            QCOMPARE(copy(), std::nullopt);
        QCOMPARE(alertsSaying(question).size(), 1);
        QCOMPARE(EditSession::unsentPaths().isEmpty(), !unsent);
        // The edit is never lost: the local copy keeps it whatever the answer.
        QCOMPARE(contentOf(scratchPath()), QByteArray("alice's edit"));

        // After an overwrite the next save is based on the revision just sent,
        // so it goes up without a question.
        if (answer == 1) {
            QVERIFY(writeFile(scratchPath(), "alice's second edit"));
            QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("alice's second edit"), Patience);
            QCOMPARE(alertsSaying(question).size(), 1);
        }
    }

    // The lock lost to another user: the renewals keep failing, and the user
    // hears of it once.
    void failedRenewalToldOnce()
    {
        QVERIFY(open(true));
        QTRY_VERIFY_WITH_TIMEOUT(!requests("/v2/lock/databox").isEmpty(), Patience);
        QVERIFY(bobTakesTheLock());
        const qsizetype before = requests("/v2/lock/databox").size();
        QTRY_VERIFY_WITH_TIMEOUT(requests("/v2/lock/databox").size() >= before + 3, Patience);
        const QString told = localized("Lock renewal failed").arg(QStringLiteral("report.docx"));
        QCOMPARE(alertsSaying(told).size(), 1);
        QCOMPARE(m_fixture.alerts.size(), 1);
        QCOMPARE(asBob(QStringLiteral("unlock")), 200);
    }

    // A symbolic link put in the copy's place while it is edited: refused
    // and told once; the watch stops, so that nothing of the link's target
    // goes to the server, and the target keeps its mode and content.
    void copySwappedForALink()
    {
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        const QString victim = outside + QStringLiteral("/report.docx");
        QVERIFY(QDir().mkpath(outside));
        auto removeOutside = qScopeGuard([outside] { QDir(outside).removeRecursively(); });
        QVERIFY(writeFile(victim, "someone's private notes"));
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        EditSession *session = open(true);
        QVERIFY(session);
        QVERIFY(QFile::remove(scratchPath()));
        QVERIFY(QFile::link(victim, scratchPath()));

        const QString told = localized("Local copy through a link").arg(QStringLiteral("report.docx"));
        QTRY_COMPARE_WITH_TIMEOUT(alertsSaying(told).size(), 1, Patience);
        QVERIFY(writeFile(victim, "someone's private notes (changed)"));
        QTest::qWait(Clock::intervalMs(2000) * 5);
        QVERIFY(requests("/v2/commit_chunked_upload").isEmpty() && requests("/v2/files/databox").isEmpty());
        QCOMPARE(serverContent(), std::optional<QByteArray>(Opened));
        QCOMPARE(alertsSaying(told).size(), 1);
        QCOMPARE(modeOf(victim), 0600);
        QCOMPARE(contentOf(victim), QByteArray("someone's private notes (changed)"));
        QVERIFY(!EditSession::forPath(scratchPath()) || !EditSession::forPath(scratchPath())->isWatching());
    }
};

NIMBRA_TEST(tst_EditSession)
#include "tst_EditSession.moc"
