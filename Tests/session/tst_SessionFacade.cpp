/*
 * Drives the shared user session end to end and checks what reaches the local service, the task
 * managers, the database, the disk and the alert presenter. One service and one recorder are set
 * up and signed in once for the whole class, so remote items put by one test are still there for
 * the later ones. Around each test row, init captures alerts in m_alerts and cleanup takes off the
 * faults, the legacy manager and the upload folder. Tests that change the clock scale, the
 * configured file count or the task store's user id put these back themselves, because cleanup
 * does not.
 */
#include "../engine/ManagerTestSupport.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "MyFMDatabaseQueue.h"
#include "NDDatabase.h"
#include "NDMetadataCache.h"
#include "NDSessionManager.h"
#include "NDSqlStatement.h"
#include "NDTaskManager.h"
#include "NDTaskStore.h"
#include "NDUserSession.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "TestRegistry.h"

#include <QtTest>

#include <atomic>
#include <thread>

// The session's listings and transfers against the local service: the
// synchronous listings on either thread and against a stalled endpoint,
// transfer requests for the engine, the legacy tasks and their walkers.
class TestSessionFacade : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineTest::Service> m_service;
    // Handed to the managers at sign-in and read by waitForEnd, so it has to live as long as they
    // are signed in.
    std::unique_ptr<ManagerTest::Recorder> m_recorder;
    // Alert texts raised since init last ran, in order. Tests compare the whole list, so an
    // unexpected extra alert fails them too.
    QStringList m_alerts;

    NDUserSession *session() { return NDUserSession::shareUserSession(); }
    LocalServiceHarness &harness() { return m_service->harness; }

    // Builds the entry from the harness's own record of the item, so the item must be put there
    // first. Attributes that cannot be turned into an entry give an empty Entry here, and the
    // failure shows only in the caller's checks.
    Entry remote(const QString &path)
    {
        return Entry::initWithAttributes(harness().entry(QStringLiteral("alice"), QStringLiteral("self"), path)
                                             .toVariantMap())
            .value_or(Entry());
    }

    // Fills in just the path, the path type and the folder flag, without asking the harness. That
    // lets a test name items the service does not hold, such as "/big/..". The flag is text, "1"
    // or "0", as the entry's field expects.
    static Entry entryAt(const QString &path, bool isDir)
    {
        Entry entry;
        entry.path = path;
        entry.path_type = QStringLiteral("self");
        entry.isDir = isDir ? QStringLiteral("1") : QStringLiteral("0");
        return entry;
    }

    // Gives the session a fresh legacy manager, which must happen before a test uses the session's
    // legacy calls. The caller also gets the pointer to inspect the queue, and cleanup takes the
    // manager away from the session again.
    std::shared_ptr<NDTaskManager> legacyManager()
    {
        auto manager = NDTaskManager::initWithNetworkParam(m_service->param);
        session()->setTaskManager(manager);
        return manager;
    }

    // Destination paths of the queued tasks: local paths for downloads, remote ones for uploads.
    // They are sorted so that comparisons do not depend on the order in which a walker queued
    // them.
    static QStringList targets(const NDTaskManager &manager)
    {
        QStringList paths;
        for (const auto &task : manager.getTaskArray())
            paths << task->getTaskInfo().taskParam.dst_path;
        paths.sort();
        return paths;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<EngineTest::Service>();
        // The service has to be running before the sign-in below, which uses its param.
        QVERIFY(m_service->start());
        m_recorder = std::make_unique<ManagerTest::Recorder>();
        QVERIFY(ManagerTest::signInManagers(m_service->param, *m_recorder));
        harness().makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/docs"));
        // synchronousListings expects this to be the one item in /docs, so a test that adds
        // another remote file there would break it.
        harness().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/docs/a.txt"), "alpha");
    }

    void init()
    {
        m_alerts.clear();
        // Answers each alert at once with 0 instead of showing a dialog that would block the run.
        // The informative text is kept when there is one, otherwise the message text.
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            m_alerts << (request.informativeText.isEmpty() ? request.messageText : request.informativeText);
            return 0;
        });
    }

    void cleanup()
    {
        // The presenter captured this object, so it is taken out after each row and not left
        // behind when the test object goes.
        AlertPresenter::shared().setPresenter({});
        // A fault that was not used up, or one set without a limit as in legacyUploadWalker, would
        // otherwise hit the next test's requests.
        harness().clearFaults();
        session()->setTaskManager(nullptr);
        session()->setUploadFolderPath(QString());
    }

    void cleanupTestCase()
    {
        // The managers are cleared first, while the recorder and the service they were signed in
        // with still exist.
        ManagerTest::forgetEverything();
        m_recorder.reset();
        m_service.reset();
    }

    void synchronousListings_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<bool>("folderListing");
        // Two threads, two service states and two kinds of call give eight rows, for example
        // "browse worker stalled".
        for (const bool worker : {false, true}) {
            for (const bool stalled : {false, true}) {
                const QString where = worker ? QStringLiteral("worker") : QStringLiteral("main");
                const QString how = stalled ? QStringLiteral("stalled") : QStringLiteral("answered");
                QTest::newRow(qPrintable(QStringLiteral("browse %1 %2").arg(where, how))) << worker << stalled << true;
                QTest::newRow(qPrintable(QStringLiteral("metadata %1 %2").arg(where, how))) << worker << stalled << false;
            }
        }
    }

    void synchronousListings()
    {
        QFETCH(bool, fromWorker);
        QFETCH(bool, stalled);
        QFETCH(bool, folderListing);
        const double scale = Clock::scale();
        if (stalled) {
            // Twice the request's time-out, shortened to a fraction of the service's delay.
            Clock::setScale(0.001);
            Fault stall;
            stall.delayMs = 1500;
            // Holds back a single answer. At scale 0.001 a wait of 120 s lasts 0.12 s, so the
            // session gives up long before the 1.5 s delay is over.
            stall.times = 1;
            harness().addFault(QStringLiteral("/v2/metadata/databox"), stall);
        }
        // Both thread branches run this same call, so a difference between rows comes from the
        // calling thread and not from the arguments.
        auto list = [&] {
            return folderListing
                ? session()->browsePath(QStringLiteral("self"), QStringLiteral("/docs"), QString(), QString(), QString(), QString())
                : session()->metaDataWithPathSync(QStringLiteral("self"), QStringLiteral("/docs/a.txt"), QString(), QString(), QString());
        };

        EntryResponse answer;
        if (fromWorker) {
            // Set after the answer is written, so the main thread does not touch the answer before
            // the worker has finished with it.
            std::atomic<bool> done{false};
            std::thread worker([&] {
                answer = list();
                done = true;
            });
            // Waiting this way keeps the main event loop turning while the worker lists. A bare
            // join would block it, and that case is covered separately by
            // workerMetadataNeedsNoMainLoop.
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            worker.join();
        } else {
            answer = list();
        }
        // Restored before the checks, because a failing check returns from the function and later
        // tests would then run with shortened waits.
        Clock::setScale(scale);

        // A timed-out call must still return, with the error filled in, on the main thread as well
        // as on a worker.
        if (stalled) {
            QVERIFY(answer.errorInfo);
            QCOMPARE(answer.errorInfo->type, QStringLiteral("networkeError"));
            QCOMPARE(answer.errorInfo->code, QStringLiteral("-1001"));
            return;
        }
        QVERIFY2(!answer.errorInfo, qPrintable(answer.response));
        if (folderListing) {
            QCOMPARE(answer.entry.entryArray.size(), 1);
            QCOMPARE(answer.entry.entryArray.first().path.toText(), QStringLiteral("/docs/a.txt"));
        } else {
            QCOMPARE(answer.entry.path.toText(), QStringLiteral("/docs/a.txt"));
        }
    }

    void workerMetadataNeedsNoMainLoop_data()
    {
        QTest::addColumn<bool>("pooled");
        QTest::newRow("plain thread") << false;
        // A pool thread has an event dispatcher, but nothing turns it.
        QTest::newRow("pool thread") << true;
    }

    // A worker's metadata read goes out on a connection of its own: it is
    // answered while the main thread serves no events at all.
    void workerMetadataNeedsNoMainLoop()
    {
        QFETCH(bool, pooled);
        NDSessionManager::sessionManagerInstance();   // brings the kept-alive connections
        const double scale = Clock::scale();
        Clock::setScale(0.01);   // a wait for the main thread would give up within 1.2 s
        EntryResponse answer;
        // Runs on the other thread while the main thread sits in waitForDone or join. Neither of
        // these serves events, so a read that needed the main loop would time out and come back
        // with errorInfo set.
        const auto read = [&] {
            answer = session()->metaDataWithPathSync(QStringLiteral("self"), QStringLiteral("/docs/a.txt"), QString(),
                                                     QString(), QString());
        };
        if (pooled) {
            QThreadPool pool;
            pool.start(read);
            pool.waitForDone();
        } else {
            std::thread(read).join();
        }
        Clock::setScale(scale);
        QVERIFY2(!answer.errorInfo, qPrintable(answer.response));
        QCOMPARE(answer.entry.path.toText(), QStringLiteral("/docs/a.txt"));
    }

    void extraMetaDataAsksOnlyAboutFiles_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("comments"); // -1: no value
        // A null body means that no fault is placed. The -1 expected here, for a null comment list
        // and for the server error stands for a callback that runs with an invalid value.
        QTest::newRow("only folders") << false << QByteArray() << 0 << -1;
        QTest::newRow("comments") << true << QByteArray(R"({"comments":[{"neid":1},{"neid":2}]})") << 0 << 2;
        QTest::newRow("no comments") << true << QByteArray(R"({"comments":null})") << 0 << -1;
        QTest::newRow("server error") << true << QByteArray(R"({"type":"error","code":"x"})") << 500 << -1;
    }

    void extraMetaDataAsksOnlyAboutFiles()
    {
        QFETCH(bool, withFile);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, comments);
        // Drops the requests of earlier rows, so that the count below covers this call alone.
        harness().clearRequests();
        if (!body.isNull()) {
            Fault answer;
            answer.status = status;
            answer.body = body;
            answer.times = 1;
            harness().addFault(QStringLiteral("/v2/extra_metadata"), answer);
        }
        QList<Entry> entries{remote(QStringLiteral("/docs"))};
        if (withFile)
            entries << remote(QStringLiteral("/docs/a.txt"));

        // The optional tells "callback not run yet" from "callback run with an invalid QVariant".
        // The second is an expected result, so the value alone could not show that the answer has
        // arrived.
        std::optional<QVariant> answer;
        session()->extraMetaDataWithEntryArray(entries, [&](const QVariant &value) { answer = value; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // With nothing but folders no request goes out, yet the callback must still run.
        QCOMPARE(harness().requests(QStringLiteral("/v2/extra_metadata")).size(), withFile ? 1 : 0);
        QCOMPARE(answer->isValid() ? int(answer->toList().size()) : -1, comments);
    }

    void folderDownloadIsSizedThroughFolderInformation()
    {
        harness().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/big/one.bin"), QByteArray(1000, 'a'));
        harness().putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/big/sub/two.bin"), QByteArray(2345, 'b'));
        QTemporaryDir local;
        harness().clearRequests();

        // A server name that would leave the chosen folder is refused before anything is asked or added.
        QCOMPARE(session()->addTask(entryAt(QStringLiteral("/big/.."), true), 2, local.path()), QString());
        QVERIFY(harness().requests(QStringLiteral("/v2/info/databox")).isEmpty());

        // Here 2 asks for a download, and uploadRequests passes 1 for an upload. The legacy tasks
        // number their direction differently: 1 is a download and 0 an upload.
        const QString taskId = session()->addTask(remote(QStringLiteral("/big")), 2, local.path());
        QVERIFY(!taskId.isEmpty());
        // One request for the top folder gives the size of the whole tree, without asking about
        // /big/sub separately. It has already been made when addTask returns.
        QCOMPARE(harness().requests(QStringLiteral("/v2/info/databox/big")).size(), 1);
        const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(taskId);
        QVERIFY(task);
        // The sum over both levels: 1000 bytes in one.bin and 2345 in sub/two.bin.
        QCOMPARE(task->fileSize(), qint64(3345));
        QCOMPARE(task->downloadPath(), local.path() + QStringLiteral("/big"));
        // Waiting also keeps the temporary folder in place until the transfer is over, since it is
        // deleted when this function returns.
        QVERIFY(ManagerTest::waitForEnd(*m_recorder, taskId));
        QCOMPARE(QFileInfo(local.path() + QStringLiteral("/big/sub/two.bin")).size(), qint64(2345));
    }

    void uploadRequests_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void uploadRequests()
    {
        QFETCH(bool, folder);
        QTemporaryDir local;
        // The folder row uploads /pack with inner.txt inside, the file row /note.txt on its own.
        // The content is the same, so one final check serves both.
        const QString item = local.path() + (folder ? QStringLiteral("/pack") : QStringLiteral("/note.txt"));
        QVERIFY(EngineTest::writeFile(folder ? item + QStringLiteral("/inner.txt") : item, "12345"));
        harness().makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/inbox"));

        const QString taskId = session()->addTask(remote(QStringLiteral("/inbox")), 1, item);
        const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(taskId);
        QVERIFY(task);
        QCOMPARE(task->isDir(), folder);
        // The remote path is the chosen folder plus the item's local name, for example
        // /inbox/pack.
        QCOMPARE(task->path(), QStringLiteral("/inbox/") + QFileInfo(item).fileName());
        QCOMPARE(task->localPath(), item);
        // The five bytes of "12345". The size is checked for the file row alone.
        if (!folder)
            QCOMPARE(task->fileSize(), qint64(5));
        QVERIFY(ManagerTest::waitForEnd(*m_recorder, taskId));
        const QString uploaded = folder ? QStringLiteral("/inbox/pack/inner.txt") : QStringLiteral("/inbox/note.txt");
        QCOMPARE(harness().fileContent(QStringLiteral("alice"), QStringLiteral("self"), uploaded), QByteArray("12345"));
    }

    // The local name is the last part of the remote path, put below the given folder. One trailing
    // ".lock" is dropped and a trailing slash ignored, while an empty name, "." or ".." gives an
    // empty result, so that the path cannot leave the folder.
    void filePathWithBoxDataPath_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("local");
        QTest::newRow("lock dropped") << "/a/b/report.docx.lock" << "/tmp/report.docx";
        QTest::newRow("plain") << "/a/b/c.txt" << "/tmp/c.txt";
        QTest::newRow("other extension kept") << "/a/b/c.locked" << "/tmp/c.locked";
        QTest::newRow("trailing slash") << "/a/b/" << "/tmp/b";
        QTest::newRow("parent refused") << "/a/.." << QString();
        QTest::newRow("dot refused") << "/a/." << QString();
        // Dropping ".lock" from "..lock" leaves ".", so the check for refused names has to come
        // after the suffix is removed.
        QTest::newRow("lock of a dot refused") << "/a/..lock" << QString();
        QTest::newRow("empty refused") << "" << QString();
    }

    void filePathWithBoxDataPath()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, local);
        QCOMPARE(NDUserSession::filePathWithBoxDataPath(remotePath, QStringLiteral("/tmp")), local);
    }

    void legacyFolderDownload()
    {
        for (const QString &name : {QStringLiteral("/dl/one.txt"), QStringLiteral("/dl/two.txt"), QStringLiteral("/dl/sub/three.txt")})
            harness().putFile(QStringLiteral("alice"), QStringLiteral("self"), name, "x");
        harness().makeFolder(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/dl/empty"));
        QTemporaryDir local;
        const auto manager = legacyManager();

        // The walk is complete when this returns: the checks below read the queue straight away,
        // without waiting for events.
        session()->downloadFile(QList<Entry>{remote(QStringLiteral("/dl"))}, local.path());
        const QString root = local.path() + QStringLiteral("/dl");
        // One task for each file at any depth. The folders themselves get no task.
        QCOMPARE(targets(*manager), (QStringList{root + "/one.txt", root + "/sub/three.txt", root + "/two.txt"}));
        QVERIFY(QFileInfo(root + QStringLiteral("/empty")).isDir());   // an empty remote folder is made locally
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/sub")));    // the legacy engine makes the others
        QVERIFY(m_alerts.isEmpty());
        const TaskParam param = manager->getTaskArray().first()->getTaskInfo().taskParam;
        QCOMPARE(param.direction, 1);
        QCOMPARE(param.src_path_type, QStringLiteral("self"));
        // The configured block size is multiplied by 1024 for the task, so a setting of 512 would
        // give 524288.
        QCOMPARE(param.block_size, qint64(NDConfig::getInfoFromXMLConfig()->blockSize()) * 1024);
        // The walk has already made "empty" below root, while one.txt is only queued so far, so
        // one of the two entries counts as present.
        QCOMPARE(NDUserSession::isExistFileWithFilePath(root, QList<Entry>{remote("/dl/empty"), remote("/dl/one.txt")}).size(), 1);

        // Two files already queued and one name that would leave the folder: one alert counts the two.
        session()->downloadFile(QList<Entry>{remote(QStringLiteral("/dl/one.txt")), remote(QStringLiteral("/dl/two.txt")),
                                             entryAt(QStringLiteral("/dl/.."), false)},
                                root);
        // Both files lead to the same local paths as before, so the queue stays at three. The
        // refused name is neither queued nor counted in the alert.
        QCOMPARE(manager->getTaskArray().size(), 3);
        QCOMPARE(session()->existTaskcount(), 2);
        QCOMPARE(m_alerts, QStringList{QStringLiteral("2 task has been exist !")});
    }

    void legacyUploadWalker()
    {
        QTemporaryDir local;
        const QString up = local.path() + QStringLiteral("/up");
        QVERIFY(EngineTest::writeFile(up + QStringLiteral("/a.txt"), "a"));
        // The hidden file, the empty folder and both links must leave no task behind. Only a.txt
        // and sub/b.txt are expected in the queue.
        QVERIFY(EngineTest::writeFile(up + QStringLiteral("/.hidden"), "h"));
        QVERIFY(EngineTest::writeFile(up + QStringLiteral("/sub/b.txt"), "b"));
        QVERIFY(QDir().mkpath(up + QStringLiteral("/empty")));
        // A walker that followed this link would go round up/sub/loop/sub/loop without end.
        QVERIFY(QFile::link(up, up + QStringLiteral("/sub/loop")));   // leads back to the top
        QVERIFY(QFile::link(local.path() + QStringLiteral("/gone.txt"), up + QStringLiteral("/dangling.txt")));
        // Room for both uploads at once, whose hash queries wait, so both are
        // still transferring when counted.
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        QVERIFY(config);
        const int fileCount = config->fileCount();
        config->setFileCount(2);
        QVERIFY(NDConfig::saveConfigInfo(*config));
        // The manager has to be built between the two saves: it works with the file count of 2
        // although the old value is stored again right after.
        const auto manager = legacyManager();
        config->setFileCount(fileCount);
        QVERIFY(NDConfig::saveConfigInfo(*config));
        // No limit is set on this fault, so it delays each matching request by a second until the
        // faults are cleared.
        harness().addFault(QStringLiteral("/v2/commit_chunked_upload"), Fault{.delayMs = 1000});

        // The missing file raises an alert by its bare name and does not stop the folder from
        // being queued.
        session()->uploadFile(QStringList{up, local.path() + QStringLiteral("/missing.txt")},
                              entryAt(QStringLiteral("/dest"), true));
        QCOMPARE(targets(*manager), (QStringList{"/dest/up/a.txt", "/dest/up/sub/b.txt"}));
        // The session remembers the remote folder made from the destination and the local folder's
        // name, not the destination alone.
        QCOMPARE(session()->uploadFolderPath(), QStringLiteral("/dest/up"));
        QCOMPARE(session()->uploadFolderPathType(), QStringLiteral("self"));
        QCOMPARE(m_alerts, QStringList{QStringLiteral("Can not find file:missing.txt")});
        const TaskInfo first = manager->getTaskArray().first()->getTaskInfo();
        QCOMPARE(first.taskParam.direction, 0);
        QCOMPARE(first.taskParam.dst_path_type, QStringLiteral("self"));
        QCOMPARE(first.taskParam.max_thread_size, qint64(NDConfig::getInfoFromXMLConfig()->threadCount()));
        QCOMPARE(first.taskStat.task_state, 1);
        // Both uploads must be running at once, which needs the file count of 2 and the delayed
        // answers. Pausing then has two tasks to stop.
        QCOMPARE(session()->getRunningTaskCount(), 2);
        QVERIFY(session()->pauseAllTask());
        QVERIFY(session()->hasStopTask());
        harness().clearFaults();
    }

    void storedLegacyTasks()
    {
        // Either the database is created now or its file is already there from earlier. Both are
        // fine for the inserts below.
        QVERIFY(NDDatabase().createDatabase() || QFileInfo::exists(NDUtil::getDatabaseFilePath()));
        // Writes a row straight into the table, without going through the task store, to fix
        // exactly what is stored. The task id goes into its own column as well as into the stat
        // text, and the columns that are not needed hold the text "(null)".
        const auto row = [](const QString &user, const QString &param, const QVariantMap &stat) {
            MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
                QVERIFY(db);
                QVERIFY(NDSql::execute(*db, NDSqlStatement(QStringLiteral("insert into [task] (user_id, sync_id, parent_id, "
                                                                           "task_id, task_param, file_section, task_stat, "
                                                                           "reserved) values (?,'(null)','(null)',?,?,'(null)',?,'(null)')"),
                                                            {user, stat.value("task_id"), param, NDUtil::dictionaryToString(stat)})));
            });
        };
        const QVariantMap download{{"src_path", "/r/a.txt"}, {"dst_path", "/l/a.txt"}, {"direction", "1"}, {"is_dir", 0}};
        // The finished task: state 5 is what getCompleteTaskCount counts. The text "(null)" must
        // load as an empty sync_id and the text "42" as a number.
        row("U1", NDUtil::dictionaryToString(download),
            {{"task_id", "T1"}, {"task_state", "5"}, {"direction", 1}, {"sync_id", "(null)"}, {"precalc_total_bytes", "42"}});
        // The parameters are the bare text "(null)" and not a dictionary. The row must still be
        // listed, with empty paths.
        row("U1", "(null)", {{"task_id", "T2"}, {"task_state", "3"}, {"direction", 0}});
        // Has the same dst_path as T1 but another user, so that removing by path can be shown to
        // stay within one user.
        row("U2", NDUtil::dictionaryToString(download), {{"task_id", "T3"}, {"task_state", "5"}});

        const QString previousUser = NDTaskStore::getUserId();
        NDTaskStore::setUserId(QStringLiteral("U1"));
        // The store and the session each keep a user id, and both are set to U1 here.
        session()->setUserUUID(QStringLiteral("U1"));
        legacyManager();
        QCOMPARE(session()->getAllTaskCount(), qint64(2));
        QCOMPARE(session()->getCompleteTaskCount(), qint64(1));
        const QList<TaskInfo> stored = session()->loadAllTask();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].taskParam.dst_path, QStringLiteral("/l/a.txt"));
        QCOMPARE(stored[0].taskParam.direction, 1);
        QCOMPARE(stored[0].taskStat.sync_id, QString());
        QCOMPARE(stored[0].taskStat.precalc_total_bytes, qint64(42));
        QCOMPARE(stored[1].taskParam.src_path, QString());

        // Removing a path that no row has still reports success and leaves both rows alone.
        QVERIFY(session()->removeTransferTask(QStringLiteral("/nowhere")));
        QCOMPARE(session()->loadAllTask().size(), 2);
        // Rows are found by their destination path, so T1 goes and T2, which has none, stays.
        QVERIFY(session()->removeTransferTask(QStringLiteral("/l/a.txt")));
        QCOMPARE(session()->loadAllTask().size(), 1);
        QCOMPARE(session()->loadAllTask().first().taskStat.task_id, QStringLiteral("T2"));
        NDTaskStore::setUserId(QStringLiteral("U2"));
        QCOMPARE(NDTaskStore().getAllTaskCount(), qint64(1));   // another user's rows stay
        NDTaskStore::setUserId(previousUser);
    }

    void metadataCacheMergesUnfinishedTasks()
    {
        NDTaskManager manager(m_service->param);
        // The destination is the folder with its trailing slash, and the merged child further down
        // carries exactly this text as its path.
        TaskParam upload = TaskParam::initWithUploadTaskParam(false, QStringLiteral("/l/new.txt"), QStringLiteral("/docs/"));
        manager.newTask(upload);
        manager.newTask(TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/docs"), QStringLiteral("/l/docs")));
        // Differs from the first upload only in its sync_id, so that alone must keep it out of the
        // listing.
        TaskParam synced = upload;
        synced.sync_id = QStringLiteral("S1");
        manager.newTask(synced);
        const QString failed = manager.newTask(TaskParam::initWithUploadTaskParam(true, "/l/x", "/docs"));
        // newTask returns only the id, so the task is looked up in the list and put by hand into
        // state 4, the failed state.
        for (const auto &task : manager.getTaskArray()) {
            if (task->getTaskInfo().taskStat.task_id == failed)
                task->setTaskState(4);
        }

        // The first child matches no task. The second has the path of the download, and is marked
        // as a folder so that a change of the flag can be seen.
        QList<Entry> children{entryAt(QStringLiteral("/other"), false), entryAt(QStringLiteral("/docs"), true)};
        NDMetadataCache cache;
        cache.addTaskFileEntry(QStringLiteral("/docs"), children);   // an empty manager adds nothing
        QCOMPARE(children.size(), 2);

        cache.addTaskFileEntry(QStringLiteral("/docs"), children, manager);
        QCOMPARE(children.size(), 3);                        // the upload; not the sync one, not the failed one
        QCOMPARE(children[2].path.toText(), QStringLiteral("/docs/"));
        QCOMPARE(children[2].isDir.toText(), QStringLiteral("0"));
        QCOMPARE(children[2].bytes.toText(), QStringLiteral("0"));
        // Upload, in the legacy numbering.
        QCOMPARE(children[2].direction, 0);
        // A child without a matching task keeps an empty task_id. A filled one shows that a task
        // was merged into the entry.
        QVERIFY(children[0].task_id.isEmpty());
        QCOMPARE(children[1].direction, 1);                  // the download marks its child
        // The matching child was "1" before the merge, so the download's own flag has replaced it.
        QCOMPARE(children[1].isDir.toText(), QStringLiteral("0"));
        QVERIFY(!children[1].task_id.isEmpty());
        QCOMPARE(NDMetadataCache::addSplashToPath(QStringLiteral("/docs")), QStringLiteral("/docs/"));
        // A slash is added only when it is missing, so applying the function twice does no harm.
        QCOMPARE(NDMetadataCache::addSplashToPath(QStringLiteral("/docs/")), QStringLiteral("/docs/"));
    }
};

// The .moc include after this is required because a Q_OBJECT class declared in a .cpp file gets
// its meta-object code from there.
NIMBRA_TEST(TestSessionFacade)
#include "tst_SessionFacade.moc"
