#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

// A database connection and the statements prepared on it.
struct DatabaseConnection
{
    DatabaseConnection(const std::string &file, int flags);

    struct Prepared
    {
        SQLite::Statement statement;
        bool inUse = false;
    };

    SQLite::Database db;
    // A reading's own begin and end: prepared once, since every request that
    // reads apart runs both.
    std::unique_ptr<SQLite::Statement> begin;
    std::unique_ptr<SQLite::Statement> commit;
    // Statements of the requests that every file operation makes, prepared
    // once: preparing costs more than running them. Used by one thread at a
    // time: the writers' under their lock, a reading one by its reader.
    std::unordered_map<std::string, std::unique_ptr<Prepared>> prepared;
};

// The service's SQLite file. Every store that uses it holds mutex() for the
// whole of one operation, so each operation is atomic towards the others.
//
// A request that only reads (Reading) does neither: its thread reads through
// a connection of its own, in one read transaction that sees the file as the
// last finished operation left it, while writers go on. A write attempted
// there fails: those connections are opened read-only.
//
// The log of finished writes is copied back into the file by a thread of the
// database's own, each time commits made it LogPagesPerCopy pages longer. SQLite's
// own copy runs inside the commit that crosses that point, under the writers'
// lock, and every other writer waited for its flushes. Should the copies fall
// behind until the log holds LogPagesLimit pages, the commit that finds it so
// copies as before, which bounds the log.
class MetaDatabase
{
public:
    explicit MetaDatabase(const QString &file);
    ~MetaDatabase();

    // The connection of the calling thread: its reading connection inside a
    // Reading, the writers' one otherwise.
    SQLite::Database &db() { return current().db; }
    std::recursive_mutex &mutex() { return m_mutex; }
    // Whether the calling thread reads through a connection of its own, so
    // that the writers' lock is not taken.
    bool readsApart() const;

    class Reading
    {
    public:
        explicit Reading(MetaDatabase &database);
        ~Reading();
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;

    private:
        MetaDatabase &m_database;
        std::unique_ptr<DatabaseConnection> m_connection; // none when nested in another reading
    };

    static constexpr int LogPagesPerCopy = 1000; // SQLite's own point
    static constexpr int LogPagesLimit = 16 * LogPagesPerCopy;

private:
    friend class CachedStatement;
    static int logGrew(void *database, sqlite3 *db, const char *name, int pages);
    void copyLogs();
    bool tableExists(const char *name);
    void fillBlockHolders();
    DatabaseConnection &current();

    const std::string m_file;
    std::unique_ptr<DatabaseConnection> m_writer;
    std::recursive_mutex m_mutex;
    // Reading connections not in use; one is opened when none is free.
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<DatabaseConnection>> m_freeReaders;
    // The log copier: asked by a commit, stopped by the destructor.
    std::mutex m_copyMutex;
    std::condition_variable m_copyWanted;
    bool m_copyAsked = false;
    bool m_stopping = false;
    // The log's length at the last commit, and when a copy was last asked
    // for; touched by the committing writer only.
    int m_logPages = 0;
    int m_copyAskedAt = 0;
    std::thread m_copier;
};

// A prepared statement of the database for one use, under its mutex. It is
// taken from the database's cache and goes back reset with its values
// cleared; a text already in use further up the stack gets a statement of
// its own.
class CachedStatement
{
public:
    CachedStatement(MetaDatabase &database, const std::string &sql);
    ~CachedStatement();
    CachedStatement(const CachedStatement &) = delete;
    CachedStatement &operator=(const CachedStatement &) = delete;

    SQLite::Statement *operator->() { return m_statement; }
    SQLite::Statement &operator*() { return *m_statement; }

private:
    DatabaseConnection::Prepared *m_cached = nullptr;
    std::unique_ptr<SQLite::Statement> m_own;
    SQLite::Statement *m_statement = nullptr;
};

// The writers' lock of one operation; a thread that reads apart (Reading)
// takes none.
class DatabaseLock
{
public:
    explicit DatabaseLock(MetaDatabase &database)
        : m_mutex(database.readsApart() ? nullptr : &database.mutex())
    {
        if (m_mutex)
            m_mutex->lock();
    }
    ~DatabaseLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

private:
    std::recursive_mutex *const m_mutex;
};

QString randomToken(int bytes = 16);
qint64 nowSeconds();
