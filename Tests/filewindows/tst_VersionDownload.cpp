#include "ItemWindowsTestSupport.h"
#include "TestRegistry.h"

#include "FileHistoryWindowController.h"
#include "NDUtilText.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace ItemWindowsTest;
using NDUtil::localized;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Downloading a version into a chosen folder: the version's own bytes
// arrive, an item of the same name is asked about and never deleted first
// (a file is replaced when the download completes, a folder goes to the
// trash), and a server name that is no local name writes and removes nothing.
class tst_VersionDownload : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    const QByteArray m_first = QByteArray(3 * 1024, 'a');
    const QByteArray m_current = QByteArray(10 * 1024, 'b');

    QList<NDTaskInfo> downloads() const { return NDTransferManager::getTranferList(NDTransferDirectionDownload); }

    FileHistoryWindowController *openReport()
    {
        FileHistoryWindowController *history = m_fixture.openHistory(m_fixture.item(QStringLiteral("/V/report.bin")));
        if (!history || history->historyModel()->rowCount() != 2)
            return nullptr;
        return history;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.prepareItems());
        m_fixture.service.putFile(Bob, Ent, QStringLiteral("/V/report.bin"), m_first);
        m_fixture.service.putFile(Bob, Ent, QStringLiteral("/V/report.bin"), m_current);
    }

    void init()
    {
        QVERIFY(m_fixture.signInWithEngines());
        QVERIFY(m_fixture.open());
        m_fixture.service.clearRequests();
    }

    void cleanup() { m_fixture.finishItems(); }

    // Version 1 of 3 KiB of a file that now holds 10 KiB arrives whole;
    // an existing file is asked about and, kept or replaced, never lost.
    void versionBytes_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("answer");
        QTest::newRow("new name") << false << 0;
        QTest::newRow("existing, OK") << true << 0;
        QTest::newRow("existing, Cancel") << true << 1;
    }

    void versionBytes()
    {
        QFETCH(bool, existing);
        QFETCH(int, answer);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("report.bin"));
        if (existing)
            QVERIFY(write(target, "old"));
        m_fixture.answer = answer;
        m_fixture.chosen = {folder.path()};
        FileHistoryWindowController *history = openReport();
        QVERIFY(history);
        Fixture::clickCellButton(history, 1, false);
        QCOMPARE(m_fixture.choosers.size(), 1);
        QCOMPARE(m_fixture.choosers.first().mode, FileChooserRequest::OneFolder);
        const bool declined = answer == 1;
        QStringList expected;
        if (existing)
            expected << QStringLiteral("report.bin") + localized(QStringLiteral(
                            "A file or folder with the same name already exists. Replacing it will overwrite its current contents."));
        if (!declined)
            expected << localized(QStringLiteral("Have been added to the transfer list, please see list in transmission!"));
        QCOMPARE(m_fixture.alertTexts(), expected);
        if (declined) {
            QTest::qWait(100);
            QVERIFY(downloads().isEmpty());
            QCOMPARE(contentOf(target), QByteArray("old"));
            return;
        }
        // Until the download completes the old file is what the folder holds.
        QCOMPARE(QFileInfo::exists(target), existing);
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(target), m_first, 15000);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.bin")});
    }

    // A folder where the version goes is moved to the trash, not deleted.
    void folderGoesToTrash()
    {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("report.bin"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        QVERIFY(write(target + QStringLiteral("/inside/keep.txt"), "keep"));
        m_fixture.chosen = {folder.path()};
        FileHistoryWindowController *history = openReport();
        QVERIFY(history);
        history->goDownloadFile(1);
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(target), m_first, 15000);
        const QString trash = QDir::homePath() + QStringLiteral("/.local/share/Trash/files");
        QStringList kept;
        for (const QFileInfo &item : QDir(trash).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFile::exists(item.filePath() + QStringLiteral("/inside/keep.txt")))
                kept << item.fileName();
        }
        QCOMPARE(kept.size(), 1);
    }

    // A version whose path names no item ("/V/..") is refused: nothing is
    // queued and neither the chosen folder nor its parent loses anything.
    void unsafeNameRefused()
    {
        QTemporaryDir parent;
        const QString chosen = parent.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(write(chosen + QStringLiteral("/mine.txt"), "mine"));
        QVERIFY(write(parent.filePath(QStringLiteral("beside.txt")), "beside"));
        QJsonObject version = m_fixture.service.entry(Bob, Ent, QStringLiteral("/V/report.bin"));
        version.insert(QStringLiteral("path"), QStringLiteral("/V/chosen/.."));
        version.insert(QStringLiteral("version"), 1);
        QJsonObject current = version;
        current.insert(QStringLiteral("version"), 2);
        m_fixture.service.addFault(QStringLiteral("/v2/revisions/databox"),
                                   {.body = QJsonDocument(QJsonArray{version, current}).toJson(QJsonDocument::Compact)});
        m_fixture.chosen = {chosen};
        FileHistoryWindowController *history = openReport();
        QVERIFY(history);
        history->goDownloadFile(1);
        QTest::qWait(200);
        QVERIFY(downloads().isEmpty());
        QVERIFY(m_fixture.alerts.isEmpty());
        QCOMPARE(contentOf(chosen + QStringLiteral("/mine.txt")), QByteArray("mine"));
        QCOMPARE(contentOf(parent.filePath(QStringLiteral("beside.txt"))), QByteArray("beside"));
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("beside.txt"), QStringLiteral("chosen")}));
    }
};

NIMBRA_TEST(tst_VersionDownload)

#include "tst_VersionDownload.moc"
