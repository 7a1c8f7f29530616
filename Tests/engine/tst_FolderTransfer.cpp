/*
 * Drives whole-folder uploads and downloads through the static NDTransferManager interface against
 * a test server, and checks the files on disk, the posted task states and the stored rows. A
 * typical test puts files on the server under the user alice, hands a request to addFile and waits
 * for the returned task id to end in the shared recorder. Faults added to the harness delay,
 * refuse or replace chosen server answers, so that a pause, a bad listing or a used-up quota meets
 * the transfer at a known moment. The service must be started and the managers signed in before
 * the first test, because the tests share one server, one session and one recorder.
 */
#include "ManagerTestSupport.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

using namespace EngineTest;
using namespace ManagerTest;

// Qt Test runs the private slots in the order they are declared, with the server's files and the
// managers' tasks carried from one to the next. Each test therefore works under a server path of
// its own and picks out its tasks by id or parent id; a new test needs an unused path too.
class FolderTransferTest : public QObject
{
    Q_OBJECT

    Service m_service;
    // Created only after the service has started, and kept for the whole run. It collects the
    // states of every test's tasks, which is why its queries take a task id.
    std::unique_ptr<Recorder> m_recorder;

    void put(const QString &path, const QByteArray &content)
    {
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), path, content);
    }
    // The server's metadata for a path, in the form a listing carries it. The upload test reads an
    // empty object as "the server has no such entry".
    QJsonObject remote(const QString &path)
    {
        return m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_recorder = std::make_unique<Recorder>();
        QVERIFY(signInManagers(m_service.param, *m_recorder));
    }

    // Runs after each test, also after one that failed half-way. A fault added without a times
    // limit would otherwise go on slowing the tests that follow.
    void cleanup() { m_service.harness.clearFaults(); }
    void cleanupTestCase() { forgetEverything(); }

    // Checks that server paths below the folder become the same relative paths below the target,
    // and that the folder is posted complete only once every file is in place. Two of the files
    // hold the same bytes, so both copies must arrive although their content cannot tell them
    // apart.
    void downloadsTreeToRelativePaths()
    {
        const QByteArray same = sample(3000, 11);
        const QMap<QString, QByteArray> expected{{QStringLiteral("a.txt"), sample(100, 1)},
                                                 {QStringLiteral("dup1.txt"), same},
                                                 {QStringLiteral("sub/dup2.txt"), same},
                                                 {QStringLiteral("sub/deeper/deep.txt"), sample(5 * MiB, 3)}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            put(QStringLiteral("/tree/") + it.key(), it.value());
        m_service.harness.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/tree/empty"));

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("tree"));
        // What the target holds at the moment the folder is posted complete.
        QMap<QString, QByteArray> atCompletion;
        // Captured by reference and filled in later: the observer has to be in place before
        // addFile starts the work, but the id exists only once addFile has returned.
        QString folderId;
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TASK_STATE_CHANGED"), this, [&](const Notification &n) {
                const NDTaskInfo task = n.object.value<NDTaskInfo>();
                if (task.taskId() == folderId && task.task_state() == NDTaskStateComplete)
                    atCompletion = tree(target);
            });
        folderId = NDTransferManager::addFile(downloadRequest(QStringLiteral("/tree"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, folderId);
        // Removed before the first check, since a failing QVERIFY returns from the test and would
        // leave an observer that refers to locals of a finished frame.
        NotificationCenter::defaultCenter().removeObserver(this);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(atCompletion, expected);
        // The comparison of trees covers files only, so the empty folder needs a check of its own.
        QVERIFY(QFileInfo(target + QStringLiteral("/empty")).isDir());
        QCOMPARE(m_recorder->count(folderId, NDTaskStateComplete), 1);
        // Polled, because the row may be written a little after the state is posted.
        QTRY_COMPARE(storedRow(folderId)->task_state(), qint32(NDTaskStateComplete));
        QVERIFY(m_recorder->allOnMainThread());
    }

    // Feeds the engine a forged listing with one good entry and four whose paths lie outside the
    // folder. The folder must end in error, yet the good file still arrives.
    void refusesEntriesOutsideTheFolder()
    {
        put(QStringLiteral("/evil/ok.txt"), "fine");
        QJsonObject listing = remote(QStringLiteral("/evil"));
        const QJsonObject good = remote(QStringLiteral("/evil/ok.txt"));
        QJsonArray content{good};
        // Each path gets past a different careless check. The first climbs out directly, the
        // second lies under another root, the third shares the text "/evil" but not the folder,
        // and the last climbs out only when resolved: "/evil/a/../../x.txt" comes to "/x.txt".
        for (const QString &bad : {QStringLiteral("/evil/../escape.txt"), QStringLiteral("/other/foreign.txt"),
                                   QStringLiteral("/evilish/x.txt"), QStringLiteral("/evil/a/../../x.txt")}) {
            // A copy of the good entry with nothing but the path changed, so a refusal can only be
            // due to the path.
            QJsonObject entry = good;
            entry.insert(QStringLiteral("path"), bad);
            content.append(entry);
        }
        listing.insert(QStringLiteral("content"), content);
        Fault fake;
        fake.body = QJsonDocument(listing).toJson();
        fake.times = 1;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/evil"), fake);

        QTemporaryDir dir;
        // The target sits one level down, so that an entry climbing out by one step, such as
        // "../escape.txt", would land in "in/" and still be seen by the tree check on the whole
        // temporary folder.
        const QString target = dir.filePath(QStringLiteral("in/evil"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/evil"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QTRY_COMPARE(readFile(target + QStringLiteral("/ok.txt")), QByteArray("fine"));
        // The folder's error can be posted while other work is still going on; the pause gives a
        // wrongly accepted entry time to show up on disk.
        QTest::qWait(200);
        // Nothing was written anywhere but the one accepted file.
        QCOMPARE(tree(dir.path()).keys(), QStringList{QStringLiteral("in/evil/ok.txt")});
    }

    // A folder entry that climbs out is refused where the listing is read:
    // no folder, no child, nothing below it.
    void refusesFolderEntryOutsideTheFolder()
    {
        put(QStringLiteral("/dots/ok.txt"), "fine");
        put(QStringLiteral("/dots/sub/inner.txt"), "inner");
        QJsonObject listing = remote(QStringLiteral("/dots"));
        QJsonObject folder = remote(QStringLiteral("/dots/sub"));
        // The other fields still describe the real sub-folder, so an engine that followed this
        // entry could list it and would find inner.txt.
        folder.insert(QStringLiteral("path"), QStringLiteral("/dots/../outside"));
        listing.insert(QStringLiteral("content"), QJsonArray{remote(QStringLiteral("/dots/ok.txt")), folder});
        Fault fake;
        fake.body = QJsonDocument(listing).toJson();
        fake.times = 1;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/dots"), fake);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("in/dots"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/dots"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QTRY_COMPARE(readFile(target + QStringLiteral("/ok.txt")), QByteArray("fine"));
        QTest::qWait(200);
        QCOMPARE(tree(dir.path()).keys(), QStringList{QStringLiteral("in/dots/ok.txt")});
        // An empty folder would not show in the tree of files, so its absence is checked directly.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("in/outside"))));
        QStringList children;
        // The child manager also holds children of other folders, hence the filter on the parent
        // id. Neither inner.txt nor the folder entry may have become a task.
        for (const auto &operation : NDTransferManager::manager(NDTransferDirectionFolderDownloadChild)->allOperation()) {
            if (operation->getTaskInfo().parentTaskId() == id)
                children << operation->getTaskInfo().path();
        }
        QCOMPARE(children, QStringList{QStringLiteral("/dots/ok.txt")});
    }

    // A symbolic link already inside the target would carry writes outside it.
    void refusesToWriteThroughLinks()
    {
        put(QStringLiteral("/linked/ok.txt"), "fine");
        put(QStringLiteral("/linked/sub/x.txt"), "through");
        put(QStringLiteral("/linked/file.txt"), "over");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("linked"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(target));
        // The two links cover both positions: "sub" is a folder on the way to x.txt, while
        // "file.txt" is itself the last part of a path to be written.
        QVERIFY(QFile::link(elsewhere, target + QStringLiteral("/sub")));
        QVERIFY(writeFile(elsewhere + QStringLiteral("/mine.txt"), "mine"));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/mine.txt"), target + QStringLiteral("/file.txt")));

        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/linked"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QTRY_COMPARE(readFile(target + QStringLiteral("/ok.txt")), QByteArray("fine"));
        QTest::qWait(200);
        // Compares names and bytes at once: writing through "sub" would add x.txt here, and
        // writing through "file.txt" would change the content of mine.txt.
        QCOMPARE(tree(elsewhere), (QMap<QString, QByteArray>{{QStringLiteral("mine.txt"), "mine"}}));
    }

    void downloadsMoreThanOnePageOfChildren()
    {
        // A short first page, each next one twice as long, and the short last one.
        constexpr int count = 1110;
        // The number is padded to four digits, as in f0007.txt, and each file holds its own
        // number, so a mixed-up child would show in its content.
        for (int i = 0; i < count; ++i)
            put(QStringLiteral("/many/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("many"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/many"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id, 240000);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        const QMap<QString, QByteArray> files = tree(target);
        QCOMPARE(files.size(), count);
        QCOMPARE(files.value(QStringLiteral("f1109.txt")), QByteArray("1109"));
        QStringList pages;
        for (const RecordedRequest &listing : m_service.harness.requests(QStringLiteral("/v2/metadata/databox/many"))) {
            // Only requests for the folder itself count as pages; a request for one of its files
            // ends in that file's name.
            if (listing.path.endsWith("/many"))
                pages << listing.queryItem(QStringLiteral("offset")) + u'+' + listing.queryItem(QStringLiteral("limit"));
        }
        // Each entry is offset+limit. The first three pages bring 100 + 200 + 400 = 700 entries,
        // so the fourth starts at 700, asks for 800 and gets the remaining 410. Being short, it
        // ends the listing without a fifth request.
        QCOMPARE(pages, QStringList({QStringLiteral("0+100"), QStringLiteral("100+200"), QStringLiteral("300+400"),
                                     QStringLiteral("700+800")}));
    }

    // One sub-folder that cannot be listed makes the folder fail, but must not stop the files next
    // to it or those in the other sub-folder.
    void failingSubListingFailsFolderWhileSiblingsFinish()
    {
        put(QStringLiteral("/fail/top.txt"), "top");
        put(QStringLiteral("/fail/A/a.txt"), "a");
        put(QStringLiteral("/fail/B/b.txt"), "b");
        // Sub-folders are listed by node id; the first of them (A) fails.
        Fault missing;
        missing.status = 404;
        // Used up by the first sub-folder's listing, so that B's, sent to the same route, gets its
        // real answer.
        missing.times = 1;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/root"), missing);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("fail"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/fail"), target, true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QCOMPARE(end->error_Code(), qint64(NDTransferErrorRemoteFileNotFound));
        // The listing's failure is posted at once; the walk's end adds inComplete.
        QTRY_VERIFY(storedRow(id)->inComplete());
        QTRY_COMPARE(readFile(target + QStringLiteral("/B/b.txt")), QByteArray("b"));
        QTRY_COMPARE(readFile(target + QStringLiteral("/top.txt")), QByteArray("top"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/A/a.txt")));
        // Read again after the siblings have finished: their success must not replace the error
        // code of the failed listing.
        QTRY_COMPARE(storedRow(id)->error_Code(), qint64(NDTransferErrorRemoteFileNotFound));
    }

    void pausedFolderDownloadResumesItsChildren()
    {
        QMap<QString, QByteArray> expected;
        for (int i = 0; i < 6; ++i) {
            expected.insert(QStringLiteral("f%1.bin").arg(i), sample(64 * 1024, 40 + i));
            // last() is the value with the greatest key, which is the one just inserted only
            // because the names sort in the order of i. With ten or more files it would not hold,
            // as "f10.bin" sorts before "f2.bin".
            put(QStringLiteral("/resume/f%1.bin").arg(i), expected.last());
        }
        Fault slow;
        // Holds back each block's answer, so that the children are still under way when the pause
        // lands.
        slow.delayMs = 500;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("resume"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/resume"), target, true));
        NDTransferManager *children = NDTransferManager::manager(NDTransferDirectionFolderDownloadChild);
        // Counts this folder's children whatever their state, finished ones included, so a child
        // added a second time would raise the number above six.
        const auto childCount = [&] {
            int n = 0;
            for (const auto &operation : children->allOperation())
                n += operation->getTaskInfo().parentTaskId() == id ? 1 : 0;
            return n;
        };
        // A pause before the first child exists would leave nothing to resume, and the test would
        // then say nothing about children.
        QTRY_VERIFY(childCount() >= 1);
        NDTransferManager::pauseTransfer(id);
        QTRY_COMPARE(m_recorder->count(id, NDTaskStateStopped), 1);
        m_service.harness.clearFaults();

        NDTransferManager::resumeTransfer(id);
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(tree(target), expected);
        // The children of the first run were resumed, not added again.
        QCOMPARE(childCount(), 6);
    }

    // A pause that lands while a download's metadata request is out, and a
    // resume whose own start is still running when that request is answered:
    // the answer belongs to the paused start, which ends there. Answered as
    // a refusal, it would otherwise fail the download that goes on.
    void lateAnswerOfAPausedStartLeavesItsResumeAlone()
    {
        const QByteArray content = sample(64 * 1024, 71);
        put(QStringLiteral("/race.bin"), content);
        // The wait below expects exactly one metadata request, and the check at the end exactly
        // one block download, so both counts must start from nothing.
        m_service.harness.clearRequests();
        Fault lateRefusal;
        lateRefusal.delayMs = 600;
        lateRefusal.status = 404;
        // Only the paused start is refused; the resumed one sends its own metadata request and
        // gets the real answer.
        lateRefusal.times = 1;
        m_service.harness.addFault(QStringLiteral("/v2/metadata/databox/race.bin"), lateRefusal);
        Fault slowBlock;
        // Longer than the 600 ms of the late refusal, so the resumed start is still waiting for
        // its block when the refusal arrives.
        slowBlock.delayMs = 1500;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slowBlock);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("race.bin"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/race.bin"), target));
        // The request has reached the server but its answer is held back, which is the moment the
        // pause has to hit.
        QTRY_COMPARE(m_service.harness.requests(QStringLiteral("/v2/metadata/databox/race.bin")).size(), 1);
        NDTransferManager::pauseTransfer(id);
        QTRY_COMPARE(m_recorder->count(id, NDTaskStateStopped), 1);
        NDTransferManager::resumeTransfer(id);

        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QCOMPARE(m_recorder->count(id, NDTaskStateError), 0);
        // A single block request in all: the paused start never got as far as asking for data.
        QCOMPARE(m_service.downloads().size(), 1);
        // The whole temporary folder is compared, so a temporary file left beside the target would
        // fail the test as well.
        QCOMPARE(tree(dir.path()), (QMap<QString, QByteArray>{{QStringLiteral("race.bin"), content}}));
    }

    // A child whose server file changed while the folder was paused is
    // replaced by a new task, which owns nothing the old one left behind.
    void changedChildIgnoresItsPredecessorsTemporaryFile()
    {
        put(QStringLiteral("/changing/a.bin"), sample(2 * Block, 61));
        m_service.harness.clearRequests();
        Fault slow;
        slow.delayMs = 500;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("changing"));
        const QString id = NDTransferManager::addFile(downloadRequest(QStringLiteral("/changing"), target, true));
        // The child has asked for its first block, so it exists and has read the first version's
        // metadata before the pause.
        QTRY_VERIFY(!m_service.downloads().isEmpty());
        NDTransferManager::pauseTransfer(id);
        QTRY_COMPARE(m_recorder->count(id, NDTaskStateStopped), 1);
        m_service.harness.clearFaults();

        // What the old child held, and the new version of its file.
        QVERIFY(writeFile(NDTaskHelper::tmpFilePath(target + QStringLiteral("/a.bin")), sample(2 * Block, 62)));
        const QByteArray second = sample(1500 * 1024, 63);
        put(QStringLiteral("/changing/a.bin"), second);
        NDTransferManager::resumeTransfer(id);
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(target + QStringLiteral("/a.bin")) == second);
    }

    // Uploads nested files and an empty folder, and checks that system, lock and temporary files
    // stay behind without making the folder fail.
    void uploadsLocalTreeWithEmptyFolder()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("up"));
        // The sizes and names vary on purpose: one file is a single byte longer than 4 MiB, and
        // its name holds an apostrophe that must reach the server unchanged.
        const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), sample(10, 5)},
                                              {QStringLiteral("sub/it's.txt"), sample(4 * MiB + 1, 6)},
                                              {QStringLiteral("sub/deeper/d.txt"), sample(77, 8)}};
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(root + QLatin1Char('/') + it.key(), it.value()));
        QVERIFY(writeFile(root + QStringLiteral("/.DS_Store"), "hidden"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/~$draft.docx"), "hidden"));
        QVERIFY(writeFile(root + QStringLiteral("/notes.tmp"), "hidden"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));

        const QString id = NDTransferManager::addFile(uploadRequest(root, QStringLiteral("/up"), true));
        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const auto stored = m_service.harness.fileContent(QStringLiteral("alice"), QStringLiteral("self"),
                                                              QStringLiteral("/up/") + it.key());
            // The name is given as the message, since a failure inside the loop would not
            // otherwise tell which file was missing or different.
            QVERIFY2(stored && *stored == it.value(), qPrintable(it.key()));
        }
        QVERIFY(remote(QStringLiteral("/up/empty")).value(QStringLiteral("is_dir")).toBool());
        QVERIFY(remote(QStringLiteral("/up/.DS_Store")).isEmpty());
        QVERIFY(remote(QStringLiteral("/up/sub/~$draft.docx")).isEmpty());
        QVERIFY(remote(QStringLiteral("/up/notes.tmp")).isEmpty());
        QTRY_COMPARE(storedRow(id)->task_state(), qint32(NDTaskStateComplete));
    }

    void longRunOfFilesRefusedAtTheirStart()
    {
        // The first files wait for their hash queries while the rest queue
        // up; then the quota is used up. Each queued file is refused at its
        // start, before it sends anything, and its end starts the next one at
        // once: thousands of ends in a row on one thread.
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("full"));
        // Large enough to show a start that runs inside the end of the file before it: the call
        // stack would then grow with every refused file.
        const int files = 10000;
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(root + QStringLiteral("/f%1").arg(i), "x"));
        Fault slow;
        slow.delayMs = 4000;
        // Only the first four hash queries are held, for four seconds each, while the folder's
        // other files are added to the queue.
        slow.times = 4;
        m_service.harness.addFault(QStringLiteral("/v2/commit_chunked_upload"), slow);
        NDUserSession *session = NDUserSession::shareUserSession();
        const std::optional<NDUserInfo> user = session->getLoginUserInfo();
        QVERIFY(user);
        // Puts the old user back however the test is left, also by a failing check; with the quota
        // still used up, later uploads would be refused.
        const auto restore = qScopeGuard([&] { session->setLoginUserinfo(user); });

        const QString id = NDTransferManager::addFile(uploadRequest(root, QStringLiteral("/full"), true));
        NDTransferManager *children = NDTransferManager::manager(NDTransferDirectionFolderUploadChild);
        // The quota may change only after every file has become a task, or the refusals would not
        // come as one long run.
        QTRY_VERIFY_WITH_TIMEOUT(children->allOperation().size() >= files, 30000);
        NDUserInfo full = *user;
        // With used equal to quota, not even a file of one byte fits.
        full.used = full.quota;
        session->setLoginUserinfo(full);

        const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
        QVERIFY(end);
        QCOMPARE(end->task_state(), qint32(NDTaskStateError));
        QCOMPARE(end->error_Code(), qint64(NDTransferErrorRemoteSpace));
        // The folder fails with its first refused file; the others follow.
        QTRY_VERIFY_WITH_TIMEOUT(children->transferQueue()->waitingOperations().isEmpty()
                                     && children->transferQueue()->runningOperations().isEmpty(),
                                 20000);
    }

    // A folder without files has no child whose end could finish it, so completion has to come
    // from the walk itself, in both directions.
    void emptyFoldersCompleteAtOnce()
    {
        m_service.harness.makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/nothing"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("nothing"));
        const QString down = NDTransferManager::addFile(downloadRequest(QStringLiteral("/nothing"), target, true));
        const QString local = dir.filePath(QStringLiteral("bare"));
        QVERIFY(QDir().mkpath(local));
        const QString up = NDTransferManager::addFile(uploadRequest(local, QStringLiteral("/bare"), true));
        // The two run side by side and either may end first; the recorder keeps an end that came
        // before it was waited for.
        for (const QString &id : {down, up}) {
            const std::optional<NDTaskInfo> end = waitForEnd(*m_recorder, id);
            QVERIFY(end);
            QCOMPARE(end->task_state(), qint32(NDTaskStateComplete));
        }
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(remote(QStringLiteral("/bare")).value(QStringLiteral("is_dir")).toBool());
        QVERIFY(m_recorder->allOnMainThread());
    }
};

// The moc file included below is needed because a class with Q_OBJECT is defined in a .cpp file
// rather than in a header.
NIMBRA_TEST(FolderTransferTest)
#include "tst_FolderTransfer.moc"
