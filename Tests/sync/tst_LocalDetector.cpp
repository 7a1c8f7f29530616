/*
 * Starts a detector on a real temporary folder, changes the disk and compares the notices it posts
 * with the texts expected. A test first makes the folder and its stored row, lays down files with
 * rows of their own where it needs them, starts the detector, acts and waits for quiet. The
 * recorder gathers notices on whatever thread posts them, so a mutex guards its list, and holding
 * it blocks that thread to freeze the detector at a known point. Folder and rows must be there
 * before the start, and the detector must go before the recorder it reports to.
 */
#include "SyncTestSupport.h"
#include "TestRegistry.h"

#include "Clock.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskTool.h"
#include "SyncDiskDetector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace SyncTestSupport;

namespace {

SyncDiskDatabaseManager &store()
{
    return SyncDiskDatabaseManager::sharedManager();
}

// What the detector posted, as "<kind> <path relative to the root>", with
// renames as "<kind> <old> -> <new>" and state changes as "state <n>".
class NoticeRecorder
{
public:
    explicit NoticeRecorder(const QString &root)
        : m_root(root + u'/')
    {
        const QStringList names = {SyncDiskNotice::createdItem(), SyncDiskNotice::createdDir(),
                                   SyncDiskNotice::removedItem(), SyncDiskNotice::removedDir(),
                                   SyncDiskNotice::renamedItem(), SyncDiskNotice::renamedDir(),
                                   SyncDiskNotice::modifiedItem()};
        for (const QString &name : names) {
            NotificationCenter::defaultCenter().addObserver(name, this, [this, name](const Notification &n) {
                QString kind = name;
                kind.remove(QStringLiteral("EventStreamEventFlagItem"));
                QString text = kind + u' ' + relative(n.userInfo.value(QStringLiteral("filePath")).toString());
                if (n.userInfo.contains(QStringLiteral("oldName")))
                    text = kind + u' ' + relative(n.userInfo.value(QStringLiteral("oldName")).toString())
                           + QStringLiteral(" -> ") + relative(n.userInfo.value(QStringLiteral("newName")).toString());
                // A missing or differently typed value comes back as a null pointer. The suffix
                // then breaks the exact comparisons, so a notice without its folder can't pass
                // unnoticed.
                if (!n.userInfo.value(QStringLiteral("syncDisk")).value<std::shared_ptr<SyncDisk>>())
                    text += QStringLiteral(" (no folder)");
                record(text);
            });
        }
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), this, [this](const Notification &n) {
            record(QStringLiteral("state %1").arg(n.object.value<SyncDisk>().workingState));
        });
    }
    ~NoticeRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }

    QStringList posted() const
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }
    QStringList sorted() const
    {
        QStringList list = posted();
        list.sort();
        return list;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_posted.clear();
    }
    // While held, the first poster waits: the detector's stream stops reading.
    void hold(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_changed.notify_all();
    }

private:
    QString relative(QString path) const { return path.startsWith(m_root) ? path.mid(m_root.size()) : path; }
    void record(const QString &text)
    {
        std::unique_lock lock(m_mutex);
        // Waiting gives the mutex up, so the test can still call posted(), clear() and hold()
        // while a poster is stuck here. The text is added only after release, which means a held
        // notice isn't visible yet.
        m_changed.wait(lock, [this] { return !m_held; });
        m_posted << text;
    }

    QString m_root;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    QStringList m_posted;
};

