/*
 * Runs real sync folders against a local service harness and checks both ends: the requests and
 * content the service holds, and the rows the folder keeps. The service, the signed-in user and
 * the network status are set up once and shared, while each test builds a folder of its own, so
 * server content from one test stays out of the next. A typical test starts the folder, waits for
 * it to be done, changes something, then waits for a state posted after that change. Injected
 * faults, the quota and the clock are put back between tests.
 */
#include "SyncFolderRunSupport.h"

#include "../engine/ManagerTestSupport.h"

#include "Reachability.h"
#include "TestRegistry.h"

#include <QScopeGuard>

using namespace SyncFolderRun;

// Registers Fault with the meta-type system, so that rootAnswerFailureParks can carry it in a data
// column and fetch it back.
Q_DECLARE_METATYPE(Fault)

// Local creations and changes carried to the server by the real queue and
// handlers: what goes up, what does not, and what waits for a retry.
class TestSyncUploads : public QObject
{
    Q_OBJECT

private:
    // One service for the whole run: its recorded requests pile up from test to test unless a test
    // clears them.
    std::unique_ptr<LocalServiceHarness> m_service;
    // Lives from init() to cleanup(); a test that needs another pace replaces it before it builds
    // its folder.
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    ManagerTest::Recorder m_recorder;
    QTemporaryDir m_outside;   // where items are made before they are moved in
    const QString m_user = QStringLiteral("uploader");
    int m_folders = 0;
    // 100 GiB, or 107,374,182,400 bytes. The LL suffix makes the product 64-bit; plain int
    // arithmetic would overflow.
    static constexpr qint64 Quota = 100LL * 1024 * 1024 * 1024;
    // What the backend set in initTestCase() reports; a change here is followed by refresh() so
    // that the new value is read.
    Reachability::Status m_network = Reachability::ReachableViaWiFi;

    // Counts up before use, so the first folder is Up1, and a data-driven test gets a new one for
    // each of its rows. The folder comes back not started: a file written before start() is one
    // the queue finds there, a file written later is a change it has to notice.
    std::unique_ptr<Folder> folder()
    {
        return std::make_unique<Folder>(*m_service, m_user, QStringLiteral("Up%1").arg(++m_folders));
    }

