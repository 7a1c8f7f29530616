/*
 * Runs downloads and uploads of the legacy task engine against a local service and checks states,
 * requests, stored bytes and notifications. One signed-in session serves all tests: initTestCase
 * builds it, and cleanup removes the tasks, faults and recorded requests after each one. A test
 * usually places content with putRemote or writeFile, adds faults that delay, cut or replace
 * answers, starts a task and waits for its state. In these tests a task waits in 0, runs in 1, is
 * paused in 3, failed in 4 and finished in 5, or in 6 when an upload had no block to send. Tests
 * about limits or lifetime build their own NDTaskManager.
 */
#include "../session/SignInTestSupport.h"
#include "TestRegistry.h"

#include "Clock.h"
#include "NDTaskManager.h"
#include "NDTaskStore.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace SessionTest;

// The legacy engine moving real bytes to and from the local service for a
// signed-in session, with the service failing on purpose.
class LegacyTransfersTest : public QObject
{
    Q_OBJECT

    static constexpr qint64 KiB = 1024;
    // The two block sizes decide the block counts expected below: 10 MiB is 80 download blocks,
    // and an upload of 4 MiB and 10 bytes is two blocks.
    static constexpr qint64 MiB = 1024 * KiB;
    static constexpr qint64 DownloadBlock = 128 * KiB;
    static constexpr qint64 UploadBlock = 4 * MiB;
    static constexpr int Patience = 30000;

    // Created in initTestCase and not with the object, so that the clock scale is set before the
    // service and the session start.
    std::unique_ptr<Fixture> m_fixture;
    QTemporaryDir m_dir;
    // Name and statistics of each task_changed and task_finish notification, in order of arrival.
    // Tests count them through postsOf, and cleanup empties the list.
    QList<QPair<QString, TaskStats>> m_posts;

    NDUserSession *session() const { return NDUserSession::shareUserSession(); }
    LocalServiceHarness &service() { return m_fixture->service; }
    // May be null when the session has no engine, which is why cleanup tests it before use.
    std::shared_ptr<NDTaskManager> manager() const { return session()->taskManager(); }
    QString local(const QString &name) const { return m_dir.filePath(name); }

    // Fills the array from a xorshift generator, so the same seed gives the same bytes and blocks
    // of one file differ from each other, which makes a misplaced block visible. The seed must not
    // be 0, as the state would then stay 0 and the content would be all zeros. Uploads need a seed
    // whose blocks the service does not hold yet, or no chunk is sent.
    static QByteArray sample(qint64 size, quint32 seed = 2463534242u)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        quint32 state = seed;
        for (qint64 i = 0; i < size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes[i] = char(state);
        }
        return bytes;
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    // A missing file and an empty one both give an empty array, so tests about empty files also
    // check that the file exists.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Stores the content for alice and returns it for the later comparison. Putting to the same
    // path again makes a new revision.
    QByteArray putRemote(const QString &path, qint64 size, quint32 seed = 7)
    {
        const QByteArray content = sample(size, seed);
        service().putFile(QStringLiteral("alice"), QStringLiteral("self"), path, content);
        return content;
    }

    // Returns the id of the new task, or "EXIST" when the target is already being downloaded. The
    // eighth argument is the revision, left empty here, and the last is the operation type;
    // downloadOfRevision passes both.
    QString download(const QString &remote, const QString &target)
    {
        return session()->downloadFile(target, remote, QStringLiteral("self"), QString(), QString(), QString(), false,
                                       QString(), 0, QString(), 0);
    }

    // The source comes first, the other way round from download. No revision is given, and the
    // trailing overwrite argument that uploadBasedOnARevision passes is left at its default.
    QString upload(const QString &source, const QString &remote)
    {
        return session()->uploadFile(source, remote, QStringLiteral("self"), QString(), QString(), QString(), false,
                                     QString(), 0, QString(), 0);
    }

    // Gives -1 for an unknown task, which no waiting loop mistakes for a real state. Without an
    // owner the session's manager is asked.
    qint32 state(const QString &id, const std::shared_ptr<NDTaskManager> &owner = nullptr) const
    {
        const auto task = (owner ? owner : manager())->getTaskById(id);
        return task ? task->getTaskState() : -1;
    }

    // Unlike state(), this needs a task that the session's manager still holds.
    TaskInfo info(const QString &id) const { return manager()->getTaskById(id)->getTaskInfo(); }

    QList<RecordedRequest> blockRequests() const
    {
        return m_fixture->service.requests(QStringLiteral("/v2/dl_router/databox"));
    }

    QList<RecordedRequest> chunks() const { return m_fixture->service.requests(QStringLiteral("/v2/chunked_upload")); }

