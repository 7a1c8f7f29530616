/*
 * Signs users in by password, web and second factor against a test service, and observes what
 * starts and what stops. Most tests store downloads as table rows, sign in, wait for the managers
 * to load, then read the task states back and count the requests the service recorded. The fixture
 * and its session are shared by the test methods, so cleanup() has to sign out between them. The
 * load count is read before a sign-in, so that an earlier load is not taken for the new one.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "BoxSystemDatabase.h"
#include "Clock.h"
#include "NDTaskManager.h"
#include "Reachability.h"
#include "SyncDisk.h"

#include <QTemporaryDir>

#include <atomic>

using namespace SessionTest;

// What a sign-in starts and logout stops: the parameters of the transfer
// managers and the legacy manager, the one resume of the stored transfers,
// the network watch, and the order of logout.
class EngineStartTest : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    // Holds the download targets and is deleted with the test object. storeDownload() names each
    // target after its task id, so ids must differ between tests.
    QTemporaryDir m_targets;
    NDUserSession *session() const { return m_fixture.session(); }

    // A stored download of a file of the service, owned by the user.
    NDTaskInfo storeDownload(const QString &owner, const QString &taskId, const QString &remote, qint32 state,
                             const QByteArray &content = QByteArray())
    {
        // Null and empty differ here. With the default null array no file is put on the service,
        // so the stored download has nothing to fetch and ends in an error, as "GONE-4" needs. An
        // empty but non-null array would still create a file.
        if (!content.isNull())
            m_fixture.service.putFile(owner, QStringLiteral("self"), remote, content);
        NDTaskInfo task;
        task.setTaskId(taskId);
        task.setDirection(NDTransferDirectionDownload);
        task.setPath(remote);
        task.setPath_type(QStringLiteral("self"));
        task.setDownloadPath(m_targets.filePath(taskId));
        task.setFileSize(content.size());
        task.setTask_state(state);
        // Rows belong to the user signed in when they are written.
        const std::optional<NDUserInfo> signedIn = session()->getLoginUserInfo();
        // The owner is made the signed-in user just for the insert, without a real sign-in, and
        // the earlier user is put back after it. If nobody was signed in, the empty optional
        // restores that too, so the row exists before the sign-in under test begins.
        NDUserInfo user;
        user.userName = owner;
        session()->setLoginUserinfo(user);
        NDDownloadTableOperation::shardDownloadTable().insertData(
            {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, QVariant::fromValue(task)}});
        session()->setLoginUserinfo(signedIn);
        return task;
    }

    static qint32 stateOf(const QString &taskId)
    {
        // A missing row gives -1, so a comparison with an expected state fails readably instead of
        // reading an empty optional.
        const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(taskId);
        return task ? task->task_state() : -1;
    }

    int downloadsOf(const QString &remote) const
    {
        // Counts the download requests for one remote path: 0 means the transfer never asked for
        // its content, and 2 would mean it was started twice.
        return m_fixture.service.requests(QStringLiteral("/v2/dl_router/databox") + remote).size();
    }

    // Stores a stopped download of "/<name>.bin" whose answers the service
    // holds back, signs "alice" in and waits until the download runs again.
    bool signInWithHeldDownload(const QString &name, const QString &taskId, char fill)
    {
        // The delay keeps the transfer in its running state long enough for a test to log out or
        // stop in the middle of it. The fault paths end before ".bin", and "/slowsync.bin" in
        // logoutInDocumentedOrder() begins with the same text as "/slow", so take care when
        // renaming either file.
        Fault slow;
        slow.delayMs = 1500;
        m_fixture.service.addFault(QStringLiteral("/v2/dl_router/databox/") + name, slow);
        m_fixture.service.addFault(QStringLiteral("/v2/metadata/databox/") + name, slow);
        storeDownload(QStringLiteral("alice"), taskId, QStringLiteral("/%1.bin").arg(name), NDTaskStateStopped,
                      QByteArray(1024, fill));
        // Read before the sign-in, because waitForEngines() needs the count from before the load
        // it waits for.
        const int loads = m_fixture.loadTaskPosts;
        // Comparing with a filled optional rejects both a refused sign-in and one that gave no
        // answer.
        if (m_fixture.passwordSignIn(QStringLiteral("alice")) != std::optional<bool>(true))
            return false;
        if (!m_fixture.waitForEngines(loads))
            return false;
        // Loaded managers do not yet mean a running transfer, so the row is polled until it says
        // so. Callers can then rely on an active download.
        return QTest::qWaitFor([&] { return stateOf(taskId) == NDTaskStateTransferring; }, 5000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void cleanup()
    {
        // Qt Test calls cleanup() after a failed test function as well, so a check that leaves
        // networkWatch() early cannot pass its fast clock or its backend on to the next test.
        Clock::setScale(1.0);
        Reachability::shared().setBackend({});
        m_fixture.signOut();
    }

    // Stored transfers resume once the managers have loaded, except the
    // complete ones, and only once per sign-in.
    void passwordRoadStartsEnginesAndResumesOnce()
    {
        Fault region;
        region.body = R"({"protocol":"http://","domain":"files.region.invalid:8443","id":"2","name":"r2","weight":"1"})";
        m_fixture.service.addFault(QStringLiteral("/v2/region/get"), region);

        // One stored download for each state that has to resume. The state's number goes into the
        // id, the path and the content, which keeps the rows and files apart.
        const QList<qint32> resumed{NDTaskStateIdle, NDTaskStateTransferring, NDTaskStateStopped, NDTaskStateError};
        QStringList resumedIds;
        for (const qint32 state : resumed) {
            const QString id = QStringLiteral("RESUME-%1").arg(state);
            storeDownload(QStringLiteral("alice"), id, QStringLiteral("/resume/%1.bin").arg(state), state,
                          QByteArray("content ") + QByteArray::number(state));
            resumedIds << id;
        }
        // The file exists on the service, so a wrong resume would succeed and show up as a
        // download request.
        storeDownload(QStringLiteral("alice"), QStringLiteral("DONE-5"), QStringLiteral("/resume/done.bin"),
                      NDTaskStateComplete, QByteArray("done"));
        // Resumed, then failed: a second resume would show as a state change.
        storeDownload(QStringLiteral("alice"), QStringLiteral("GONE-4"), QStringLiteral("/resume/gone.bin"),
                      NDTaskStateError);

        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        // The road reports once the engines run.
        QVERIFY(session()->taskManager());

        const NetworkParam param = NDTransferManager::manager(NDTransferDirectionDownload)->networkParam();
        QCOMPARE(param.server, m_fixture.service.baseUrl());
        QCOMPARE(param.fileServer, QStringLiteral("http://files.region.invalid:8443"));
        QCOMPARE(param.sessionId, session()->sessionid());
        // The legacy manager must be given the same region address as the transfer managers.
        QCOMPARE(session()->taskManager()->networkParam().fileServer, param.fileServer);
        QVERIFY(m_fixture.waitForEngines(loads));

        for (const qint32 state : resumed) {
            const QString id = QStringLiteral("RESUME-%1").arg(state);
            QTRY_COMPARE_WITH_TIMEOUT(stateOf(id), qint32(NDTaskStateComplete), 20000);
            // Completion alone would also follow from two resumes; the request count shows that
            // there was one.
            QCOMPARE(downloadsOf(QStringLiteral("/resume/%1.bin").arg(state)), 1);
        }
        QCOMPARE(stateOf(QStringLiteral("DONE-5")), qint32(NDTaskStateComplete));
        QCOMPARE(downloadsOf(QStringLiteral("/resume/done.bin")), 0);
        // The failed one was tried again and failed again.
        QTRY_VERIFY(!m_fixture.service.requests(QStringLiteral("/v2/metadata/databox/resume/gone.bin")).isEmpty());
        // The row starts and ends in the error state, so the state cannot prove a retry. The
        // metadata request checked above does.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("GONE-4")), qint32(NDTaskStateError), 20000);

        // A later load of the managers resumes nothing more.
        NotificationCenter::defaultCenter().post(QStringLiteral("LOADTASK"));
        QCOMPARE(stateOf(QStringLiteral("GONE-4")), qint32(NDTaskStateError));
        // Calls the load directly as well, since the rule of one resume per sign-in must hold for
        // this way in too.
        session()->loadTask();
        QCOMPARE(stateOf(QStringLiteral("GONE-4")), qint32(NDTaskStateError));
    }

    void webRoadResumesOnlyWithAutomaticStart_data()
    {
        QTest::addColumn<bool>("autoStartTask");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }

    void webRoadResumesOnlyWithAutomaticStart()
    {
        QFETCH(bool, autoStartTask);
        // The setting is written before the sign-in, so that it is in place when the managers load
        // and decide about resuming.
        QVERIFY(configure([&](NDConfigInfoModel &config) { config.setAutoStartTask(autoStartTask); }));
        // The flag prints as 0 or 1, giving "WEB-0" and "WEB-1" with separate remote files. The
        // second data row therefore does not meet what the first one left in the table.
        const QString id = QStringLiteral("WEB-%1").arg(autoStartTask);
        const QString remote = QStringLiteral("/web/%1.bin").arg(autoStartTask);
        storeDownload(QStringLiteral("alice"), id, remote, NDTaskStateStopped, "web");

        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        if (!autoStartTask) {
            QCOMPARE(stateOf(id), qint32(NDTaskStateStopped));
            // Gives a download started by mistake time to reach the service; without the wait a
            // count of 0 would prove little.
            QTest::qWait(200);
            QCOMPARE(downloadsOf(remote), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(id), qint32(NDTaskStateComplete), 20000);
        NotificationCenter::defaultCenter().post(QStringLiteral("LOADTASK"));
        QTest::qWait(200);
        // The extra LOADTASK must not fetch the file again, so the count stays at the one request
        // from the sign-in.
        QCOMPARE(downloadsOf(remote), 1);
    }

    void secondFactorStartsEnginesOnce()
    {
        storeDownload(QStringLiteral("bob"), QStringLiteral("BOB-3"), QStringLiteral("/bob.bin"), NDTaskStateStopped,
                      "bob's");
        const int loads = m_fixture.loadTaskPosts;
        const QString challenge = m_fixture.challenge(QStringLiteral("bob"));
        const auto answer = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_otp(QStringLiteral("123456"), challenge, done);
        });
        QCOMPARE(answer->status_code, QStringLiteral("200"));
        QVERIFY(m_fixture.waitForEngines(loads));
        // The managers must hold the session id that is valid after the second factor, or their
        // requests would not belong to this session.
        QCOMPARE(NDTransferManager::manager(NDTransferDirectionDownload)->networkParam().sessionId,
                 session()->sessionid());
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("BOB-3")), qint32(NDTaskStateComplete), 20000);

        // A further second-factor success while the engines run starts nothing.
        const std::shared_ptr<NDTaskManager> manager = session()->taskManager();
        // The order matters: the push is requested for the new challenge, the service confirms it,
        // and the status query then picks up the success.
        const QString again = m_fixture.challenge(QStringLiteral("bob"));
        QCOMPARE(await<HttpResponse>([&](NDUserSession::SecondAuthResult done) { session()->tfa_push(again, done); })
                     ->status_code,
                 QStringLiteral("200"));
        QVERIFY(m_fixture.service.confirmSecondFactor(again));
        const auto state = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_stat_get(again, done);
        });
        // The user name in the answer shows that the query returned a completed sign-in, so the
        // checks below really follow a second success.
        QVERIFY(jsonOf(state->response).contains(QStringLiteral("user_name")));
        QTest::qWait(200);
        // One region request, an unchanged manager and a single new load together show that the
        // engines started once. The count of 1 needs a request log that holds this test's requests
        // only.
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/region/get")).size(), 1);
        QCOMPARE(session()->taskManager(), manager);
        QCOMPARE(m_fixture.loadTaskPosts, loads + 1);
    }

    // A region answer that arrives after the user logged out starts nothing.
    void logoutDuringSignInStartsNothing()
    {
        // The delay opens the gap under test: the sign-in has succeeded, but the region answer the
        // engines wait for is still on its way when logout() runs.
        Fault slow;
        slow.delayMs = 300;
        m_fixture.service.addFault(QStringLiteral("/v2/region/get"), slow);
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        session()->logout();
        QVERIFY(QTest::qWaitFor([this] { return !m_fixture.service.requests(QStringLiteral("/v2/region/get")).isEmpty(); },
                                10000));
        // Twice the 300 ms delay, counted from when the request was seen, so the late answer has
        // had time to arrive before the checks.
        QTest::qWait(600);
        QVERIFY(!session()->taskManager());
        QCOMPARE(m_fixture.loadTaskPosts, loads);
    }

    void networkWatch()
    {
        // Atomic, so that the backend may run on another thread than the one that flips the flag
        // and reads the counter.
        std::atomic<bool> online{true};
        std::atomic<int> checks{0};
        Reachability::shared().setBackend([&] {
            ++checks;
            return online ? Reachability::ReachableViaWiFi : Reachability::NotReachable;
        });
        // Set before the sign-in, so that the watch starts with the short interval. The unscaled
        // interval is 60000 ms, and 60000 * 0.002 = 120.
        Clock::setScale(0.002); // a check every 120 ms
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QVERIFY(QTest::qWaitFor([this] { return session()->taskManager() != nullptr; }, 10000));
        QVERIFY(!session()->hasConnectFailTask());

        // The reachability watch reads the backend too, more often than the
        // session's check: wait for three of the session's checks.
        const auto waitForChecks = [&](int more) {
            // The counter rises with both watches, so reaching the target does not prove that the
            // session has checked. The fixed wait covers that: three checks at 120 ms make 360 ms.
            // The polling after it allows for a slow run.
            const int target = checks + more;
            QTest::qWait(Clock::intervalMs(NDUserSession::NetworkWatchIntervalMs) * more);
            return QTest::qWaitFor([&] { return checks >= target; }, 10000);
        };

        online = false;
        QVERIFY(waitForChecks(3));
        // Several checks failed in a row but one alert came up: it marks the loss of the
        // connection, not each failed check.
        QCOMPARE(m_fixture.alerts.size(), 1);
        const AlertRequest alert = m_fixture.alerts.first();
        QCOMPARE(alert.messageText, QStringLiteral("Network Connection Error"));
        QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(alert.style, AlertRequest::Informational);

        // A legacy task that failed meanwhile starts again when the network is back.
        const std::shared_ptr<NDTaskManager> legacy = session()->taskManager();
        legacy->newTask(
            TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/x.bin"), m_targets.filePath(QStringLiteral("x.bin"))));
        // State 4 is what hasConnectFailTask() looks for. The task is put there by hand, and once
        // the network returns the watch moves it on to state 1.
        legacy->getTaskArray().last()->setTaskState(4);
        QVERIFY(session()->hasConnectFailTask());
        online = true;
        QVERIFY(QTest::qWaitFor([&] { return !session()->hasConnectFailTask(); }, 10000));
        QCOMPARE(legacy->getTaskArray().last()->getTaskInfo().taskStat.task_state, 1);

        online = false;
        QVERIFY(waitForChecks(3));
        // The return of the network in between makes the next loss count as new, so a second alert
        // follows.
        QCOMPARE(m_fixture.alerts.size(), 2);

        // Logout ends the watch.
        session()->logout();
        const int atLogout = checks;
        // Four intervals make 480 ms. The counter must not move at all, so the reachability watch
        // has to stop reading the backend as well, not just the session's check.
        QTest::qWait(Clock::intervalMs(NDUserSession::NetworkWatchIntervalMs) * 4);
        QCOMPARE(checks.load(), atLogout);
        QCOMPARE(m_fixture.alerts.size(), 2);
        QVERIFY(!session()->hasConnectFailTask());
    }

    // "Logout" observers still see the signed-in session; afterwards the
    // session is gone and every transfer, a sync folder's too, is paused.
    void logoutInDocumentedOrder()
    {
        QVERIFY(signInWithHeldDownload(QStringLiteral("slow"), QStringLiteral("SLOW-3"), 's'));

        auto disk = std::make_shared<SyncDisk>();
        disk->diskId = QStringLiteral("DISK-LOGOUT");
        disk->diskPath = m_targets.filePath(QStringLiteral("synced"));
        BoxSystemDatabase &sync = BoxSystemDatabase::sharedBoxSystemDatabase();
        // The folder is entered in the sync database before a transfer is added for it. Its tasks
        // are kept per folder, which is why syncState() passes the disk along with the id.
        QVERIFY(sync.executeData(sync.insertSyncDiskSql(*disk)));
        m_fixture.service.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/slowsync.bin"),
                                  QByteArray(1024, 'y'));
        NDTransferInfo request;
        request.setDirection(NDTransferDirectionSyncDownload);
        request.setPath(QStringLiteral("/slowsync.bin"));
        request.setPath_type(QStringLiteral("self"));
        request.setDownloadPath(disk->diskPath + QStringLiteral("/slowsync.bin"));
        request.setFileSize(1024);
        const QString syncId = NDTransferManager::addFile(request, disk);
        const auto syncState = [&] {
            const auto task = NDTransferManager::getSyncDiskTaskInfo(syncId, NDTransferDirectionSyncDownload, disk);
            return task ? task->task_state() : -1;
        };
        // The sync transfer must be running before logout; otherwise finding it stopped afterwards
        // would prove nothing.
        QTRY_COMPARE(syncState(), qint32(NDTaskStateTransferring));

        struct Seen
        {
            QString sessionId;
            bool user = false;
            bool legacy = false;
            qint32 transfer = -1;
        };
        // Stays empty if the notification never comes, which the first check after logout catches.
        std::optional<Seen> seen;
        // The values are copied inside the observer, because the session is already cleared when
        // logout() returns. The lambda refers to locals of this test, so the observer is removed
        // before the test ends.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("Logout"), this, [&](const Notification &) {
            seen = Seen{session()->sessionid(), session()->getLoginUserInfo().has_value(),
                        session()->taskManager() != nullptr, stateOf(QStringLiteral("SLOW-3"))};
        });
        // This shared pointer keeps the legacy manager alive after the session has let go of it,
        // so that its task can still be examined.
        const std::shared_ptr<NDTaskManager> legacy = session()->taskManager();
        const QString legacyId = legacy->newTask(
            TaskParam::initWithDownloadTaskParam(false, QStringLiteral("/y.bin"), m_targets.filePath(QStringLiteral("y.bin"))));
        legacy->startTask(legacyId);
        const QString sessionId = session()->sessionid();

        session()->logout();
        NotificationCenter::defaultCenter().removeObserver(this);

        QVERIFY(seen);
        QCOMPARE(seen->sessionId, sessionId);
        QVERIFY(seen->user);
        QVERIFY(seen->legacy);
        // The download was still running while observers were told, so the pausing comes after the
        // notification.
        QCOMPARE(seen->transfer, qint32(NDTaskStateTransferring));

        QVERIFY(session()->sessionid().isEmpty());
        QVERIFY(!session()->getLoginUserInfo());
        QVERIFY(!session()->taskManager());
        // The started legacy task must have been moved to state 3 by the logout, not merely
        // dropped with its manager.
        QCOMPARE(legacy->getTaskArray().last()->getTaskInfo().taskStat.task_state, 3);
        // The user's name outlives the session: both accessors still return it although the login
        // record is gone.
        QCOMPARE(session()->currentUserName(), QStringLiteral("alice"));
        QCOMPARE(session()->userName(), QStringLiteral("alice"));
        QCOMPARE(stateOf(QStringLiteral("SLOW-3")), qint32(NDTaskStateStopped));
        QCOMPARE(syncState(), qint32(NDTaskStateStopped));

        // Nothing resumes at a later load.
        NotificationCenter::defaultCenter().post(QStringLiteral("LOADTASK"));
        QCOMPARE(stateOf(QStringLiteral("SLOW-3")), qint32(NDTaskStateStopped));
        // Removes the transfers of the sync folder, so that later tests do not find them.
        NDTransferManager::deleteTransferSyncDisk(disk);
    }

    void stopTransmissionKeepsTheSession()
    {
        QVERIFY(signInWithHeldDownload(QStringLiteral("quit"), QStringLiteral("QUIT-3"), 'q'));
        const QString sessionId = session()->sessionid();
        // Held transfer requests may be recorded late; every other call counts.
        const auto calls = [this] {
            int n = 0;
            // Paths with "/slow" or "/quit" add 0 and others add 1. "/slow" is listed because held
            // requests of the logout test may still come in here.
            for (const RecordedRequest &request : m_fixture.service.requests())
                n += request.path.contains("/slow") || request.path.contains("/quit") ? 0 : 1;
            return n;
        };
        const int sent = calls();

        // Unlike logout(), this stops the transfers and drops the legacy manager but leaves the
        // session id and the user in place.
        session()->stopTransmission();

        QCOMPARE(stateOf(QStringLiteral("QUIT-3")), qint32(NDTaskStateStopped));
        QVERIFY(!session()->taskManager());
        QCOMPARE(session()->sessionid(), sessionId);
        QVERIFY(session()->getLoginUserInfo());
        QTest::qWait(200);
        // An unchanged count after the wait means that stopping sent the service nothing apart
        // from possible held transfer requests.
        QCOMPARE(calls(), sent);
    }
};

NIMBRA_TEST(EngineStartTest)
#include "tst_EngineStart.moc"
