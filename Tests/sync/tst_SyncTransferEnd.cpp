#include "SyncFolderRunSupport.h"

#include "../engine/ManagerTestSupport.h"

#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "SyncFileStamp.h"
#include "TestRegistry.h"

using namespace SyncFolderRun;

// The end of a folder's own transfers: the row written for what the server
// stored (under whatever name it chose), and failed downloads parked or
// dropped.
class TestSyncTransferEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;
    std::unique_ptr<SyncQueueTest::ShortClock> m_clock;
    ManagerTest::Recorder m_recorder;
    const QString m_user = QStringLiteral("ender");
    int m_folders = 0;

    std::unique_ptr<Folder> folder()
    {
        return std::make_unique<Folder>(*m_service, m_user, QStringLiteral("End%1").arg(++m_folders));
    }

    // The queue and its handlers, without the detectors running.
    static void attach(Folder &run)
    {
        run.queue = SyncDiskTaskQueue::initWithSyncDisk(run.disk);
        run.queue->setEventHandler(std::make_shared<SyncDiskEventHandlers>(run.queue));
    }

    QJsonObject serverEntry(const Folder &run, const QString &relative) const
    {
        return m_service->entry(m_user, run.space, run.remote(relative));
    }

    // The end of a 4-byte sync upload of `name`, as the engine tells it.
    static NDTaskInfo finishedUpload(const Folder &run, const QString &name, const QString &idPrefix)
    {
        NDTaskInfo task;
        task.setTaskId(idPrefix + QString::fromLatin1(QTest::currentDataTag()));
        task.setDirection(NDTransferDirectionSyncUpload);
        task.setTask_state(NDTaskStateComplete);
        task.setLocalPath(run.local(name));
        task.setPath(run.remote(name));
        task.setPath_type(run.space);
        task.setFileSize(4);
        task.setSyncDisk(run.disk);
        task.setSyncDiskId(run.disk->diskId);
        return task;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(signInWithEngine(*m_service, m_user, m_recorder));
    }

    void init() { m_clock = std::make_unique<SyncQueueTest::ShortClock>(); }
    void cleanup()
    {
        m_service->clearFaults();
        m_clock.reset();
    }

    // A sync upload based on the revision the folder last saw: the server
    // replaces only that revision, keeps an equal file as it is, and stores
    // the upload beside any other version, where the local file follows it.
    void uploadOntoServerFile_data()
    {
        QTest::addColumn<QByteArray>("serverEdit");   // null: the server file is as last synced
        QTest::addColumn<QString>("storedAs");
        QTest::addColumn<bool>("newRevision");
        QTest::newRow("unchanged on the server") << QByteArray() << QStringLiteral("f.txt") << true;
        QTest::newRow("changed on the server") << QByteArray("server") << QStringLiteral("f (1).txt") << true;
        QTest::newRow("same bytes on the server") << QByteArray("local") << QStringLiteral("f.txt") << false;
    }

    void uploadOntoServerFile()
    {
        QFETCH(QByteArray, serverEdit);
        QFETCH(QString, storedAs);
        QFETCH(bool, newRevision);
        auto run = folder();
        run->seedFile(QStringLiteral("f.txt"), "synced");
        const QString syncedRev = run->row(QStringLiteral("f.txt"))->entry.rev.toText();
        if (!serverEdit.isNull())
            QVERIFY(!m_service->putFile(m_user, run->space, run->remote(QStringLiteral("f.txt")), serverEdit).isEmpty());
        const QString revBefore = serverEntry(*run, QStringLiteral("f.txt")).value(QStringLiteral("rev")).toString();
        QVERIFY(SyncTestSupport::writeFile(run->local(QStringLiteral("f.txt")), "local"));
        attach(*run);

        Entry target = SyncDisk::entryCopy(run->disk->romteEntry);
        target.neid = QString();
        target.isDir = QStringLiteral("0");
        target.rev = syncedRev;
        const QString taskId = NDUserSession::shareUserSession()->addTask(
            target, NDTransferDirectionSyncUpload, run->local(QStringLiteral("f.txt")), run->disk);
        QVERIFY(!taskId.isEmpty());
        const std::optional<NDTaskInfo> end = ManagerTest::waitForEnd(m_recorder, taskId);
        QVERIFY(end);
        QVERIFY2(end->task_state() == NDTaskStateComplete, qPrintable(end->message()));

        QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(storedAs)), std::optional<QByteArray>("local"));
        QTemporaryFile sample;
        QVERIFY(sample.open() && sample.write("local") == 5 && sample.flush());
        const QString localHash = NDUtil::fileHash(sample.fileName()).value_or(QString());
        QTRY_COMPARE(run->row(storedAs).value_or(SyncDiskFile()).entry.fileHash.toText(), localHash);
        QCOMPARE(run->row(storedAs)->syncFileTaskType, qint32(SyncFileTaskTypeInStep));
        QCOMPARE(NDUtil::fileHash(run->local(storedAs)), std::optional<QString>(localHash));
        QCOMPARE(contentOf(run->local(storedAs)), QByteArray("local"));
        QCOMPARE(serverEntry(*run, QStringLiteral("f.txt")).value(QStringLiteral("rev")).toString() != revBefore,
                 newRevision && storedAs == QLatin1String("f.txt"));
        if (storedAs != QLatin1String("f.txt")) {
            QCOMPARE(m_service->fileContent(m_user, run->space, run->remote(QStringLiteral("f.txt"))),
                     std::optional<QByteArray>(serverEdit));
            QVERIFY(!QFileInfo::exists(run->local(QStringLiteral("f.txt"))));
            QVERIFY(!run->row(QStringLiteral("f.txt")).has_value());
        }
    }

    // An upload's end records its file in step only when the local and the
    // server's hash are both known and equal. No detector runs here, so no
    // later file event sends the file again: the end's own row is what stays.
    void uploadEndIsInStepOnlyOverTheServersBytes_data()
    {
        QTest::addColumn<QByteArray>("local");   // null: the file is gone, its hash unknown
        QTest::addColumn<bool>("inStep");
        QTest::newRow("local hash empty") << QByteArray() << false;
        QTest::newRow("equal") << QByteArray("sent") << true;
        QTest::newRow("different") << QByteArray("edited since") << false;
    }

    // An upload whose file still has the stamp it had when the upload began
    // reading it takes the commit's hash without reading the file again; a
    // write since (the same size, its time put back) still shows, and the
    // file is hashed as it is now.
    void uploadEndTrustsOnlyAnUnchangedStamp_data()
    {
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<bool>("inStep");
        QTest::newRow("as it was sent") << false << true;
        QTest::newRow("rewritten since, time put back") << true << false;
    }

    void uploadEndTrustsOnlyAnUnchangedStamp()
    {
        QFETCH(bool, rewritten);
        QFETCH(bool, inStep);
        auto run = folder();
        const QString name = QStringLiteral("s.txt");
        const QJsonObject stored = m_service->putFile(m_user, run->space, run->remote(name), "sent");
        QVERIFY(!stored.isEmpty());
        QVERIFY(SyncTestSupport::writeFile(run->local(name), "sent"));
        const std::optional<NDUtil::FileAttributes> read = NDUtil::fileAttributes(run->local(name));
        QVERIFY(read);
        if (rewritten) {
            QTest::qWait(20);
            QVERIFY(SyncTestSupport::writeFile(run->local(name), "SENT"));
            QFile file(run->local(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(read->modificationDate, QFileDevice::FileModificationTime));
        }
        attach(*run);

        NDTaskInfo task = finishedUpload(*run, name, QStringLiteral("upload-stamp-"));
        task.setSourceStamp(SyncFileStamp::of(*read).text());
        // A hash no read of the file gives: only a row that took the
        // commit's word can be in step with it.
        QVariantMap committed = stored.toVariantMap();
        committed.insert(QStringLiteral("hash"), QStringLiteral("committed-hash"));
        task.setCommittedEntry(committed);
        NDTransferOperation::transferChangedCallBack(task);

        QTRY_VERIFY(run->row(name).has_value());
        QCOMPARE(run->row(name)->syncFileTaskType == SyncFileTaskTypeInStep, inStep);
        QCOMPARE(run->row(name)->entry.fileHash.toText(), QStringLiteral("committed-hash"));
    }

    void uploadEndIsInStepOnlyOverTheServersBytes()
    {
        QFETCH(QByteArray, local);
        QFETCH(bool, inStep);
        auto run = folder();
        const QString name = QStringLiteral("u.txt");
        QVERIFY(!m_service->putFile(m_user, run->space, run->remote(name), "sent").isEmpty());
        if (local.isNull()) {
            // Nor does the server's entry come: neither side's hash is known.
            m_service->addFault(QStringLiteral("/v2/metadata/databox") + run->remote(name), Fault{.status = 500});
        } else {
            QVERIFY(SyncTestSupport::writeFile(run->local(name), local));
        }
        attach(*run);

        NDTransferOperation::transferChangedCallBack(finishedUpload(*run, name, QStringLiteral("upload-end-")));

        QTRY_VERIFY(run->row(name).has_value());
        QCOMPARE(run->row(name)->syncFileTaskType == SyncFileTaskTypeInStep, inStep);
    }

    // Local bytes the folder has not seen in step survive a download that
    // finishes over them: they move aside under a conflict name first.
    void downloadKeepsTargetChangedMeanwhile_data()
    {
        QTest::addColumn<bool>("seeded");            // false: no file at the target when the download starts
        QTest::addColumn<QByteArray>("localEdit");   // null: the target stays as it was
        QTest::newRow("target unchanged") << true << QByteArray();
        QTest::newRow("target edited during the download") << true << QByteArray("edited locally");
        QTest::newRow("target made during the download") << false << QByteArray("made locally");
    }

    void downloadKeepsTargetChangedMeanwhile()
    {
        QFETCH(bool, seeded);
        QFETCH(QByteArray, localEdit);
        auto run = folder();
        if (seeded)
            run->seedFile(QStringLiteral("t.txt"), "synced");
        const QJsonObject put = m_service->putFile(m_user, run->space, run->remote(QStringLiteral("t.txt")), "server");
        attach(*run);
        Fault slow;
        slow.delayMs = 800;
        slow.times = 1;
        m_service->addFault(QStringLiteral("/v2/dl_router/databox") + run->remote(QStringLiteral("t.txt")), slow);

        Entry entry = Entry::initWithAttributes(put.toVariantMap()).value_or(Entry());
        const QString target = run->local(QStringLiteral("t.txt"));
        const QString taskId =
            NDUserSession::shareUserSession()->addTask(entry, NDTransferDirectionSyncDownload, target, run->disk);
        QVERIFY(!taskId.isEmpty());
        if (!localEdit.isNull()) {
            QTRY_VERIFY(!m_service->requests(QStringLiteral("/v2/dl_router/databox") + run->remote(QStringLiteral("t.txt")))
                             .isEmpty());
            QVERIFY(SyncTestSupport::writeFile(target, localEdit));
        }
        const std::optional<NDTaskInfo> end = ManagerTest::waitForEnd(m_recorder, taskId);
        QVERIFY(end && end->task_state() == NDTaskStateComplete);

        QCOMPARE(contentOf(target), QByteArray("server"));
        const QStringList copies =
            QDir(run->localRoot).entryList({QStringLiteral("t (conflict *).txt")}, QDir::Files);
        QCOMPARE(copies.size(), localEdit.isNull() ? 0 : 1);
        if (!localEdit.isNull()) {
            QCOMPARE(contentOf(run->local(copies.first())), localEdit);
            QVERIFY(!run->row(copies.first()).has_value());   // a new file, not a synced one
        }
        QTRY_VERIFY(run->row(QStringLiteral("t.txt"))
                    && run->row(QStringLiteral("t.txt"))->entry.fileHash.toText()
                           == NDUtil::fileHash(target).value_or(QString()));
    }

    // A download that fails for a file the server no longer has leaves
    // nothing behind; any other failure is parked as a change to fetch again,
    // also without its change-feed record in the task list.
    void failedDownload_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("parked");
        QTest::newRow("remote file gone") << false << false;
        QTest::newRow("download refused") << true << true;
    }

    void failedDownload()
    {
        QFETCH(bool, onServer);
        QFETCH(bool, parked);
        auto run = folder();
        run->start();
        QVERIFY(run->waitDone());
        const QString remote = run->remote(QStringLiteral("d.txt"));
        if (onServer) {
            QJsonObject put = m_service->putFile(m_user, run->space, remote, "down");
            QVERIFY(!put.isEmpty());
            Fault refused;
            refused.status = 403;
            m_service->addFault(QStringLiteral("/v2/dl_router/databox") + remote, refused);
        }
        Entry entry = SyncDisk::entryCopy(run->disk->romteEntry);
        entry.path = remote;
        entry.neid = QString();
        entry.isDir = QStringLiteral("0");
        entry.bytes = QStringLiteral("4");
        const QString target = run->local(QStringLiteral("d.txt"));
        const QString taskId =
            NDUserSession::shareUserSession()->addTask(entry, NDTransferDirectionSyncDownload, target, run->disk);
        QVERIFY(!taskId.isEmpty());
        const std::optional<NDTaskInfo> end = ManagerTest::waitForEnd(m_recorder, taskId);
        QVERIFY(end && end->task_state() == NDTaskStateError);

        const auto parkedRecord = [&] {
            for (const SyncDiskTaskQueue::Item &item : run->queue->failedItems()) {
                for (const Entries &change : item.second.value(QStringLiteral("entries")).value<QList<Entries>>()) {
                    if (item.first == SyncDiskNotice::remoteDelta() && change.path.toText() == remote)
                        return true;
                }
            }
            return false;
        };
        if (parked) {
            QTRY_VERIFY(parkedRecord());
        } else {
            QTRY_VERIFY(!NDTransferManager::getSyncDiskTaskInfo(taskId, NDTransferDirectionSyncDownload, run->disk));
            QVERIFY(!parkedRecord());
        }
        // A parked download keeps what it fetched so far for its retry.
        if (!parked)
            QVERIFY(!QFileInfo::exists(SyncDiskTransferEnd::tmpFilePath(target)));
        QVERIFY(!QFileInfo::exists(target));
    }
};

NIMBRA_TEST(TestSyncTransferEnd)
#include "tst_SyncTransferEnd.moc"
