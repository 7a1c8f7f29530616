#pragma once

#include "SerialQueue.h"

#include <QString>

#include <functional>
#include <memory>

namespace SQLite { class Database; }

// The serial queue of one database file. There is exactly one per file path
// in the process (queueForPath), so statements meant for a file always run on
// that file's queue, one at a time, whoever asked first.
//
// The queue keeps its connection open between blocks and reopens it when the
// file was removed or replaced meanwhile; a missing file is created owner-only
// (0600) in a folder made with its parents. Blocks get nullptr when the
// database cannot be opened. An exception escaping a block is logged and
// swallowed, so a waiting caller always returns.
class NDDatabaseQueue
{
public:
    using Block = std::function<void(SQLite::Database *db)>;

    // pageSize: the page size a new database file is made with (0: SQLite's
    // default). The first call for a path decides it.
    static std::shared_ptr<NDDatabaseQueue> queueForPath(const QString &path, int pageSize = 0);

    const QString &path() const { return m_path; }

    // Runs the block on the queue and waits for it. A block must not wait on
    // its own queue; called from the queue's own thread it runs at once.
    void inDatabase(const Block &block);
    // Queues the block and returns at once; blocks run in the order queued.
    void async(Block block);
    bool isCurrent() const { return m_queue.isCurrent(); }

    NDDatabaseQueue(const NDDatabaseQueue &) = delete;
    NDDatabaseQueue &operator=(const NDDatabaseQueue &) = delete;
    ~NDDatabaseQueue();

private:
    struct Registry;
    NDDatabaseQueue(QString path, int pageSize);
    SQLite::Database *database();
    void run(const Block &block);

    const QString m_path;
    const int m_pageSize;
    std::unique_ptr<SQLite::Database> m_db;   // touched only on the queue's thread
    quint64 m_device = 0;
    quint64 m_inode = 0;
    SerialQueue m_queue;                      // last: its thread stops before the rest goes
};
