#pragma once

#include "NDDatabaseQueue.h"
#include "NDTaskInfo.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite { class Database; }

// Row writes of task records handed to a database queue without waiting,
// applied in call order: a new record's row (inserted unless its owner and
// task id have one already), and rewrites of a record's JSON text
// ("otherParam") and finished flag ("isfinished", '1' exactly in state 5) in
// the row of its owner and task id. A finished row is only rewritten by a
// finished record, so a late progress write cannot undo "complete". Writes
// asked for while earlier ones still wait for the queue join them and share
// one transaction. Each record is a snapshot taken at the time of the call;
// its stored text is made on the queue's thread, so the caller (mostly the
// main thread, adding a transfer) pays for a copy only and never waits for a
// commit.
//
// Every other use of the same queue calls close() first, so that it runs after
// the writes asked for before it and later writes queue behind it.
class NDRowUpdateBatch
{
public:
    // Writes the row of a new record; runs on the queue's thread, inside the
    // batch's transaction.
    using InsertRow = std::function<void(SQLite::Database &db, const QString &user, const NDTaskInfo &record)>;

    // quotedTable: the table's name as it stands in a statement.
    NDRowUpdateBatch(std::shared_ptr<NDDatabaseQueue> queue, const QString &quotedTable, InsertRow insertRow);

    // user: the owner at the time of the call.
    void insert(const QString &user, const QList<NDTaskInfo> &records);
    void add(const QString &user, const QList<NDTaskInfo> &records);
    void close();

private:
    struct Item
    {
        QString user;
        NDTaskInfo record;
        bool insert = false;
    };
    struct Batch
    {
        std::vector<Item> items;
    };
    void queue(const QString &user, const QList<NDTaskInfo> &records, bool insert);
    void apply(SQLite::Database &db, const std::vector<Item> &items) const;

    const std::shared_ptr<NDDatabaseQueue> m_queue;
    const std::string m_update;
    const InsertRow m_insertRow;
    std::mutex m_mutex;
    std::shared_ptr<Batch> m_open;   // queued, not yet taken by the queue
};
