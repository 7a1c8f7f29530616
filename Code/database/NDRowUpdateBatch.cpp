#include "NDRowUpdateBatch.h"

#include "NBLog.h"
#include "NDUtilJson.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>

NDRowUpdateBatch::NDRowUpdateBatch(std::shared_ptr<NDDatabaseQueue> queue, const QString &quotedTable,
                                   InsertRow insertRow)
    : m_queue(std::move(queue))
    , m_update(QStringLiteral("update %1 set otherParam = ?, isfinished = ? where userId = ? and taskId = ? "
                              "and (isfinished IS NOT '1' or ? = '1')")
                   .arg(quotedTable)
                   .toStdString())
    , m_insertRow(std::move(insertRow))
{
}

void NDRowUpdateBatch::insert(const QString &user, const QList<NDTaskInfo> &records)
{
    queue(user, records, true);
}

void NDRowUpdateBatch::add(const QString &user, const QList<NDTaskInfo> &records)
{
    queue(user, records, false);
}

void NDRowUpdateBatch::queue(const QString &user, const QList<NDTaskInfo> &records, bool insert)
{
    if (records.isEmpty())
        return;
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        const auto now = CommitGathering::Clock::now();
        if (!m_open) {
            auto batch = std::make_shared<Batch>();
            batch->gathering.turnQueued(now);
            m_open = batch;
            m_queue->async([this, batch](SQLite::Database *db) { writeTurn(db, batch); });
        }
        m_open->items.push_back({user, records, insert});
        m_open->rows += size_t(records.size());
        m_open->gathering.rowCame(now);
        full = m_open->rows >= CommitGathering::Rows;
    }
    // A turn that gathers looks again by itself within moments; only a full
    // batch is worth waking it early.
    if (full)
        m_wake.notify_all();
}

void NDRowUpdateBatch::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        m_open->closed = true;
        m_open.reset();
    }
    m_wake.notify_all();
}

bool NDRowUpdateBatch::isLast(const Batch &batch) const
{
    return batch.closed || !batch.gathering.mayWait(batch.rows) || m_queue->othersWaiting();
}

void NDRowUpdateBatch::writeTurn(SQLite::Database *db, const std::shared_ptr<Batch> &batch)
{
    std::optional<SQLite::Transaction> transaction;
    // Kept by the queue between turns: a turn is often a few rows, and
    // parsing the statement cost more than running it.
    std::optional<NDCachedStatement> update;
    try {
        if (db) {
            transaction.emplace(*db);
            update.emplace(*db, m_update);
        }
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("update failed: %1").arg(QString::fromUtf8(error.what())));
        update.reset();
        transaction.reset();
    }
    std::vector<Item> items;
    std::unique_lock lock(m_mutex);
    for (;;) {
        items.swap(batch->items);
        const bool last = !transaction || isLast(*batch);
        // From here on later writes start a batch of their own.
        if (last && m_open == batch)
            m_open.reset();
        lock.unlock();
        for (const Item &item : items) {
            for (const NDTaskInfo &record : item.records) {
                if (transaction)
                    write(*db, **update, item.user, record, item.insert);
            }
        }
        // The written records are let go before the lock is taken again:
        // freeing them takes long, and every transfer that reports waits
        // for this lock to queue its rows.
        items.clear();
        lock.lock();
        if (last)
            break;
        m_wake.wait_until(lock, batch->gathering.nextLook(),
                          [&] { return batch->closed || batch->rows >= CommitGathering::Rows; });
    }
    lock.unlock();
    if (!transaction)
        return;
    try {
        update.reset();
        transaction->commit();
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("update failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void NDRowUpdateBatch::write(SQLite::Database &db, SQLite::Statement &update, const QString &user,
                             const NDTaskInfo &record, bool insert) const
{
    // A row that fails is logged and left; the rest of the turn still commits.
    try {
        if (insert) {
            m_insertRow(db, user, record);
            return;
        }
        const std::string finished = record.task_state() == NDTaskStateComplete ? "1" : "0";
        update.bind(1, record.storedText().toStdString());
        update.bind(2, finished);
        update.bind(3, user.toStdString());
        update.bind(4, record.taskId().toStdString());
        update.bind(5, finished);
        update.exec();
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("update failed: %1").arg(QString::fromUtf8(error.what())));
    }
    // Reports the failed step again rather than throwing.
    update.tryReset();
}
