#pragma once

#include "CommitGathering.h"
#include "NDDatabaseQueue.h"
#include "NDTaskInfo.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite { class Database; class Statement; }

// Row writes of task records handed to a database queue without waiting,
// applied in call order: a new record's row (inserted unless its owner and
// task id have one already), and rewrites of a record's JSON text
// ("otherParam") and finished flag ("isfinished", '1' exactly in state 5) in
// the row of its owner and task id. A finished row is only rewritten by a
// finished record, so a late progress write cannot undo "complete". Each
// record is a snapshot taken at the time of the call (the list is shared, not
// copied: a later change of the caller's list detaches it); its stored text
// is made on the queue's thread, so the caller never waits for a commit.
//
// Writes share commits: a turn of the queue writes those asked for by then
// and those that come while it gathers, and commits when close() is called,
// other blocks wait for the queue, or the gathering's limits are reached
// (a folder's transfers touched the same index pages a few rows at a time).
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
    // The caller's list itself: a copy of a QList shares its records.
    struct Item
    {
        QString user;
        QList<NDTaskInfo> records;
        bool insert = false;
    };
    struct Batch
    {
        std::vector<Item> items;   // not yet taken by the turn
        size_t rows = 0;           // asked for in all
        bool closed = false;
        CommitGathering gathering;
    };
    void queue(const QString &user, const QList<NDTaskInfo> &records, bool insert);
    // The batch's turn on the queue: writes as they come, one commit.
    void writeTurn(SQLite::Database *db, const std::shared_ptr<Batch> &batch);
    bool isLast(const Batch &batch) const;
    void write(SQLite::Database &db, SQLite::Statement &update, const QString &user, const NDTaskInfo &record,
               bool insert) const;

    const std::shared_ptr<NDDatabaseQueue> m_queue;
    const std::string m_update;
    const InsertRow m_insertRow;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Batch> m_open;   // its turn takes later writes as well
};
