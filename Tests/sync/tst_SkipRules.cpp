/*
 * Asks one task queue whether given rows and entries need a transfer, and compares each answer
 * with the expected one. The queue and a 12-byte file with a fixed time are made once and shared;
 * the rows and remote entries are built in memory and never stored. In the data tables a true skip
 * means that no data moves. A value that can't be read counts as different, except an empty or
 * "(null)" local time, which leaves the decision to size and hash.
 */
#include "SyncQueueSupport.h"

#include "NDUtilHash.h"
#include "SyncDiskTaskQueue.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace SyncQueueTest;

// Lets NDScalar be stored in a QVariant, which the test data columns and QFETCH need.
Q_DECLARE_METATYPE(NDScalar)

// Whether a folder moves data: the upload rule against the file on disk and
// its row, the download rule against the stored and the new remote record.
// Times are instants compared to the second whatever zone they are written in.
class TestSkipRules : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<SyncDiskTaskQueue> m_queue;
    // The file's modification time, with milliseconds the rules must ignore.
    const QDateTime m_mtime = QDateTime::fromString(QStringLiteral("2024-05-01T08:30:00.400Z"), Qt::ISODateWithMs);

    QString filePath() const { return m_dir.filePath(QStringLiteral("note.txt")); }

private Q_SLOTS:
    void initTestCase()
    {
        QFile file(filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("twelve bytes");
        // Buffered bytes written at close would set the time to now again, so they go out before
        // the time is set.
        file.flush();
        QVERIFY(file.setFileTime(m_mtime, QFileDevice::FileModificationTime));
        file.close();
        m_queue = SyncDiskTaskQueue::initWithSyncDisk(folder(QStringLiteral("skip-rules"), m_dir.path()));
    }

    // The queue is dropped while its folder still exists; m_dir is removed only with the test
    // object.
    void cleanupTestCase() { m_queue.reset(); }

    void upload_data()
    {
        QTest::addColumn<QString>("localMTime");
        QTest::addColumn<NDScalar>("bytes");
        QTest::addColumn<bool>("sameHash");
        QTest::addColumn<bool>("skip");
        const NDScalar size(qlonglong(12));
        QTest::newRow("in step") << "2024-05-01 08:30:00 +0000" << size << true << true;
        // 16:30 at +0800 is 08:30 UTC, the file's own second.
        QTest::newRow("in step, other zone") << "2024-05-01 16:30:00 +0800" << size << true << true;
        QTest::newRow("in step, ISO Z") << "2024-05-01T08:30:00Z" << size << true << true;
        QTest::newRow("size as text") << "2024-05-01 08:30:00 +0000" << NDScalar("12") << true << true;
        QTest::newRow("touched") << "2024-05-01 08:29:59 +0000" << size << true << false;
        QTest::newRow("other size") << "2024-05-01 08:30:00 +0000" << NDScalar(qlonglong(13)) << true << false;
        QTest::newRow("other content") << "2024-05-01 08:30:00 +0000" << size << false << false;
        QTest::newRow("empty time: size and hash decide") << "" << size << true << true;
        QTest::newRow("(null) time: size and hash decide") << "(null)" << size << true << true;
        QTest::newRow("empty time, other content") << "" << size << false << false;
        // Unlike an empty time, an unreadable one isn't passed over: the upload goes ahead
        // although size and hash agree.
        QTest::newRow("garbage time") << "yesterday" << size << true << false;
        QTest::newRow("size of another type") << "2024-05-01 08:30:00 +0000" << NDScalar("twelve") << true << false;
    }

    void upload()
    {
        QFETCH(QString, localMTime);
        QFETCH(NDScalar, bytes);
        QFETCH(bool, sameHash);
        QFETCH(bool, skip);
        SyncDiskFile row;
        row.filePath = filePath();
        row.localMTime = localMTime;
        row.entry.bytes = bytes;
        // The matching hash is taken from the file with the program's own function, so the test
        // doesn't depend on the algorithm.
        row.entry.fileHash = sameHash ? NDUtil::fileHash(filePath()).value_or(QString()) : QStringLiteral("0123");
        QCOMPARE(m_queue->ignoreUploadSyncDiskFile(row), skip);
    }

    void uploadWithoutRowOrFile()
    {
        // With no row or no file there is nothing to send, and the answer is to skip.
        QVERIFY(m_queue->ignoreUploadSyncDiskFile(std::nullopt));
        SyncDiskFile gone;
        gone.filePath = m_dir.filePath(QStringLiteral("gone.txt"));
        QVERIFY(m_queue->ignoreUploadSyncDiskFile(gone));
    }

    void download_data()
    {
        QTest::addColumn<NDScalar>("recorded");
        QTest::addColumn<NDScalar>("answered");
        QTest::addColumn<NDScalar>("answeredBytes");
        QTest::addColumn<QString>("answeredHash");
        QTest::addColumn<bool>("skip");
        const NDScalar z("2024-05-01T08:30:00Z");
        const NDScalar size("12");
        const QString hash = QStringLiteral("h1");
        QTest::newRow("same, Z") << z << z << size << hash << true;
        QTest::newRow("same instant, +08:00") << NDScalar("2024-05-01T16:30:00+08:00") << z << size << hash << true;
        // 03:30 at -05:00 is 08:30 UTC, as 16:30 at +08:00 is in the row above.
        QTest::newRow("same instant, -05:00") << z << NDScalar("2024-05-01T03:30:00-05:00") << size << hash << true;
        QTest::newRow("milliseconds, same second") << NDScalar("2024-05-01T08:30:00.750Z") << z << size << hash << true;
        QTest::newRow("size as a number") << z << z << NDScalar(qlonglong(12)) << hash << true;
        QTest::newRow("a second later") << z << NDScalar("2024-05-01T08:30:01Z") << size << hash << false;
        // Equal texts aren't enough: without a zone neither names an instant, so the download goes
        // ahead.
        QTest::newRow("no zone") << NDScalar("2024-05-01T08:30:00") << NDScalar("2024-05-01T08:30:00") << size << hash
                                 << false;
        QTest::newRow("garbage") << NDScalar("soon") << NDScalar("soon") << size << hash << false;
        QTest::newRow("other size") << z << z << NDScalar("13") << hash << false;
        QTest::newRow("other hash") << z << z << size << QStringLiteral("h2") << false;
        // 1714552200 is the very same instant in Unix seconds, but a number is not accepted as a
        // time.
        QTest::newRow("time of another type") << NDScalar(qlonglong(1714552200)) << z << size << hash << false;
        QTest::newRow("size of another type") << z << z << NDScalar("12 bytes") << hash << false;
        QTest::newRow("no recorded time") << NDScalar() << z << size << hash << false;
    }

    void download()
    {
        QFETCH(NDScalar, recorded);
        QFETCH(NDScalar, answered);
        QFETCH(NDScalar, answeredBytes);
        QFETCH(QString, answeredHash);
        QFETCH(bool, skip);
        SyncDiskFile row;
        row.filePath = filePath();
        row.entry.path = QStringLiteral("/r/note.txt");
        row.entry.path_type = QStringLiteral("self");
        row.entry.modified = recorded;
        row.entry.bytes = QStringLiteral("12");
        row.entry.fileHash = QStringLiteral("h1");
        // Copied once the row is filled, so path, type and all else agree and only the three
        // answered values can make a difference.
        Entry remote = row.entry;
        remote.modified = answered;
        remote.bytes = answeredBytes;
        remote.fileHash = answeredHash;
        QCOMPARE(m_queue->ignoreDownload(remote, row), skip);
    }

    void downloadWithoutRowOrEntry()
    {
        SyncDiskFile row;
        row.entry.path = QStringLiteral("/r/note.txt");
        row.entry.path_type = QStringLiteral("self");
        row.entry.modified = QStringLiteral("2024-05-01T08:30:00Z");
        // The opposite of the upload rule: with a record or its path type missing, nothing proves
        // the copies equal and the download goes ahead.
        QVERIFY(!m_queue->ignoreDownload(std::nullopt, row));
        QVERIFY(!m_queue->ignoreDownload(row.entry, std::nullopt));
        SyncDiskFile noType = row;
        noType.entry.path_type = NDScalar();
        QVERIFY(!m_queue->ignoreDownload(row.entry, noType));
    }
};

NIMBRA_TEST(TestSkipRules)
#include "tst_SkipRules.moc"
