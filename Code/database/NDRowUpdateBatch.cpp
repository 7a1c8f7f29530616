#include "NDRowUpdateBatch.h"

#include "NBLog.h"
#include "NDUtilJson.h"

#include <SQLiteCpp/SQLiteCpp.h>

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
    std::lock_guard lock(m_mutex);
    if (!m_open) {
        auto batch = std::make_shared<Batch>();
        m_open = batch;
        m_queue->async([this, batch](SQLite::Database *db) {
            {
                // From here on the batch is closed: later rewrites start a new one.
                std::lock_guard lock(m_mutex);
                if (m_open == batch)
                    m_open.reset();
            }
            if (db)
                apply(*db, batch->items);
        });
    }
    for (const NDTaskInfo &record : records)
        m_open->items.push_back({user, record, insert});
}

void NDRowUpdateBatch::close()
{
    std::lock_guard lock(m_mutex);
    m_open.reset();
}

void NDRowUpdateBatch::apply(SQLite::Database &db, const std::vector<Item> &items) const
{
    try {
        SQLite::Transaction transaction(db);
        // Kept by the queue between batches: a batch is often a single row,
        // and parsing the statement cost more than running it.
        NDCachedStatement update(db, m_update);
        for (const Item &item : items) {
            if (item.insert) {
                m_insertRow(db, item.user, item.record);
                continue;
            }
            const std::string finished = item.record.task_state() == NDTaskStateComplete ? "1" : "0";
            update->bind(1, NDUtil::dictionaryToString(item.record.objectToDictionary()).toStdString());
            update->bind(2, finished);
            update->bind(3, item.user.toStdString());
            update->bind(4, item.record.taskId().toStdString());
            update->bind(5, finished);
            try {
                update->exec();
            } catch (const std::exception &error) {
                NBLogError(QStringLiteral("更新失败1 %1").arg(QString::fromUtf8(error.what())));
            }
            update->reset();
        }
        transaction.commit();
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("更新失败1 %1").arg(QString::fromUtf8(error.what())));
    }
}
