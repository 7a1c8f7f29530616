/*
 * Runs downloads through the transfer managers, and in one test through two bare tasks, against a
 * test service, then compares the bytes on disk with what each task should have left. One service
 * and one recorder serve the whole class: initTestCase starts them and signs the managers in, and
 * a test puts its remote files there before it asks for the download. Delays added to the service
 * hold a transfer open while the test deletes it or starts a rival on the same path, and cleanup
 * takes them away again. Results come from other threads, so the tests wait for the recorded end
 * or poll before they look at the disk.
 */
#include "ManagerTestSupport.h"
#include "NDTaskFiles.h"
#include "SyncDisk.h"
#include "TestRegistry.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

using namespace EngineTest;
using namespace ManagerTest;

using Items = QMap<QString, QByteArray>;

namespace {

// Every file and folder below the root: relative path -> content ("/" for a folder).
Items listing(const QString &root)
{
    // The map sorts by relative path, so two listings compare equal whatever order the file system
    // returns the entries in.
    Items items;
    // Hidden and system entries are listed too, so a leftover with a leading dot or a broken link
    // also makes the comparison fail.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // A folder gets the marker "/" in place of content, which keeps an empty folder distinct
        // from an empty file, whose value is empty.
        items.insert(relative, QFileInfo(path).isDir() ? QByteArray("/") : readFile(path));
    }
    return items;
}

// Sets the file's modification time ten seconds back, its bytes unchanged.
bool touchBack(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The access time is handed back as it was, and the nanoseconds of the modification time are
    // kept: 1000.5 s becomes 990.5 s. The step is whole seconds, so it shows even where the file
    // system stores coarse times.
    const struct timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec - 10, info.st_mtim.tv_nsec}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// Removing a task "with files" takes what the task wrote and nothing else;
// one target has one unfinished download at a time.
class TaskRemovalTest : public QObject
{
    Q_OBJECT

    Service m_service;
    // Created once the service runs and handed to the managers at sign-in. Declared after
    // m_service, so it is destroyed before it.
    std::unique_ptr<Recorder> m_recorder;

