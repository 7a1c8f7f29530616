/*
 * Checks DownloadIntoFolder against the local service, from a list of server entries to the
 * download queue. One sign-in serves all rows. Each row builds its entries and a temporary folder,
 * sets the answer the alert presenter will give, and compares the outcome, the number of questions
 * and the queue. The queue and the alerts are emptied after each row, because the counts are
 * absolute.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "DownloadIntoFolder.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace SessionTest;

namespace {

const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("self");

} // namespace

// Downloads into a chosen folder with no window: unsafe names are left out,
// existing items are asked about once, and a "Cancel" queues nothing.
class tst_DownloadIntoFolder : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // What the presenter returns for each alert: in the rows below, 0 goes ahead and 1 cancels.
    int m_answer = 0;

    LocalServiceHarness &service() { return m_fixture.service; }

    Entry entryAt(const QString &path)
    {
        return Entry::initWithAttributes(service().entry(User, Space, path).toVariantMap()).value_or(Entry());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // Read before signing in: waitForEngines waits for a higher count, and a post during the
        // sign-in would be missed if this were read later.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        // Has to follow start(), which installs a presenter that returns 0 for every alert.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_fixture.alerts << request;
            return m_answer;
        });
        service().putFile(User, Space, QStringLiteral("/d/a.txt"), "new a");
        service().putFile(User, Space, QStringLiteral("/d/b.txt"), "new b");
    }

    void cleanup()
    {
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
        m_fixture.alerts.clear();
    }

    void cleanupTestCase() { m_fixture.signOut(); }

    void download_data()
    {
        QTest::addColumn<QStringList>("names");     // server names below /d; "!" marks an unsafe one
        QTest::addColumn<bool>("existing");         // a.txt is there already
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("declined");
        QTest::newRow("fresh folder") << QStringList{"a.txt", "b.txt"} << false << 0 << 0 << 2 << false;
        QTest::newRow("existing, OK") << QStringList{"a.txt", "b.txt"} << true << 0 << 1 << 2 << false;
        // Only a.txt exists, yet cancelling also keeps b.txt out of the queue.
        QTest::newRow("existing, Cancel") << QStringList{"a.txt", "b.txt"} << true << 1 << 1 << 0 << true;
        // The mark is stripped, so the first two paths become ".." and an empty one. Only b.txt is
        // queued, and nothing is asked.
        QTest::newRow("unsafe names left out") << QStringList{"!..", "!", "b.txt"} << false << 0 << 0 << 1 << false;
        QTest::newRow("only unsafe names") << QStringList{"!.."} << false << 0 << 0 << 0 << false;
    }

    void download()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, existing);
        QFETCH(int, answer);
        QFETCH(int, questions);
        QFETCH(int, queued);
        QFETCH(bool, declined);
        QTemporaryDir folder;
        // The inner scope closes the file, so "old a" is on disk before the download starts.
        if (existing) {
            QFile old(folder.filePath(QStringLiteral("a.txt")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old a");
        }
        m_answer = answer;
        QList<Entry> entries;
        for (const QString &name : names) {
            // A marked name borrows the real entry of b.txt and changes only its path, so the path
            // alone decides that it is left out.
            Entry entry = entryAt(QStringLiteral("/d/b.txt"));
            if (name.startsWith(QLatin1Char('!')))
                entry.path = name.mid(1);
            else
                entry = entryAt(QStringLiteral("/d/") + name);
            entries << entry;
        }

        const DownloadIntoFolder::Outcome outcome = DownloadIntoFolder::download(entries, folder.path());
        QCOMPARE(int(outcome.queued), queued);
        QCOMPARE(outcome.declined, declined);
        QCOMPARE(m_fixture.alerts.size(), questions);
        // Polled for up to ten seconds, so a transfer that reaches the list after download()
        // returns still counts.
        QTRY_COMPARE_WITH_TIMEOUT(int(NDTransferManager::getTranferList(NDTransferDirectionDownload).size()), queued, 10000);
        if (declined) {
            QFile kept(folder.filePath(QStringLiteral("a.txt")));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("old a"));
        }
    }
};

NIMBRA_TEST(tst_DownloadIntoFolder)

#include "tst_DownloadIntoFolder.moc"
