#include "EngineTestSupport.h"
#include "NDDownloadTableOperation.h"
#include "NDFlushGroup.h"
#include "NDTransferOperation.h"
#include "TestRegistry.h"

#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>

using namespace EngineTest;

// What a download reports (and so writes to its row) against what reached
// the disk: a stand-in flush records which blocks of the temporary file were
// whole when it was flushed, and whether the target's folder was flushed
// after the rename.
class DurableDownloadTest : public QObject
{
    Q_OBJECT

    Service m_service;

    // The flushes seen and the reports checked against them.
    struct Ledger : DownloadTaskDelegate
    {
        QString target;
        QByteArray content;
        qint64 block = 0;
        int failDataFlushes = 0;   // errno for the file flushes when set

        std::mutex mutex;
        QSet<qint64> durable;        // blocks whole in the file when it was flushed
        bool renameDurable = false;  // the folder flushed with the target in place
        QStringList violations;
        QList<NDTaskInfo> reports;

        int flush(const QString &path, bool folder)
        {
            std::lock_guard lock(mutex);
            if (folder) {
                if (path == QFileInfo(target).absolutePath() && QFileInfo(target).isFile()
                    && !QFileInfo::exists(NDTaskHelper::tmpFilePath(target)))
                    renameDurable = true;
                return 0;
            }
            if (failDataFlushes)
                return failDataFlushes;
            const QByteArray written = readFile(path);
            for (qint64 offset = 0, index = 0; offset < content.size(); offset += block, ++index) {
                if (written.mid(offset, block) == content.mid(offset, block))
                    durable.insert(index);
            }
            return 0;
        }

        void downloadTaskProgress(const NDTaskInfo &task) override
        {
            std::lock_guard lock(mutex);
            reports << task;
            const QList<bool> bits = task.fileBits().value_or(QList<bool>());
            for (qint64 i = 0; i < bits.size(); ++i) {
                if (bits.at(i) && !durable.contains(i))
                    violations << QStringLiteral("block %1 flagged before its bytes were flushed").arg(i);
            }
            if (task.task_state() == NDTaskStateComplete && !renameDurable)
                violations << QStringLiteral("complete before the rename was flushed");
        }

        qint32 lastState()
        {
            std::lock_guard lock(mutex);
            return reports.isEmpty() ? -1 : reports.last().task_state();
        }
    };

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void cleanup()
    {
        NDFlushGroup::setStandIn({});
        m_service.harness.clearFaults();
    }

    void rowsFollowTheFlushes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("flushError");
        QTest::addColumn<qint32>("state");

