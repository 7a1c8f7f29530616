#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <mutex>

// The service's SQLite file. Every store that uses it holds mutex() for the
// whole of one operation, so each operation is atomic towards the others.
class MetaDatabase
{
public:
    explicit MetaDatabase(const QString &file);

    SQLite::Database &db() { return m_db; }
    std::recursive_mutex &mutex() { return m_mutex; }

private:
    SQLite::Database m_db;
    std::recursive_mutex m_mutex;
};

using DatabaseLock = std::lock_guard<std::recursive_mutex>;

QString randomToken(int bytes = 16);
qint64 nowSeconds();
