#pragma once

#include "SerialQueue.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace SQLite { class Database; class Statement; }
struct sqlite3;

// The serial queue of one database file. There is exactly one per file path
// in the process (queueForPath), so statements meant for a file run on that
// file's queue, one at a time, whoever asked first; only reads may go beside
// it, each on its thread's own connection (read).
//
// The queue keeps its connection open between blocks and reopens it when the
// file was removed or replaced meanwhile; a missing file is created owner-only
// (0600) in a folder made with its parents. Blocks get nullptr when the
// database cannot be opened. An exception escaping a block is logged and
// swallowed, so a waiting caller always returns.
//
// The write-ahead log is copied back into the file beside the queue, on a
// thread of its own, each time commits made it LogPagesPerCopy pages longer:
// a commit does not wait for that copy and its sync. Commits and reads go on
// during the copy, so it never reaches the log's end, and a log that is never
// wholly copied is never started afresh: it only grew. The first commit after
// a copy that found the log LogBytesAfresh long therefore copies the few pages
// written meanwhile itself, where no other commit can come in between, waits a
// moment (LogReadsWait at most) for the reads still using the log, and starts
// it from its beginning; the next commit cuts its file back to LogBytesKept.
// Should that fail until the log holds LogBytesLimit, the commit that finds it
// so waits for the copy beside and for the reads as long as for a busy file,
// so the log stays bounded.
class NDDatabaseQueue
{
public:
    using Block = std::function<void(SQLite::Database *db)>;

    static constexpr int LogPagesPerCopy = 1000;   // SQLite's own point
    // Each start afresh costs the commit a sync of the file and the log's
    // file its length: at 16 MiB a first scan of 100,000 files spent a tenth
    // of its time on them.
    static constexpr qint64 LogBytesAfresh = 64 * 1024 * 1024;
    static constexpr qint64 LogBytesLimit = 4 * LogBytesAfresh;
    // What the log's file keeps of its length when the log starts afresh:
    // a file cut to nothing would have to grow again page by page.
    static constexpr qint64 LogBytesKept = 4 * 1024 * 1024;

    // pageSize: the page size a new database file is made with (0: SQLite's
    // default). The first call for a path decides it.
    static std::shared_ptr<NDDatabaseQueue> queueForPath(const QString &path, int pageSize = 0);

    const QString &path() const { return m_path; }

    // Runs the block on the queue and waits for it. A block must not wait on
    // its own queue; called from the queue's own thread it runs at once.
    void inDatabase(const Block &block);
    // Queues the block and returns at once; blocks run in the order queued.
    void async(Block block);

    // Runs a block that only reads, at once, on this thread's own connection
    // to the file: with the write-ahead log it sees every commit made before
    // it starts and waits neither for the queue's blocks nor for the writes
    // queued ahead of it. A write queued with async and not yet run is not
    // seen. On the queue's own thread, or while the file is missing or not
    // yet in write-ahead mode, the block runs on the queue as with inDatabase.
    void read(const Block &block);
    bool isCurrent() const { return m_queue.isCurrent(); }
    // Blocks handed to the queue from other threads that have not started:
    // a block that holds the queue while it gathers writes lets them go.
    bool othersWaiting() const { return m_waiting.load(std::memory_order_relaxed) > 0; }

    NDDatabaseQueue(const NDDatabaseQueue &) = delete;
    NDDatabaseQueue &operator=(const NDDatabaseQueue &) = delete;
    ~NDDatabaseQueue();

private:
    friend class NDCachedStatement;
    struct Registry;
    struct Prepared
    {
        std::unique_ptr<SQLite::Statement> statement;
        bool inUse = false;
    };
    using PreparedMap = std::unordered_map<std::string, Prepared>;
    // A thread's reading connection to the file of one queue.
    struct Reader;
    // Bounds the statements kept: texts that differ by a value spliced in
    // (a table of a folder, a list of ids) would otherwise pile up.
    static constexpr size_t MaxPrepared = 64;
    static constexpr int BusyTimeoutMs = 5000;
    static constexpr std::chrono::milliseconds LogReadsWait{100};

    NDDatabaseQueue(QString path, int pageSize);
    SQLite::Database *database();
    void run(const Block &block);
    // The kept statement of `sql` for the queue whose block runs on this
    // thread now, prepared when missing; null when `db` is not that queue's
    // connection or the statement is in use already.
    static Prepared *prepared(SQLite::Database &db, const std::string &sql);
    // This thread's reading connection, opened or reopened when needed; null
    // when reads must go through the queue.
    Reader *reader();
    // The kept statements of `db` when it is the connection of the block or
    // read that runs on this thread now.
    static PreparedMap *keptFor(SQLite::Database &db);

    static thread_local Reader *s_runningReader;   // the read running on this thread
    // Told by SQLite after each commit of the queue's connection.
    static int logGrew(void *queue, sqlite3 *db, const char *name, int pages);
    void startLogAfresh(sqlite3 *db, const char *name, bool atLimit);
    void copyLogSoon();
    void copyLog();

    const QString m_path;
    const int m_pageSize;
    int m_filePageSize = 4096;                // of the open file, on the queue's thread
    std::unique_ptr<SQLite::Database> m_db;   // touched only on the queue's thread
    PreparedMap m_prepared;                   // of m_db, on the queue's thread
    quint64 m_device = 0;
    quint64 m_inode = 0;
    std::atomic<bool> m_copyQueued = false;
    std::atomic<bool> m_copied = false;       // a copy ended since a commit last looked
    std::mutex m_copying;                     // held by a copy of the log back into the file
    std::atomic<int> m_waiting = 0;           // queued blocks not yet started
    int m_logPages = 0;       // the log's length at the last commit, on the queue's thread
    int m_copyAskedAt = 0;    // its length when a copy was last asked for, likewise
    // Made at the first copy, on the queue's thread; a small file never needs it.
    // It stops after m_queue, which may still ask for copies.
    std::unique_ptr<SerialQueue> m_logCopies;
    SerialQueue m_queue;                      // last: its thread stops before the rest goes
};

// A statement for a block of a database queue. Inside a block, on the
// connection the block was given, the statement of the same text is prepared
// once and kept for later blocks (parsing a statement costs more than running
// the small ones); elsewhere, or while the kept one is in use, it is
// prepared for this use alone. It is reset and its values cleared when this
// ends, so a kept statement never holds a read open between blocks.
class NDCachedStatement
{
public:
    NDCachedStatement(SQLite::Database &db, const std::string &sql);
    ~NDCachedStatement();
    NDCachedStatement(const NDCachedStatement &) = delete;
    NDCachedStatement &operator=(const NDCachedStatement &) = delete;

    SQLite::Statement &operator*() const { return *m_statement; }
    SQLite::Statement *operator->() const { return m_statement; }

private:
    std::unique_ptr<SQLite::Statement> m_own;
    NDDatabaseQueue::Prepared *m_kept = nullptr;
    SQLite::Statement *m_statement = nullptr;
};
