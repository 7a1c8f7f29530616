#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The service's SQLite file. Every store that uses it holds mutex() for the
// whole of one operation, so each operation is atomic towards the others.
class MetaDatabase
{
public:
    explicit MetaDatabase(const QString &file);

    SQLite::Database &db() { return m_db; }
    std::recursive_mutex &mutex() { return m_mutex; }

private:
    friend class CachedStatement;
    bool tableExists(const char *name);
    void fillBlockHolders();

    struct Prepared
    {
        SQLite::Statement statement;
        bool inUse = false;
    };

    SQLite::Database m_db;
    std::recursive_mutex m_mutex;
    // Statements of the requests that every file operation makes, prepared
    // once: preparing costs more than running them. Guarded by m_mutex.
    std::unordered_map<std::string, std::unique_ptr<Prepared>> m_prepared;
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
    MetaDatabase::Prepared *m_cached = nullptr;
    std::unique_ptr<SQLite::Statement> m_own;
    SQLite::Statement *m_statement = nullptr;
};

using DatabaseLock = std::lock_guard<std::recursive_mutex>;

QString randomToken(int bytes = 16);
qint64 nowSeconds();
