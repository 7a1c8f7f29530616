#include "SyncFolderRunSupport.h"

#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "NetworkParam.h"
#include "SerialQueue.h"
#include "SyncDiskDetector.h"
#include "SyncDiskHandlerSupport.h"
#include "SyncFileStamp.h"
#include "TestRegistry.h"

#include <QRegularExpression>
#include <QSemaphore>

using namespace SyncFolderRun;

// Server changes applied to a two-way folder by the real queue and handlers:
// what comes down, what goes to the Trash, and what local data is kept.
class TestSyncRemoteChanges : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    const QString m_user = QStringLiteral("remote");
    int m_folders = 0;

    std::unique_ptr<Folder> folder()
    {
        return std::make_unique<Folder>(*m_service, m_user, QStringLiteral("Remote%1").arg(++m_folders));
    }

    // The feed's record of a file as the server holds it now.
    Entries feedRecord(const Folder &folder, const QString &relative)
    {
        const QJsonObject entry = m_service->entry(m_user, folder.space, folder.remote(relative));
        const QVariantList pairs{QVariant(QVariantList{folder.remote(relative), entry.toVariantMap()})};
        const QList<Entries> records = Entries::initWithAttributes(pairs).entriesArray;
        return records.isEmpty() ? Entries() : records.first();
    }

    QStringList localNames(const Folder &folder) const
    {
        return QDir(folder.localRoot).entryList(QDir::Files | QDir::Hidden);
    }

    // Asks for the feed until the condition holds (a feed page may be out
    // when a change is made).
    bool feedUntil(Folder &folder, const std::function<bool()> &done)
    {
        return QTest::qWaitFor(
            [&] {
                folder.queue->checkRemoteDelta();
                return done();
            },
            15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        const LocalServiceHarness::SignIn session = ServerTest::signIn(*m_service, m_user);
        SyncTestSupport::signIn();
        const qint64 quota = 1LL << 30;
        m_service->setQuota(m_user, quota);
        NDUserInfo user = NDUserSession::shareUserSession()->getLoginUserInfo().value_or(NDUserInfo());
        user.quota = QString::number(quota);
        user.used = QStringLiteral("0");
        NDUserSession::shareUserSession()->setLoginUserinfo(user);
        // The transfer engine as a sign-in hands it the service.
        NDTransferManager::setNetworkParam(NetworkParam(m_service->baseUrl(), m_service->baseUrl(), session.sessionId));
    }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup()
    {
        m_service->clearFaults();
        m_clock.reset();
    }

    void serverAdditionsAndDeletionArrive()
    {
        auto run = folder();
        run->seedFile(QStringLiteral("gone.txt"), "old");
        run->start();
        QVERIFY(run->waitDone());

        QVERIFY(!m_service->makeFolder(m_user, run->space, run->remote(QStringLiteral("New"))).isEmpty());
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("new.txt")), "fresh").isEmpty());
        QVERIFY(m_service->removeItem(m_user, run->space, run->remote(QStringLiteral("gone.txt"))));

        QVERIFY(feedUntil(*run, [&] {
            return QFileInfo(run->local(QStringLiteral("New"))).isDir()
                   && contentOf(run->local(QStringLiteral("new.txt"))) == "fresh"
                   && !QFileInfo::exists(run->local(QStringLiteral("gone.txt")));
        }));
        const auto folderRow = run->row(QStringLiteral("New"));
        QVERIFY(folderRow.has_value());
        QCOMPARE(folderRow->syncFileTaskType, qint32(SyncFileTaskTypeInStep));
        QCOMPARE(contentOf(trashed(QStringLiteral("gone.txt"))), QByteArray("old"));
        QVERIFY(!run->row(QStringLiteral("gone.txt")).has_value());
        // The download's end records the file in step, and nothing goes up.
        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("new.txt")).value_or(SyncDiskFile()).syncFileTaskType
                                     == SyncFileTaskTypeInStep,
                                 15000);
        QVERIFY(m_service->requests(QStringLiteral("/v2/chunked_upload")).isEmpty());
    }

    // A server deletion takes only what the server had seen; what changed
    // locally, or never went up, stays (also below a deleted folder).
    void deletionKeepsLocalOnlyData()
    {
        auto run = folder();
        run->seedFolder(QStringLiteral("D"));
        run->seedFile(QStringLiteral("D/same.txt"), "same");
        run->seedFile(QStringLiteral("D/edited.txt"), "before");
        run->seedFile(QStringLiteral("edited.txt"), "before");
        run->start(true);
        QVERIFY(run->waitDone());
        run->queue->stopSyncDiskQueue();
        // Changed behind the detector: same size, same time.
        for (const QString &name : {QStringLiteral("D/edited.txt"), QStringLiteral("edited.txt")}) {
            const QString path = run->local(name);
            const QDateTime mtime = QFileInfo(path).lastModified();
            QVERIFY(SyncTestSupport::writeFile(path, "BEFORE"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        }
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("D/local-only.txt")), "mine"));
        QVERIFY(m_service->removeItem(m_user, run->space, run->remote(QStringLiteral("D"))));
        QVERIFY(m_service->removeItem(m_user, run->space, run->remote(QStringLiteral("edited.txt"))));
        run->queue->startSyncDiskQueue();

        QVERIFY(feedUntil(*run, [&] {
            const auto edited = run->row(QStringLiteral("edited.txt"));
            return !QFileInfo::exists(run->local(QStringLiteral("D/same.txt")))
                   && (!edited || edited->syncFileTaskType != SyncFileTaskTypeInStep);
        }));
        QCOMPARE(contentOf(trashed(QStringLiteral("same.txt"))), QByteArray("same"));
        QCOMPARE(contentOf(run->local(QStringLiteral("D/edited.txt"))), QByteArray("BEFORE"));
        QCOMPARE(contentOf(run->local(QStringLiteral("D/local-only.txt"))), QByteArray("mine"));
        QCOMPARE(contentOf(run->local(QStringLiteral("edited.txt"))), QByteArray("BEFORE"));
        // Kept items are new to the server again: no row in step, and each
        // goes up as a creation.
        for (const QString &name : {QStringLiteral("D"), QStringLiteral("D/edited.txt"), QStringLiteral("edited.txt"),
                                    QStringLiteral("D/local-only.txt")}) {
            const auto row = run->row(name);
            QVERIFY2(!row || row->syncFileTaskType != SyncFileTaskTypeInStep, qPrintable(name));
            QTRY_VERIFY2(run->creations->created().contains(run->local(name)), qPrintable(name));
        }
        QVERIFY(!run->creations->created().contains(run->local(QStringLiteral("D/same.txt"))));
    }

    // A remote edit over a file whose bytes changed behind the detector keeps
    // the local bytes under a conflict name before the download replaces it.
    void remoteEditOverLocalChangeKeepsConflictCopy()
    {
        auto run = folder();
        run->seedFile(QStringLiteral("f.txt"), "base");
        run->start();
        QVERIFY(run->waitDone());
        const QString path = run->local(QStringLiteral("f.txt"));
        const QDateTime mtime = QFileInfo(path).lastModified();
        // Changed while nobody watches, so no event of the write itself is seen.
        run->queue->stopSyncDiskQueue();
        QVERIFY(SyncTestSupport::writeFile(path, "MINE"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        }
        // The stamp now tells such an edit apart; the row takes the edited
        // file's, as if the detector had missed the write.
        const std::optional<NDUtil::FileAttributes> edited = NDUtil::fileAttributes(path);
        QVERIFY(edited);
        QVERIFY(store().changeSyncDiskFile(*run->disk, path, [&](std::optional<SyncDiskFile> row) {
            row->localStamp = SyncFileStamp::of(*edited).text();
            return std::optional<SyncDiskDatabaseManager::FileWrite>({*row, false});
        }));
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("f.txt")), "theirs").isEmpty());
        run->queue->startSyncDiskQueue();

        QVERIFY(feedUntil(*run, [&] { return contentOf(path) == "theirs"; }));
        const QStringList copies =
            QDir(run->localRoot).entryList({QStringLiteral("f (conflict *).txt")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(contentOf(run->local(copies.first())), QByteArray("MINE"));
        // The copy is a new file to the server; the server's version stays.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->fileContent(m_user, run->space, run->remote(copies.first())),
                                  std::optional<QByteArray>("MINE"), 15000);
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))),
                 std::optional<QByteArray>("theirs"));
        QVERIFY(!m_service->requests(QStringLiteral("/v2/fileops/move")).size());
    }

    // Both sides edited while the user had the folder paused: after the
    // start the server's version holds the name and the local one sits
    // beside it, uploaded once, on both sides, each row in step. The local
    // version's name depends on which side is handled first: its upload
    // first is stored by the server beside the newer version under a name
    // the server picks, which the local file then takes; the server's change
    // first sets the local file aside under a conflict name.
    void editsOnBothSidesWhilePausedKeepBoth()
    {
        auto run = folder();
        run->seedFile(QStringLiteral("f.txt"), "base");
        run->start();
        QVERIFY(run->waitDone());
        const QString path = run->local(QStringLiteral("f.txt"));
        run->queue->pauseSyncDiskQueue();
        QVERIFY(SyncTestSupport::writeFile(path, "mine, edited while paused"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("f.txt")), "theirs").isEmpty());
        m_service->clearRequests();
        run->queue->startSyncDiskQueue();

        const auto others = [&] {
            QStringList names = QDir(run->localRoot).entryList(QDir::Files | QDir::Hidden);
            names.removeAll(QStringLiteral("f.txt"));
            return names;
        };
        const auto inStep = [&](const QString &relative) {
            const std::optional<SyncDiskFile> row = run->row(relative);
            return row && row->syncFileTaskType == SyncFileTaskTypeInStep
                   && row->entry.path.toText() == run->remote(relative)
                   && row->entry.fileHash.toText() == NDUtil::fileHash(run->local(relative)).value_or(QString());
        };
        QVERIFY(feedUntil(*run, [&] {
            const QStringList kept = others();
            return contentOf(path) == "theirs" && kept.size() == 1
                   && m_service->fileContent(m_user, run->space, run->remote(kept.first())).has_value()
                   && inStep(QStringLiteral("f.txt")) && inStep(kept.first());
        }));
        const QString copy = others().first();
        const QRegularExpression keptName(QStringLiteral(R"(^f \((1|conflict \d{4}-\d\d-\d\d \d{6})\)\.txt$)"));
        QVERIFY2(keptName.match(copy).hasMatch(), qPrintable(copy));
        QCOMPARE(contentOf(run->local(copy)), QByteArray("mine, edited while paused"));
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(copy)),
                 std::optional<QByteArray>("mine, edited while paused"));
        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))),
                 std::optional<QByteArray>("theirs"));
        QCOMPARE(m_service->requests(QStringLiteral("/v2/commit_chunked_upload/commit/databox") + run->remoteRoot + u'/')
                     .size(),
                 1);
        QVERIFY(m_service->requests(QStringLiteral("/v2/fileops/move")).isEmpty());
        QVERIFY(m_service->requests(QStringLiteral("/v2/fileops/batch_move")).isEmpty());
    }

    // The feed brings back what the folder uploaded itself: the row already
    // records that version, so it stays as it is, with no download and no
    // second history entry.
    void echoOfOwnUploadChangesNothing()
    {
        auto run = folder();
        const QString path = run->local(QStringLiteral("up.txt"));
        QVERIFY(SyncTestSupport::writeFile(path, "mine"));
        run->start();
        QVERIFY(run->waitDone());
        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("up.txt")).value_or(SyncDiskFile()).syncFileTaskType
                                     == SyncFileTaskTypeInStep,
                                 15000);
        const SyncDiskFile uploaded = *run->row(QStringLiteral("up.txt"));
        const auto historyOf = [&] {
            QList<qint32> types;
            for (const SyncDiskFile &entry : store().selectSyncDiskFilesFromFinishedTable(run->disk.get())) {
                if (entry.filePath == path)
                    types << entry.syncDiskFileType;
            }
            return types;
        };
        QCOMPARE(historyOf(), QList<qint32>{qint32(SyncDiskFileTypeUpload)});

        // A later server addition marks the feed as read past the echo.
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("later.txt")), "later").isEmpty());
        m_service->clearRequests();
        QVERIFY(feedUntil(*run, [&] { return contentOf(run->local(QStringLiteral("later.txt"))) == "later"; }));
        QVERIFY(run->waitDone());

        QCOMPARE(historyOf(), QList<qint32>{qint32(SyncDiskFileTypeUpload)});
        const SyncDiskFile after = run->row(QStringLiteral("up.txt")).value_or(SyncDiskFile());
        QCOMPARE(after.entry.rev.toText(), uploaded.entry.rev.toText());
        QCOMPARE(after.localMTime, uploaded.localMTime);
        QCOMPARE(m_service->requests(QStringLiteral("/v2/dl_router")).size(), 1);   // later.txt only
        QCOMPARE(contentOf(path), QByteArray("mine"));
    }

    // The feed reports a version of f.txt this folder uploaded itself while
    // the user keeps saving: at no point is the local file set aside or
    // replaced, and the newest local bytes end on the server. Only an edit
    // of another device on top of the upload is a change of both sides.
    void ownUploadEchoedByFeed_data()
    {
        QTest::addColumn<QString>("echo");
        // The newer save has not gone up yet when the echo arrives.
        QTest::newRow("echo, newer save pending") << "pending";
        // The newer save went up before the echo of the older upload arrived.
        QTest::newRow("echo of an older upload") << "older";
        // The upload ran with no event of its own (resumed at a start) and
        // the echo arrives before its end has written the row.
        QTest::newRow("echo before the row is written") << "before row";
        // Another device edited the file after the upload: both sides changed.
        QTest::newRow("edit of another device") << "other device";
    }
    void ownUploadEchoedByFeed()
    {
        QFETCH(QString, echo);
        auto run = folder();
        run->seedFile(QStringLiteral("f.txt"), "v0");
        run->start();
        QVERIFY(run->waitDone());
        // Every local event below is posted as the detector would, in an order of the test's choosing.
        run->queue->syncDiskDetector().detectorStop();
        const QString path = run->local(QStringLiteral("f.txt"));
        const auto serverContent = [&] { return m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))); };
        const auto rowRev = [&] { return run->row(QStringLiteral("f.txt")).value_or(SyncDiskFile()).entry.rev.toText(); };
        const auto serverRev = [&] {
            return m_service->entry(m_user, run->space, run->remote(QStringLiteral("f.txt"))).value(QStringLiteral("rev")).toString();
        };
        const auto settled = [&](qsizetype from) { return run->waitDone(from); };
        // The threads that record the ends of uploads, held until released.
        QSemaphore endsHeld;
        int holders = 0;
        const auto releaseEnds = qScopeGuard([&] { endsHeld.release(holders); });
        QObject releaser;   // its timer ends with the test

        if (echo == QLatin1String("before row")) {
            // The end of the upload waits for the ends' thread (or, were it
            // to ask the server for its entry, a thread of their pool) before
            // it writes the row: each is kept busy until the echo is being
            // handled (released by a timer started with the echo, well
            // within the time the handling waits for that end).
            m_clock.reset();
            m_clock = std::make_unique<SyncQueueTest::ShortClock>(0.1);
            for (; holders < SyncDiskHandlerSupport::ServerAskThreads; ++holders)
                SyncDiskHandlerSupport::transferEndPool().start([&endsHeld] { endsHeld.acquire(); });
            SyncDiskHandlerSupport::transferEndQueue().async([&endsHeld] { endsHeld.acquire(); });
            ++holders;
            QVERIFY(SyncTestSupport::writeFile(path, "v1"));
            Entry target = SyncDisk::entryCopy(run->disk->romteEntry);
            target.neid = QString();
            target.rev = rowRev();
            target.isDir = QStringLiteral("0");
            QVERIFY(!NDUserSession::shareUserSession()
                         ->addTask(target, NDTransferDirectionSyncUpload, path, run->disk)
                         .isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("v1"), 15000);
            QVERIFY(rowRev() != serverRev());
        } else {
            qsizetype from = run->states.size();
            QVERIFY(SyncTestSupport::writeFile(path, "v1"));
            SyncQueueTest::postLocal(run->disk, path, SyncDiskNotice::modifiedItem());
            QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("v1"), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(rowRev(), serverRev(), 15000);
            QVERIFY(settled(from));
        }
        const Entries ownEcho = feedRecord(*run, QStringLiteral("f.txt"));
        QCOMPARE(ownEcho.rev.toText(), serverRev());

        QVERIFY(SyncTestSupport::writeFile(path, "v2, saved later"));
        if (echo == QLatin1String("older")) {
            const qsizetype from = run->states.size();
            SyncQueueTest::postLocal(run->disk, path, SyncDiskNotice::modifiedItem());
            QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("v2, saved later"), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(rowRev(), serverRev(), 15000);
            QVERIFY(settled(from));
        }
        Entries change = ownEcho;
        if (echo == QLatin1String("other device")) {
            QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("f.txt")), "theirs").isEmpty());
            change = feedRecord(*run, QStringLiteral("f.txt"));
        }
        m_service->clearRequests();
        qsizetype from = run->states.size();
        // However slowly the upload went, its end is still held here.
        if (holders > 0)
            QTimer::singleShot(1000, &releaser, [&] { endsHeld.release(std::exchange(holders, 0)); });
        SyncQueueTest::postChangeSet(run->disk, {change});
        QVERIFY(settled(from));
        endsHeld.release(std::exchange(holders, 0));

        if (echo == QLatin1String("other device")) {
            QTRY_COMPARE_WITH_TIMEOUT(contentOf(path), QByteArray("theirs"), 15000);
            const QStringList copies = QDir(run->localRoot).entryList({QStringLiteral("f (conflict *).txt")}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(localNames(*run).size(), 2);
            QCOMPARE(contentOf(run->local(copies.first())), QByteArray("v2, saved later"));
            QCOMPARE(serverContent(), std::optional<QByteArray>("theirs"));
            return;
        }
        // Nothing of the echo comes down, and the local file stays as saved.
        QVERIFY(m_service->requests(QStringLiteral("/v2/dl_router")).isEmpty());
        QCOMPARE(localNames(*run), QStringList{QStringLiteral("f.txt")});
        QCOMPARE(contentOf(path), QByteArray("v2, saved later"));
        // The newer save goes up over the folder's own version, under its own name.
        from = run->states.size();
        SyncQueueTest::postLocal(run->disk, path, SyncDiskNotice::modifiedItem());
        QTRY_COMPARE_WITH_TIMEOUT(serverContent(), std::optional<QByteArray>("v2, saved later"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("f.txt")).value_or(SyncDiskFile()).syncFileTaskType
                                         == SyncFileTaskTypeInStep
                                     && rowRev() == serverRev(),
                                 15000);
        QVERIFY(settled(from));
        QCOMPARE(localNames(*run), QStringList{QStringLiteral("f.txt")});
        QCOMPARE(contentOf(path), QByteArray("v2, saved later"));
        const QString commits = QStringLiteral("/v2/commit_chunked_upload/commit/databox") + run->remoteRoot + u'/';
        for (const RecordedRequest &commit : m_service->requests(commits))
            QCOMPARE(QString::fromUtf8(commit.path), commits + QStringLiteral("f.txt"));
    }

    // A file the user keeps saving while the folder runs and the feed is
    // read between the saves: every report of the folder's own uploads is
    // let be, so the file keeps its one name on both sides, nothing comes
    // down, and the last save ends on the server. Each save is stamped in a
    // second of its own, as saves a second apart are.
    void fileSavedRepeatedlyKeepsOneName()
    {
        auto run = folder();
        run->seedFile(QStringLiteral("notes.txt"), "v0");
        run->start();
        QVERIFY(run->waitDone());
        const QString path = run->local(QStringLiteral("notes.txt"));
        const auto serverEntry = [&] { return m_service->entry(m_user, run->space, run->remote(QStringLiteral("notes.txt"))); };
        const QDateTime start = QDateTime::currentDateTime();
        m_service->clearRequests();
        QByteArray last;
        for (int save = 1; save <= 30; ++save) {
            last = "save " + QByteArray::number(save) + QByteArray(save * 37, 'x');
            QVERIFY(SyncTestSupport::writeFile(path, last));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(start.addSecs(save), QFileDevice::FileModificationTime));
            file.close();
            run->queue->checkRemoteDelta();
            QTest::qWait(120);
        }
        QVERIFY(feedUntil(*run, [&] {
            const std::optional<SyncDiskFile> row = run->row(QStringLiteral("notes.txt"));
            return m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("notes.txt"))) == last && row
                   && row->syncFileTaskType == SyncFileTaskTypeInStep
                   && row->entry.rev.toText() == serverEntry().value(QStringLiteral("rev")).toString();
        }));
        QCOMPARE(localNames(*run), QStringList{QStringLiteral("notes.txt")});
        QCOMPARE(contentOf(path), last);
        QVERIFY(m_service->requests(QStringLiteral("/v2/dl_router")).isEmpty());
        const QString commits = QStringLiteral("/v2/commit_chunked_upload/commit/databox") + run->remoteRoot + u'/';
        for (const RecordedRequest &commit : m_service->requests(commits))
            QCOMPARE(QString::fromUtf8(commit.path), commits + QStringLiteral("notes.txt"));
    }

    // Equal content on both sides without a row: recorded in step, nothing
    // transferred; a server file where a local folder is leaves the folder.
    void sameContentAndFileOverFolder()
    {
        auto run = folder();
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("both.txt")), "equal").isEmpty());
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("shape")), "file").isEmpty());
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("both.txt")), "equal"));
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("shape/inner.txt")), "inner"));
        m_service->clearRequests();
        run->start(true);

        QTRY_VERIFY_WITH_TIMEOUT(run->row(QStringLiteral("both.txt")).value_or(SyncDiskFile()).syncFileTaskType
                                     == SyncFileTaskTypeInStep,
                                 15000);
        QVERIFY(QFileInfo(run->local(QStringLiteral("shape"))).isDir());
        QCOMPARE(contentOf(run->local(QStringLiteral("shape/inner.txt"))), QByteArray("inner"));
        QVERIFY(m_service->requests(QStringLiteral("/v2/dl_router")).isEmpty());
    }

    // Change records naming paths outside the folder write and trash nothing;
    // a deletion of the server folder itself leaves the local root and stops
    // the folder as unavailable.
    void recordsOutsideTheRootAndRootDeletion()
    {
        auto run = folder();
        run->seedFile(QStringLiteral("keep.txt"), "keep");
        run->start();
        QVERIFY(run->waitDone());
        const QString outside = QFileInfo(run->localRoot).path() + QStringLiteral("/outside.txt");
        QVERIFY(SyncTestSupport::writeFile(outside, "outside"));

        Entries escape = SyncQueueTest::change(run->remoteRoot + QStringLiteral("/../outside.txt"));
        escape.fileHash = QStringLiteral("0");
        SyncQueueTest::postChangeSet(run->disk, {escape, SyncQueueTest::deletion(run->remoteRoot + QStringLiteral("/../outside.txt")),
                                                 SyncQueueTest::deletion(QStringLiteral("/Elsewhere/keep.txt"))});
        const qsizetype before = run->states.size();
        QVERIFY(run->waitDone(before));
        QCOMPARE(contentOf(outside), QByteArray("outside"));
        QCOMPARE(contentOf(run->local(QStringLiteral("keep.txt"))), QByteArray("keep"));

        QVERIFY(m_service->removeItem(m_user, run->space, run->remoteRoot));
        SyncQueueTest::postChangeSet(run->disk, {SyncQueueTest::deletion(run->remoteRoot)});
        QTRY_VERIFY_WITH_TIMEOUT(run->states.contains(SyncDiskStateUnavailable), 15000);
        QVERIFY(QFileInfo(run->localRoot).isDir());
        QCOMPARE(contentOf(run->local(QStringLiteral("keep.txt"))), QByteArray("keep"));
    }
};

NIMBRA_TEST(TestSyncRemoteChanges)
#include "tst_SyncRemoteChanges.moc"