    // Stores a file at the service under the one user and space that the tests of this class
    // download from.
    void put(const QString &path, const QByteArray &content)
    {
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), path, content);
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions, so they may rely on a running
    // service and a valid recorder.
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_recorder = std::make_unique<Recorder>();
        QVERIFY(signInManagers(m_service.param, *m_recorder));
    }

    // Runs after each data row and also after a failed one, so a delay left by an early return
    // can't slow down the next test.
    void cleanup() { m_service.harness.clearFaults(); }
    void cleanupTestCase() { forgetEverything(); }

    // The kind selects the setup in the test below and is also the last part of the remote path,
    // so the rows don't share a remote file.
    void deleteWithFilesRemovesOnlyWhatTheTaskWrote_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint32>("endState");
        // What the temporary folder holds after the delete.
        QTest::addColumn<Items>("after");

        // A file can't take the place of a folder, so the download fails, and deleting it must
        // leave the folder with its content.
        QTest::newRow("user's folder in the way") << "folderInTheWay" << qint32(NDTaskStateError)
                                                  << Items{{"t", "/"}, {"t/mine", "mine"}};
        QTest::newRow("user's file, task failed") << "fileOfUser" << qint32(NDTaskStateError)
                                                  << Items{{"t", "mine"}};
        QTest::newRow("completed file") << "completed" << qint32(NDTaskStateComplete) << Items{};
        QTest::newRow("completed file, from its stored row") << "storedRow" << qint32(NDTaskStateComplete) << Items{};
        // The bytes at the target are no longer those the task put there, so the file now counts
        // as the user's.
        QTest::newRow("completed file, rewritten") << "rewritten" << qint32(NDTaskStateComplete)
                                                   << Items{{"t", "rewritten by the user"}};
        // Here the bytes are still the downloaded ones and only the time differs. That alone must
        // be enough to keep the file.
        QTest::newRow("completed file, time changed") << "touched" << qint32(NDTaskStateComplete)
                                                      << Items{{"t", "remote"}};
        // a.txt, sub/b.txt and the folder "empty" came with the download and go. The folders t and
        // sub were there before and hold the user's files, so they stay.
        QTest::newRow("folder into an existing folder")
            << "folderIntoFolder" << qint32(NDTaskStateComplete)
            << Items{{"t", "/"}, {"t/mine.txt", "mine"}, {"t/sub", "/"}, {"t/sub/mine2.txt", "mine2"}};
        // The task made t itself, so the top folder goes as well and nothing remains.
        QTest::newRow("folder into a new folder") << "folderIntoNew" << qint32(NDTaskStateComplete) << Items{};
    }

    // Puts the user's files in place, lets the download reach its end, applies the user's later
    // change if the row has one, then deletes with files and compares the whole temporary folder.
    void deleteWithFilesRemovesOnlyWhatTheTaskWrote()
    {
        QFETCH(QString, kind);
        QFETCH(qint32, endState);
        // Needs the alias Items: the comma in QMap<QString, QByteArray> would split the arguments
        // of this macro.
        QFETCH(Items, after);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("t"));
        const QString remote = QStringLiteral("/removal/") + kind;
        // The comparison is case-sensitive: "folderIntoFolder" and "folderIntoNew" match, while
        // "folderInTheWay" has a capital T and remains a request for a single file.
        const bool folder = kind.startsWith(QLatin1String("folderInto"));
        if (folder) {
            put(remote + QStringLiteral("/a.txt"), "a");
            put(remote + QStringLiteral("/sub/b.txt"), "b");
            m_service.harness.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), remote + QStringLiteral("/empty"));
        } else if (kind != QLatin1String("fileOfUser")) {
            put(remote, "remote");   // "fileOfUser" asks for a file the service lacks
        }
        // Writing a file below the target turns t into a folder, which then blocks the single file
        // that is to be downloaded to t.
        if (kind == QLatin1String("folderInTheWay"))
            QVERIFY(writeFile(target + QStringLiteral("/mine"), "mine"));
        if (kind == QLatin1String("fileOfUser"))
            QVERIFY(writeFile(target, "mine"));
        if (kind == QLatin1String("folderIntoFolder")) {
            QVERIFY(writeFile(target + QStringLiteral("/mine.txt"), "mine"));
            QVERIFY(writeFile(target + QStringLiteral("/sub/mine2.txt"), "mine2"));
        }

        const QString id = NDTransferManager::addFile(downloadRequest(remote, target, folder));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), endState);
        // The user's changes come after the task has reported its end and before the delete, so
        // what the task recorded at its end no longer fits the file.
        if (kind == QLatin1String("rewritten"))
            QVERIFY(writeFile(target, "rewritten by the user"));
        if (kind == QLatin1String("touched"))
            QVERIFY(touchBack(target));

        // The row is polled because it may be written after the end was reported. The rebuilt task
        // has nothing but that row to tell it which file is its own. The listing is compared here
        // already, before deleteTransfer runs, so the live task can't do the work in its place;
        // deleteTransfer then has to cope with a file that is gone.
        if (kind == QLatin1String("storedRow")) {
            // As after a restart: the task made again from its row.
            QTRY_VERIFY(storedRow(id) && storedRow(id)->task_state() == NDTaskStateComplete);
            NDTransferTask::initDownloadTask(*storedRow(id))->cancel(true);
            QCOMPARE(listing(dir.path()), after);
        }

        // The folder is compared directly after the call, without waiting, so the files must be
        // gone by the time deleteTransfer returns.
        NDTransferManager::deleteTransfer(id, true);
        QCOMPARE(listing(dir.path()), after);
        QVERIFY(!NDTransferManager::getTaskInfo(id));
    }

    // A download deleted while its blocks are on their way leaves no
    // temporary file, whether or not its files were to go: the partial file
    // is never the user's. Blocks that answer after the delete write nothing
    // and make nothing again; a user's file at the target stays as it was.
    void deletingARunningDownloadTakesItsTemporaryFiles_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<bool>("userFile");    // the target was the user's file before the download
        QTest::addColumn<Items>("after");

        // In the rows for a single file, withFiles makes no difference to the result: the
        // temporary file goes either way and the target has not been written yet.
        QTest::newRow("file, files kept") << false << false << false << Items{};
        QTest::newRow("file, with files") << false << true << false << Items{};
        QTest::newRow("over a user's file, files kept") << false << false << true << Items{{"t", "mine"}};
        QTest::newRow("over a user's file, with files") << false << true << true << Items{{"t", "mine"}};
        // Keeping the files keeps the folders the download has already made, t and t/sub, but
        // neither of the temporary files in them.
        QTest::newRow("folder, files kept") << true << false << false << Items{{"t", "/"}, {"t/sub", "/"}};
        QTest::newRow("folder, with files") << true << true << false << Items{};
    }

    // Deletes the download after some blocks are on disk and while others are still held at the
    // service, and compares the folder twice: at once, and again after the held answers have come
    // in.
    void deletingARunningDownloadTakesItsTemporaryFiles()
    {
        QFETCH(bool, folder);
        QFETCH(bool, withFiles);
        QFETCH(bool, userFile);
        QFETCH(Items, after);
        EngineSettings settings;
        // Must be set before the download is added, since the count of blocks below follows from
        // it.
        EngineConfig::enginConfig().setDownloadBlockSize(MiB);

        // The row's name is part of the remote path, so each row downloads files of its own.
        const QString remote = QStringLiteral("/running/%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        // At a block size of one MiB this makes four blocks: three full ones and a last one of 7
        // bytes.
        const QByteArray content = sample(3 * MiB + 7, 11);
        if (folder) {
            put(remote + QStringLiteral("/a.bin"), content);
            put(remote + QStringLiteral("/sub/b.bin"), content);
        } else {
            put(remote, content);
        }
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("t"));
        if (userFile)
            QVERIFY(writeFile(target, "mine"));
        // The partial files lie at paths derived from each final path, so a folder has one for
        // every file in it.
        const QStringList temporaries =
            folder ? QStringList{NDTaskHelper::tmpFilePath(target + QStringLiteral("/a.bin")),
                                 NDTaskHelper::tmpFilePath(target + QStringLiteral("/sub/b.bin"))}
                   : QStringList{NDTaskHelper::tmpFilePath(target)};
        // The first blocks land at once (no file gets all of its four); the
        // others wait at the service and answer after the delete.
        constexpr int HeldMs = 2500;
        // The two entries work in the order they are added: the first takes two block requests and
        // sets no delay, the second holds those that follow for 2500 ms. In the folder rows the
        // two quick answers may go to one file or be shared by both.
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.times = 2});
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = HeldMs});

        const QString id = NDTransferManager::addFile(downloadRequest(remote, target, folder));
        const auto written = [&temporaries] {
            // A temporary file that doesn't exist yet counts as -1. In a folder with one MiB in
            // the first file and no second file, the sum is MiB - 1, just below the limit, and the
            // wait goes on.
            qint64 bytes = 0;
            for (const QString &temporary : temporaries)
                bytes += QFileInfo::exists(temporary) ? QFileInfo(temporary).size() : -1;
            return bytes;
        };
        QTRY_VERIFY_WITH_TIMEOUT(written() >= MiB, 20000);

        // At least one MiB has been written at this point, so there is a partial file to remove,
        // and requests are still open.
        NDTransferManager::deleteTransfer(id, withFiles);
        QCOMPARE(listing(dir.path()), after);
        QVERIFY(!NDTransferManager::getTaskInfo(id));
        // The held blocks have answered by now.
        QTest::qWait(HeldMs + 500);
        // The wait was 500 ms longer than the delay. A late answer that made the temporary file or
        // a folder again would show in this second comparison and not in the first.
        QCOMPARE(listing(dir.path()), after);
    }

    // Asks for two different remote files at one target. While the first download is unfinished,
    // the second request gets its id back and its own file is not fetched.
    void secondDownloadToOneTargetAnswersTheFirst()
    {
        put(QStringLiteral("/twice/first.bin"), sample(300 * 1024, 5));
        put(QStringLiteral("/twice/second.bin"), sample(200 * 1024, 6));
        // The first download is still on its way while the second is asked for.
        Fault slow;
        slow.delayMs = 1500;
        // Only one metadata request is held up, which keeps the first task unfinished for 1.5 s
        // and then lets it go on at normal speed.
        slow.times = 1;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/twice/first.bin"), slow);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("one.bin"));
        const QString first = NDTransferManager::addFile(downloadRequest(QStringLiteral("/twice/first.bin"), target));
        const QString second = NDTransferManager::addFile(downloadRequest(QStringLiteral("/twice/second.bin"), target));
        QCOMPARE(second, first);
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, first);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        // The two files differ in size and in sample seed, so bytes of the second one could not
        // pass here.
        QCOMPARE(readFile(target), sample(300 * 1024, 5));

        // A completed task writes nothing any more: a new request makes a new task.
        const QString again = NDTransferManager::addFile(downloadRequest(QStringLiteral("/twice/second.bin"), target));
        QVERIFY(again != first);
        QCOMPARE(waitForEnd(*m_recorder, again)->task_state(), qint32(NDTaskStateComplete));
        // The new file is 100 KiB shorter than the one it replaces, so a tail left over from the
        // old content would fail the comparison.
        QCOMPARE(readFile(target), sample(200 * 1024, 6));
    }

    // A folder download whose child would write where another folder's
    // unfinished child writes leaves that file out and fails.
    void folderChildNeverSharesATarget()
    {
        put(QStringLiteral("/nestA/sub/x.txt"), "from A");
        // Downloaded into A/sub, this file lands at A/sub/x.txt, the same path that the folder
        // nestA gives its own sub/x.txt.
        put(QStringLiteral("/nestB/x.txt"), "from B");
        Fault slow;
        slow.delayMs = 1500;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);

        QTemporaryDir dir;
        const QString outer = dir.filePath(QStringLiteral("A"));
        const QString shared = outer + QStringLiteral("/sub/x.txt");
        const QString a = NDTransferManager::addFile(downloadRequest(QStringLiteral("/nestA"), outer, true));
        NDTransferManager *children = NDTransferManager::manager(NDTransferDirectionFolderDownloadChild);
        // The files of a folder run as tasks in a manager of their own. B is requested only after
        // A's child is registered there; otherwise B's child might claim the path first and A
        // would be the one to fail.
        QTRY_VERIFY(children->getTaskByPath(QStringLiteral("/nestA/sub/x.txt"), shared));
        const QString b = NDTransferManager::addFile(
            downloadRequest(QStringLiteral("/nestB"), outer + QStringLiteral("/sub"), true));
        // The folder targets A and A/sub are different paths, so B becomes a task of its own. The
        // clash appears only between the children.
        QVERIFY(b != a);

        const std::optional<NDTaskInfo> endB = waitForEnd(*m_recorder, b);
        QVERIFY(endB);
        QCOMPARE(endB->task_state(), qint32(NDTaskStateError));
        // B's file was left out altogether: no child task exists for it, not even a failed one.
        QVERIFY(!children->getTaskByPath(QStringLiteral("/nestB/x.txt"), shared));
        const std::optional<NDTaskInfo> endA = waitForEnd(*m_recorder, a);
        QVERIFY(endA);
        QCOMPARE(endA->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(readFile(shared), QByteArray("from A"));
    }

    // A single download and a folder's file into one path take turns: the
    // one that came second waits until the first has ended, and each is told
    // complete only over its own bytes.
    void singleAndFolderDownloadIntoOnePathTakeTurns()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setDownloadBlockSize(MiB);
        // Both contents have the same length and differ only by seed, so only their bytes can tell
        // whose file is at the target.
        const QByteArray single = sample(3 * MiB + 11, 21);
        const QByteArray inFolder = sample(3 * MiB + 11, 22);
        put(QStringLiteral("/turns/single.bin"), single);
        put(QStringLiteral("/turns/folder/x.bin"), inFolder);
        // The single download is still on its way when the folder's file starts.
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox/turns/single.bin"), Fault{.delayMs = 1500});
        // The folder's blocks come back faster than those of the single download, so its file
        // could overtake the other if it didn't wait its turn.
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox/turns/folder"), Fault{.delayMs = 800});

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        const QString target = folder + QStringLiteral("/x.bin");
        // Declared ahead of the observer, which reads it by reference. It stays empty until
        // addFile returns, so the observer matches no task before that.
        QString one;
        QByteArray atSingleEnd;
        // Reads the target while the end of the single download is being reported. After
        // waitForEnd it could be too late, as the folder's file may have replaced it by then.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("TASK_STATE_CHANGED"), this,
                                                        [&](const Notification &n) {
                                                            const NDTaskInfo task = n.object.value<NDTaskInfo>();
                                                            if (task.taskId() == one && atSingleEnd.isNull()
                                                                && task.task_state() == NDTaskStateComplete)
                                                                atSingleEnd = readFile(target);
                                                        });
        // Removes the observer on an early return from a failed check too. The lambda refers to
        // locals of this function, and the guard, declared after them, runs before they are
        // destroyed.
        const auto forget = qScopeGuard([this] { NotificationCenter::defaultCenter().removeObserver(this); });

        one = NDTransferManager::addFile(downloadRequest(QStringLiteral("/turns/single.bin"), target));
        // The temporary file shows that the single download holds the path, which settles who
        // comes first before the folder is requested.
        QTRY_VERIFY(QFileInfo::exists(NDTaskHelper::tmpFilePath(target)));
        const QString all = NDTransferManager::addFile(downloadRequest(QStringLiteral("/turns/folder"), folder, true));

        const std::optional<NDTaskInfo> singleEnd = waitForEnd(*m_recorder, one);
        QVERIFY(singleEnd);
        QVERIFY2(singleEnd->task_state() == NDTaskStateComplete, qPrintable(singleEnd->message()));
        const std::optional<NDTaskInfo> folderEnd = waitForEnd(*m_recorder, all);
        QVERIFY(folderEnd);
        QVERIFY2(folderEnd->task_state() == NDTaskStateComplete, qPrintable(folderEnd->message()));
        QVERIFY(atSingleEnd == single);
        QVERIFY(readFile(target) == inFolder);   // the folder's file came second
        QVERIFY(!QFileInfo::exists(NDTaskHelper::tmpFilePath(target)));
        NDTransferManager::deleteTransfer(one, false);
        NDTransferManager::deleteTransfer(all, false);
    }

    // Two tasks of the engine itself, no manager between them, on one target:
    // the second starts once the first has ended, and each end finds the
    // target holding that task's own file.
    void twoTasksOnOneTargetTakeTurns()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setDownloadBlockSize(MiB);
        const QList<QByteArray> contents{sample(3 * MiB + 5, 31), sample(3 * MiB + 5, 32)};
        put(QStringLiteral("/raw/a.bin"), contents[0]);
        put(QStringLiteral("/raw/b.bin"), contents[1]);
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox/raw"), Fault{.delayMs = 300});

        // What the target held when a task was told it completed.
        struct Witness : DownloadTaskDelegate
        {
            QString target;
            // Guards state and atEnd, which the task sets in its report while the test polls them
            // through ended().
            std::mutex mutex;
            qint32 state = -1;
            QByteArray atEnd;
            void downloadTaskProgress(const NDTaskInfo &task) override
            {
                std::lock_guard lock(mutex);
                state = task.task_state();
                // The file is read inside the report and under the lock, so once ended() sees the
                // complete state, atEnd already holds the bytes of that moment.
                if (state == NDTaskStateComplete)
                    atEnd = readFile(target);
            }
            bool ended()
            {
                std::lock_guard lock(mutex);
                return state == NDTaskStateComplete || state == NDTaskStateError;
            }
        };
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("one.bin"));
        // No manager owns these tasks, so the two lists keep the tasks and their witnesses alive
        // until the test is over.
        QList<std::shared_ptr<NDTransferTask>> tasks;
        QList<std::shared_ptr<Witness>> witnesses;
        for (const QString &remote : {QStringLiteral("/raw/a.bin"), QStringLiteral("/raw/b.bin")}) {
            witnesses << std::make_shared<Witness>();
            witnesses.last()->target = target;
            // The record states the size itself, so it has to equal the length of the sample put
            // at the service.
            tasks << NDTransferTask::initDownloadTask(downloadRecord(remote, target, 3 * MiB + 5));
            tasks.last()->setNetworkParam(m_service.param);
            // Parameters and delegate are set before start1, so no report can be missed. Both
            // tasks are started without waiting in between.
            tasks.last()->setDownloadTaskDelegate(witnesses.last());
            tasks.last()->start1();
        }
        QTRY_VERIFY_WITH_TIMEOUT(witnesses[0]->ended() && witnesses[1]->ended(), 30000);
        QStringList completes;
        for (int i = 0; i < 2; ++i) {
            std::lock_guard lock(witnesses[i]->mutex);
            QCOMPARE(witnesses[i]->state, qint32(NDTaskStateComplete));
            // The tasks were created in the order of contents, so index i is the same file in all
            // the lists.
            QVERIFY2(witnesses[i]->atEnd == contents[i], qPrintable(QStringLiteral("task %1 ended over other bytes").arg(i)));
            completes << tasks[i]->taskInfo().completedTarget();
        }
        // The later one's file is the one in place.
        const QString now = NDTaskFiles::stampOf(target);
        // Either task may have been second, so the order isn't assumed. The stamp of the file now
        // in place is looked up among the stamps the tasks recorded, and the content at that index
        // must be in the file. This check comes first because indexOf gives -1 for a stamp that
        // belongs to neither.
        QVERIFY(completes.contains(now));
        QCOMPARE(readFile(target), contents[completes.indexOf(now)]);
        QVERIFY(!QFileInfo::exists(NDTaskHelper::tmpFilePath(target)));
    }

    // The rule of one unfinished download per target also holds between two sync folders: the
    // second folder's request is answered with the id of the first folder's task.
    void oneUnfinishedDownloadPerTargetAcrossSyncFolders()
    {
        auto diskA = std::make_shared<SyncDisk>();
        diskA->diskId = QStringLiteral("removal-a");
        auto diskB = std::make_shared<SyncDisk>();
        diskB->diskId = QStringLiteral("removal-b");
        // Both stay unfinished: the service holds their answers back.
        Fault slow;
        slow.delayMs = 1500;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/across"), slow);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("shared.bin"));
        NDTransferInfo request = downloadRequest(QStringLiteral("/across/x.bin"), target);
        request.setDirection(NDTransferDirectionSyncDownload);
        const QString first = NDTransferManager::addFile(request, diskA);
        // Only the remote path changes. The target stays the same, and the target decides whether
        // a request is new.
        request.setPath(QStringLiteral("/across/y.bin"));
        const QString second = NDTransferManager::addFile(request, diskB);
        QCOMPARE(second, first);
        // Another target is another task.
        request.setDownloadPath(dir.filePath(QStringLiteral("other.bin")));
        const QString third = NDTransferManager::addFile(request, diskB);
        QVERIFY(!third.isEmpty() && third != first);

        // Each task is deleted through the disk it was added to. The managers of both disks
        // follow, so nothing of them remains for later tests.
        NDTransferManager::deleteTransfer(first, false, diskA);
        NDTransferManager::deleteTransfer(third, false, diskB);
        NDTransferManager::deleteTransferSyncDisk(diskA);
        NDTransferManager::deleteTransferSyncDisk(diskB);
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated moc code has to be included after it.
NIMBRA_TEST(TaskRemovalTest)
#include "tst_TaskRemoval.moc"
