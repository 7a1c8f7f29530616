#include "SyncFolderRunSupport.h"

#include "../engine/ManagerTestSupport.h"

#include "SyncFileStamp.h"
#include "TestRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace SyncFolderRun;

namespace {

// The file's modification time exactly as the file system keeps it.
timespec modifiedAt(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {0, 0};
    return info.st_mtim;
}

bool setModifiedAt(const QString &path, timespec when)
{
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Rewrites the file in place, as an editor that keeps the file does.
bool rewrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString stampOfDisk(const QString &path)
{
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(path);
    return attributes ? SyncFileStamp::of(*attributes).text() : QString();
}

} // namespace

// Edits the file's modification time does not show (the time put back, or
// a save in the same second as the sync) reach the server all the same, and
// files whose bytes did not change are still not sent again.
class TestSyncEditsKept : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    ManagerTest::Recorder m_recorder;
    const QString m_user = QStringLiteral("editor");
    int m_folders = 0;

    std::unique_ptr<Folder> folder()
    {
        return std::make_unique<Folder>(*m_service, m_user, QStringLiteral("Edits%1").arg(++m_folders));
    }

    qsizetype commits(const Folder &run, const QString &relative) const
    {
        return m_service->requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + run.remote(relative))
            .size();
    }

    std::optional<QByteArray> serverContent(const Folder &run, const QString &relative) const
    {
        return m_service->fileContent(m_user, run.space, run.remote(relative));
    }

    // In step with the bytes on disk, and holding the file's whole stamp.
    static bool recordedAsOnDisk(const Folder &run, const QString &relative)
    {
        const std::optional<SyncDiskFile> row = run.row(relative);
        const QString path = run.local(relative);
        return row && row->syncFileTaskType == SyncFileTaskTypeInStep
               && row->entry.fileHash.toText() == NDUtil::fileHash(path).value_or(QString())
               && row->localStamp == stampOfDisk(path);
    }

    void restart(Folder &run)
    {
        run.queue->stopSyncDiskQueue();
        const qsizetype from = run.states.size();
        run.queue->startSyncDiskQueue();
        QVERIFY(run.waitDone(from));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(signInWithEngine(*m_service, m_user, m_recorder));
    }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup() { m_clock.reset(); }

    void editWhoseTimeDoesNotShow_data()
    {
        QTest::addColumn<QByteArray>("edited");
        QTest::addColumn<bool>("timePutBack");   // else saved later in the second of the sync
        QTest::addColumn<bool>("whileStopped");
        const QByteArray sameSize(3000, 'b');
        const QByteArray grown(3500, 'c');
        for (const bool stopped : {false, true}) {
            const char *when = stopped ? ", while stopped" : ", while running";
            QTest::addRow("same size, other bytes, time put back%s", when) << sameSize << true << stopped;
            QTest::addRow("grown from 3000 to 3500 bytes, time put back%s", when) << grown << true << stopped;
            QTest::addRow("same size, saved in the second of the sync%s", when) << sameSize << false << stopped;
        }
    }
    void editWhoseTimeDoesNotShow()
    {
        QFETCH(QByteArray, edited);
        QFETCH(bool, timePutBack);
        QFETCH(bool, whileStopped);
        auto run = folder();
        const QString name = QStringLiteral("notes.txt");
        const QString path = run->local(name);
        QVERIFY(SyncTestSupport::writeFile(path, QByteArray(3000, 'a')));
        // Early in a second, so that a save later in it stays in it.
        const timespec synced{QDateTime::currentSecsSinceEpoch() - 600, 100000000};
        QVERIFY(setModifiedAt(path, synced));
        run->start();
        QVERIFY(run->waitDone());
        QTRY_VERIFY_WITH_TIMEOUT(recordedAsOnDisk(*run, name), 15000);
        QCOMPARE(serverContent(*run, name), std::optional<QByteArray>(QByteArray(3000, 'a')));
        const qsizetype sent = commits(*run, name);

        if (whileStopped)
            run->queue->stopSyncDiskQueue();
        const qsizetype from = run->states.size();
        const timespec before = modifiedAt(path);
        QVERIFY(rewrite(path, edited));
        QVERIFY(setModifiedAt(path, timePutBack ? before : timespec{before.tv_sec, 900000000}));
        if (whileStopped)
            run->queue->startSyncDiskQueue();

        QTRY_COMPARE_WITH_TIMEOUT(serverContent(*run, name), std::optional<QByteArray>(edited), 15000);
        QVERIFY(run->waitDone(from));
        QTRY_VERIFY_WITH_TIMEOUT(recordedAsOnDisk(*run, name), 15000);
        QCOMPARE(commits(*run, name), sent + 1);

        // Sent once: the row now holds the edited file as it is.
        restart(*run);
        QTest::qWait(200);
        QCOMPARE(commits(*run, name), sent + 1);
    }

    // What the skip rules hash and find on the server is not sent again, and
    // its row takes the new stamp, so the next look needs no hash.
    void untouchedBytesAreNotSentAgain_data()
    {
        QTest::addColumn<bool>("permissionsChanged");   // else the time moved and came back
        QTest::newRow("permissions changed") << true;
        QTest::newRow("time moved and put back") << false;
    }
    void untouchedBytesAreNotSentAgain()
    {
        QFETCH(bool, permissionsChanged);
        auto run = folder();
        const QString name = QStringLiteral("same.txt");
        const QString path = run->local(name);
        QVERIFY(SyncTestSupport::writeFile(path, "same bytes"));
        run->start();
        QVERIFY(run->waitDone());
        QTRY_VERIFY_WITH_TIMEOUT(recordedAsOnDisk(*run, name), 15000);
        const qsizetype sent = commits(*run, name);
        const QString stampBefore = run->row(name)->localStamp;

        const qsizetype from = run->states.size();
        if (permissionsChanged) {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        } else {
            const timespec before = modifiedAt(path);
            QVERIFY(setModifiedAt(path, {before.tv_sec - 3600, 0}));
            QVERIFY(setModifiedAt(path, before));
        }
        QTRY_VERIFY_WITH_TIMEOUT(run->row(name) && run->row(name)->localStamp != stampBefore, 15000);
        QVERIFY(run->waitDone(from));
        QTRY_VERIFY_WITH_TIMEOUT(recordedAsOnDisk(*run, name), 15000);
        QTest::qWait(200);
        QCOMPARE(commits(*run, name), sent);
    }

    // Rows written before stamps were stored: an unchanged file is still in
    // step by its time to the second, and then keeps its whole stamp, so a
    // later edit that puts the time back is seen.
    void rowStoredToTheSecond()
    {
        auto run = folder();
        const QString name = QStringLiteral("old.txt");
        const QString path = run->local(name);
        run->seedFile(name, QByteArray(3000, 'o'));
        QVERIFY(run->row(name).has_value());
        QVERIFY(run->row(name)->localStamp.isEmpty());
        run->start();
        QVERIFY(run->waitDone());
        QTRY_COMPARE_WITH_TIMEOUT(run->row(name).value_or(SyncDiskFile()).localStamp, stampOfDisk(path), 15000);
        QCOMPARE(run->row(name)->syncFileTaskType, qint32(SyncFileTaskTypeInStep));
        QCOMPARE(commits(*run, name), 0);

        const qsizetype from = run->states.size();
        const timespec before = modifiedAt(path);
        QVERIFY(rewrite(path, QByteArray(3000, 'n')));
        QVERIFY(setModifiedAt(path, before));
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(*run, name), std::optional<QByteArray>(QByteArray(3000, 'n')), 15000);
        QVERIFY(run->waitDone(from));
        QTRY_VERIFY_WITH_TIMEOUT(recordedAsOnDisk(*run, name), 15000);
    }
};

NIMBRA_TEST(TestSyncEditsKept)
#include "tst_SyncEditsKept.moc"
