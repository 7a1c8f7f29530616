/*
 * Drives the steps that take a remote document to an open local copy, each on its own: the launch
 * checks, the locking setting, the choice between reusing and downloading a copy, the place of
 * that copy, and its opening with an editing session. A fixture signs alice in once against a
 * local service, and each test starts from the same file with the content draft. Alerts go to a
 * recording presenter that answers with m_answer, so a test can choose the button and compare the
 * texts afterwards. Locks, scratch files and the URL opener outlive a row unless they are undone.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "LocalService.h"
#include "NDUtilText.h"
#include "OnlineEditStart.h"
#include "ScratchFolder.h"
#include "ServiceContext.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace SessionTest;

namespace {

// Doubles as the path in alice's space and, appended to the scratch root, as the path of the local
// copy.
const QString File = QStringLiteral("/Docs/report.docx");

QString localized(const char *key)
{
    // Expected texts are looked up by key rather than spelled out, so the comparisons do not
    // depend on the language loaded.
    return NDUtil::getLocalizedStringBy(QString::fromUtf8(key));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

int modeOf(const QString &path)
{
    struct stat info {};
    // stat follows links, so asking for a link gives the mode of its target; -1 stands for a path
    // that cannot be examined, which no real mode equals.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// The checks before a file opens for editing, asked with no window open:
// what the user is told or asked, and which record comes back to open.
class tst_OnlineEditStart : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Button index the presenter returns: in the lock rows 0 goes on as OK and 1 is Cancel. Only
    // launchChecks sets it.
    int m_answer = 0;

    LocalServiceHarness &service() { return m_fixture.service; }
    qint64 userId(const QString &slug) { return service().service().context().accounts.findForLogin(slug)->id; }
    qint64 neid() { return service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).value("neid").toInteger(); }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : m_fixture.alerts)
            texts << alert.informativeText;
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            return m_answer;
        });
    }

    void init()
    {
        // Putting the file back makes the server's content draft again, whatever an earlier test
        // did; the alert and request lists are emptied so that counts start at zero.
        service().putFile(QStringLiteral("alice"), QStringLiteral("ent"), File, "draft");
        m_fixture.alerts.clear();
        service().clearRequests();
    }

    void cleanup()
    {
        // Either account may hold the lock, or neither, so both are tried and the results ignored.
        for (const QString &slug : {QStringLiteral("alice"), QStringLiteral("bob")})
            (void)service().service().context().tree.unlock(neid(), userId(slug));
        service().setCoEdited(QStringLiteral("alice"), QStringLiteral("ent"), File, false);
    }

    void cleanupTestCase() { m_fixture.signOut(); }

    void launchChecks_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("state");      // "", "co-edited", "bob", "alice"
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<bool>("opens");

        const QString lockedByBob = localized("The file has been locked by") + QStringLiteral("bob")
                                    + localized("Will be opened as read-only");
        // An unsupported type is turned down before the server is asked, which the request count
        // at the end of launchChecks confirms with 0.
        QTest::newRow("wps") << "wps" << "" << 0 << QStringList{localized("Sorry! The file's type is not supported on the Mac OS")} << false;
        QTest::newRow("co-edited") << "docx" << "co-edited" << 0
                                   << QStringList{localized("The file is being co operated by other users. Please use the co editor to open it. Thank you!")}
                                   << false;
        // The same alert leads both ways: answer 0 hands the fresh record over for opening, answer
        // 1 drops it.
        QTest::newRow("locked by bob, OK") << "docx" << "bob" << 0 << QStringList{lockedByBob} << true;
        QTest::newRow("locked by bob, Cancel") << "docx" << "bob" << 1 << QStringList{lockedByBob} << false;
        // A lock held by the signed-in user is no obstacle and raises no alert.
        QTest::newRow("locked by alice") << "docx" << "alice" << 0 << QStringList() << true;
        QTest::newRow("not locked") << "docx" << "" << 0 << QStringList() << true;
    }

    void launchChecks()
    {
        QFETCH(QString, type);
        QFETCH(QString, state);
        QFETCH(int, answer);
        QFETCH(QStringList, alerts);
        QFETCH(bool, opens);
        if (state == QLatin1String("co-edited"))
            service().setCoEdited(QStringLiteral("alice"), QStringLiteral("ent"), File);
        else if (!state.isEmpty())
            service().service().context().tree.lock(neid(), userId(state), 600);
        m_answer = answer;

        QObject context;
        const std::optional<Entry> record = Entry::initWithAttributes(
            service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);
        const Entry &entry = *record;
        QList<Entry> opened;
        // The outcome can arrive after start has returned; it comes through the callback, which
        // writes into a local list, so the test has to wait here for it.
        OnlineEditStart::start(entry, type, m_fixture.session()->getLoginUserInfo(), &context,
                               [&](const Entry &fresh) { opened << fresh; });
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
            // The fresh record tells who holds the lock now.
            QCOMPARE(opened.first().lock_uid.toText().isEmpty() || opened.first().lock_uid.toText() == QLatin1String("0"),
                     state.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), alerts.size(), 10000);
            // Waiting for the expected alert alone would miss a file opened after it, so the extra
            // pause gives a wrong callback time to show.
            QTest::qWait(300);
            QVERIFY(opened.isEmpty());
        }
        QCOMPARE(alertTexts(), alerts);
        QCOMPARE(service().requests(QStringLiteral("/v2/getFileLockStatus")).size(), type == QLatin1String("wps") ? 0 : 1);
    }

    // The copy already there is opened as it is only when it holds the
    // server's content; any other goes to the trash, never away.
    // The automatic-locking setting read from the configuration answer's text.
    void automaticLockingSetting_data()
    {
        QTest::addColumn<QString>("answer");
        // A null setting means that none is expected, which differs from an empty one; the number
        // 0 is still a setting and comes back as the text 0.
        QTest::addColumn<QString>("setting");   // null: no setting
        QTest::newRow("no text") << QString() << QString();
        QTest::newRow("text value") << R"([{"name":"file_lock_type","value":"1"}])" << "1";
        QTest::newRow("number value") << R"([{"name":"file_lock_type","value":0}])" << "0";
        QTest::newRow("empty array") << "[]" << QString();
        QTest::newRow("object") << R"({"value":"1"})" << QString();
        QTest::newRow("not JSON") << "<html>" << QString();
    }

    void automaticLockingSetting()
    {
        QFETCH(QString, answer);
        QFETCH(QString, setting);
        const std::optional<QString> read = OnlineEditStart::automaticLockingOf(answer);
        QCOMPARE(read.has_value(), !setting.isNull());
        if (read)
            QCOMPARE(*read, setting);
    }

    void scratchCopy_data()
    {
        QTest::addColumn<QByteArray>("local");   // null: no copy there
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("trashed");
        QTest::newRow("no copy") << QByteArray() << int(OnlineEditStart::ScratchCopy::Download) << false;
        // init stored draft on the server, so equal bytes mean reuse; different bytes mean a
        // download after the old copy has gone to the trash.
        QTest::newRow("the server's content") << QByteArray("draft") << int(OnlineEditStart::ScratchCopy::Reuse) << false;
        QTest::newRow("edits never sent") << QByteArray("unsent edits") << int(OnlineEditStart::ScratchCopy::Download) << true;
    }

    void scratchCopy()
    {
        QFETCH(QByteArray, local);
        QFETCH(int, outcome);
        QFETCH(bool, trashed);
        const std::optional<Entry> record = Entry::initWithAttributes(
            service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);
        // Under the home folder, whose trash is the one looked into.
        QTemporaryDir scratch(QDir::homePath() + QStringLiteral("/scratch-XXXXXX"));
        // The row's name becomes part of the file name, such as copy-edits-never-sent.docx, so a
        // copy trashed by another row cannot be mistaken for this one.
        const QString name = QStringLiteral("copy-%1.docx").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = scratch.filePath(name);
        if (!local.isNull()) {
            // The file object ends with this block, which flushes and closes it before the copy is
            // compared with the server's content.
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(local);
        }

        QCOMPARE(int(OnlineEditStart::prepareScratchCopy(path, *record)), outcome);
        // The copy stays only when it is reused: a trashed one must have left its old place, which
        // the download is to fill.
        QCOMPARE(QFileInfo::exists(path), !local.isNull() && !trashed);
        QFile inTrash(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/") + name);
        QCOMPARE(inTrash.exists(), trashed);
        if (trashed) {
            QVERIFY(inTrash.open(QIODevice::ReadOnly));
            QCOMPARE(inTrash.readAll(), local);
        }
    }

    // The scratch copy's place: inside the scratch folder and reached through
    // no link, or refused and told before anything is written.
    void prepareScratch_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("there");      // "", "content" (the server's), "link above"
        QTest::addColumn<int>("copy");           // -1: refused
        QTest::addColumn<QString>("told");
        const QString refused = localized("File open failed");
        QTest::newRow("nothing there yet") << File << "" << int(OnlineEditStart::ScratchCopy::Download) << QString();
        QTest::newRow("the server's content there") << File << "content" << int(OnlineEditStart::ScratchCopy::Reuse) << QString();
        // The first pair of dots cancels Docs and the second climbs out of the scratch root, so
        // the file would land beside that root.
        QTest::newRow("leaves the scratch folder") << "/Docs/../../escaped.docx" << "" << -1 << refused;
        QTest::newRow("a link in place of a folder") << File << "link above" << -1
                                                     << localized("Local copy through a link").arg(QStringLiteral("report.docx"));
    }

    void prepareScratch()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, there);
        QFETCH(int, copy);
        QFETCH(QString, told);
        const QString root = ScratchFolder::root();
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        // A failed check returns from the test at once, so the folders are removed by a guard
        // rather than at the end of the body.
        auto clean = qScopeGuard([root, outside] {
            QDir(root).removeRecursively();
            QDir(outside).removeRecursively();
        });
        if (there == QLatin1String("content")) {
            QVERIFY(writeFile(root + File, "draft"));
        } else if (there == QLatin1String("link above")) {
            QVERIFY(QDir().mkpath(outside) && QDir().mkpath(root));
            // Docs itself becomes a link to the outside folder, so a copy written to
            // Docs/report.docx under the root would in truth land in outside.
            QVERIFY(QFile::link(outside, root + QStringLiteral("/Docs")));
        }
        std::optional<Entry> record =
            Entry::initWithAttributes(service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);
        // Only the path is replaced; the rest of the record is what the service gave, so the
        // content comparison still works.
        record->path = NDScalar(remotePath);

        const std::optional<OnlineEditStart::Scratch> scratch = OnlineEditStart::prepareScratch(*record);
        QCOMPARE(scratch ? int(scratch->copy) : -1, copy);
        QCOMPARE(alertTexts(), told.isEmpty() ? QStringList() : QStringList{told});
        if (scratch) {
            QCOMPARE(scratch->path, root + File);
            QVERIFY(QFileInfo(root + QStringLiteral("/Docs")).isDir());
        }
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/Documents/escaped.docx")));
        // A missing folder also lists as empty, so this holds for each row; in the link row it
        // proves that nothing went through the link.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Opening the copy: its mode first, then the desktop's application, then
    // the editing loop; a copy through a link or one no application opens is
    // told and never watched.
    void openScratch_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("copy");       // "file" or "link"
        QTest::addColumn<bool>("opens");         // the desktop's answer
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("told");
        QTest::newRow("writable") << false << "file" << true << 0644 << QString();
        QTest::newRow("locked by another user") << true << "file" << true << 0444 << QString();
        QTest::newRow("no application") << false << "file" << false << 0644 << localized("File open failed");
        // The target starts as 0600 and readOnly is set, so a mode change that followed the link
        // would show as 0444.
        QTest::newRow("through a link") << true << "link" << true << 0600
                                        << localized("Local copy through a link").arg(QStringLiteral("report.docx"));
    }

    void openScratch()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, copy);
        QFETCH(bool, opens);
        QFETCH(int, mode);
        QFETCH(QString, told);
        const QString path = ScratchFolder::root() + File;
        const QString target = QDir::homePath() + QStringLiteral("/outside/report.docx");
        auto clean = qScopeGuard([target] {
            // Sessions are stopped before their files go. Objects waiting for deferred deletion
            // are deleted now, as the guard does not return to an event loop first, and the opener
            // is cleared because it refers to locals of the test.
            for (EditSession *session : EditSession::all())
                session->stop();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            Workspace::shared().setUrlOpener(nullptr);
            QDir(ScratchFolder::root()).removeRecursively();
            QDir(QFileInfo(target).absolutePath()).removeRecursively();
        });
        if (copy == QLatin1String("link")) {
            QVERIFY(writeFile(target, "someone's notes"));
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::link(target, path));
        } else {
            QVERIFY(writeFile(path, "draft"));
        }
        QStringList opened;
        // Stands in for the desktop: it notes the path and gives the row's answer, so a refused
        // opening can be played without any application.
        Workspace::shared().setUrlOpener([&](const QUrl &url) {
            opened << url.toLocalFile();
            return opens;
        });
        const std::optional<Entry> record =
            Entry::initWithAttributes(service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);

        EditSession::Setup setup;
        setup.entry = *record;
        setup.localPath = path;
        setup.user = m_fixture.session()->getLoginUserInfo();
        const bool started = OnlineEditStart::openScratch(setup, readOnly);
        QCOMPARE(started, opens && copy == QLatin1String("file"));
        QCOMPARE(modeOf(copy == QLatin1String("link") ? target : path), mode);
        // In the row without an application the opener was still asked, so the path is listed; for
        // a link it must not be asked at all.
        QCOMPARE(opened, copy == QLatin1String("file") ? QStringList{path} : QStringList());
        QCOMPARE(alertTexts(), told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(EditSession::forPath(path) != nullptr, started);
    }

    // A context that has gone (its window closed) gets no answer.
    void noAnswerAfterTheContextHasGone()
    {
        // Held by pointer so that it can be destroyed while the request is on its way.
        auto context = std::make_unique<QObject>();
        const std::optional<Entry> record = Entry::initWithAttributes(
            service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);
        const Entry &entry = *record;
        bool opened = false;
        OnlineEditStart::start(entry, QStringLiteral("docx"), m_fixture.session()->getLoginUserInfo(), context.get(),
                               [&](const Entry &) { opened = true; });
        context.reset();
        // The request must have gone out, or the silence checked below would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!service().requests(QStringLiteral("/v2/getFileLockStatus")).isEmpty(), 10000);
        QTest::qWait(500);
        QVERIFY(!opened);
    }
};

NIMBRA_TEST(tst_OnlineEditStart)

#include "tst_OnlineEditStart.moc"