        QTest::newRow("blocks streamed") << 3 * MiB + 5 << 0 << qint32(NDTaskStateComplete);
        QTest::newRow("small file") << qint64(5000) << 0 << qint32(NDTaskStateComplete);
        // A file that cannot be flushed is not complete, whatever was written.
        QTest::newRow("flush fails") << 3 * MiB + 5 << EIO << qint32(NDTaskStateError);
        QTest::newRow("disk full at the flush") << qint64(5000) << ENOSPC << qint32(NDTaskStateError);
    }

    void rowsFollowTheFlushes()
    {
        QFETCH(qint64, size);
        QFETCH(int, flushError);
        QFETCH(qint32, state);
        EngineSettings settings;
        EngineConfig::enginConfig().setDownloadBlockSize(MiB);

        const QString remote = QStringLiteral("/durable/%1-%2.bin").arg(size).arg(flushError);
        QTemporaryDir dir;
        const auto ledger = std::make_shared<Ledger>();
        ledger->target = dir.filePath(QStringLiteral("sub/file.bin"));
        ledger->content = sample(size, quint32(size));
        ledger->block = MiB;
        ledger->failDataFlushes = flushError;
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, ledger->content);
        NDFlushGroup::setStandIn([ledger](const QString &path, bool folder) { return ledger->flush(path, folder); });

        const auto task = NDTransferTask::initDownloadTask(downloadRecord(remote, ledger->target, size));
        task->setNetworkParam(m_service.param);
        task->setDownloadTaskDelegate(ledger);
        task->start1();
        QTRY_VERIFY_WITH_TIMEOUT(ledger->lastState() == NDTaskStateComplete || ledger->lastState() == NDTaskStateError,
                                 60000);

        std::lock_guard lock(ledger->mutex);
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join(QLatin1Char('\n'))));
        QCOMPARE(ledger->reports.last().task_state(), state);
        if (state == NDTaskStateComplete)
            QCOMPARE(readFile(ledger->target), ledger->content);
        else
            QVERIFY(!QFileInfo::exists(ledger->target));
    }

    // A resumed download that starts over (its temporary file is gone, or
    // its record cannot tell which version the file's blocks are of) clears
    // its old flags in the row before the new, empty temporary file appears,
    // or a process that ends then leaves flags over a file without blocks.
    void clearedFlagsAreStoredBeforeANewTemporaryFile_data()
    {
        QTest::addColumn<bool>("leftover");   // an older version's bytes in the temporary file
        QTest::newRow("temporary file gone") << false;
        QTest::newRow("blocks of an unknown version") << true;
    }
    void clearedFlagsAreStoredBeforeANewTemporaryFile()
    {
        QFETCH(bool, leftover);
        const QString remote = QStringLiteral("/durable/restart-%1.bin").arg(int(leftover));
        const QByteArray older = sample(3 * MiB, 30);
        const QByteArray content = sample(3 * MiB, 31);
        if (leftover)
            m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, older);
        m_service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remote, content);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("restart.bin"));
        if (leftover)
            QVERIFY(writeFile(NDTaskHelper::tmpFilePath(target), older));
        NDTaskInfo record = downloadRecord(remote, target, content.size());
        record.setTaskId(QStringLiteral("durable-restart-%1").arg(int(leftover)));
        record.setBlock_size(EngineConfig::enginConfig().downloadBlockSize());
        record.setFileBits(QList<bool>{true});
        record.setTask_state(NDTaskStateStopped);
        NDTransferOperation::insertTaskInfoToDb(record);
        Fault slow;
        slow.delayMs = 2000;
        m_service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);

        const Run run = start(record, m_service.param);
        const QString tmp = NDTaskHelper::tmpFilePath(target);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tmp) && QFileInfo(tmp).size() == 0, 10000);
        const QList<NDTaskInfo> rows = NDDownloadTableOperation::shardDownloadTable().queryData(
            {{DBOperationMethodKey, DBOperationMethodValue_Single}, {DBOperationParamsKey, record.taskId()}});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().fileBits().value_or(QList<bool>()), QList<bool>{false});
        QVERIFY(waitForEnd(run));
        m_service.harness.clearFaults();
        QCOMPARE(run.reports->lastState(), qint32(NDTaskStateComplete));
        QCOMPARE(readFile(target), content);
    }

    // The real flush of a large group, waited for by several threads: every
    // entry hears once, of its own outcome only, the files in the order they
    // were handed in.
    void largeGroupsReportEachFlushOnce()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 100; ++i) {
            paths << dir.filePath(QStringLiteral("f%1.bin").arg(i));
            QVERIFY(writeFile(paths.last(), QByteArray(4096, char('a' + i % 26))));
        }
        QVERIFY(QFile::remove(paths.at(17))); // gone before its flush: only it fails

        struct Heard
        {
            std::mutex mutex;
            QList<std::pair<int, int>> outcomes; // index, errno
        };
        const auto heard = std::make_shared<Heard>();
        const auto note = [heard](int index) {
            return [heard, index](int error) {
                std::lock_guard lock(heard->mutex);
                heard->outcomes.append({index, error});
            };
        };
        for (int i = 0; i < paths.size(); ++i)
            NDFlushGroup::shared().flushFileData(paths.at(i), note(i));
        const int folder = int(paths.size());
        NDFlushGroup::shared().flushFolder(dir.path(), note(folder));
        // A file named twice: both entries hear its outcome.
        NDFlushGroup::shared().flushFileData(paths.at(17), note(folder + 1));
        NDFlushGroup::shared().flushFileData(paths.at(3), note(folder + 2));
        const qsizetype expected = paths.size() + 3;

        const auto count = [heard] {
            std::lock_guard lock(heard->mutex);
            return heard->outcomes.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(), expected, 20000);
        QTest::qWait(50); // nothing more comes
        std::lock_guard lock(heard->mutex);
        QCOMPARE(heard->outcomes.size(), expected);
        QList<int> files;
        for (const auto &[index, error] : heard->outcomes) {
            QCOMPARE(error, index == 17 || index == folder + 1 ? ENOENT : 0);
            if (index < paths.size())
                files << index;
        }
        QList<int> handedIn(paths.size());
        std::iota(handedIn.begin(), handedIn.end(), 0);
        QCOMPARE(files, handedIn); // and so the folder heard once as well
    }

    // The real flush shares a group's files among the threads that wait for
    // them; the shares cover the whole group also when its size does not
    // divide by their number. A file gone before its flush is the last one
    // handed in, so a share that stops short reports it flushed.
    void everyFileOfAGroupIsFlushed_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("two shares, one file over") << 17;
        QTest::newRow("three shares, one file over") << 25;
        QTest::newRow("four shares, one file over") << 37;
        QTest::newRow("four shares, one file over, larger") << 41;
    }

    void everyFileOfAGroupIsFlushed()
    {
        QFETCH(int, files);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            paths << dir.filePath(QStringLiteral("g%1.bin").arg(i));
            QVERIFY(writeFile(paths.last(), QByteArray(512, char('a' + i % 26))));
        }
        QVERIFY(QFile::remove(paths.last()));

        // The worker is held in a stand-in's flush while the group gathers
        // behind it; the group itself meets the real flush.
        struct Held
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool entered = false;
            bool open = false;
        };
        const auto held = std::make_shared<Held>();
        NDFlushGroup::setStandIn([held](const QString &, bool) {
            std::unique_lock lock(held->mutex);
            held->entered = true;
            held->changed.notify_all();
            held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->open; });
            return 0;
        });
        NDFlushGroup::shared().flushFileData(QStringLiteral("/held"), [](int) {});
        {
            std::unique_lock lock(held->mutex);
            QVERIFY(held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->entered; }));
        }
        NDFlushGroup::setStandIn({});

        struct Heard
        {
            std::mutex mutex;
            QMap<int, QList<int>> errors;   // index -> each errno heard
        };
        const auto heard = std::make_shared<Heard>();
        for (int i = 0; i < files; ++i) {
            NDFlushGroup::shared().flushFileData(paths.at(i), [heard, i](int error) {
                std::lock_guard lock(heard->mutex);
                heard->errors[i] << error;
            });
        }
        {
            std::lock_guard lock(held->mutex);
            held->open = true;
        }
        held->changed.notify_all();

        const auto count = [heard] {
            std::lock_guard lock(heard->mutex);
            return heard->errors.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(), qsizetype(files), 20000);
        std::lock_guard lock(heard->mutex);
        for (int i = 0; i < files; ++i)
            QCOMPARE(heard->errors.value(i), QList<int>{i == files - 1 ? ENOENT : 0});
    }

    // A folder's flush stands for renames whose data is on the disk: the
    // download it finishes goes on before the data of the files behind it in
    // the same group is waited for.
    void folderWorkDoesNotWaitForTheFilesOfItsGroup()
    {
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool firstTaken = false;
            bool open = false;
            bool folderHeard = false;
            bool fileSawFolder = false;
        };
        const auto gate = std::make_shared<Gate>();
        const auto waitFor = [gate](bool Gate::*flag) {
            std::unique_lock lock(gate->mutex);
            return gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate.get()->*flag; });
        };
        const auto set = [gate](bool Gate::*flag) {
            {
                std::lock_guard lock(gate->mutex);
                gate.get()->*flag = true;
            }
            gate->changed.notify_all();
        };
        // Everything the worker may still run holds its own references: a
        // failed wait below must not leave it with this frame's.
        NDFlushGroup::setStandIn([waitFor, set](const QString &path, bool folder) {
            if (path == QLatin1String("/first")) {
                set(&Gate::firstTaken);
                waitFor(&Gate::open);   // holds the worker while the next group gathers
            } else if (!folder && waitFor(&Gate::folderHeard))
                set(&Gate::fileSawFolder);
            return 0;
        });
        const auto ended = std::make_shared<std::atomic<int>>(0);
        const auto end = [ended](int) { ++*ended; };
        NDFlushGroup::shared().flushFileData(QStringLiteral("/first"), end);
        // A worker slow to wake would otherwise take the file behind into the
        // group of the first, without the folder.
        QVERIFY(waitFor(&Gate::firstTaken));
        NDFlushGroup::shared().flushFileData(QStringLiteral("/behind"), end);
        NDFlushGroup::shared().flushFolder(QStringLiteral("/folder"), [set, end](int error) {
            set(&Gate::folderHeard);
            end(error);
        });
        set(&Gate::open);
        QTRY_COMPARE_WITH_TIMEOUT(ended->load(), 3, 15000);
        std::lock_guard lock(gate->mutex);
        QVERIFY(gate->fileSawFolder);
    }
};

NIMBRA_TEST(DurableDownloadTest)
#include "tst_DurableDownload.moc"