// Files and folders alike.
void setModified(const QString &path, const QDateTime &when)
{
    // UTIME_OMIT leaves the access time as it is, and the zero nanoseconds give a whole second. A
    // failed QCOMPARE in a helper like this one marks the test as failed but returns only from the
    // helper, so the caller runs on.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// The local detector against real inotify in a temporary folder, with the
// rows written through the store.
class TestLocalDetector : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder Box inside the temporary directory, not the directory itself, which leaves room
    // beside it for files outside the watched tree.
    QString m_root;
    SyncDisk m_disk;
    std::unique_ptr<NoticeRecorder> m_recorder;
    std::unique_ptr<SyncDiskDetector> m_detector;
    // Numbers the folders so each test gets its own diskId, LOCAL1, LOCAL2 and so on: the store is
    // shared and cleanup() leaves the rows in it.
    int m_folders = 0;
    QDateTime m_past;
    QStringList m_tracked;

    QString at(const QString &relative) const { return m_root + u'/' + relative; }

    // A folder of the given type, its root row stored, not yet started.
    void makeFolder(qint32 syncType = SyncDiskTypeBothWays)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = m_dir->filePath(QStringLiteral("Box"));
        QDir().mkpath(m_root);
        m_disk = folderAt(m_root, QStringLiteral("LOCAL%1").arg(++m_folders));
        m_disk.syncType = syncType;
        m_disk.filterType = QStringLiteral(".tmp;.log");
        m_past = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
        m_tracked.clear();
        store().insertSyncDisk(m_disk);
        m_recorder = std::make_unique<NoticeRecorder>(m_root);
    }

    // A file or folder the engine has synced: an hour old, with a row in step.
    void tracked(const QString &relative, bool isDir = false, bool matched = true)
    {
        const QString path = at(relative);
        if (isDir)
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(writeFile(path));
        setModified(path, m_past);
        m_tracked << path;
        SyncDiskFile file;
        file.fileId = QStringLiteral("ID-") + relative;
        file.filePath = path;
        file.syncDiskFileType = SyncDiskFileTypeDownload;
        file.syncFileTaskType = SyncFileTaskTypeInStep;
        // Unmatched rows keep an empty remote path and path type, although their task type still
        // says in step; scanAgainstRowsInStep() uses one to see that such a file is reported as
        // new.
        if (matched) {
            file.entry.path = SyncDiskTool::getRemotePath(path, m_disk);
            file.entry.path_type = QStringLiteral("ent");
        }
        file.entry.isDir = isDir ? QStringLiteral("1") : QStringLiteral("0");
        store().insertSyncDiskFile(m_disk, file.entry, file, file.fileId, false);
    }

    // Writing inside a tracked folder changed its time since its row was written.
    void restoreTrackedTimes()
    {
        // Creating dir/in.txt after dir moves the time of dir forward to now, which a scan could
        // take for a changed folder. Files a test has already deleted are passed over.
        for (const QString &path : std::as_const(m_tracked)) {
            if (QFileInfo::exists(path))
                setModified(path, m_past);
        }
    }

    void startDetector()
    {
        restoreTrackedTimes();
        launch();
    }

    void launch()
    {
        m_detector = std::make_unique<SyncDiskDetector>(std::make_shared<SyncDisk>(m_disk));
        m_detector->detectorStart();
        QTRY_VERIFY_WITH_TIMEOUT(!m_detector->isScanning(), 20000);
        settle();
    }

    // Waits until nothing new has been posted for a few latencies.
    void settle()
    {
        // No count equals -1, so the first round can't return, and quiet means two equal counts in
        // a row with no scan running. After 100 rounds it gives up without failing and leaves the
        // verdict to the caller's comparison.
        qsizetype seen = -1;
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(Clock::intervalMs(1000) * 4);
            const qsizetype now = m_recorder->posted().size();
            if (now == seen && (!m_detector || !m_detector->isScanning()))
                return;
            seen = now;
        }
    }

    // Starts watching a both-way folder whose start-up scan has posted.
    void watching()
    {
        startDetector();
        m_recorder->clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        signIn();
        // Shortens the clock's intervals, on which settle() also bases its waits;
        // cleanupTestCase() puts the scale back for whatever runs later in the process.
        Clock::setScale(0.1);
    }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void cleanup()
    {
        // The order matters. A test that failed while holding the recorder leaves a poster
        // blocked, and destroying the detector could then wait for it forever. The detector goes
        // before the recorder because its notices call into it. The folder's permissions come back
        // before the temporary directory is deleted, as the content of an unreadable folder can't
        // be removed.
        if (m_recorder)
            m_recorder->hold(false);
        Clock::setPausesSkipped(false);
        m_detector.reset();
        m_recorder.reset();
        if (m_dir && QFileInfo::exists(at("locked")))
            QFile::setPermissions(at("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    void createdItems()
    {
        makeFolder();
        watching();
        QVERIFY(writeFile(at("new.txt")));
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Created_Item new.txt"});

        m_recorder->clear();
        // Inotify watches a single directory, not the tree below it, so files written before d has
        // its own watch raise no event and have to be found by listing d. Each must still be
        // posted once.
        QVERIFY(QDir().mkdir(at("d")));
        for (const char *name : {"d/1", "d/2", "d/3"})
            QVERIFY(writeFile(at(name)));
        settle();
        QCOMPARE(m_recorder->sorted(),
                 (QStringList{"Created_Dir d", "Created_Item d/1", "Created_Item d/2", "Created_Item d/3"}));
        QCOMPARE(m_recorder->posted().first(), QStringLiteral("Created_Dir d"));
    }

    void changedAndUnchangedFiles()
    {
        makeFolder();
        tracked(QStringLiteral("touched.txt"));
        tracked(QStringLiteral("same.txt"));
        // Known with its time, but not in step with the server yet.
        tracked(QStringLiteral("waiting.txt"));
        QVERIFY(store().changeSyncDiskFile(m_disk, at("waiting.txt"), [](std::optional<SyncDiskFile> row) {
            row->syncFileTaskType = SyncFileTaskTypeNew;
            return std::optional<SyncDiskDatabaseManager::FileWrite>(SyncDiskDatabaseManager::FileWrite{*row});
        }));
        watching();
        // Opened for writing and closed unchanged: an event, but nothing new.
        for (const char *name : {"same.txt", "waiting.txt"}) {
            // Append keeps the content from being truncated, so size and time stay as the row has
            // them.
            QFile file(at(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        }
        setModified(at("touched.txt"), QDateTime::currentDateTimeUtc());
        settle();
        // touched.txt is posted for its new time, waiting.txt for its task type although its time
        // is unchanged, and same.txt, with neither, stays silent.
        QCOMPARE(m_recorder->sorted(), (QStringList{"Created_Item touched.txt", "Created_Item waiting.txt"}));
    }

    void renames()
    {
        makeFolder();
        tracked(QStringLiteral("a.txt"));
        tracked(QStringLiteral("dir"), true);
        tracked(QStringLiteral("dir/in.txt"));
        watching();
        QVERIFY(QFile::rename(at("a.txt"), at("b.txt")));
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Renamed_Item a.txt -> b.txt"});

        m_recorder->clear();
        // Moving a folder gives one notice for the folder and none for in.txt. The write
        // afterwards shows that the watch inside has taken on the new path, since an inotify watch
        // follows the directory itself and knows nothing of its name.
        QVERIFY(QDir().rename(at("dir"), at("moved")));
        settle();
        QVERIFY(writeFile(at("moved/in.txt"), "changed"));
        settle();
        QCOMPARE(m_recorder->posted(), (QStringList{"Renamed_Dir dir -> moved", "Created_Item moved/in.txt"}));
    }

    void movesOutAndIn()
    {
        makeFolder();
        tracked(QStringLiteral("leaving.txt"));
        // Beside Box but in the same temporary directory, so the moves are plain renames within
        // one file system and cross the border of the watched tree in one step.
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        for (const char *name : {"/in/1", "/in/2", "/in/3"})
            QVERIFY(writeFile(outside + QLatin1String(name)));
        watching();
        QVERIFY(QFile::rename(at("leaving.txt"), outside + QStringLiteral("/left.txt")));
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Removed_Item leaving.txt"});

        m_recorder->clear();
        QVERIFY(QDir().rename(outside + QStringLiteral("/in"), at("in")));
        settle();
        QCOMPARE(m_recorder->sorted(),
                 (QStringList{"Created_Dir in", "Created_Item in/1", "Created_Item in/2", "Created_Item in/3"}));
    }

    void safeSave()
    {
        makeFolder();
        tracked(QStringLiteral("f.docx"));
        watching();
        QVERIFY(writeFile(at("x.tmp"), "new content"));
        // QFile::rename refuses to replace an existing file, so the system call does it. The
        // source name is filtered, and the expected notice is Created_Item for f.docx, not a
        // rename from x.tmp.
        QVERIFY(::rename(QFile::encodeName(at("x.tmp")).constData(), QFile::encodeName(at("f.docx")).constData()) == 0);
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Created_Item f.docx"});
    }

    void ignoredNames()
    {
        makeFolder();
        watching();
        // a.TMP and debug.log match the folder's filter .tmp;.log, the former only if case is
        // ignored; the first three names are ignored without being in it. kept.txt shows that
        // events do arrive.
        for (const char *name : {".DS_Store", "~$a.docx", "a.zidirevezara", "a.TMP", "debug.log", "kept.txt"})
            QVERIFY(writeFile(at(name)));
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Created_Item kept.txt"});
    }

    void uploadOnlyFolder()
    {
        makeFolder(SyncDiskTypeUploadOnly);
        tracked(QStringLiteral("gone.txt"));
        tracked(QStringLiteral("old.txt"));
        watching();
        QVERIFY(QFile::remove(at("gone.txt")));
        settle();
        // In an upload-only folder a local removal is settled by dropping the row, with no notice
        // posted.
        QCOMPARE(m_recorder->posted(), QStringList());
        QVERIFY(!SyncDiskTool::fileExistInDB(at("gone.txt"), m_disk));

        QVERIFY(QFile::rename(at("old.txt"), at("new.txt")));
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"Created_Item new.txt"});
    }

    void downloadOnlyFolderIsNotWatched()
    {
        makeFolder(SyncDiskTypeDownloadOnly);
        QVERIFY(writeFile(at("there.txt")));
        startDetector();
        QVERIFY(writeFile(at("new.txt")));
        // Asking for a scan has no effect in this type of folder: the flag is still down right
        // after the call.
        m_detector->ScanningLocalFile();
        QVERIFY(!m_detector->isScanning());
        settle();
        QCOMPARE(m_recorder->posted(), QStringList());

        // Made two-way, the folder is scanned and watched from its next start.
        auto changed = std::make_shared<SyncDisk>(m_disk);
        changed->syncType = SyncDiskTypeBothWays;
        const QVariantMap change = {{QStringLiteral("syncDisk"), QVariant::fromValue(changed)},
                                    {QStringLiteral("isCreateSyncDisk"), false}};
        NotificationCenter::defaultCenter().post(SyncDiskNotice::typeChanged(), change);
        m_detector->detectorStart();
        QTRY_VERIFY_WITH_TIMEOUT(!m_detector->isScanning(), 20000);
        settle();
        QVERIFY(writeFile(at("later.txt")));
        settle();
        QCOMPARE(m_recorder->sorted(),
                 (QStringList{"Created_Item later.txt", "Created_Item new.txt", "Created_Item there.txt"}));
    }

    void deletedRootMakesTheFolderUnavailableOnce()
    {
        makeFolder();
        tracked(QStringLiteral("a.txt"));
        tracked(QStringLiteral("sub"), true);
        tracked(QStringLiteral("sub/b.txt"));
        watching();
        QVERIFY(QDir(m_root).removeRecursively());
        settle();
        QCOMPARE(m_recorder->posted(), QStringList{"state 6"});
    }

    void droppedEventsBringAFullScan()
    {
        makeFolder();
        tracked(QStringLiteral("ghost.txt"));
        watching();
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limit.open(QIODevice::ReadOnly));
        const int queued = limit.readAll().trimmed().toInt();
        Clock::setPausesSkipped(true);

        // While the first report waits nobody reads, and the kernel's queue overflows.
        m_recorder->hold(true);
        // This one notice is what blocks the reader; the wait gives it time to get there before
        // the flood begins.
        QVERIFY(writeFile(at("first.txt")));
        QTest::qWait(Clock::intervalMs(1000) * 3);
        // Half the limit is enough because a written file raises at least two events. A limit of
        // 16384 gives 8292 files and so 16584 events, 200 more than the queue holds.
        const int files = queued / 2 + 100;
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(at(QStringLiteral("f%1").arg(i))));
        // Its event is dropped: only a scan finds that a file in step is gone.
        QVERIFY(QFile::remove(at("ghost.txt")));
        m_recorder->hold(false);
        // The overflow is read after the thousands of events before it, and
        // on a busy machine that takes longer than any quiet moment: the
        // scan it brings is waited for, not guessed from a pause.
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->posted().contains(QStringLiteral("Removed_Item ghost.txt")), 60000);
        settle();
        const QStringList posted = m_recorder->posted();
        QVERIFY(posted.contains(QStringLiteral("Created_Item f0")));
        QVERIFY(posted.contains(QStringLiteral("Created_Item f%1").arg(files - 1)));
    }

    void scanAgainstRowsInStep()
    {
        makeFolder();
        tracked(QStringLiteral("same.txt"));
        tracked(QStringLiteral("dir"), true);
        tracked(QStringLiteral("dir/same.txt"));
        tracked(QStringLiteral("local-only.txt"), false, false);
        tracked(QStringLiteral("gone.txt"));
        QVERIFY(QFile::remove(at("gone.txt")));
        QVERIFY(writeFile(at("dir/new.txt")));
        startDetector();
        QCOMPARE(m_recorder->sorted(),
                 (QStringList{"Created_Item dir/new.txt", "Created_Item local-only.txt", "Removed_Item gone.txt"}));
        // The never-matched row was written again as a new upload.
        const std::optional<SyncDiskFile> row = store().selectSyncDiskFile(m_disk, at("local-only.txt"));
        QVERIFY(row);
        QCOMPARE(row->syncFileTaskType, qint32(SyncFileTaskTypeNew));

        // A second scan finds everything as it was left.
        m_recorder->clear();
        m_detector->ScanningLocalFile();
        // The flag is up as soon as the call returns, so the wait below can't end before the scan
        // has begun.
        QVERIFY(m_detector->isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_detector->isScanning(), 20000);
        settle();
        QCOMPARE(m_recorder->sorted(), (QStringList{"Created_Item dir/new.txt", "Created_Item local-only.txt",
                                                    "Removed_Item gone.txt"}));
    }

    // A folder of many new files starts on the first of them while the scan
    // is still writing the rows of the rest, and every file is reported
    // once, whichever group its row was written in.
    void manyNewFilesAreReportedEarlyAndOnce()
    {
        makeFolder();
        constexpr int Files = 300;
        QStringList expected;
        for (int i = 0; i < Files; ++i) {
            // Three padded digits, f000 to f299, make the order of the texts the order of
            // creation, so the expected list needs no sorting.
            const QString name = QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(writeFile(at(name)));
            expected << QStringLiteral("Created_Item ") + name;
        }
        const auto rowsOfFiles = [this] {
            const std::optional<QHash<QString, SyncScanRow>> rows = store().selectScanRows(m_disk);
            return rows ? qsizetype(std::count_if(rows->keyBegin(), rows->keyEnd(),
                                                  [this](const QString &path) { return path.startsWith(at("f")); }))
                        : qsizetype(-1);
        };
        // The first report waits: the scan stands still right after it.
        m_recorder->hold(true);
        // Not launch(), which waits for the scan to end: with the recorder held it would run into
        // its 20 second limit.
        m_detector = std::make_unique<SyncDiskDetector>(std::make_shared<SyncDisk>(m_disk));
        m_detector->detectorStart();
        QTRY_VERIFY(rowsOfFiles() > 0);
        // Gives a scan that did not stop at the first report time to write the remaining rows,
        // which the next check would notice.
        QTest::qWait(200);
        QVERIFY2(rowsOfFiles() < Files, "every row was written before the first file was reported");
        m_recorder->hold(false);
        QTRY_VERIFY_WITH_TIMEOUT(!m_detector->isScanning(), 20000);
        settle();
        QCOMPARE(m_recorder->sorted(), expected);
        QCOMPARE(rowsOfFiles(), qsizetype(Files));
    }

    void stoppedScanIsNotLeftRunning()
    {
        makeFolder();
        // Enough files that the stop is likely to arrive in mid-scan. Start and stop must change
        // the flag before they return, and a start right after a stop must bring a new scan that
        // ends on its own.
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeFile(at(QStringLiteral("f%1").arg(i))));
        m_disk.isAutoSync = false;
        m_detector = std::make_unique<SyncDiskDetector>(std::make_shared<SyncDisk>(m_disk));
        m_detector->detectorStart();
        QVERIFY(m_detector->isScanning());
        m_detector->detectorStop();
        QVERIFY(!m_detector->isScanning());
        m_detector->detectorStart();
        QVERIFY(m_detector->isScanning());
        QTRY_VERIFY_WITH_TIMEOUT(!m_detector->isScanning(), 20000);
    }

    // Nothing is read as removed when the folder cannot be seen whole.
    void unseenContentIsNeverRemoved_data()
    {
        QTest::addColumn<bool>("emptyRoot");
        QTest::newRow("empty root") << true;
        QTest::newRow("unreadable folder") << false;
    }
    void unseenContentIsNeverRemoved()
    {
        QFETCH(bool, emptyRoot);
        makeFolder();
        tracked(QStringLiteral("a.txt"));
        tracked(QStringLiteral("locked"), true);
        tracked(QStringLiteral("locked/b.txt"));
        // Must come before the permissions change, after which the time of locked/b.txt could no
        // longer be set.
        restoreTrackedTimes();
        if (emptyRoot) {
            QVERIFY(QDir(at("locked")).removeRecursively());
            QVERIFY(QFile::remove(at("a.txt")));
        } else {
            QVERIFY(QFile::setPermissions(at("locked"), QFileDevice::Permissions()));
        }
        // Stays alive until the test returns and so covers the whole scan: a process allowed to
        // override permission bits would otherwise read the locked folder.
        PermissionsEnforced enforced;
        m_disk.isAutoSync = false;
        launch();
        QCOMPARE(m_recorder->posted(), QStringList{"state 6"});
        QVERIFY(SyncDiskTool::fileExistInDB(at("locked/b.txt"), m_disk));
    }
};

NIMBRA_TEST(TestLocalDetector)
#include "tst_LocalDetector.moc"
