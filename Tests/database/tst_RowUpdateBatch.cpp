/*
 * Checks that row writes handed to a batch reach the database file by themselves and in order,
 * whichever thread hands them in. Each test starts from a new temporary file with an empty Rows
 * table, builds its batch through makeBatch and feeds it inserts and state changes. Results are
 * read back either from the file by its path or through the same queue that the batch was given.
 */
#include "DatabaseTestSupport.h"
#include "TestRegistry.h"

#include "NDDatabaseQueue.h"
#include "NDRowUpdateBatch.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <thread>

namespace {

NDTaskInfo record(const QString &id, qint32 state = 0)
{
    NDTaskInfo task;
    task.setTaskId(id);
    task.setTask_state(state);
    return task;
}

// Rows of the file as a reader of its own sees them: "task id=isfinished".
QStringList committedRows(const QString &path)
{
    // Joining id and state gives one string per row, such as GOOD2=1, and the ordering lets whole
    // lists be compared.
    return DatabaseTestSupport::column(path, QStringLiteral("select taskId || '=' || isfinished from Rows order by taskId"));
}

} // namespace

class TestRowUpdateBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        m_path = m_dir->filePath(QStringLiteral("rows.db"));
        m_queue = NDDatabaseQueue::queueForPath(m_path);
        m_queue->inDatabase([](SQLite::Database *db) {
            QVERIFY(db);
            db->exec("create table Rows(userId text, taskId text, otherParam text, isfinished text)");
        });
    }

    void cleanup()
    {
        // The batch goes before the queue it was given, and the directory last, because the
        // database file lies in it.
        m_batch.reset();
        m_queue.reset();
        m_dir.reset();
    }

    void writesFromManyThreadsAllCommitWithoutAClose()
    {
        makeBatch({});
        // Rows come in a few at a time from several threads, as a folder's
        // transfers write them; each ends complete after a progress write.
        constexpr int PerThread = 300;
        // Each writer has its own prefix, so ids do not collide and three writers of 300 make 900
        // rows.
        const auto writer = [this](const QString &prefix) {
            for (int i = 0; i < PerThread; ++i) {
                const QString id = prefix + QString::number(i);
                m_batch->insert(QStringLiteral("u"), {record(id)});
                m_batch->add(QStringLiteral("u"), {record(id, 1)});
                m_batch->add(QStringLiteral("u"), {record(id, 5)});
                // A late progress write never undoes the end.
                m_batch->add(QStringLiteral("u"), {record(id, 1)});
                if (i % 16 == 0)
                    std::this_thread::yield();
            }
        };
        std::thread a(writer, QStringLiteral("A"));
        std::thread b(writer, QStringLiteral("B"));
        // The third writer runs on the test thread. Both others are joined before the first check,
        // since a failing check returns from the test and destroying a thread that is still
        // joinable ends the program.
        writer(QStringLiteral("C"));
        a.join();
        b.join();
        // No close: the turns end by themselves.
        QTRY_COMPARE_WITH_TIMEOUT(committedRows(m_path).size(), 3 * PerThread, 10000);
        for (const QString &row : committedRows(m_path))
            QVERIFY2(row.endsWith(QLatin1String("=1")), qPrintable(row));
    }

    void closeLetsOtherWorkSeeEveryEarlierWrite()
    {
        makeBatch({});
        for (int i = 0; i < 50; ++i)
            m_batch->insert(QStringLiteral("u"), {record(QStringLiteral("R%1").arg(i))});
        m_batch->close();
        // Starts at -1, so a count that did not run is told apart from an empty table.
        int seen = -1;
        m_queue->inDatabase([&seen](SQLite::Database *db) {
            SQLite::Statement count(*db, "select count(*) from Rows");
            if (count.executeStep())
                seen = count.getColumn(0).getInt();
        });
        QCOMPARE(seen, 50);
    }

    void aFailingRowLeavesTheRestOfItsTurn()
    {
        makeBatch(QStringLiteral("BAD"));
        // BAD stands between two good rows: its failure must neither undo GOOD1 nor stop GOOD2.
        m_batch->insert(QStringLiteral("u"), {record(QStringLiteral("GOOD1")), record(QStringLiteral("BAD")),
                                              record(QStringLiteral("GOOD2"))});
        m_batch->add(QStringLiteral("u"), {record(QStringLiteral("GOOD2"), 5)});
        m_batch->close();
        // The empty block takes its turn on the queue, so the file is read after the work queued
        // before it.
        m_queue->inDatabase([](SQLite::Database *) {});
        QCOMPARE(committedRows(m_path), (QStringList{QStringLiteral("GOOD1=0"), QStringLiteral("GOOD2=1")}));
    }

private:
    // failing: the task id whose row cannot be written.
    void makeBatch(const QString &failing)
    {
        m_batch = std::make_unique<NDRowUpdateBatch>(
            m_queue, QStringLiteral("Rows"),
            [failing](SQLite::Database &db, const QString &user, const NDTaskInfo &task) {
                // Thrown before any statement is prepared, so the failing row leaves nothing
                // behind. An empty name turns this off.
                if (!failing.isEmpty() && task.taskId() == failing)
                    throw std::runtime_error("disk I/O error");
                // The row starts at '0' whatever state the record carries; a later add with state
                // 5 turns it to 1.
                SQLite::Statement insert(db, "insert into Rows values(?, ?, '', '0')");
                insert.bind(1, user.toStdString());
                insert.bind(2, task.taskId().toStdString());
                insert.exec();
            });
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<NDDatabaseQueue> m_queue;
    std::unique_ptr<NDRowUpdateBatch> m_batch;
};

NIMBRA_TEST(TestRowUpdateBatch)
#include "tst_RowUpdateBatch.moc"
