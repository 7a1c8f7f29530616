#include "EngineTestSupport.h"
#include "NDTaskOperationQueue.h"
#include "NDTaskRecord.h"
#include "NDUtilHash.h"
#include "TestRegistry.h"

#include <QJsonObject>
#include <QtTest>

#include <future>

using namespace EngineTest;

Q_DECLARE_METATYPE(QList<bool>)
Q_DECLARE_METATYPE(Fault)

// Ranged block downloads into the temporary file, with the service failing
// on purpose.
class TestBlockDownload : public QObject
{
    Q_OBJECT

private:
    Service m_service;
    QTemporaryDir m_dir;
    QByteArray m_content = sample(3 * Block);
    // Small enough to be fetched whole in one request.
    QByteArray m_small = sample(64 * 1024);
    int m_failures = 0;
    int m_unpinned = 0;

    QString target(const QString &name) const { return m_dir.filePath(name); }

    // What a temporary file holds under these flags: the flagged blocks, and
    // zeros where a block is still to come (so what a block writes shows
    // where it landed).
    static QByteArray held(const QByteArray &content, const QList<bool> &flags)
    {
        QByteArray bytes(content.size(), '\0');
        for (qint64 i = 0; i < flags.size(); ++i) {
            if (flags.at(i))
                bytes.replace(i * Block, Block, content.mid(i * Block, Block));
        }
        return bytes;
    }

    // The record of a download of `remote` stored with these flags: it names
    // the version its blocks are of, as every row of a started download does.
    NDTaskInfo storedRecord(const QString &remote, const QString &path, const QList<bool> &flags)
    {
        const QJsonObject entry = m_service.harness.entry(QStringLiteral("alice"), QStringLiteral("self"), remote);
        NDTaskInfo record = downloadRecord(remote, path, entry.value(QStringLiteral("bytes")).toInteger());
        record.setRev(entry.value(QStringLiteral("rev")).toString());
        record.setFileHash(entry.value(QStringLiteral("hash")).toString());
        record.setFileBits(flags);
        record.setTask_state(NDTaskStateStopped);
        return record;
    }

    // A download of `remote` resumed with these flags over the temporary file
    // they describe.
    Run resume(const QString &name, const QList<bool> &flags, const QString &remote = QStringLiteral("/d12.bin"))
    {
        const QByteArray &content = remote == QLatin1String("/small.bin") ? m_small : m_content;
        const QString path = target(name);
        writeFile(NDTaskHelper::tmpFilePath(path), held(content, flags));
        return start(storedRecord(remote, path, flags), m_service.param);
    }

