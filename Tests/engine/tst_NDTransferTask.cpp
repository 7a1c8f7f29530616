/*
 * Runs whole transfer tasks against a local service and checks what they report, what they request
 * and what they leave on disk. A test typically builds a record, passes it to start, and gets a
 * Run that holds the task and its reports; waitForEnd then lets the task finish before the checks.
 * The service, the files put on it and the local folder are shared by the whole class. Only the
 * recorded requests and the faults are cleared before each test, so tests keep to local names of
 * their own.
 */
#include "EngineTestSupport.h"
#include "NDSessionManager.h"
#include "NDSubTaskHelper.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QtTest>

using namespace EngineTest;

// The task around the blocks: space and source checks, metadata, the
// temporary file, stop, cancel and the end of a download.
class TestNDTransferTask : public QObject
{
    Q_OBJECT

private:
    Service m_service;
    QTemporaryDir m_dir;
    // Three blocks of 4 MiB, so a count of 3 downloads in the tests below means that each block
    // was fetched once.
    QByteArray m_content = sample(3 * Block, 5);

    QString target(const QString &name) const { return m_dir.filePath(name); }
    // The state is how a test asks for a fresh task (Idle) or a resumed one (Stopped). The record
    // carries the size of m_content, so another remote path has to hold that same content.
    Run download(const QString &name, qint32 state = NDTaskStateIdle, const QString &remote = QStringLiteral("/t12.bin"))
    {
        NDTaskInfo record = downloadRecord(remote, target(name), m_content.size());
        record.setTask_state(state);
        return start(record, m_service.param);
    }
    // A failed check in here leaves only this helper; the calling test goes on with its own
    // checks.
    void expectFailure(const Run &run, qint64 code)
    {
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateError));
        QCOMPARE(run.reports->last().error_Code(), code);
        QVERIFY(!run.reports->last().message().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The scale is a static setting that outlives this object, so cleanupTestCase puts 1.0
        // back.
        Clock::setScale(0.01);
        QVERIFY(m_service.start());
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/t12.bin"), m_content);
    }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void init()
    {
        // Runs before each test. Without it, requests counted by one test and delays set by
        // another would spill into the next.
        m_service.harness.clearRequests();
        m_service.harness.clearFaults();
    }

    void uploadNeedsMoreThanItsSizeOfQuota()
    {
        const QString path = target("quota.bin");
        QVERIFY(writeFile(path, sample(1000)));
        NDUserInfo info = *NDUserSession::shareUserSession()->getLoginUserInfo();
        const NDUserInfo saved = info;
        // 1500 less 500 leaves exactly 1000 bytes, the size of the file. An exact fit is refused:
        // the free space has to be larger than the file.
        info.quota = QStringLiteral("1500");
        info.used = QStringLiteral("500");
        NDUserSession::shareUserSession()->setLoginUserinfo(info);
        const Run run = start(uploadRecord(path, QStringLiteral("/quota.bin")), m_service.param);
        // The session is shared, so the real values go back before any check can leave the test
        // early. This relies on the quota having been read by the time start returns.
        NDUserSession::shareUserSession()->setLoginUserinfo(saved);
        expectFailure(run, NDTransferErrorRemoteSpace);
        // The refusal comes from local knowledge alone, before anything is sent.
        QVERIFY(m_service.harness.requests().isEmpty());
    }

    void startChecks_data()
    {
        QTest::addColumn<NDTaskInfo>("record");
        QTest::addColumn<qint64>("code");
        QTest::newRow("missing upload source")
            << uploadRecord(target("nothing-here.bin"), QStringLiteral("/x.bin")) << qint64(NDTransferErrorLocalFileNotFound);
        // 2^60 bytes are 1 EiB, while the remote file has 12 MiB: the space check goes by the size
        // in the record.
        QTest::newRow("more than the free disk space")
            << downloadRecord(QStringLiteral("/t12.bin"), target("huge.bin"), qint64(1) << 60)
            << qint64(NDTransferErrorLocalSpace);
        QTest::newRow("remote file missing")
            << downloadRecord(QStringLiteral("/gone.bin"), target("gone.bin"), 10) << qint64(NDTransferErrorRemoteFileNotFound);
        // The folder "new" does not exist before the start, so this row shows whether a folder
        // made for the task is removed again.
        QTest::newRow("remote file missing, into a new folder")
            << downloadRecord(QStringLiteral("/gone.bin"), target("new/gone.bin"), 10)
            << qint64(NDTransferErrorRemoteFileNotFound);
        // The remote file and its access mode are set up in startChecks, before the task starts.
        QTest::newRow("no download right")
            << downloadRecord(QStringLiteral("/locked.bin"), target("locked.bin"), 10) << qint64(NDTransferErrorPermissionDenied);
        // A target built from a server name must stay where it was put.
        QTest::newRow("target outside its folder")
            << downloadRecord(QStringLiteral("/t12.bin"), target("sub/../../escaped.bin"), 10) << qint64(NDTransferErrorOther);
    }
    void startChecks()
    {
        QFETCH(NDTaskInfo, record);
        QFETCH(qint64, code);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/locked.bin"), "x");
        m_service.harness.setAccessMode(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/locked.bin"), 0x1);
        // Noted before the start because the last check works both ways: a folder made for this
        // task must be gone again, and one that was there before must still be there.
        const QString folder = QFileInfo(record.downloadPath()).path();
        const bool folderWasThere = QFileInfo::exists(folder);
        const Run run = start(record, m_service.param);
        expectFailure(run, code);
        // The task has to fail before it asks for a single block.
        QVERIFY(m_service.downloads().isEmpty());
        // A refused download leaves nothing behind, no folder either, and
        // has taken it back by the time it tells of the failure.
        QVERIFY(!run.reports->temporaryFileAtLastReport());
        QVERIFY(!QFile::exists(record.downloadPath()));
        QVERIFY(!QFile::exists(NDTaskHelper::tmpFilePath(record.downloadPath())));
        QCOMPARE(QFileInfo::exists(folder), folderWasThere);
    }

    void existingTarget()
    {
        // Resumed over a target that is the file already: done, nothing fetched.
        QVERIFY(writeFile(target("same.bin"), m_content));
        // The Stopped state makes this a resume, and the target already holds the same bytes as
        // the remote file.
        const Run resumed = download(QStringLiteral("same.bin"), NDTaskStateStopped);
        QVERIFY(waitForEnd(resumed));
        QCOMPARE(resumed.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(m_service.downloads().isEmpty());
        QVERIFY(!QFile::exists(NDTaskHelper::tmpFilePath(target("same.bin"))));

        // A new task over another file replaces it at the end.
        QVERIFY(writeFile(target("other.bin"), "old"));
        const Run fresh = download(QStringLiteral("other.bin"));
        QVERIFY(waitForEnd(fresh));
        QCOMPARE(fresh.reports->lastState(), qint32(NDTaskStateComplete));
        // Requests are not cleared between the two halves, so this total covers both runs: none
        // for the resumed one and three blocks for the new one.
        QCOMPARE(m_service.downloads().size(), 3);
        QVERIFY(readFile(target("other.bin")) == m_content);
    }

    void inProgressOnlyInTheTemporaryFile()
    {
        Fault slow;
        // Each block's answer is held back for 100 ms, which gives the loop below, looking about
        // every 2 ms, time to see the temporary file.
        slow.delayMs = 100;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        const Run run = download(QStringLiteral("progress.bin"));
        // The target appears only by the final move of a complete file: it
        // is never seen while the temporary file is, nor before the task is done.
        bool sawTemporary = false;
        while (!run.reports->ended()) {
            // The target has to be looked at first. If the move falls between the two looks, both
            // come out false, which is harmless; in the opposite order both would be true and the
            // check would fail for a correct move.
            const bool targetSeen = QFile::exists(target("progress.bin"));
            const bool temporarySeen = QFile::exists(target("progress.bin.zidirevezara"));
            QVERIFY(!(targetSeen && temporarySeen));
            if (targetSeen)
                QCOMPARE(run.task->taskInfo().task_state(), qint32(NDTaskStateComplete));
            sawTemporary = sawTemporary || temporarySeen;
            // qWait keeps the event loop running, where a plain sleep would hold up whatever the
            // task has to do on this thread.
            QTest::qWait(2);
        }
        // Without this, the loop would also pass if it had never seen the temporary file at all.
        QVERIFY(sawTemporary);
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(target("progress.bin")) == m_content);
        QVERIFY(!QFile::exists(target("progress.bin.zidirevezara")));
    }

    void stopTransferThenCancel()
    {
        Fault slow;
        // Half a second per answer leaves time to stop the task while its blocks are still
        // outstanding.
        slow.delayMs = 500;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        QVERIFY(writeFile(target("stopped.bin"), "the old file"));
        // A file of its own, so that requests of earlier tests the service
        // records late are not taken for this task's.
        const QString remote = QStringLiteral("/stopped12.bin");
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, m_content);
        const auto blockRequests = [this, remote] {
            return m_service.harness.requests(QStringLiteral("/v2/dl_router/databox") + remote).size();
        };
        const Run run = download(QStringLiteral("stopped.bin"), NDTaskStateIdle, remote);
        // This task's blocks are on their way.
        QTRY_VERIFY_WITH_TIMEOUT(blockRequests() > 0 && QFile::exists(target("stopped.bin.zidirevezara")), 30000);

        // Another task's record changes nothing.
        NDTaskInfo other;
        // Both stop notices go out under the same name through the shared centre, so a task has to
        // recognise its own by the task id in the record.
        other.setTaskId(QStringLiteral("someone-else"));
        NotificationCenter::defaultCenter().post(QStringLiteral("stopTransfer"), QVariant::fromValue(other));
        QVERIFY(run.task->isRunning());

        NotificationCenter::defaultCenter().post(QStringLiteral("stopTransfer"), QVariant::fromValue(run.task->taskInfo()));
        QTRY_COMPARE_WITH_TIMEOUT(run.reports->lastState(), qint32(NDTaskStateStopped), 10000);
        QCOMPARE(run.task->taskInfo().task_state(), qint32(NDTaskStateStopped));
        // Nothing is sent again after the stop: a request per block at most,
        // however late the service records those sent before it.
        QTest::qWait(700);
        // 12 MiB in blocks of 4 MiB allow three requests. The 700 ms waited before this outlast
        // the 500 ms delay, so answers that were outstanding at the stop have had time to come in.
        QVERIFY(blockRequests() <= m_content.size() / Block);
        // Checked a second time because a late block answer must not move the task out of the
        // stopped state.
        QCOMPARE(run.task->taskInfo().task_state(), qint32(NDTaskStateStopped));

        // Cancelling takes the temporary file, which is never the user's, with
        // or without removal; the old file, which the task never wrote, stays.
        run.task->cancel(false);
        QCOMPARE(readFile(target("stopped.bin")), QByteArray("the old file"));
        QVERIFY(!QFile::exists(target("stopped.bin.zidirevezara")));
        // The second cancel, now with removal, finds no temporary file any more and still has to
        // spare the old file.
        run.task->cancel(true);
        QCOMPARE(readFile(target("stopped.bin")), QByteArray("the old file"));
        QVERIFY(!QFile::exists(target("stopped.bin.zidirevezara")));
    }

    void emptyFileSendsNoRequest()
    {
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/empty.bin"), QByteArray());
        // The split gives an empty file one block of length 0, but an HTTP range cannot ask for
        // zero bytes, so the task has to finish without a block request.
        NDTaskInfo record = downloadRecord(QStringLiteral("/empty.bin"), target("empty.bin"), 0);
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(m_service.downloads().isEmpty());
        // Completing without any data still has to produce the file, not just the state.
        QVERIFY(QFileInfo(target("empty.bin")).isFile());
        QCOMPARE(QFileInfo(target("empty.bin")).size(), 0);
    }

    void resumeWithoutTemporaryFileFetchesEverything()
    {
        NDTaskInfo record = downloadRecord(QStringLiteral("/t12.bin"), target("lost.bin"), m_content.size());
        // The flags claim blocks 0 and 2, but there is no temporary file that could hold them.
        // Going by the flags would fetch block 1 alone and leave the other two without their data;
        // instead all three are fetched.
        record.setFileBits(QList<bool>{true, false, true});
        record.setTask_state(NDTaskStateStopped);
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(m_service.downloads().size(), 3);
        QVERIFY(readFile(target("lost.bin")) == m_content);
    }

    void folderInTheWayFailsTheTask()
    {
        QVERIFY(writeFile(target("taken/keep.txt"), "keep"));
        const Run run = download(QStringLiteral("taken"));
        expectFailure(run, NDTransferErrorOther);
        QCOMPARE(readFile(target("taken/keep.txt")), QByteArray("keep"));
        // The obstacle shows only at the final move, after all blocks have arrived. The complete
        // temporary file is kept here, unlike after the failures in startChecks, which leave
        // nothing behind.
        QVERIFY(readFile(target("taken.zidirevezara")) == m_content);
    }

    void clientCertificate()
    {
        NDClientIdentity identity;
        // The warning is expected for the broken input. QtTest also fails the test if an announced
        // message never comes, so this checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("PKCS#12")));
        // A result other than 0 means failure, and the identity is then left without a
        // certificate.
        QVERIFY(NDSessionManager::extractP12Data("not a certificate", &identity) != 0);
        QVERIFY(identity.certificate.isNull());

        const QString key = target("key.pem");
        const QString cert = target("cert.pem");
        const QString p12 = target("client.p12");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                                  cert, "-subj", "/CN=client", "-days", "1"});
        // waitForFinished is also false when the program cannot be started, so a machine without
        // the tool skips the rest instead of failing.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            QSKIP("openssl is not available");
        // extractP12Data is given the data alone, without a passphrase, so the one set in this
        // export has to match the one it works with.
        openssl.start(QStringLiteral("openssl"), {"pkcs12", "-export", "-in", cert, "-inkey", key, "-out", p12,
                                                  "-passout", "pass:big_cabinets"});
        // The tool has just worked once, so a failure at this point counts as a real one and is
        // not skipped.
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        QCOMPARE(NDSessionManager::extractP12Data(readFile(p12), &identity), 0);
        QVERIFY(!identity.certificate.isNull());
        QVERIFY(!identity.privateKey.isNull());
    }
};

NIMBRA_TEST(TestNDTransferTask)
#include "tst_NDTransferTask.moc"
