/*
 * Feeds a folder's server changes through the real detector and checks what comes out. The tests
 * share one local service; each makes its own remote root with rootFolder, then starts a detector
 * alone or a whole task queue. Results are read from three places: m_notices for the change sets
 * posted, m_states for the folder's states, and the requests the service recorded. The first two
 * are filled by observers that initTestCase registers and are emptied by init before each test,
 * while faults and page sizes set on the service shape its answers.
 */
#include "SyncQueueSupport.h"
#include "SyncTestSupport.h"

#include "../server/ServerTestSupport.h"

#include "NDNewSeverApi.h"
#include "SyncDiskController.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskDetector.h"
#include "SyncDiskTaskQueue.h"
#include "TestRegistry.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace SyncQueueTest;

// The server detector against the local service: the change feed page by
// page, its failures, one request at a time, the file-type filter, the
// 5-second root check in several time zones, and when the cursor reaches
// the store.
class TestDeltaDetector : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    // Held by pointer so that a test can drop it early and go on at full scale.
    std::unique_ptr<ShortClock> m_clock;
    // The local root of folders that do not bring their own; a test that deletes its root must use
    // another one.
    QTemporaryDir m_local;
    const QString m_user = QStringLiteral("feeder");
    const QString m_self = QStringLiteral("self");
    // Counts the calls of rootFolder, so that every folder gets an id of its own.
    int m_roots = 0;
    QList<QStringList> m_notices;     // the changed paths of each posted change set
    QList<qint32> m_states;           // the states posted for the folder under test
    // Follows the latest rootFolder call, so states of folders from earlier tests are left out of
    // m_states.
    QString m_diskId;
    QByteArray m_tz;

    // Creating the remote root is itself a change in the feed, so a test that puts four files sees
    // five changes. The record is not written to the store; tests that need it there insert it
    // themselves.
    std::shared_ptr<SyncDisk> rootFolder(const QString &remoteRoot)
    {
        const QJsonObject made = m_service->makeFolder(m_user, m_self, remoteRoot);
        auto disk = folder(QStringLiteral("delta-%1").arg(++m_roots), m_local.path());
        disk->isAutoSync = true;
        disk->romteEntry = Entry::initWithAttributes(made.toVariantMap()).value_or(Entry());
        m_diskId = disk->diskId;
        return disk;
    }

    // The detector is not necessarily running when this returns, so callers wait for isRunning
    // before they rely on it.
    std::shared_ptr<SyncDiskDeltaDetector> startedDetector(const std::shared_ptr<SyncDisk> &disk)
    {
        auto detector = std::make_shared<SyncDiskDeltaDetector>(disk);
        detector->startDetetor();
        return detector;
    }

    // Counts from the last clearRequests, not from the start of the test.
    QList<RecordedRequest> feedRequests() const { return m_service->requests(QStringLiteral("/v2/delta/databox")); }

    // Keeps the event loop going while it waits, so answers and notices can still arrive. It gives
    // false after 10 seconds, which the caller has to check.
    static bool waitIdle(const SyncDiskDeltaDetector &detector)
    {
        return QTest::qWaitFor([&] { return !detector.isCheckingDelta(); }, 10000);
    }

    void put(const QString &path) { m_service->putFile(m_user, m_self, path, "content"); }

    // Deletes through the client's own server API, so it needs the session that initTestCase sets
    // up. A failed check here leaves only this helper, not the test.
    void removeRemote(const QString &path)
    {
        const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
        QVERIFY(api->batchDeletePathType({m_self}, {path}, {}, {}, {}, true).succeeded());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The service has to be up first, because its base URL goes into the configuration that
        // the sign-in after it relies on.
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        ServerTest::signIn(*m_service, m_user);
        SyncTestSupport::signIn();
        // Kept before any test changes it; cleanup puts it back.
        m_tz = qgetenv("TZ");
        NotificationCenter::defaultCenter().addObserver(
            SyncDiskNotice::remoteDelta(), this, [this](const Notification &notice) {
                QStringList paths;
                // An entry without a path_type is listed by its fileHash, which is where a
                // deletion carries its path.
                for (const Entries &entry : notice.object.toMap().value(QStringLiteral("entries")).value<QList<Entries>>())
                    paths << (entry.path_type.toText().isEmpty() ? entry.fileHash.toText() : entry.path.toText());
                m_notices << paths;
            });
        NotificationCenter::defaultCenter().addObserver(
            SyncDiskNotice::stateChanged(), this, [this](const Notification &notice) {
                const SyncDisk disk = notice.object.value<SyncDisk>();
                if (disk.diskId == m_diskId)
                    m_states << disk.workingState;
            });
    }

    void cleanupTestCase() { NotificationCenter::defaultCenter().removeObserver(this); }

    void init()
    {
        // Relies on cleanup having reset m_clock. If the old object were still alive, the new one
        // would set 0.01 first and the old one's destructor would then put the scale back to 1.0.
        m_clock = std::make_unique<ShortClock>();
        m_notices.clear();
        m_states.clear();
        m_service->clearFaults();
    }

    void cleanup()
    {
        // Undoes the page size of 2 that the paging tests set, since the service lives on into the
        // next test.
        m_service->setDeltaPageSize(500);
        m_service->clearFaults();
        m_clock.reset();
        // A null value means that TZ was not set at all, which differs from being set to an empty
        // string.
        if (m_tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_tz);
        // The C library takes up the changed variable only through this call.
        tzset();
    }

    void pagesChainTheirCursors()
    {
        const auto disk = rootFolder(QStringLiteral("/Pages"));
        for (int i = 0; i < 4; ++i)   // and the root's own creation: five changes
            put(QStringLiteral("/Pages/f%1.txt").arg(i));
        // Five changes in pages of two give 2 + 2 + 1: the root and f0, then f1 and f2, then f3
        // alone.
        m_service->setDeltaPageSize(2);
        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        m_service->clearRequests();

        // A single call fetches all three pages; each answer leads to the next request.
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 3);
        QVERIFY(waitIdle(*detector));
        QCOMPARE(m_notices.at(0).size(), 2);
        QCOMPARE(m_notices.at(1).size(), 2);
        QCOMPARE(m_notices.at(2), QStringList{QStringLiteral("/Pages/f3.txt")});
        const QList<RecordedRequest> pages = feedRequests();
        QCOMPARE(pages.size(), 3);
        // A new folder has no cursor yet, so the first request sends an empty one. The later
        // requests must send two different ones, which shows that each page's cursor was taken
        // over.
        QCOMPARE(pages.at(0).formItem(QStringLiteral("cursor")), QString());
        QVERIFY(!pages.at(1).formItem(QStringLiteral("cursor")).isEmpty());
        QVERIFY(pages.at(2).formItem(QStringLiteral("cursor")) != pages.at(1).formItem(QStringLiteral("cursor")));
        QVERIFY(!detector->deltaCursor().isEmpty());

        // A page without changes of the folder still moves the cursor on.
        const QString before = detector->deltaCursor();
        put(QStringLiteral("/Elsewhere/x.txt"));
        detector->checkDelta();
        // The requests were not cleared, so the three pages from before plus this one make four.
        QTRY_COMPARE(feedRequests().size(), 4);
        QVERIFY(waitIdle(*detector));
        QCOMPARE(feedRequests().last().formItem(QStringLiteral("cursor")), before);
        // Still three: a page with nothing for this folder posts no empty change set.
        QCOMPARE(m_notices.size(), 3);
        QVERIFY(detector->deltaCursor() != before);
    }

    // Stopped as the first page is handed over, while the pages after it are
    // already on their way: those are dropped, and the next start reads on
    // from the first page's cursor, so no change is lost or handed over twice.
    void stopBetweenPagesLosesAndRepeatsNothing()
    {
        const auto disk = rootFolder(QStringLiteral("/Halted"));
        for (int i = 0; i < 4; ++i)
            put(QStringLiteral("/Halted/h%1.txt").arg(i));
        m_service->setDeltaPageSize(2);
        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        int handed = 0;
        // The address of handed serves as the observer's key, so this observer can be removed
        // without touching the one registered under this. It stops the detector only on the first
        // page.
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::remoteDelta(), &handed,
                                                        [&](const Notification &) {
                                                            if (handed++ == 0)
                                                                detector->stopDetetor();
                                                        });
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);
        QVERIFY(waitIdle(*detector));
        // Gives pages already on their way time to arrive, so that the unchanged count means they
        // were dropped.
        QTest::qWait(200);
        QCOMPARE(m_notices.size(), 1);
        NotificationCenter::defaultCenter().removeObserver(&handed);
        const QString afterFirst = detector->deltaCursor();

        m_service->clearRequests();
        detector->startDetetor();
        QTRY_VERIFY(detector->isRunning());
        detector->checkDelta();
        // m_notices still holds the first page. The three remaining changes come as pages of two
        // and one, which makes three notices in all.
        QTRY_COMPARE(m_notices.size(), 3);
        QVERIFY(waitIdle(*detector));
        QCOMPARE(feedRequests().first().formItem(QStringLiteral("cursor")), afterFirst);
        QStringList paths;
        for (const QStringList &notice : m_notices)
            paths << notice;
        // Five paths in total show that nothing was lost, and five different ones in the set show
        // that nothing came twice.
        QCOMPARE(paths.size(), 5);
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 5);
    }

    void failedAnswersKeepTheCursor()
    {
        const auto disk = rootFolder(QStringLiteral("/Failing"));
        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        // Uses up the change for the root's creation, so that later notices come only from files
        // put below.
        detector->checkDelta();
        QVERIFY(waitIdle(*detector));
        const QString cursor = detector->deltaCursor();
        m_notices.clear();

        Fault serverError;
        serverError.status = 500;
        // Only one answer fails; the request after it is served normally.
        serverError.times = 1;
        m_service->addFault(QStringLiteral("/v2/delta/databox"), serverError);
        put(QStringLiteral("/Failing/a.txt"));
        detector->checkDelta();
        QTRY_VERIFY(m_service->requests(QStringLiteral("/v2/delta/databox")).size() >= 1);
        QVERIFY(waitIdle(*detector));
        // Had the cursor moved on here, the change of a.txt would be skipped for good.
        QCOMPARE(detector->deltaCursor(), cursor);
        QVERIFY(m_notices.isEmpty());

        // The feed is free again at once, from the same cursor.
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);

        // Gone: the folder is unavailable and later answers are ignored.
        Fault gone;
        gone.status = 404;
        gone.times = 1;
        m_service->addFault(QStringLiteral("/v2/delta/databox"), gone);
        detector->checkDelta();
        QTRY_COMPARE(m_states, QList<qint32>{SyncDiskStateUnavailable});
        QCOMPARE(disk->workingState, qint32(SyncDiskStateUnavailable));
        QVERIFY(!detector->isRunning());
        put(QStringLiteral("/Failing/b.txt"));
        m_service->clearRequests();
        // The request still goes out although the detector has stopped, but its answer is ignored:
        // one request is recorded and the notices stay at one.
        detector->checkDelta();
        QTRY_COMPARE(feedRequests().size(), 1);
        QVERIFY(waitIdle(*detector));
        QCOMPARE(m_notices.size(), 1);
    }

    void oneRequestAtATime()
    {
        const auto disk = rootFolder(QStringLiteral("/Slow"));
        put(QStringLiteral("/Slow/a.txt"));
        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        m_service->clearRequests();

        // Past its time limit a request frees the feed, and its late answer
        // hands nothing over a second time.
        const int limitMs = Clock::intervalMs(int(SyncDiskDeltaDetector::DeltaRequestTimeLimit.count()));
        Fault slow;
        // Three times the limit, so the answer is sure to come after the detector has given the
        // request up.
        slow.delayMs = limitMs * 3;
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/delta/databox"), slow);
        detector->checkDelta();
        // Dropped, because the first request is still out. The look at half the limit therefore
        // finds one request.
        detector->checkDelta();
        QTest::qWait(limitMs / 2);
        QCOMPARE(feedRequests().size(), 1);
        QTRY_VERIFY(!detector->isCheckingDelta());
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);
        // Long enough for the late first answer to arrive. The total stays at two requests and one
        // notice, so the change of a.txt was handed over once.
        QTest::qWait(limitMs * 3);
        QCOMPARE(feedRequests().size(), 2);
        QCOMPARE(m_notices.size(), 1);
    }

    void uploadOnlyFolderDoesNotFollowTheFeed()
    {
        const auto disk = rootFolder(QStringLiteral("/UpOnly"));
        // Set before the detector is created, so that it starts out with this type.
        disk->syncType = SyncDiskTypeUploadOnly;
        m_service->clearRequests();
        const auto detector = startedDetector(disk);
        // There is no isRunning to wait for here, so two metadata requests serve as the sign that
        // the detector has been at work before the checks below.
        QTRY_VERIFY(m_service->requests(QStringLiteral("/v2/metadata/databox")).size() >= 2);
        QVERIFY(!detector->isRunning());
        detector->checkDelta();
        QVERIFY(waitIdle(*detector));
        QVERIFY(m_notices.isEmpty());
    }

    void filterAppliesToChangesAndDeletions()
    {
        const auto disk = rootFolder(QStringLiteral("/Filtered"));
        // Endings are separated by semicolons. Of the five changes, a.tmp and c.log fall out,
        // leaving the root, b.txt and keep.txt in the order they were made.
        disk->filterType = QStringLiteral(".tmp;.log");
        for (const char *name : {"a.tmp", "b.txt", "c.log", "keep.txt"})
            put(QStringLiteral("/Filtered/") + QLatin1String(name));
        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);
        const QStringList kept{QStringLiteral("/Filtered"), QStringLiteral("/Filtered/b.txt"),
                               QStringLiteral("/Filtered/keep.txt")};
        QCOMPARE(m_notices.last(), kept);
        m_notices.clear();
        QVERIFY(waitIdle(*detector));

        // This deletion matches the filter and must not show up; only that of keep.txt is
        // expected.
        removeRemote(QStringLiteral("/Filtered/c.log"));
        removeRemote(QStringLiteral("/Filtered/keep.txt"));
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.last().size(), 1);
        // Checks just the end of the path and ignores case, so it does not depend on how the
        // deletion spells the rest.
        QVERIFY(m_notices.last().first().endsWith(QStringLiteral("keep.txt"), Qt::CaseInsensitive));
    }

    void rootCheck_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("removed");
        // Three zones with two kinds of removal make six rows.
        for (const char *tz : {"UTC", "Asia/Shanghai", "America/New_York"}) {
            QTest::addRow("%s, remote root removed", tz) << QByteArray(tz) << QStringLiteral("remote");
            QTest::addRow("%s, local root removed", tz) << QByteArray(tz) << QStringLiteral("local");
        }
    }

    void rootCheck()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QString, removed);
        qputenv("TZ", tz);
        // Needed after the change of TZ, as in cleanup, which restores the old zone even when a
        // check fails.
        tzset();
        QTemporaryDir local;
        // Predicts the number that rootFolder is about to use: with m_roots at 7 the remote root
        // is "/Root8" and the id "delta-8". Each data row so gets a root of its own.
        const QString remoteRoot = QStringLiteral("/Root%1").arg(m_roots + 1);
        auto disk = rootFolder(remoteRoot);
        // Uses a folder of its own because one case deletes it, while m_local has to last for the
        // other tests.
        disk->diskPath = local.path();
        // The folder's record keeps the root's time in milliseconds since 1970.
        const QDateTime modified = SyncDiskDeltaDetector::instantFromServerTime(disk->romteEntry.modified.toText());
        QVERIFY2(modified.isValid(), qPrintable(disk->romteEntry.modified.toText()));
        QVERIFY(disk->romteEntry.modified.toText().endsWith(u'Z'));
        // The server's text ends in Z and so means UTC; the stored number must not shift with the
        // zone set above. An instant five seconds into 1970 is stored as "5000" in every row.
        disk->romteEntry.modified = QString::number(modified.toMSecsSinceEpoch());

        const auto detector = startedDetector(disk);
        QTRY_VERIFY(detector->isRunning());
        const int interval = Clock::intervalMs(int(SyncDiskDeltaDetector::RootCheckInterval.count()));
        m_service->clearRequests();
        // The check repeats; a loaded machine may fire the timer late.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->requests(QStringLiteral("/v2/metadata/databox")).size() >= 2,
                                 interval * 40);
        // With both roots in place the repeated checks must not report anything, whatever the time
        // zone.
        QVERIFY(m_states.isEmpty());

        if (removed == QLatin1String("remote"))
            removeRemote(remoteRoot);
        else
            QVERIFY(local.remove());
        QTRY_COMPARE(m_states, QList<qint32>{SyncDiskStateUnavailable});
        QVERIFY(!detector->isRunning());
        // Three more intervals, in which a timer still running would have had time to report
        // again.
        QTest::qWait(interval * 3);
        QCOMPARE(m_states.size(), 1);   // the check stopped with the detector
    }

    void folderIsNotDoneWhileAFeedPageIsOut()
    {
        const auto disk = rootFolder(QStringLiteral("/Busy"));
        const auto handler = std::make_shared<RecordingHandler>();
        const auto queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        queue->setEventHandler(handler);
        Fault slow;
        // Keeps the page out for twenty finish-check delays. The wait below covers half of that,
        // so about ten checks' worth of time passes while the page is still missing.
        slow.delayMs = 20 * Clock::intervalMs(int(SyncDiskTaskQueue::FinishCheckDelay.count()));
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/delta/databox"), slow);
        queue->startSyncDiskQueue();
        QTRY_VERIFY(queue->syncDiskDeltaDetector().isCheckingDelta());
        // Under load the first finish check can come before the page goes
        // out; what matters is that none reports done while it is out.
        m_states.clear();
        QTest::qWait(slow.delayMs / 2);
        QVERIFY(queue->syncDiskDeltaDetector().isCheckingDelta());
        QVERIFY(!m_states.contains(SyncDiskStateDone));

        QTRY_COMPARE(handler->count(), 1);   // the page's change set
        // RecordingHandler only records, so the test settles the task itself. The root's creation
        // is the only change, hence the path "/Busy", and Done can follow only after this.
        queue->removeTask(SyncDiskNotice::remoteDelta(), QStringLiteral("/Busy"), m_self);
        QTRY_COMPARE(disk->workingState, qint32(SyncDiskStateDone));
        queue->stopSyncDiskQueue();
    }

    // The first tick of the feed comes while the start's scan still walks the
    // folder (files the filter leaves out: no local work); the feed is asked
    // as soon as the scan ends, not a whole interval later.
    void feedTickMissedDuringTheScanIsMadeUpWhenItEnds()
    {
        m_clock.reset();   // full scale: a pause per item walked, ticks 30 s apart
        QTemporaryDir local;
        // The number of files makes the walk outlast the first tick at full scale; far fewer would
        // let the scan end before it.
        for (int i = 0; i < 1500; ++i)
            QVERIFY(SyncTestSupport::writeFile(local.filePath(QStringLiteral("f%1.skip").arg(i))));
        auto disk = rootFolder(QStringLiteral("/Missed"));
        disk->diskPath = local.path();
        disk->filterType = QStringLiteral(".skip;");
        SyncDiskDatabaseManager::sharedManager().insertSyncDisk(*disk);
        const auto queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        queue->setEventHandler(std::make_shared<RecordingHandler>());
        m_service->clearRequests();
        queue->startSyncDiskQueue();
        // The walk takes 1.5 s or more; the first tick comes after 1 s.
        QTRY_VERIFY_WITH_TIMEOUT(!queue->syncDiskDetector().isScanning(), 30000);
        // The limit has to stay well below the 30 seconds between ticks. With a scan of 2 seconds,
        // a request within the next 10 cannot be the second tick, which is due about 31 seconds
        // after the start.
        QTRY_VERIFY_WITH_TIMEOUT(!feedRequests().isEmpty(), 10000);
        queue->stopSyncDiskQueue();
    }

    void manualFolderAsksTheFeedOnceAfterItsScan()
    {
        // Settles every local event at once, as an upload that had nothing to do.
        struct Settling : RecordingHandler
        {
            // Weak, so that the handler does not keep alive the queue that it is given to.
            std::weak_ptr<SyncDiskTaskQueue> queue;
            void EventStreamEventFlagItemCreatedItem(const QVariantMap &object) override
            {
                // Recorded before it is settled, so the call is already in the list when the queue
                // can move on.
                RecordingHandler::EventStreamEventFlagItemCreatedItem(object);
                if (const std::shared_ptr<SyncDiskTaskQueue> owner = queue.lock())
                    owner->removeTask(SyncDiskNotice::createdItem(), object.value(QStringLiteral("filePath")).toString());
            }
        };
        QTemporaryDir local;
        for (int i = 0; i < 200; ++i)
            QVERIFY(SyncTestSupport::writeFile(local.filePath(QStringLiteral("f%1.txt").arg(i))));
        auto disk = rootFolder(QStringLiteral("/Manual"));
        disk->diskPath = local.path();
        disk->isAutoSync = false;
        SyncDiskDatabaseManager::sharedManager().insertSyncDisk(*disk);
        const auto handler = std::make_shared<Settling>();
        const auto queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        // Must be set before the start, or events handed over early would find no queue and stay
        // unsettled.
        handler->queue = queue;
        queue->setEventHandler(handler);
        m_service->clearRequests();
        queue->startSyncDiskQueue();
        QVERIFY(queue->syncDiskDetector().isScanning());

        QTRY_COMPARE(feedRequests().size(), 1);
        int created = 0;
        // Counted by event name, so the change set from the feed does not add to the 200.
        for (const auto &call : handler->calls())
            created += call.first == SyncDiskNotice::createdItem() ? 1 : 0;
        QCOMPARE(created, 200);   // the scan and its work came first
        // Ten feed intervals pass without another request, so a folder with auto-sync off asks
        // just once.
        QTest::qWait(10 * Clock::intervalMs(int(SyncDiskTaskQueue::DeltaCheckInterval.count())));
        QCOMPARE(feedRequests().size(), 1);
        queue->stopSyncDiskQueue();
    }

    void cursorReachesTheStoreOnlyWhenAPassEnds()
    {
        auto disk = rootFolder(QStringLiteral("/Stored"));
        disk->deltaCursor = QStringLiteral("");
        SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
        store.insertSyncDisk(*disk);
        put(QStringLiteral("/Stored/a.txt"));
        const auto detector = startedDetector(disk);
        bool parked = true;
        // Captures the flag by reference, so changing parked below changes the detector's next
        // answer.
        detector->setHasParkedFeedRecords([&parked] { return parked; });
        QTRY_VERIFY(detector->isRunning());
        detector->checkDelta();
        QTRY_COMPARE(m_notices.size(), 1);
        QVERIFY(waitIdle(*detector));
        const QString cursor = detector->deltaCursor();
        QVERIFY(!cursor.isEmpty());
        // Reads the store anew on every call. A missing record would also give an empty cursor, so
        // the empty results below say only that no cursor was stored.
        const auto storedCursor = [&] { return store.slelectSyncDisk(disk->diskId).value_or(SyncDisk()).deltaCursor; };

        // Posts a changed copy; the state in disk itself stays as it is.
        const auto announce = [&](qint32 state) {
            SyncDisk posted = *disk;
            posted.workingState = state;
            NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(posted));
        };
        // Running does not end a pass, so the cursor stays out of the store.
        announce(SyncDiskStateRunning);
        QCOMPARE(storedCursor(), QString());
        announce(SyncDiskStateDoneWithFailures);   // a change of the feed is parked
        QCOMPARE(storedCursor(), QString());
        parked = false;
        // The same state as before, now with nothing parked, stores the cursor. It was the parked
        // change that held it back, not the failures.
        announce(SyncDiskStateDoneWithFailures);
        QCOMPARE(storedCursor(), cursor);

        // State and settings writes keep the stored cursor; settings are stored at once.
        SyncDisk stale = *disk;
        // If the update wrote the whole record, this value would replace the real cursor. Only the
        // new state may get through.
        stale.deltaCursor = QStringLiteral("stale");
        stale.workingState = SyncDiskStateRunning;
        SyncDiskController::sharedSyncDiskController().updateSyncDisk(stale);
        QCOMPARE(storedCursor(), cursor);
        QCOMPARE(store.slelectSyncDisk(disk->diskId)->workingState, qint32(SyncDiskStateRunning));

        // Created but not started: the settings are expected to be stored without a running queue.
        const auto queue = SyncDiskTaskQueue::initWithSyncDisk(disk);
        SyncDisk changed = *disk;
        changed.filterType = QStringLiteral(".bak;");
        changed.isAutoSync = false;
        NotificationCenter::defaultCenter().post(
            SyncDiskNotice::typeChanged(),
            QVariantMap{{QStringLiteral("isCreateSyncDisk"), false},
                        {QStringLiteral("syncDisk"), QVariant::fromValue(changed)}});
        // Read straight after the post with no wait in between, so the settings must have been
        // written before post returned.
        const std::optional<SyncDisk> stored = store.slelectSyncDisk(disk->diskId);
        QVERIFY(stored);
        QCOMPARE(stored->filterType, QStringLiteral(".bak;"));
        QVERIFY(!stored->isAutoSync);
        QCOMPARE(stored->deltaCursor, cursor);
    }
};

// Registers the class before main runs, under the name that "-class TestDeltaDetector" selects.
// The include after it brings in the meta-object code, which needs the class definition above
// because the class lives in a .cpp file.
NIMBRA_TEST(TestDeltaDetector)
#include "tst_DeltaDetector.moc"
