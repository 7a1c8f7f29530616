#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "LocalService.h"
#include "NDUtilText.h"
#include "OnlineEditStart.h"
#include "ServiceContext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace SessionTest;

namespace {

const QString File = QStringLiteral("/Docs/report.docx");

QString localized(const char *key)
{
    return NDUtil::getLocalizedStringBy(QString::fromUtf8(key));
}

} // namespace

// The checks before a file opens for editing, asked with no window open:
// what the user is told or asked, and which record comes back to open.
class tst_OnlineEditStart : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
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
        service().putFile(QStringLiteral("alice"), QStringLiteral("ent"), File, "draft");
        m_fixture.alerts.clear();
        service().clearRequests();
    }

    void cleanup()
    {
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
        QTest::newRow("wps") << "wps" << "" << 0 << QStringList{localized("Sorry! The file's type is not supported on the Mac OS")} << false;
        QTest::newRow("co-edited") << "docx" << "co-edited" << 0
                                   << QStringList{localized("The file is being co operated by other users. Please use the co editor to open it. Thank you!")}
                                   << false;
        QTest::newRow("locked by bob, OK") << "docx" << "bob" << 0 << QStringList{lockedByBob} << true;
        QTest::newRow("locked by bob, Cancel") << "docx" << "bob" << 1 << QStringList{lockedByBob} << false;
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
        OnlineEditStart::start(entry, type, m_fixture.session()->getLoginUserInfo(), &context,
                               [&](const Entry &fresh) { opened << fresh; });
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
            // The fresh record tells who holds the lock now.
            QCOMPARE(opened.first().lock_uid.toText().isEmpty() || opened.first().lock_uid.toText() == QLatin1String("0"),
                     state.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_fixture.alerts.size(), alerts.size(), 10000);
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
        const QString name = QStringLiteral("copy-%1.docx").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = scratch.filePath(name);
        if (!local.isNull()) {
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(local);
        }

        QCOMPARE(int(OnlineEditStart::prepareScratchCopy(path, *record)), outcome);
        QCOMPARE(QFileInfo::exists(path), !local.isNull() && !trashed);
        QFile inTrash(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/") + name);
        QCOMPARE(inTrash.exists(), trashed);
        if (trashed) {
            QVERIFY(inTrash.open(QIODevice::ReadOnly));
            QCOMPARE(inTrash.readAll(), local);
        }
    }

    // A context that has gone (its window closed) gets no answer.
    void noAnswerAfterTheContextHasGone()
    {
        auto context = std::make_unique<QObject>();
        const std::optional<Entry> record = Entry::initWithAttributes(
            service().entry(QStringLiteral("alice"), QStringLiteral("ent"), File).toVariantMap());
        QVERIFY(record);
        const Entry &entry = *record;
        bool opened = false;
        OnlineEditStart::start(entry, QStringLiteral("docx"), m_fixture.session()->getLoginUserInfo(), context.get(),
                               [&](const Entry &) { opened = true; });
        context.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!service().requests(QStringLiteral("/v2/getFileLockStatus")).isEmpty(), 10000);
        QTest::qWait(500);
        QVERIFY(!opened);
    }
};

NIMBRA_TEST(tst_OnlineEditStart)

#include "tst_OnlineEditStart.moc"