    // The path is appended to the commit address. A path with a trailing slash, such as "D/",
    // gathers the commits of the files below that folder.
    QList<RecordedRequest> commits(const QString &remotePath) const
    {
        return m_service->requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + remotePath);
    }

    std::optional<QByteArray> serverContent(const Folder &run, const QString &relative) const
    {
        return m_service->fileContent(m_user, run.space, run.remote(relative));
    }

    // False while there is no row yet, so it can be polled. The row's hash is compared with the
    // bytes on disk at this moment, so a row that still describes an earlier content of the file
    // does not pass.
    static bool inStepWithDisk(const Folder &run, const QString &relative)
    {
        const std::optional<SyncDiskFile> row = run.row(relative);
        return row && row->syncFileTaskType == SyncFileTaskTypeInStep
               && row->entry.fileHash.toText() == NDUtil::fileHash(run.local(relative)).value_or(QString());
    }

    // Refreshes after each assignment, so that the loss and the return are two separate readings.
    // With a single refresh at the end the status would be WiFi before and after, and there would
    // be no change to react to.
    void flapNetwork()
    {
        m_network = Reachability::NotReachable;
        Reachability::shared().refresh();
        m_network = Reachability::ReachableViaWiFi;
        Reachability::shared().refresh();
    }

    // A failed QVERIFY in here marks the test as failed but leaves only this helper; the calling
    // test runs on.
    static void setModified(const QString &path, const QDateTime &when)
    {
        QFile file(path);
        // ReadWrite keeps the content. WriteOnly would empty the file, and the touch would become
        // a real change.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(signInWithEngine(*m_service, m_user, m_recorder));
        Reachability::shared().setBackend([this] { return m_network; });
        Reachability::shared().refresh();
    }

    // Takes out the backend, whose lambda holds a pointer to this object and must not be called
    // once the object is gone.
    void cleanupTestCase() { Reachability::shared().setBackend({}); }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }

    // Qt Test runs this after a failed test as well, so a fault or a one-byte quota left by an
    // early return does not reach the next test. The test's folder is a local variable and is
    // destroyed before the clock is.
    void cleanup()
    {
        m_service->clearFaults();
        m_service->setQuota(m_user, Quota);
        m_clock.reset();
    }

    // Starts the same folder three times: with a new file, with the file touched, and with nothing
    // changed. The revision taken after the first upload must survive the touch, and the commit
    // count must survive the last start.
    void newTouchedAndUnchangedFiles()
    {
        auto run = folder();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("a.txt")), "alpha"));
        run->start();
        QVERIFY(run->waitDone());
        QCOMPARE(commits(run->remote(QStringLiteral("a.txt"))).size(), 1);
        QCOMPARE(serverContent(*run, QStringLiteral("a.txt")), std::optional<QByteArray>("alpha"));
        QTRY_VERIFY(inStepWithDisk(*run, QStringLiteral("a.txt")));
        const QString rev = m_service->entry(m_user, run->space, run->remote(QStringLiteral("a.txt")))
                                .value(QStringLiteral("rev")).toString();

        // Touched while nobody watched: the same bytes make no new revision.
        run->queue->stopSyncDiskQueue();
        // A whole hour back, so the time differs from the recorded one however coarse the file
        // system's time stamps are.
        setModified(run->local(QStringLiteral("a.txt")), QDateTime::currentDateTime().addSecs(-3600));
        // Taken before the start, so that the wait looks at states from here on and the Done of
        // the first run does not end it.
        qsizetype from = run->states.size();
        run->queue->startSyncDiskQueue();
        QVERIFY(run->waitDone(from));
        QTRY_VERIFY(inStepWithDisk(*run, QStringLiteral("a.txt")));
        QCOMPARE(m_service->entry(m_user, run->space, run->remote(QStringLiteral("a.txt")))
                     .value(QStringLiteral("rev")).toString(),
                 rev);

        // Unchanged: nothing is sent.
        const qsizetype sent = commits(run->remote(QStringLiteral("a.txt"))).size();
        run->queue->stopSyncDiskQueue();
        from = run->states.size();
        run->queue->startSyncDiskQueue();
        QVERIFY(run->waitDone(from));
        // A commit that must not come cannot be waited for, so a late one gets 200 ms to show
        // itself before the count is compared.
        QTest::qWait(200);
        QCOMPARE(commits(run->remote(QStringLiteral("a.txt"))).size(), sent);
    }

    // Local work that is under way when the first change-feed ask comes
    // holds that ask back; the folder still asks the server before it says
    // it is done, on the first start and on a start again.
    void doneOnlyAfterAFeedAsk()
    {
        auto run = folder();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("first.txt")), "first"));
        const QString feed = QStringLiteral("/v2/delta/databox") + run->remoteRoot;
        // Holds the number of feed requests at the moment each Done is posted. Counting after the
        // wait would also let through an ask that came only after Done.
        QList<qsizetype> asksAtDone;
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), this,
                                                        [&](const Notification &notice) {
            const SyncDisk posted = notice.object.value<SyncDisk>();
            // Notices of other folders reach this observer too, so they are filtered by id.
            if (posted.diskId == run->disk->diskId && posted.workingState == SyncDiskStateDone)
                asksAtDone << m_service->requests(feed).size();
        });
        // The observer captures local variables by reference. The guard is declared after them and
        // so runs first, also when a QVERIFY returns early.
        const auto asked = qScopeGuard([this] { NotificationCenter::defaultCenter().removeObserver(this); });
        run->start();
        QVERIFY(run->waitDone());
        QVERIFY(!asksAtDone.isEmpty());
        QVERIFY(asksAtDone.first() >= 1);

        run->queue->stopSyncDiskQueue();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("second.txt")), "second"));
        // Counted while the queue is stopped. If it is 3, the first Done of the second run has to
        // see at least 4.
        const qsizetype before = m_service->requests(feed).size();
        asksAtDone.clear();
        const qsizetype from = run->states.size();
        run->queue->startSyncDiskQueue();
        QVERIFY(run->waitDone(from));
        QVERIFY(!asksAtDone.isEmpty());
        QVERIFY2(asksAtDone.first() > before, qPrintable(QStringLiteral("%1 asks before").arg(before)));
    }

    // The folder is built elsewhere and arrives by one rename, so its three files are already
    // inside when it appears. The queue has to find them itself, and create the remote folder once
    // rather than once per file.
    void folderMovedInWithThreeFiles()
    {
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        const QString made = m_outside.filePath(QStringLiteral("D%1").arg(m_folders));
        for (const QString &name : {QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.txt")})
            QVERIFY(SyncTestSupport::writeFile(made + u'/' + name, name.toUtf8()));
        const qsizetype from = run->states.size();
        QVERIFY(QDir().rename(made, run->local(QStringLiteral("D"))));

        QTRY_VERIFY_WITH_TIMEOUT(commits(run->remote(QStringLiteral("D/"))).size() == 3, 15000);
        QVERIFY(run->waitDone(from));
        QCOMPARE(m_service->requests(QStringLiteral("/v2/fileops/create_folder/databox") + run->remote(QStringLiteral("D")))
                     .size(),
                 1);
        for (const QString &name : {QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.txt")}) {
            QCOMPARE(serverContent(*run, QStringLiteral("D/") + name), std::optional<QByteArray>(name.toUtf8()));
            QTRY_VERIFY(inStepWithDisk(*run, QStringLiteral("D/") + name));
        }
        // The folder has a row of its own; only its task type is checked, as inStepWithDisk()
        // compares a file's hash.
        QTRY_VERIFY(run->row(QStringLiteral("D")) && run->row(QStringLiteral("D"))->syncFileTaskType == SyncFileTaskTypeInStep);
    }

    // A downloaded file turns up on disk much as a local creation does. Starting the queue again
    // gives it a second chance to be mistaken for one.
    void downloadedFileIsNotUploadedBack()
    {
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("down.txt")), "from server").isEmpty());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Asks for changes on every poll instead of relying on the feed's own timing.
                run->queue->checkRemoteDelta();
                return contentOf(run->local(QStringLiteral("down.txt"))) == "from server";
            },
            15000));
        QTRY_VERIFY(inStepWithDisk(*run, QStringLiteral("down.txt")));
        const qsizetype from = run->states.size();
        run->queue->stopSyncDiskQueue();
        run->queue->startSyncDiskQueue();
        QVERIFY(run->waitDone(from));
        QTest::qWait(200);
        QVERIFY(commits(run->remote(QStringLiteral("down.txt"))).isEmpty());
    }

    // The same bytes on both sides and no row: nothing new on the server.
    void sameFileBothSidesWithoutRow()
    {
        auto run = folder();
        const QJsonObject put = m_service->putFile(m_user, run->space, run->remote(QStringLiteral("same.txt")), "same");
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("same.txt")), "same"));
        run->start();
        QVERIFY(run->waitDone());
        QTRY_VERIFY(inStepWithDisk(*run, QStringLiteral("same.txt")));
        QCOMPARE(m_service->entry(m_user, run->space, run->remote(QStringLiteral("same.txt"))).value(QStringLiteral("rev")),
                 put.value(QStringLiteral("rev")));
        // The name a second copy would get if the two files were taken for a conflict.
        QVERIFY(m_service->entry(m_user, run->space, run->remote(QStringLiteral("same (1).txt"))).isEmpty());
    }

    // Delays the first commit by 1.5 s and edits the file once that request is seen, so the edit
    // falls into the running upload. The fault applies once, which leaves the second upload
    // undelayed. The contents are 5 and 14 bytes long, so the size changes along with the time.
    void changedWhileUploading()
    {
        auto run = folder();
        Fault slow;
        slow.delayMs = 1500;
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + run->remote(QStringLiteral("c.txt")),
                            slow);
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("c.txt")), "first"));
        run->start();
        QTRY_VERIFY_WITH_TIMEOUT(!commits(run->remote(QStringLiteral("c.txt"))).isEmpty(), 15000);
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("c.txt")), "second, longer"));

        QTRY_VERIFY_WITH_TIMEOUT(serverContent(*run, QStringLiteral("c.txt")) == std::optional<QByteArray>("second, longer"),
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(inStepWithDisk(*run, QStringLiteral("c.txt")), 15000);
        QVERIFY(m_service->entry(m_user, run->space, run->remote(QStringLiteral("c (1).txt"))).isEmpty());
    }

    // The uploads of a batch share one question about the remote root, and
    // each upload's row takes the server's entry from the commit's answer
    // instead of asking for it again.
    void uploadsAskLittleBeyondTheirCommits()
    {
        // The folder's own look at its root every few seconds asks the same
        // address: a slower clock keeps those few.
        m_clock.reset();
        // The old clock is destroyed first; assigning alone would build the new one while the old
        // one still lives.
        m_clock = std::make_unique<SyncQueueTest::ShortClock>(0.1);
        auto run = folder();
        constexpr int Files = 120;
        for (int i = 0; i < Files; ++i)
            QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("n%1.txt").arg(i)), QByteArray::number(i)));
        // The root's address carries no folder name, so asks made by earlier tests would be
        // counted below.
        m_service->clearRequests();
        run->start();
        QVERIFY(run->waitDone());
        for (int i = 0; i < Files; ++i) {
            const QString name = QStringLiteral("n%1.txt").arg(i);
            QCOMPARE(serverContent(*run, name), std::optional<QByteArray>(QByteArray::number(i)));
            QTRY_VERIFY(inStepWithDisk(*run, name));
            // The row has the server's revision although, as checked next, the file's metadata was
            // not requested.
            QCOMPARE(run->row(name)->entry.rev.toText(),
                     m_service->entry(m_user, run->space, run->remote(name)).value(QStringLiteral("rev")).toString());
            QVERIFY(m_service->requests(QStringLiteral("/v2/metadata/databox") + run->remote(name)).isEmpty());
        }
        const qsizetype rootAsks = m_service->requests(QStringLiteral("/v2/metadata/databox/root")).size();
        QVERIFY(rootAsks >= 1);
        // At most 30 asks for 120 files; one ask per upload would make at least 120.
        QVERIFY2(rootAsks <= Files / 4, qPrintable(QString::number(rootAsks)));
    }

    // A root the server no longer has stops the folder before any upload of
    // the batch that asked goes out.
    void rootGoneStopsTheBatch_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("403") << 403;
    }

    // The fault is added once the empty folder is done, so no commit from the first run can blur
    // the check that none was sent.
    void rootGoneStopsTheBatch()
    {
        QFETCH(int, status);
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        Fault gone;
        gone.status = status;
        m_service->addFault(QStringLiteral("/v2/metadata/databox/root"), gone);
        const qsizetype from = run->states.size();
        for (int i = 0; i < 5; ++i)
            QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("g%1.txt").arg(i)), "kept here"));
        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateUnavailable); }, 15000));
        QTest::qWait(300);
        QVERIFY(commits(run->remoteRoot + u'/').isEmpty());
        // Read after the pause, so Unavailable has to last and not just be passed through.
        QCOMPARE(run->disk->workingState, qint32(SyncDiskStateUnavailable));
    }

    // Server errors and lost answers park the file instead of asking again
    // and again; the network coming back sends it.
    void rootAnswerFailureParks_data()
    {
        QTest::addColumn<Fault>("fault");
        Fault status500;
        status500.status = 500;
        Fault status503;
        status503.status = 503;
        Fault dropped;
        dropped.drop = true;
        QTest::newRow("500") << status500;
        QTest::newRow("503") << status503;
        QTest::newRow("no answer") << dropped;
    }

    void rootAnswerFailureParks()
    {
        QFETCH(Fault, fault);
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        // The root is asked for by its id.
        m_service->addFault(QStringLiteral("/v2/metadata/databox/root"), fault);
        qsizetype from = run->states.size();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("p.txt")), "parked"));
        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateDoneWithFailures); }, 15000));
        // Parked, not going round again.
        QTest::qWait(500);
        // The file must sit in the failed list alone; an entry in either of the other two would
        // mean it is still being tried.
        QCOMPARE(run->queue->failedItems().size(), 1);
        QVERIFY(run->queue->taskItems().isEmpty());
        QVERIFY(run->queue->waitingItems().isEmpty());
        QVERIFY(commits(run->remote(QStringLiteral("p.txt"))).isEmpty());

        // The fault goes before the network returns, or the retry would meet it again.
        m_service->clearFaults();
        from = run->states.size();
        flapNetwork();
        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateDone); }, 15000));
        QCOMPARE(serverContent(*run, QStringLiteral("p.txt")), std::optional<QByteArray>("parked"));
    }

    // The quota is one byte and the file 4096, so the upload has to be refused. The quota is
    // raised before the network flap, so that the retry finds room.
    void quotaRefusalParksUntilRaised()
    {
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        m_service->setQuota(m_user, 1);
        qsizetype from = run->states.size();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("big.txt")), QByteArray(4096, 'q')));
        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateDoneWithFailures); }, 15000));
        QVERIFY(!run->queue->canSyncUpload());
        QVERIFY(!serverContent(*run, QStringLiteral("big.txt")).has_value());

        m_service->setQuota(m_user, Quota);
        from = run->states.size();
        flapNetwork();
        QVERIFY(QTest::qWaitFor([&] { return run->states.mid(from).contains(SyncDiskStateDone); }, 15000));
        QCOMPARE(serverContent(*run, QStringLiteral("big.txt")), std::optional<QByteArray>(QByteArray(4096, 'q')));
    }
};

NIMBRA_TEST(TestSyncUploads)
#include "tst_SyncUploads.moc"