    // The remote path becomes part of the request path, so only commits for that one file are
    // counted.
    QList<RecordedRequest> commits(const QString &remote) const
    {
        return m_fixture->service.requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remote);
    }

    // Block indexes of the ranged requests, in the order they came.
    static QList<qint64> requestedBlocks(const QList<RecordedRequest> &requests, qint64 blockSize)
    {
        QList<qint64> blocks;
        for (const RecordedRequest &request : requests) {
            // The block index is the first byte of the range divided by the block size:
            // "bytes=262144-393215" gives 262144 / 131072 = 2.
            const QByteArray range = request.header("Range");
            blocks << range.mid(range.indexOf('=') + 1, range.indexOf('-') - range.indexOf('=') - 1).toLongLong()
                          / blockSize;
        }
        return blocks;
    }

    // Counts only what has arrived since m_posts was last cleared. The default of -1 accepts any
    // state.
    int postsOf(const QString &name, const QString &id, qint32 taskState = -1) const
    {
        return int(std::count_if(m_posts.cbegin(), m_posts.cend(), [&](const QPair<QString, TaskStats> &post) {
            return post.first == name && post.second.task_id == id
                   && (taskState < 0 || post.second.task_state == taskState);
        }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Short, yet long enough for a listing answered under a busy machine.
        Clock::setScale(0.1);
        // The configuration is set before the sign-in, because a manager takes its file count when
        // it is built and keeps it, as fileCountLimitsRunningTasks shows.
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->start());
        QVERIFY(configure([](NDConfigInfoModel &config) {
            config.setBlockSize(128);
            config.setThreadCount(5);
            config.setFileCount(4);
        }));
        // Read before the sign-in, so that waitForEngines can tell the posts of this sign-in from
        // earlier ones.
        const int before = m_fixture->loadTaskPosts;
        QCOMPARE(m_fixture->passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QVERIFY(m_fixture->waitForEngines(before));
        QVERIFY(manager());
        QCOMPARE(manager()->networkParam().sessionId, session()->sessionid());
        // Registered under this, the key by which cleanupTestCase removes both observers again.
        for (const char *name : {"task_changed", "task_finish"}) {
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, [this](const Notification &n) {
                m_posts.append({n.name, n.object.value<TaskStats>()});
            });
        }
    }

    void cleanupTestCase()
    {
        // The observers go first, so nothing posted during the sign-out reaches this object. The
        // clock scale is process-wide and has to be put back for whatever runs next.
        NotificationCenter::defaultCenter().removeObserver(this);
        if (m_fixture)
            m_fixture->signOut();
        m_fixture.reset();
        Clock::setScale(1.0);
    }

    // QTest calls this after a failed test too, so a task left running or waiting does not take a
    // slot from the next one. Faults added without a count stay active until they are cleared
    // here.
    void cleanup()
    {
        if (const auto tasks = manager()) {
            for (const auto &task : tasks->getTaskArray())
                tasks->removeTask(task->getTaskId(), false);
        }
        service().clearFaults();
        service().clearRequests();
        m_posts.clear();
    }

    // Blocks cut mid-answer fail the task with the network's code; started
    // again it asks only for what is missing and ends under the target name.
    void downloadResumesMissingBlocks()
    {
        const QByteArray content = putRemote(QStringLiteral("/ten.bin"), 10 * MiB);
        const int served = 20;
        // Faults on one path are used up in the order they were added. The first changes nothing
        // and lets 20 answers through; the second then cuts each later answer after 1000 bytes.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.times = served});
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.cutAfter = 1000});
        const QString target = local(QStringLiteral("ten.bin"));
        const QString id = download(QStringLiteral("/ten.bin"), target);
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 4, Patience);
        const TaskInfo failed = info(id);
        // Which of the three network codes arrives depends on how the broken connection is
        // noticed, so any of them passes.
        QVERIFY2(QStringList({"-1005", "-1001", "-1004"}).contains(failed.taskStat.server_error_code),
                 qPrintable(failed.taskStat.server_error_code));
        QCOMPARE(failed.taskStat.message, NDUtil::getLocalizedStringBy(QStringLiteral("Network error, please try again later")));
        // Taken from the flags of the failed run and built in ascending order, which is what the
        // sorted list of requested blocks is compared with after the restart.
        QList<qint64> missing;
        for (qint64 i = 0; i < failed.fileBits->size(); ++i) {
            if (!failed.fileBits->at(i))
                missing << i;
        }
        // 10 MiB in blocks of 128 KiB makes 80 flags. With at most 20 answers served whole, at
        // least 60 blocks are missing, and at least one must have been stored for the restart to
        // have anything to skip.
        QCOMPARE(failed.fileBits->size(), 80);
        // An answer served whole may still be under way when the failure
        // cancels the run; it is dropped with the rest.
        QVERIFY(missing.size() >= 80 - served && missing.size() < 80);

        // The cutting fault has no count and would break the restart as well. Clearing the
        // requests leaves only those of the second run to be compared.
        service().clearFaults();
        service().clearRequests();
        QVERIFY(manager()->startTask(id));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 5, Patience);
        QList<qint64> asked = requestedBlocks(blockRequests(), DownloadBlock);
        // A block whose request fails under load is asked for again (its
        // own attempts), and the service may have seen both requests: which
        // blocks were asked for counts, not how often.
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        QCOMPARE(asked, missing);
        QCOMPARE(readFile(target), content);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tmp")));
        // One finish in total for both runs, so the failed run must not have announced one.
        QTRY_COMPARE_WITH_TIMEOUT(postsOf(QStringLiteral("task_finish"), id), 1, Patience);
    }

    // A complete answer with a short body is not retried: it fails the task
    // and the restart fetches every block again.
    void truncatedBlockRestartsFromFirst()
    {
        const QByteArray content = putRemote(QStringLiteral("/five.bin"), 5 * DownloadBlock, 11);
        // Only the first answer is short. It arrives as a complete answer, so the failure carries
        // the engine's own code 1002 and not a network code.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.truncate = 1000, .times = 1});
        const QString target = local(QStringLiteral("five.bin"));
        const QString id = download(QStringLiteral("/five.bin"), target);
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 4, Patience);
        QCOMPARE(info(id).taskStat.server_error_code, QStringLiteral("1002"));
        QCOMPARE(info(id).taskStat.message, QStringLiteral("size not match"));

        service().clearRequests();
        QVERIFY(manager()->startTask(id));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 5, Patience);
        // All five blocks are requested, including any that arrived intact before the failure.
        // After a cut connection only the missing ones would be.
        QCOMPARE(blockRequests().size(), 5);
        QCOMPARE(readFile(target), content);
    }

    // Paused with two of five blocks on disk: the answers still under way
    // change nothing, and the restart asks for the other three only.
    void pausedDownloadAsksForTheRest()
    {
        const QByteArray content = putRemote(QStringLiteral("/paused.bin"), 5 * DownloadBlock, 13);
        // Two answers come at once and the others 1500 ms later, which leaves time to pause with
        // exactly two blocks stored.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.times = 2});
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 1500});
        const QString target = local(QStringLiteral("paused.bin"));
        const QString id = download(QStringLiteral("/paused.bin"), target);
        // fileBits is empty until the task knows its blocks, hence value_or while polling.
        QTRY_COMPARE_WITH_TIMEOUT(info(id).fileBits.value_or(QList<bool>()).count(true), 2, Patience);
        QVERIFY(manager()->pauseTask(id));
        QCOMPARE(state(id), 3);
        QCOMPARE(info(id).taskStat.pause_reason, 1);
        // The delayed answers arrive while paused and are dropped.
        QTest::qWait(2000);
        // The 2000 ms wait outlasts the 1500 ms delay, so an answer that still changed the state
        // or set a flag would show here.
        QCOMPARE(state(id), 3);
        QCOMPARE(info(id).fileBits->count(true), 2);

        service().clearFaults();
        service().clearRequests();
        QVERIFY(manager()->startTask(id));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 5, Patience);
        QCOMPARE(blockRequests().size(), 3);
        QCOMPARE(readFile(target), content);
    }

    // The service reports a size of 2^62 bytes for a file of 1000. The task must fail on the space
    // check before it asks for a block.
    void remoteSizeBeyondFreeSpace()
    {
        putRemote(QStringLiteral("/huge.bin"), 1000, 17);
        // The answer starts from real metadata, so the size is the only member that differs and
        // nothing else can be the cause of the failure.
        const EntryResponse real = session()->browsePath(QStringLiteral("self"), QStringLiteral("/huge.bin"), QString(),
                                                         QString(), QString(), QStringLiteral("file"));
        QVERIFY(real.succeeded());
        QByteArray claimed = real.response.toUtf8();
        claimed.replace("\"bytes\":1000", "\"bytes\":4611686018427387904");
        // The replacement depends on the exact spacing of the service's JSON. If that changed, the
        // size would stay 1000 and the test would check nothing, so it stops here instead.
        QVERIFY(claimed.contains("4611686018427387904"));
        service().clearRequests();
        service().addFault(QStringLiteral("/v2/metadata/databox/huge.bin"), Fault{.body = claimed});
        const QString id = download(QStringLiteral("/huge.bin"), local(QStringLiteral("huge.bin")));
        // Waiting for any final state ends at once when the download wrongly succeeds, and the
        // check after it then reports the requested paths and the metadata.
        QTRY_VERIFY_WITH_TIMEOUT(state(id) >= 4, Patience);
        QStringList seen;
        for (const RecordedRequest &request : service().requests())
            seen << QString::fromUtf8(request.path);
        QVERIFY2(state(id) == 4, qPrintable(seen.join(u' ') + u' ' + QString::fromUtf8(claimed)));
        QCOMPARE(info(id).taskStat.message,
                 NDUtil::getLocalizedStringBy(QStringLiteral("The space is insufficient, please choose another location")));
        QVERIFY(blockRequests().isEmpty());
        // A task that fails this early must still give its slot back.
        QCOMPARE(manager()->getRunningTaskCount(), 0);
    }

    // The finished file replaces the target in one step; a folder there
    // cannot be replaced, and the task fails rather than claim completion.
    void temporaryFileMove_data()
    {
        // A name ending in .tmp is a case of its own because the engine adds that suffix to its
        // temporary file: "x.tmp" is written as "x.tmp.tmp" and must still end up as "x.tmp".
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folderAtTarget");
        QTest::newRow("folder at the target") << QStringLiteral("taken") << true;
        QTest::newRow("target named .tmp") << QStringLiteral("x.tmp") << false;
        QTest::newRow("older file at the target") << QStringLiteral("older.bin") << false;
    }

    void temporaryFileMove()
    {
        QFETCH(QString, name);
        QFETCH(bool, folderAtTarget);
        // Three full blocks and 5 bytes, so the last of the four blocks is a short one.
        const QByteArray content = putRemote(QStringLiteral("/") + name, 3 * DownloadBlock + 5, 19);
        const QString target = local(name);
        if (folderAtTarget)
            QVERIFY(QDir().mkpath(target));
        else if (name == QLatin1String("older.bin"))
            QVERIFY(writeFile(target, "old"));
        const QString id = download(QStringLiteral("/") + name, target);
        QTRY_VERIFY_WITH_TIMEOUT(state(id) == 4 || state(id) == 5, Patience);
        // Delivers notifications that are still queued, so that the count of zero for state 5
        // means none was posted, not that one is still to come.
        QCoreApplication::processEvents();
        if (folderAtTarget) {
            QCOMPARE(state(id), 4);
            QVERIFY(!info(id).taskStat.message.isEmpty());
            QCOMPARE(postsOf(QStringLiteral("task_changed"), id, 5), 0);
            QVERIFY(QFileInfo(target).isDir());
            return;
        }
        QCOMPARE(state(id), 5);
        QCOMPARE(readFile(target), content);
        // The statistics keep the temporary name even after the file has moved to its target.
        QCOMPARE(info(id).taskStat.dst_path, target + QStringLiteral(".tmp"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tmp")));
    }

    // Blocks the service holds go as hash queries only: state 6 and no
    // chunk; one new block goes up alone and ends in state 5.
    void uploadSendsOnlyNewBlocks()
    {
        // Two full blocks and a third of 100 bytes. They are stored under another path first, so
        // the service knows the blocks but not the file to be uploaded.
        const QByteArray content = sample(2 * UploadBlock + 100, 23);
        service().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/held.bin"), content);
        const QString source = local(QStringLiteral("up.bin"));
        QVERIFY(writeFile(source, content));
        service().clearRequests();
        const QString instant = upload(source, QStringLiteral("/copy.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(state(instant), 6, Patience);
        QVERIFY(chunks().isEmpty());
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/copy.bin")),
                 std::optional<QByteArray>(content));

        // XOR with a value other than zero always changes the byte. Only the third block differs,
        // so just one chunk may be sent.
        QByteArray changed = content;
        changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 0x5a);
        QVERIFY(writeFile(source, changed));
        const QString one = upload(source, QStringLiteral("/changed.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(state(one), 5, Patience);
        QCOMPARE(chunks().size(), 1);
        QCOMPARE(commits(QStringLiteral("/changed.bin")).size(), 1);
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/changed.bin")),
                 std::optional<QByteArray>(changed));
        // Blocks that the service already held count as transferred too: the total is 8388708
        // bytes although only 100 were sent.
        QCOMPARE(info(one).taskStat.total_transferred_bytes, qint64(changed.size()));
    }

    // A source rewritten after its blocks were hashed is not committed as a
    // mix: the upload starts again from its first block.
    void rewrittenSourceRestartsUpload()
    {
        const QString source = local(QStringLiteral("moving.bin"));
        QVERIFY(writeFile(source, sample(2 * UploadBlock, 29)));
        // Holds the first chunk for a second, which gives the test time to rewrite the source
        // after hashing and before the commit.
        service().addFault(QStringLiteral("/v2/chunked_upload"), Fault{.delayMs = 1000, .times = 1});
        const QString id = upload(source, QStringLiteral("/moving.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(!chunks().isEmpty(), Patience);
        // The same length as before but other bytes, so a comparison of sizes alone would miss the
        // change.
        const QByteArray rewritten = sample(2 * UploadBlock, 31);
        QVERIFY(writeFile(source, rewritten));
        QFile touched(source);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // Moves the modification time a minute ahead, so it differs even where the file system
        // keeps coarse times.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        touched.close();
        QTRY_VERIFY_WITH_TIMEOUT(state(id) >= 4, Patience);
        QCOMPARE(state(id), 5);
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/moving.bin")),
                 std::optional<QByteArray>(rewritten));
        // A single commit shows that the first run stopped before its own, and the content above
        // shows that it was not the mixed one.
        QCOMPARE(commits(QStringLiteral("/moving.bin")).size(), 1);
    }

    // A commit lost on the way fails on the network; started again, the task
    // sends the commit again instead of waiting for blocks that are all in.
    void droppedCommitIsSentAgain()
    {
        const QByteArray content = sample(UploadBlock + 10, 37);
        const QString source = local(QStringLiteral("commit.bin"));
        QVERIFY(writeFile(source, content));
        // The path names the file, so the fault hits the final commit. Both blocks, 4 MiB and 10
        // bytes, are already stored by then.
        service().addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox/commit.bin"),
                           Fault{.drop = true, .times = 1});
        const QString id = upload(source, QStringLiteral("/commit.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 4, Patience);
        QVERIFY2(QStringList({"-1005", "-1001", "-1004"}).contains(info(id).taskStat.server_error_code),
                 qPrintable(info(id).taskStat.server_error_code));
        // Taken before the restart, so equality afterwards proves that no block was sent again.
        // The dropped commit counts as a recorded request, which makes two with the repeated one.
        const int chunksBefore = int(chunks().size());
        QVERIFY(manager()->startTask(id));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 5, Patience);
        QCOMPARE(commits(QStringLiteral("/commit.bin")).size(), 2);
        QCOMPARE(chunks().size(), chunksBefore);
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/commit.bin")),
                 std::optional<QByteArray>(content));
    }

    // The service asks for a block but gives no upload id to send it under. The task has to fail
    // with a message, without sending a chunk or waiting forever.
    void neededBlockWithoutUploadIdFails()
    {
        const QString source = local(QStringLiteral("noid.bin"));
        QVERIFY(writeFile(source, sample(1000, 41)));
        service().addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox"),
                           Fault{.body = QByteArrayLiteral("{\"needed_block\":[\"x\"],\"upload_id\":\"\"}")});
        const QString id = upload(source, QStringLiteral("/noid.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(state(id), 4, Patience);
        QVERIFY(chunks().isEmpty());
        QVERIFY(!info(id).taskStat.message.isEmpty());
    }

    // An upload based on a revision replaces only that one: based on an
    // earlier revision it fails with the service's conflict and the newer
    // file stays; without overwrite it is stored beside the file, or fails
    // when it is empty (that store always replaces). A finished upload
    // carries the revision it made, for the next upload to be based on.
    void uploadBasedOnARevision_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("basedOn");     // "current" or "earlier"
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("failure");     // the task's error code; empty: finished
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("beside");         // stored as "based (1).bin"

        // Two blocks, so these rows use the chunked upload, while the empty rows use the single
        // request that emptyFiles checks.
        const QByteArray some = sample(UploadBlock + 5, 43);
        QTest::newRow("current revision") << some << "current" << true << "" << true << false;
        QTest::newRow("earlier revision") << some << "earlier" << true << "revision conflict" << false << false;
        QTest::newRow("kept beside") << some << "earlier" << false << "" << false << true;
        QTest::newRow("empty, current revision") << QByteArray() << "current" << true << "" << true << false;
        QTest::newRow("empty, earlier revision") << QByteArray() << "earlier" << true << "revision conflict" << false << false;
        // The engine reports its own code 1008 here, because storing an empty file would replace
        // the newer one although overwrite is off.
        QTest::newRow("empty, kept beside") << QByteArray() << "earlier" << false << "1008" << false << false;
    }

    void uploadBasedOnARevision()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, basedOn);
        QFETCH(bool, overwrite);
        QFETCH(QString, failure);
        QFETCH(bool, replaced);
        QFETCH(bool, beside);
        const QString remote = QStringLiteral("/based.bin");
        const QString copy = QStringLiteral("/based (1).bin");
        const auto revOf = [&](const QString &path) {
            return service().entry(QStringLiteral("alice"), QStringLiteral("self"), path).value(QStringLiteral("rev")).toString();
        };
        // The rows share both paths, so a copy left by the "kept beside" row would make the later
        // rows fail.
        service().removeItem(QStringLiteral("alice"), QStringLiteral("self"), copy);
        putRemote(remote, 100, 44);
        // Read between the two puts: after the second one this revision is out of date, and revOf
        // gives the newer one.
        const QString earlier = revOf(remote);
        const QByteArray newer = putRemote(remote, 100, 45);
        const QString source = local(QStringLiteral("based.bin"));
        QVERIFY(writeFile(source, content));

        const QString id = session()->uploadFile(source, remote, QStringLiteral("self"), QString(), QString(), QString(),
                                                 false, basedOn == QLatin1String("current") ? revOf(remote) : earlier, 0,
                                                 QString(), 0, overwrite);
        QTRY_VERIFY_WITH_TIMEOUT(state(id) >= 4, Patience);
        // The expected code doubles as the expected outcome: a row with a code must fail and a row
        // without one must finish.
        QCOMPARE(state(id) == 4, !failure.isEmpty());
        QCOMPARE(info(id).taskStat.server_error_code, failure);
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), remote),
                 std::optional<QByteArray>(replaced ? content : newer));
        // nullopt means that no file exists there, which is different from an empty file.
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), copy),
                 beside ? std::optional<QByteArray>(content) : std::nullopt);
        // The revision is compared with what the service now holds, so a task that kept the one it
        // was based on would fail.
        if (replaced)
            QCOMPARE(info(id).taskStat.rev, revOf(remote));
        manager()->removeTask(id, false);
    }

    // An empty upload goes out as one plain file request without chunks, and an empty download
    // asks for no block at all. Neither may wait for a block that will never come.
    void emptyFiles()
    {
        const QString source = local(QStringLiteral("empty-up.bin"));
        QVERIFY(writeFile(source, QByteArray()));
        const QString up = upload(source, QStringLiteral("/empty-up.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(state(up), 5, Patience);
        QCOMPARE(service().requests(QStringLiteral("/v2/files/databox")).size(), 1);
        QVERIFY(chunks().isEmpty());
        QCOMPARE(service().fileContent(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/empty-up.bin")),
                 std::optional<QByteArray>(QByteArray()));

        service().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/empty-down.bin"), QByteArray());
        // Nothing has created the folder "sub", so the download has to make it even when there are
        // no bytes to write.
        const QString target = local(QStringLiteral("sub/empty-down.bin"));
        const QString down = download(QStringLiteral("/empty-down.bin"), target);
        QTRY_COMPARE_WITH_TIMEOUT(state(down), 5, Patience);
        QVERIFY(QFileInfo(target).isFile());
        QCOMPARE(QFileInfo(target).size(), 0);
        QVERIFY(blockRequests().isEmpty());
    }

    // With room for two, the third start waits in state 0 and goes when one
    // of the first two ends; a start of a running task starts no second run.
    void fileCountLimitsRunningTasks()
    {
        // A manager reads the file count when it is built, so the limit is lowered just for this
        // one and put back at once. The following check shows that it keeps its 2.
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setFileCount(2); }));
        NDTaskManager limited(session()->taskManager()->networkParam());
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setFileCount(4); }));
        QCOMPARE(limited.fileCount(), qint64(2));
        // Holds the two running downloads for 500 ms, so that the third is certain to find both
        // slots taken.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 500, .times = 2});
        QStringList ids;
        QList<QByteArray> contents;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("/limit%1.bin").arg(i);
            contents << putRemote(name, DownloadBlock, 43 + i);
            TaskParam param = TaskParam::initWithDownloadTaskParam(false, name, local(name.mid(1)));
            // The initialiser takes only the paths, so the type that session()->downloadFile would
            // pass is set by hand.
            param.src_path_type = QStringLiteral("self");
            ids << limited.newTask(param);
            QVERIFY(limited.startTask(ids.last()));
        }
        // state() expects a shared pointer, but this manager lives on the stack. The empty deleter
        // keeps the temporary pointer from destroying it.
        QCOMPARE(state(ids[0], std::shared_ptr<NDTaskManager>(&limited, [](NDTaskManager *) {})), 1);
        const auto of = [&](int i) { return limited.getTaskById(ids[i])->getTaskState(); };
        QCOMPARE(of(1), 1);
        QCOMPARE(of(2), 0);
        // Starting a running task reports success and does nothing more. Each file is one block,
        // so the three block requests counted below rule out a second run.
        QVERIFY(limited.startTask(ids[0]));
        QCOMPARE(of(0), 1);
        QTRY_COMPARE_WITH_TIMEOUT(of(2), 5, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(of(0), 5, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(of(1), 5, Patience);
        QCOMPARE(blockRequests().size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readFile(local(QStringLiteral("limit%1.bin").arg(i))), contents[i]);
        QVERIFY(!limited.startTask(ids[0]));   // complete
        for (const QString &id : ids)
            limited.removeTask(id, false);
    }

    // A paused task gives up its place: with room for two, pausing one of
    // the two running starts the waiting third while the other still runs.
    void pausingARunningTaskFreesItsSlot()
    {
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setFileCount(2); }));
        NDTaskManager limited(session()->taskManager()->networkParam());
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setFileCount(4); }));
        QCOMPARE(limited.fileCount(), qint64(2));
        // Long enough that neither running task ends by itself meanwhile.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 3000, .times = 2});
        QStringList ids;
        QList<QByteArray> contents;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("/slot%1.bin").arg(i);
            contents << putRemote(name, DownloadBlock, 61 + i);
            TaskParam param = TaskParam::initWithDownloadTaskParam(false, name, local(name.mid(1)));
            param.src_path_type = QStringLiteral("self");
            ids << limited.newTask(param);
            QVERIFY(limited.startTask(ids.last()));
        }
        const auto of = [&](int i) { return limited.getTaskById(ids[i])->getTaskState(); };
        QCOMPARE(of(0), 1);
        QCOMPARE(of(1), 1);
        QCOMPARE(of(2), 0);
        // Both running ones are held at the service.
        QTRY_COMPARE_WITH_TIMEOUT(blockRequests().size(), 2, Patience);

        // Both answers are held for 3000 ms and the wait for the third start is 1000 ms, so only
        // the pause can have freed the slot.
        QVERIFY(limited.pauseTask(ids[0]));
        QCOMPARE(of(0), 3);
        QTRY_COMPARE_WITH_TIMEOUT(of(2), 1, 1000);
        QCOMPARE(of(1), 1);   // the third did not wait for it
        QTRY_COMPARE_WITH_TIMEOUT(of(2), 5, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(of(1), 5, Patience);
        // By now the held answer of the paused task has had time to arrive, and it must not have
        // moved the task out of its pause.
        QCOMPARE(of(0), 3);
        for (int i = 1; i < 3; ++i)
            QCOMPARE(readFile(local(QStringLiteral("slot%1.bin").arg(i))), contents[i]);
        for (const QString &id : ids)
            limited.removeTask(id, false);
    }

    // The answers are delayed so that the first download is still running when the second is asked
    // for. Once it is complete, the same target may be downloaded again under a new id.
    void duplicateDownloadIsRefusedUntilComplete()
    {
        putRemote(QStringLiteral("/dup.bin"), 2 * DownloadBlock, 47);
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 500, .times = 2});
        const QString target = local(QStringLiteral("dup.bin"));
        const QString first = download(QStringLiteral("/dup.bin"), target);
        QVERIFY(!first.isEmpty());
        // Waits until the running task has switched its destination to the temporary name. The
        // refusal has to recognise the target in that form too, not only before the switch.
        QTRY_COMPARE_WITH_TIMEOUT(info(first).taskStat.dst_path, target + QStringLiteral(".tmp"), Patience);
        QCOMPARE(download(QStringLiteral("/dup.bin"), target), QStringLiteral("EXIST"));
        QTRY_COMPARE_WITH_TIMEOUT(state(first), 5, Patience);
        const QString second = download(QStringLiteral("/dup.bin"), target);
        QVERIFY(second != QLatin1String("EXIST") && second != first);
        QTRY_COMPARE_WITH_TIMEOUT(state(second), 5, Patience);
        // Removing a task never takes its file with it, whatever the flag says.
        QVERIFY(manager()->removeTask(second, true));
        QVERIFY(QFileInfo(target).isFile());
    }

    void regionChange()
    {
        NDTaskManager own(NetworkParam(service().baseUrl(), service().baseUrl(), session()->sessionid()));
        // A notification without the "region" key must leave the address as it is, instead of
        // setting it to an empty one.
        NotificationCenter::defaultCenter().post(QStringLiteral("KRegionAddressChanged"), {},
                                                 QVariantMap{{QStringLiteral("other"), QStringLiteral("x")}});
        QCOMPARE(own.networkParam().fileServer, service().baseUrl());
        NotificationCenter::defaultCenter().post(QStringLiteral("KRegionAddressChanged"), {},
                                                 QVariantMap{{QStringLiteral("region"), QStringLiteral("http://127.0.0.1:9")}});
        QCOMPARE(own.networkParam().fileServer, QStringLiteral("http://127.0.0.1:9"));
        // A task created after the change takes the new address both in its statistics and in its
        // server API. It is never started, so nothing has to answer there.
        const QString id = own.newTask(TaskParam::initWithUploadTaskParam(false, local("r"), QStringLiteral("/r")));
        QCOMPARE(own.getTaskById(id)->getTaskInfo().taskStat.serverPath, QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(own.getTaskById(id)->getServerApi()->fileHost(), QStringLiteral("http://127.0.0.1:9"));
        own.removeTask(id, false);
        // Every manager hears it, the session's too: give the region back.
        NotificationCenter::defaultCenter().post(QStringLiteral("KRegionAddressChanged"), {},
                                                 QVariantMap{{QStringLiteral("region"), service().baseUrl()}});
        QCOMPARE(manager()->networkParam().fileServer, service().baseUrl());
    }

    // Logout's stop: every task paused as removed, none of it written, and
    // the answers still on their way change nothing.
    void stopAllTasksWritesNothing()
    {
        putRemote(QStringLiteral("/stop.bin"), 4 * DownloadBlock, 53);
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 800});
        const QString target = local(QStringLiteral("stop.bin"));
        const QString id = download(QStringLiteral("/stop.bin"), target);
        QTRY_VERIFY_WITH_TIMEOUT(!blockRequests().isEmpty(), Patience);
        // Lets saves that are already queued reach the table, so they are part of the count taken
        // before the stop and not mistaken for rows written by it.
        QCoreApplication::processEvents();
        const qint64 rowsBefore = NDTaskStore().getAllTaskCount();
        manager()->stopAllTasks();
        QCOMPARE(state(id), 3);
        // Reason 3 sets this stop apart from pauseTask, which gives reason 1.
        QCOMPARE(info(id).taskStat.pause_reason, 3);
        // Longer than the 800 ms delay, so all held answers have come in before the state and the
        // flags are checked again.
        QTest::qWait(1500);
        QCOMPARE(state(id), 3);
        QCOMPARE(info(id).fileBits->count(true), 0);
        QCOMPARE(NDTaskStore().getAllTaskCount(), rowsBefore);
        const QList<TaskInfo> rows = NDTaskStore().loadAllTaskByUserId(NDTaskStore::getUserId()).value_or(QList<TaskInfo>());
        // The row written when the task was created may remain, but it must not show the paused
        // state, as that would mean the stop was saved.
        for (const TaskInfo &stored : rows) {
            if (stored.taskStat.task_id == id)
                QVERIFY(stored.taskStat.task_state != 3);
        }
        // Stopping only pauses: the manager still holds the task, and cleanup removes it.
        QVERIFY(manager()->getTaskById(id));
    }

    // The session's network check starts every failed task again.
    void networkBackRestartsFailedTasks()
    {
        const QByteArray a = putRemote(QStringLiteral("/back-a.bin"), DownloadBlock, 59);
        const QByteArray b = putRemote(QStringLiteral("/back-b.bin"), DownloadBlock, 61);
        // There is no count, so both downloads fail however often a block is asked for. The fault
        // has to be cleared before the restart, or they would fail again.
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.cutAfter = 10});
        const QString first = download(QStringLiteral("/back-a.bin"), local(QStringLiteral("back-a.bin")));
        const QString second = download(QStringLiteral("/back-b.bin"), local(QStringLiteral("back-b.bin")));
        QTRY_COMPARE_WITH_TIMEOUT(state(first), 4, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(state(second), 4, Patience);
        QVERIFY(session()->hasConnectFailTask());
        service().clearFaults();
        session()->startConnectFailTask();
        QTRY_COMPARE_WITH_TIMEOUT(state(first), 5, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(state(second), 5, Patience);
        QCOMPARE(readFile(local(QStringLiteral("back-a.bin"))), a);
        QCOMPARE(readFile(local(QStringLiteral("back-b.bin"))), b);
    }

    // An online edit names the revision it opened: its size comes from the
    // revision list, and a revision the list lacks fails the task.
    void downloadOfRevision_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("listed revision") << true;
        QTest::newRow("unknown revision") << false;
    }

    // The last argument, 8, marks an online edit. Both rows read the same remote file of two
    // blocks and 3 bytes but use separate targets, so the file from the first row cannot affect
    // the second.
    void downloadOfRevision()
    {
        QFETCH(bool, known);
        const QByteArray content = putRemote(QStringLiteral("/rev.bin"), 2 * DownloadBlock + 3, 67);
        const QString rev = service().entry(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/rev.bin"))
                                .value(QStringLiteral("rev")).toString();
        QVERIFY(!rev.isEmpty());
        const QString target = local(known ? QStringLiteral("rev.bin") : QStringLiteral("norev.bin"));
        const QString id = session()->downloadFile(target, QStringLiteral("/rev.bin"), QStringLiteral("self"), QString(),
                                                   QString(), QString(), false, known ? rev : QStringLiteral("nope"), 0,
                                                   QString(), 8);
        QTRY_VERIFY_WITH_TIMEOUT(state(id) == 4 || state(id) == 5, Patience);
        if (!known) {
            QCOMPARE(state(id), 4);
            // The engine's own code for a revision that is not in the list, set before a block is
            // requested.
            QCOMPARE(info(id).taskStat.server_error_code, QStringLiteral("1005"));
            QVERIFY(blockRequests().isEmpty());
            return;
        }
        QCOMPARE(state(id), 5);
        QCOMPARE(readFile(target), content);
        // One listing and no metadata request show where the size came from; metadata would
        // describe the current file, not the revision that was opened.
        QCOMPARE(service().requests(QStringLiteral("/v2/revisions/databox/rev.bin")).size(), 1);
        QVERIFY(service().requests(QStringLiteral("/v2/metadata/databox/rev.bin")).isEmpty());
    }

    // A manager released with a transfer under way: its late answers write
    // nothing and reach no freed task.
    void releasedManagerIgnoresLateAnswers()
    {
        putRemote(QStringLiteral("/late.bin"), 2 * DownloadBlock, 71);
        service().addFault(QStringLiteral("/v2/dl_router/databox"), Fault{.delayMs = 800});
        auto own = std::make_unique<NDTaskManager>(session()->taskManager()->networkParam());
        TaskParam param = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/late.bin"), local("late.bin"));
        param.src_path_type = QStringLiteral("self");
        const QString id = own->newTask(param);
        // A weak pointer watches the task without keeping it alive. A shared one would hide
        // whether the manager and the pending answers let go of it.
        const std::weak_ptr<NDTask> task = own->getTaskById(id);
        QVERIFY(own->startTask(id));
        // The request has to be at the service before the manager goes, otherwise there would be
        // no late answer to ignore.
        QTRY_VERIFY_WITH_TIMEOUT(!blockRequests().isEmpty(), Patience);
        own.reset();
        QTest::qWait(1500);
        QVERIFY(!QFileInfo::exists(local("late.bin")));
        QCOMPARE(postsOf(QStringLiteral("task_finish"), id), 0);
        // A pending answer may hold the last reference for a while, so the task is given time to
        // go instead of being checked once.
        QTRY_VERIFY_WITH_TIMEOUT(task.expired(), Patience);
    }

    // Without a block size no block can be asked for; the task must fail
    // rather than finish a file of zeros.
    void zeroBlockSizeFails()
    {
        putRemote(QStringLiteral("/noblock.bin"), 1000, 73);
        NDTaskManager own(session()->taskManager()->networkParam());
        TaskParam param = TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/noblock.bin"), local("noblock.bin"));
        param.src_path_type = QStringLiteral("self");
        // Overrides the 131072 that the initialiser sets, and has to happen before newTask builds
        // the task from it.
        param.block_size = 0;
        const QString id = own.newTask(param);
        QVERIFY(own.startTask(id));
        QTRY_VERIFY_WITH_TIMEOUT(own.getTaskById(id)->getTaskState() >= 4, Patience);
        QCOMPARE(own.getTaskById(id)->getTaskState(), 4);
        QVERIFY(!QFileInfo::exists(local("noblock.bin")));
        own.removeTask(id, false);
    }

    // A source cut short while its blocks are read: the block that finds no
    // bytes fails the task instead of leaving it transferring.
    void unreadableBlockFailsTask()
    {
        const QString source = local(QStringLiteral("shrinking.bin"));
        QVERIFY(writeFile(source, sample(2 * UploadBlock, 79)));
        // Delays the answer that tells which blocks are needed, so the source can be emptied
        // between hashing and reading the first block to send.
        service().addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox"), Fault{.delayMs = 800, .times = 1});
        NDTaskManager own(session()->taskManager()->networkParam());
        TaskParam param = TaskParam::initWithUploadTaskParam(false, source, QStringLiteral("/shrinking.bin"));
        param.dst_path_type = QStringLiteral("self");
        // With one thread the blocks go one at a time, so the first block that cannot be read has
        // to end the task by itself.
        param.max_thread_size = 1;
        const QString id = own.newTask(param);
        QVERIFY(own.startTask(id));
        QTRY_VERIFY_WITH_TIMEOUT(!service().requests(QStringLiteral("/v2/commit_chunked_upload")).isEmpty(), Patience);
        QVERIFY(QFile::resize(source, 0));
        QTRY_VERIFY_WITH_TIMEOUT(own.getTaskById(id)->getTaskState() >= 4, Patience);
        const TaskStats stats = own.getTaskById(id)->getTaskInfo().taskStat;
        QCOMPARE(stats.task_state, 4);
        QCOMPARE(stats.message, NDUtil::getLocalizedStringBy(QStringLiteral("The file could not be read")));
        own.removeTask(id, false);
    }

    // Calls onBlockTransferred directly on a task that was never started, so the byte counts are
    // exact and no real answer interferes.
    void progressIsAnnouncedPer100KiB()
    {
        NDTaskManager own(session()->taskManager()->networkParam());
        const QString id = own.newTask(TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/p"), local("p")));
        const auto task = own.getTaskById(id);
        task->setTaskState(1);
        // Delivers the post caused by the state change and then drops it, so only progress is
        // counted from here on.
        QCoreApplication::processEvents();
        m_posts.clear();
        // 250000 bytes pass two steps of 102400 in one call, which gives a single post and a
        // display block of 2. Another 1000 bytes make 251000, still within the same step, so
        // nothing more is posted.
        task->onBlockTransferred(0, 250000);
        QCoreApplication::processEvents();
        QCOMPARE(postsOf(QStringLiteral("task_changed"), id), 1);
        QCOMPARE(m_posts.last().second.total_transferred_bytes, qint64(250000));
        QCOMPARE(task->getTaskInfo().taskStat.transferredDisplayBlock, qint64(2));
        task->onBlockTransferred(1, 1000);
        QCoreApplication::processEvents();
        QCOMPARE(postsOf(QStringLiteral("task_changed"), id), 1);
        own.removeTask(id, false);
    }
};

NIMBRA_TEST(LegacyTransfersTest)
#include "tst_LegacyTransfers.moc"