    // Runs the download of `remote` with the fault in place; `index` is the
    // one block missing.
    void checkFailure(const QString &remote, const QList<bool> &flags, qint32 index)
    {
        QFETCH(Fault, fault);
        QFETCH(qint32, state);
        QFETCH(qint64, code);
        QFETCH(int, attempts);
        QFETCH(bool, untouched);
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), fault);

        const QByteArray &content = remote == QLatin1String("/small.bin") ? m_small : m_content;
        const QString name = QStringLiteral("fail-%1.bin").arg(++m_failures);
        const Run run = resume(name, flags, remote);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), state);
        QCOMPARE(run.reports->last().error_Code(), code);
        // Qt's network layer may quietly send a request again when its
        // connection drops, so the service can see more than the engine sent.
        if (fault.cutAfter >= 0)
            QVERIFY(m_service.downloads().size() >= attempts);
        else
            QCOMPARE(m_service.downloads().size(), attempts);
        for (const RecordedRequest &request : m_service.downloads())
            QCOMPARE(request.header("Range"), range(index));
        if (code == 41203)
            QCOMPARE(run.reports->last().message(), QStringLiteral("waiting for approval"));
        const qint64 length = qMin(Block, content.size() - index * Block);
        if (state == NDTaskStateError) {
            // Nothing reaches the target of a failed download.
            QVERIFY(!QFile::exists(target(name)));
            const QByteArray tmp = readFile(NDTaskHelper::tmpFilePath(target(name)));
            QCOMPARE(tmp.size(), content.size());
            if (untouched)
                QVERIFY(tmp == held(content, flags));
        } else {
            QVERIFY(readFile(target(name)).mid(index * Block, length) == content.mid(index * Block, length));
        }
    }

    static QByteArray range(qint64 index, qint64 blockSize = Block)
    {
        return "bytes=" + QByteArray::number(index * blockSize) + '-' + QByteArray::number((index + 1) * blockSize - 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Clock::setScale(0.01);
        QVERIFY(m_service.start());
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/d12.bin"), m_content);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/small.bin"), m_small);
    }
    void cleanupTestCase() { Clock::setScale(1.0); }
    void init()
    {
        m_service.harness.clearRequests();
        m_service.harness.clearFaults();
    }

    void wholeFileInBlocks()
    {
        const Run run = start(downloadRecord(QStringLiteral("/d12.bin"), target("whole.bin"), m_content.size()),
                              m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(target("whole.bin")) == m_content);
        QVERIFY(!QFile::exists(NDTaskHelper::tmpFilePath(target("whole.bin"))));
        QCOMPARE(run.reports->last().total_transferred_bytes(), m_content.size());

        const QList<RecordedRequest> requests = m_service.downloads();
        QCOMPARE(requests.size(), 3);
        QSet<QByteArray> ranges;
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.header("x-nimbraws-range"), request.header("Range"));
            ranges << request.header("Range");
        }
        QCOMPARE(ranges, QSet<QByteArray>({range(0), range(1), "bytes=8388608-12582911"}));
    }

    // Only blocks whose flag is not set are asked for, and each lands at its offset.
    void onlyMissingBlocks_data()
    {
        QTest::addColumn<QList<bool>>("flags");
        QTest::addColumn<int>("missing");
        QTest::newRow("middle") << QList<bool>{true, false, true} << 1;
        QTest::newRow("last") << QList<bool>{true, true, false} << 2;
    }
    void onlyMissingBlocks()
    {
        QFETCH(QList<bool>, flags);
        QFETCH(int, missing);
        const Run run = resume(QStringLiteral("missing-%1.bin").arg(missing), flags);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));

        QCOMPARE(m_service.downloads().size(), 1);
        QCOMPARE(m_service.downloads().first().header("Range"), range(missing));
        QVERIFY(readFile(target(QStringLiteral("missing-%1.bin").arg(missing))) == m_content);
    }

    // How the service's failures end block 1 (of flags [1,0,1]).
    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint32>("state");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("untouched");   // nothing of the answer may reach the file

        const auto fault = [](auto set) {
            Fault f;
            set(f);
            return f;
        };
        QTest::newRow("two lost connections, then success")
            << fault([](Fault &f) { f.cutAfter = 1000; f.times = 2; }) << qint32(NDTaskStateComplete) << qint64(0) << 3
            << false;
        QTest::newRow("lost connections every time")
            << fault([](Fault &f) { f.cutAfter = 1000; }) << qint32(NDTaskStateError)
            << qint64(NDTransferErrorRequestTimeout) << 3 << false;
        QTest::newRow("404 at once") << fault([](Fault &f) { f.status = 404; f.body = "{}"; })
                                     << qint32(NDTaskStateError) << qint64(NDTransferErrorRemoteFileNotFound) << 1 << true;
        QTest::newRow("403 at once") << fault([](Fault &f) { f.status = 403; f.body = "{}"; })
                                     << qint32(NDTaskStateError) << qint64(NDTransferErrorPermissionDenied) << 1 << true;
        QTest::newRow("412 names its state")
            << fault([](Fault &f) {
                   f.status = 412;
                   f.body = R"({"state":41203,"message":"waiting for approval","msgcode":"approval"})";
               })
            << qint32(NDTaskStateError) << qint64(41203) << 1 << true;
        QTest::newRow("412 without a message is retried")
            << fault([](Fault &f) { f.status = 412; f.body = R"({"state":41203})"; }) << qint32(NDTaskStateError)
            << qint64(NDTransferErrorRequestTimeout) << 3 << true;
        QTest::newRow("500 is retried") << fault([](Fault &f) { f.status = 500; f.body = "{}"; })
                                        << qint32(NDTaskStateError) << qint64(NDTransferErrorRequestTimeout) << 3 << true;
        QTest::newRow("200 ignoring the range")
            << fault([](Fault &f) { f.body = QByteArray(Block, 'X'); }) << qint32(NDTaskStateError)
            << qint64(NDTransferErrorRequestTimeout) << 3 << true;
        QTest::newRow("short body") << fault([](Fault &f) { f.truncate = 100; }) << qint32(NDTaskStateError)
                                    << qint64(NDTransferErrorRequestTimeout) << 3 << true;
        QTest::newRow("206 of the right length for block 0")
            << fault([](Fault &f) {
                   f.status = 206;
                   f.body = QByteArray(Block, 'X');
                   f.contentRange = "bytes 0-" + QByteArray::number(Block - 1) + "/" + QByteArray::number(3 * Block);
               })
            << qint32(NDTaskStateError) << qint64(NDTransferErrorRequestTimeout) << 3 << true;
    }
    void failures() { checkFailure(QStringLiteral("/d12.bin"), {true, false, true}, 1); }

    // A small file's one block is fetched whole, outside the streaming path:
    // the same answers end it the same way.
    void smallFileFailures_data() { failures_data(); }
    void smallFileFailures() { checkFailure(QStringLiteral("/small.bin"), {false}, 0); }

    // A fresh start owns nothing of what an earlier task left at the
    // temporary file's place.
    void freshStartEmptiesLeftoverTemporaryFile_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QByteArray>("leftover");
        QTest::newRow("larger, small file") << QStringLiteral("/small.bin") << sample(200 * 1024, 7);
        QTest::newRow("larger, in blocks") << QStringLiteral("/d12.bin") << sample(3 * Block + 1000, 7);
        QTest::newRow("smaller") << QStringLiteral("/d12.bin") << sample(1000, 7);
    }
    void freshStartEmptiesLeftoverTemporaryFile()
    {
        QFETCH(QString, remote);
        QFETCH(QByteArray, leftover);
        const QByteArray &content = remote == QLatin1String("/small.bin") ? m_small : m_content;
        const QString path = target(QStringLiteral("leftover-%1.bin").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(NDTaskHelper::tmpFilePath(path), leftover));
        const Run run = start(downloadRecord(remote, path, content.size()), m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(path) == content);
    }

    // Resumed flags count only for blocks the temporary file holds, under
    // the block size they were made with; the file's content hash is the
    // last guard.
    void resumeTrustsOnlyWhatTheFileHolds_data()
    {
        QTest::addColumn<QByteArray>("tmp");   // "-" for no temporary file
        QTest::addColumn<QList<bool>>("flags");
        QTest::addColumn<qint64>("flagBlockSize");   // of the record; 0: not recorded
        QTest::addColumn<qint64>("settingBlockSize");
        QTest::addColumn<qint32>("state");
        QTest::addColumn<int>("requests");

        const QByteArray content = m_content;
        const QList<bool> two{true, true, false};
        QTest::newRow("empty file") << QByteArray("") << two << Block << Block
                                    << qint32(NDTaskStateComplete) << 3;
        QTest::newRow("file holding block 0 and part of 1")
            << content.left(Block + MiB) << two << Block << Block << qint32(NDTaskStateComplete) << 2;
        QTest::newRow("no file") << QByteArray("-") << two << Block << Block
                                 << qint32(NDTaskStateComplete) << 3;
        QTest::newRow("file longer than the download")
            << content + sample(5000, 9) << two << Block << Block << qint32(NDTaskStateComplete) << 1;
        QTest::newRow("block size changed in the settings")
            << content.left(2 * Block) << two << Block << MiB << qint32(NDTaskStateComplete) << 1;
        QTest::newRow("flag count not of the block size")
            << content.left(2 * Block) << two << MiB << MiB << qint32(NDTaskStateComplete) << 12;
        QTest::newRow("swapped for other bytes, hash known")
            << sample(3 * Block, 5) << two << Block << Block << qint32(NDTaskStateError) << 1;
    }
    void resumeTrustsOnlyWhatTheFileHolds()
    {
        QFETCH(QByteArray, tmp);
        QFETCH(QList<bool>, flags);
        QFETCH(qint64, flagBlockSize);
        QFETCH(qint64, settingBlockSize);
        QFETCH(qint32, state);
        QFETCH(int, requests);
        EngineSettings settings;
        EngineConfig::enginConfig().setDownloadBlockSize(settingBlockSize);

        const QString path = target(QStringLiteral("fit-%1.bin").arg(QTest::currentDataTag()));
        if (tmp != "-")
            QVERIFY(writeFile(NDTaskHelper::tmpFilePath(path), tmp));
        NDTaskInfo record = storedRecord(QStringLiteral("/d12.bin"), path, flags);
        record.setBlock_size(flagBlockSize);
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), state);
        QCOMPARE(m_service.downloads().size(), requests);
        if (state == NDTaskStateComplete) {
            QVERIFY(readFile(path) == m_content);
        } else {
            // A wrong file never takes the target's place.
            QVERIFY(!QFile::exists(path));
            QCOMPARE(run.reports->last().error_Code(), qint64(NDTransferErrorOther));
        }
    }

    // A download pins the version its first metadata answer names; a resume
    // that finds another version (the server no longer keeps the pinned one)
    // starts over instead of mixing the two.
    void resumeOfAChangedFileStartsOver()
    {
        const QString remote = QStringLiteral("/versions.bin");
        const QByteArray first = sample(3 * Block, 21);
        const QJsonObject entry = m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, first);
        const QString path = target(QStringLiteral("versions.bin"));
        const Run fresh = start(downloadRecord(remote, path, first.size()), m_service.param);
        QVERIFY(waitForEnd(fresh));
        QCOMPARE(fresh.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(fresh.reports->last().rev(), entry.value(QStringLiteral("rev")).toString());

        // The same task interrupted after its first block, then the file changes.
        const QByteArray second = sample(2 * Block + 5, 22);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, second);
        QVERIFY(QFile::rename(path, NDTaskHelper::tmpFilePath(path)));
        NDTaskInfo record = fresh.reports->last();
        // A revision the service holds is described as it was; one it has
        // dropped is answered with the file as it stands.
        record.setRev(QStringLiteral("dropped-") + record.rev());
        record.setFileBits(QList<bool>{true, false, false});
        record.setTask_state(NDTaskStateStopped);
        m_service.harness.clearRequests();
        const Run resumed = start(record, m_service.param);
        QVERIFY(waitForEnd(resumed));
        QCOMPARE(resumed.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(path) == second);
        QCOMPARE(m_service.downloads().size(), 3);
    }

    // A record that cannot tell which version its flagged blocks are of (no
    // rev; or a rev but no hash, as a rev pinned by an earlier resume leaves
    // it) starts over when the server's file changed at the same size: the
    // bytes of two versions never end as one "complete" file. A hash that
    // names the version keeps the blocks.
    void resumeThatCannotTellItsVersion_data()
    {
        QTest::addColumn<QString>("storedRev");     // of the "first" or "second" version, or none
        QTest::addColumn<QString>("storedHash");
        QTest::addColumn<QString>("heldVersion");   // whose blocks 0 and 2 the temporary file holds
        QTest::addColumn<int>("requests");

        QTest::newRow("no rev, no hash") << QString() << QString() << QStringLiteral("first") << 3;
        QTest::newRow("no rev, the first version's hash")
            << QString() << QStringLiteral("first") << QStringLiteral("first") << 3;
        QTest::newRow("the second version's rev, no hash")
            << QStringLiteral("second") << QString() << QStringLiteral("first") << 3;
        QTest::newRow("no rev, the second version's hash")
            << QString() << QStringLiteral("second") << QStringLiteral("second") << 1;
    }
    void resumeThatCannotTellItsVersion()
    {
        QFETCH(QString, storedRev);
        QFETCH(QString, storedHash);
        QFETCH(QString, heldVersion);
        QFETCH(int, requests);
        const QString remote = QStringLiteral("/unpinned-%1.bin").arg(++m_unpinned);
        const QByteArray first = sample(3 * Block, 41);
        const QByteArray second = sample(3 * Block, 42);
        const QJsonObject one = m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, first);
        const QJsonObject two = m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, second);
        QVERIFY(one.value(QStringLiteral("rev")) != two.value(QStringLiteral("rev")));
        const auto of = [&](const QString &version, const QString &key) {
            return version.isEmpty() ? QString() : (version == QLatin1String("first") ? one : two).value(key).toString();
        };

        const QList<bool> flags{true, false, true};
        const QString path = target(QStringLiteral("unpinned-%1.bin").arg(m_unpinned));
        QVERIFY(writeFile(NDTaskHelper::tmpFilePath(path), held(heldVersion == QLatin1String("first") ? first : second, flags)));
        NDTaskInfo record = downloadRecord(remote, path, second.size());
        record.setRev(of(storedRev, QStringLiteral("rev")));
        record.setFileHash(of(storedHash, QStringLiteral("hash")));
        record.setFileBits(flags);
        record.setTask_state(NDTaskStateStopped);
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(path) == second);
        QCOMPARE(m_service.downloads().size(), requests);
        QCOMPARE(run.reports->last().rev(), two.value(QStringLiteral("rev")).toString());
        QCOMPARE(run.reports->last().fileHash(), two.value(QStringLiteral("hash")).toString());
    }

    // Blocks ask for the version whose size and hash the start took, even
    // when the caller named one the metadata answer does not describe (a
    // revision the server no longer keeps).
    void freshDownloadFetchesTheVersionItsMetadataDescribes()
    {
        const QString remote = QStringLiteral("/renamed-rev.bin");
        const QJsonObject old = m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote,
                                                          sample(3 * Block, 31));
        const QByteArray current = sample(Block + 77, 32);
        const QJsonObject now = m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, current);
        NDTaskInfo record = downloadRecord(remote, target(QStringLiteral("renamed-rev.bin")), 3 * Block);
        record.setRev(QStringLiteral("dropped-") + old.value(QStringLiteral("rev")).toString());
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(run.reports->last().rev(), now.value(QStringLiteral("rev")).toString());
        QVERIFY(readFile(target(QStringLiteral("renamed-rev.bin"))) == current);
    }

    // The content check at the finish takes each block's digest from the bytes
    // as they were written: a block whose first attempts broke off part-way
    // counts with the bytes of the attempt that completed it.
    void retriedBlocksPassTheContentCheck()
    {
        Fault cut;
        cut.cutAfter = 1000;
        cut.times = 2;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), cut);
        NDTaskInfo record = downloadRecord(QStringLiteral("/d12.bin"), target("retried.bin"), m_content.size());
        QVERIFY(writeFile(target("model.bin"), m_content));
        record.setFileHash(NDUtil::fileHash(target("model.bin")).value_or(QString()));
        const Run run = start(record, m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(target("retried.bin")) == m_content);
        // Both cuts were met (a late request of an earlier test may be recorded too).
        QVERIFY(m_service.downloads().size() >= 5);
    }

    void downloadIntoFolderNotYetThere()
    {
        const QString path = target(QStringLiteral("new/deeper/small.bin"));
        const Run run = start(downloadRecord(QStringLiteral("/small.bin"), path, m_small.size()), m_service.param);
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(path) == m_small);
    }

    void atMostTwoBlocksAtOnceLowestFirst()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(2);
        EngineConfig::enginConfig().setDownloadBlockSize(MiB);
        const QByteArray five = m_content.left(5 * MiB);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), QStringLiteral("/five.bin"), five);
        Fault slow;
        slow.delayMs = 1000;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);

        const Run run = start(downloadRecord(QStringLiteral("/five.bin"), target("five.bin"), five.size()),
                              m_service.param);
        // Each request waits a second at the service: while two wait, a third
        // would arrive at once if the scheduler sent it.
        for (int arrived : {2, 4}) {
            QTRY_COMPARE_WITH_TIMEOUT(m_service.downloads().size(), arrived, 30000);
            QTest::qWait(300);
            QCOMPARE(m_service.downloads().size(), arrived);
        }
        QVERIFY(waitForEnd(run));
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QVERIFY(readFile(target("five.bin")) == five);

        QList<QByteArray> order;
        for (const RecordedRequest &request : m_service.downloads())
            order << request.header("Range");
        QCOMPARE(order.size(), 5);
        QCOMPARE(QSet<QByteArray>(order.begin(), order.begin() + 2), QSet<QByteArray>({range(0, MiB), range(1, MiB)}));
        QCOMPARE(QSet<QByteArray>(order.begin() + 2, order.begin() + 4), QSet<QByteArray>({range(2, MiB), range(3, MiB)}));
        QCOMPARE(order.last(), range(4, MiB));
    }

    // A start still waiting on the task's context when a pause arrives must
    // not set the record running once its turn comes: nothing would run and
    // nothing would report again.
    void pauseAfterAQueuedStartHasTheLastWord()
    {
        EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(1);
        const QString path = target("start-then-pause.bin");
        QVERIFY(writeFile(NDTaskHelper::tmpFilePath(path), QByteArray(m_content.size(), '\0')));
        NDTaskInfo info = downloadRecord(QStringLiteral("/d12.bin"), path, m_content.size());
        info.setTaskId(QStringLiteral("start-then-pause"));
        info.setBlock_size(Block);
        info.setFileBits(QList<bool>{false, false, true});
        info.setTask_state(NDTaskStateStopped);
        const auto record = std::make_shared<NDTaskRecord>(info);
        const auto queue = NDTaskOperationQueue::initTaskOperationQueue(record, m_service.param);

        // The first report (block 0 in) holds the task's context until released.
        std::promise<void> reported;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> replaced;   // the first callback is gone: its context got this far
        auto first = std::make_shared<std::atomic<bool>>(true);
        queue->setOperationFinish([&reported, released, first,
                                   untilReplaced = std::shared_ptr<void>(nullptr, [&replaced](void *) {
                                       replaced.set_value();
                                   })](const NDTaskInfo &) {
            if (first->exchange(false)) {
                reported.set_value();
                released.wait();
            }
        });
        queue->start();
        QVERIFY(reported.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        queue->start();
        queue->pause();
        release.set_value();
        // Runs on the context after the queued start and the pause's cancel.
        queue->setOperationFinish([](const NDTaskInfo &) {});
        QVERIFY(replaced.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready);

        QCOMPARE(record->read([](const NDTaskInfo &task) { return task.task_state(); }), qint32(NDTaskStateStopped));
    }
};

NIMBRA_TEST(TestBlockDownload)
#include "tst_BlockDownload.moc"
