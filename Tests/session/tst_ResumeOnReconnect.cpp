/*
 * Fakes the network status and checks that stopped transfers start again once when the connection
 * returns, and not after logout. Each test starts signed in and online with the watch running;
 * setNetwork then plays the changes and the transfersResumed signal is counted. The last test
 * follows a real download from pause to completed file.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"

#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "Reachability.h"
#include "ResumeOnReconnect.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace SessionTest;

namespace {

const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("ent");

NDTaskInfo storedTask(qint32 direction, qint32 state, const QString &path)
{
    NDTaskInfo task;
    // The id is T plus the path, so /s3 gives T/s3; the task is only built here, not saved.
    task.setTaskId(QStringLiteral("T") + path);
    task.setDirection(direction);
    task.setTask_state(state);
    task.setPath(path);
    task.setPath_type(QStringLiteral("ent"));
    return task;
}

// What the network is, as the session's own watch sees it at its next check.
// A change as the reachability watch sees it, between two of the session's
// own (minute-long) network checks.
void setNetwork(int status)
{
    // The status source must be replaced before the refresh, which reads it at once, without
    // waiting for a timed check.
    Reachability::shared().setBackend([status] { return Reachability::Status(status); });
    Reachability::shared().refresh();
}

std::optional<qint32> stateOf(const QString &taskId)
{
    const std::optional<NDTaskInfo> task = NDTransferManager::getTaskInfo(taskId);
    return task ? std::optional<qint32>(task->task_state()) : std::nullopt;
}

} // namespace

// The stored transfers resume when the network comes back, seen by the
// session's own network watch: no window needs to be open.
class tst_ResumeOnReconnect : public QObject
{
    Q_OBJECT

    Fixture m_fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void init()
    {
        // Online first, so that the offline step in a test is a real change.
        setNetwork(Reachability::ReachableViaWiFi);
        // The count is taken before signing in, since waitForEngines needs the earlier value to
        // notice the new load.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
        QVERIFY(ResumeOnReconnect::shared().isWatching());
    }

    void cleanup()
    {
        // Transfers are paused before they are deleted, and both happen while the user is still
        // signed in.
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
        m_fixture.signOut();
        QVERIFY(!ResumeOnReconnect::shared().isWatching());
    }

    void cleanupTestCase() { Reachability::shared().setBackend({}); }

    void networkReturn_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("resumes");
        // Both 1 and 2 count as online, so switching between them resumes nothing; only a step up
        // from 0 does, twice in 0, 2, 0, 1.
        QTest::newRow("online from the start") << QList<int>{2, 1, 2} << 0;
        QTest::newRow("offline, then online") << QList<int>{0, 2} << 1;
        QTest::newRow("lost twice") << QList<int>{0, 2, 0, 1} << 2;
    }

    void networkReturn()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, resumes);
        QSignalSpy resumed(&ResumeOnReconnect::shared(), &ResumeOnReconnect::transfersResumed);
        for (const int status : statuses)
            setNetwork(status);
        // No waiting is needed: the signal comes during setNetwork itself.
        QCOMPARE(resumed.size(), resumes);
    }

    void tasksToResume()
    {
        QList<NDTaskInfo> tasks;
        for (const qint32 state : {0, 1, 3, 4, 5, 6}) {
            // Odd states are given direction 1 and even ones 2, so the result depends on the state
            // alone: 5 and 6 drop out and the order is kept.
            NDTaskInfo task = storedTask(state % 2 ? 1 : 2, state, QStringLiteral("/s%1").arg(state));
            tasks << task;
        }
        QCOMPARE(ResumeOnReconnect::tasksToResume(tasks),
                 (QStringList{QStringLiteral("T/s0"), QStringLiteral("T/s1"), QStringLiteral("T/s3"), QStringLiteral("T/s4")}));
    }

    // A download paused while the network was gone finishes once it is back,
    // with no window open; after logout a return resumes nothing.
    void resumesWithNoWindowOpen()
    {
        const QByteArray content(300 * 1024, 'r');
        const QJsonObject file = m_fixture.service.putFile(User, Space, QStringLiteral("/resume.bin"), content);
        const std::optional<Entry> record = Entry::initWithAttributes(file.toVariantMap());
        QVERIFY(record);
        const Entry &entry = *record;
        QTemporaryDir folder;
        // Slow enough that the pause comes first.
        m_fixture.service.addFault(QStringLiteral("/v2/dl_router/databox"), {.delayMs = 3000, .times = 1});
        const QString id = m_fixture.session()->addTask(entry, NDTransferDirectionDownload, folder.path());
        QVERIFY(!id.isEmpty());
        setNetwork(Reachability::NotReachable);
        NDTransferManager::pauseTransfer(id);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(id), std::optional<qint32>(NDTaskStateStopped), 10000);
        // Cleared so the resumed download is not held up; the pause that follows shows that
        // nothing restarts while offline.
        m_fixture.service.clearFaults();
        QTest::qWait(300);
        QCOMPARE(stateOf(id), std::optional<qint32>(NDTaskStateStopped));

        QSignalSpy resumed(&ResumeOnReconnect::shared(), &ResumeOnReconnect::transfersResumed);
        setNetwork(Reachability::ReachableViaWiFi);
        QCOMPARE(resumed.size(), 1);
        // The signal's first argument lists the resumed ids.
        QVERIFY(resumed.first().first().toStringList().contains(id));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(id), std::optional<qint32>(NDTaskStateComplete), 15000);
        QFile done(folder.filePath(QStringLiteral("resume.bin")));
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), content);

        m_fixture.signOut();
        // The same offline and online steps as before, now signed out: the count stays at 1.
        setNetwork(Reachability::NotReachable);
        setNetwork(Reachability::ReachableViaWiFi);
        QCOMPARE(resumed.size(), 1);
        // Signed in again so that cleanup finds the state it finds after the other tests.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.passwordSignIn(User), std::optional<bool>(true));
        QVERIFY(m_fixture.waitForEngines(loads));
    }
};

NIMBRA_TEST(tst_ResumeOnReconnect)

#include "tst_ResumeOnReconnect.moc"
