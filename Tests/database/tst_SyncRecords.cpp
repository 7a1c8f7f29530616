/*
 * Checks how the sync-folder and file-row records behave in memory, without a database. Records
 * are turned into dictionaries and read back, and the tests fix where the two directions differ: a
 * new record has working defaults, while one read from a dictionary takes zero or false for a key
 * that is not there. Copies and the filter on file extensions are checked on the same records.
 */
#include "TestRegistry.h"

#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QTest>

// The sync-folder and file-row records: defaults, dictionary forms, copies
// and the extension filter.
class TestSyncRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newFolderSerialises()
    {
        SyncDisk disk;
        disk.diskId = QStringLiteral("ID");
        disk.diskPath = QStringLiteral("/home/u/Box");
        const QVariantMap dict = disk.objectToDictionary();
        QCOMPARE(dict.value("syncType"), QVariant(1));
        QCOMPARE(dict.value("isAutoSync"), QVariant(true));
        // An unset cursor is written as an empty text, but an unset filter is left out altogether.
        QCOMPARE(dict.value("deltaCursor"), QVariant(QStringLiteral("")));
        QVERIFY(!dict.contains("filterType"));
        QCOMPARE(dict.value("workingState"), QVariant(0));

        // Missing keys do not bring back the defaults of a new record: the type is 0 and not 1,
        // and automatic sync is off.
        const SyncDisk empty = SyncDisk::initWithAttributes(QVariantMap{{"diskId", "X"}});
        QCOMPARE(empty.syncType, 0);
        QVERIFY(!empty.isAutoSync);
        QCOMPARE(empty.workingState, 0);
        // Anything other than a dictionary gives a blank record instead of an error.
        QCOMPARE(SyncDisk::initWithAttributes(QStringLiteral("no")).diskId, QString());
    }

    void folderRoundTrip()
    {
        SyncDisk disk;
        disk.diskId = QStringLiteral("ID");
        disk.diskPath = QStringLiteral("/home/u/it's");
        disk.filterType = QStringLiteral(".tmp;.log");
        disk.workingState = SyncDiskStateUnavailable;
        disk.syncType = SyncDiskTypeDownloadOnly;
        disk.romteEntry.path = QStringLiteral("/Docs");
        disk.romteEntry.neid = qlonglong(42);
        const SyncDisk back = SyncDisk::initWithAttributes(disk.objectToDictionary());
        // Comparing the dictionaries covers every field they contain in one step.
        QVariantMap expected = disk.objectToDictionary();
        QVariantMap actual = back.objectToDictionary();
        // The remote root comes back through the entry's server-key reader:
        // its address fields survive, client-side fields take their defaults.
        expected.remove("otherParam");
        actual.remove("otherParam");
        QCOMPARE(actual, expected);
        QCOMPARE(back.romteEntry.path.toText(), QStringLiteral("/Docs"));
        QCOMPARE(back.romteEntry.neid.toLongLong(), 42);
    }

    void typeLabels()
    {
        SyncDisk disk;
        // Types 0 and 4 have no label, so the description is empty.
        for (int type : {0, 4}) {
            disk.syncType = type;
            QCOMPARE(disk.syncTyoeDescription(), QString());
        }
        disk.syncType = 3;
        // Exactly one of the three questions may answer yes for a type.
        QVERIFY(disk.isDownloadOnly() && !disk.isUploadOnly() && !disk.isBilateralSync());
        QVERIFY(!disk.syncTyoeDescription().isEmpty());
    }

    void copiesOwnTheirRoot()
    {
        SyncDisk disk;
        disk.romteEntry.path = QStringLiteral("/Docs");
        disk.romteEntry.fileHash = QStringLiteral("hash");
        SyncDisk copy = disk.copy();
        QCOMPARE(copy.romteEntry.fileHash.toText(), QStringLiteral("hash"));
        // Changing the root of the copy must not reach the record it came from.
        copy.romteEntry.path = QStringLiteral("/Other");
        QCOMPARE(disk.romteEntry.path.toText(), QStringLiteral("/Docs"));

        SyncDiskFile file;
        QCOMPARE(file.syncFileTaskType, 1);
        file.userId = QStringLiteral("u");
        file.filePath = QStringLiteral("/p");
        // copy() leaves the user id behind but keeps the path, so whoever needs the user in the
        // copy has to set it again.
        QCOMPARE(file.copy().userId, QString());
        QCOMPARE(file.copy().filePath, QStringLiteral("/p"));
        const SyncDiskFile back = SyncDiskFile::initWithAttributes(file.objectToDictionary());
        QCOMPARE(back.filePath, QStringLiteral("/p"));
        // A new file row starts with task type 1; one read from an empty dictionary has 0.
        QCOMPARE(SyncDiskFile::initWithAttributes(QVariantMap()).syncFileTaskType, 0);
    }

    void extensionFilter_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("filtered");
        QTest::newRow("listed") << "/x/a.tmp" << ".tmp;.log" << true;
        QTest::newRow("second item") << "/x/b.log" << ".tmp;.log" << true;
        QTest::newRow("case matters") << "/x/c.TMP" << ".tmp;.log" << false;
        QTest::newRow("not listed") << "/x/d.txt" << ".tmp;.log" << false;
        // A filter without a semicolon filters nothing, even if it names the extension exactly.
        QTest::newRow("no separator") << "/x/a.tmp" << ".tmp" << false;
        // A name without an extension counts as a lone dot, so the item "." filters it.
        QTest::newRow("no extension") << "/x/README" << ".;" << true;
    }

    void extensionFilter()
    {
        QFETCH(QString, path);
        QFETCH(QString, filter);
        QFETCH(bool, filtered);
        QCOMPARE(SyncDiskFile::isFilteredFile(path, filter), filtered);
    }
};

NIMBRA_TEST(TestSyncRecords)
#include "tst_SyncRecords.moc"
