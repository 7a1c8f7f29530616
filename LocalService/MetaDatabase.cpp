#include "MetaDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

namespace {

const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, slug TEXT UNIQUE NOT NULL,"
    " salt TEXT, password TEXT, name TEXT, email TEXT, mobile TEXT, quota INTEGER, role INTEGER,"
    " second_auth INTEGER, otp TEXT, ctime INTEGER)",
    "CREATE TABLE IF NOT EXISTS sessions(sid TEXT PRIMARY KEY, user_id INTEGER, csrf TEXT, jump_token TEXT,"
    " created INTEGER)",
    "CREATE TABLE IF NOT EXISTS challenges(id TEXT PRIMARY KEY, user_id INTEGER, kind TEXT, confirmed INTEGER,"
    " created INTEGER)",
    "CREATE TABLE IF NOT EXISTS nodes(neid INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, space TEXT,"
    " path TEXT, parent TEXT, is_dir INTEGER, bytes INTEGER, hash TEXT, blocks TEXT, rev TEXT,"
    " rev_index INTEGER, modified INTEGER, creator INTEGER, is_deleted INTEGER DEFAULT 0, recycle_id INTEGER,"
    " lock_uid INTEGER DEFAULT 0, lock_until INTEGER DEFAULT 0, access_mode INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_live ON nodes(owner, space, path) WHERE is_deleted = 0",
    "CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(owner, space, parent, is_deleted)",
    "CREATE INDEX IF NOT EXISTS nodes_path ON nodes(owner, space, path)",
    "CREATE TABLE IF NOT EXISTS revisions(id INTEGER PRIMARY KEY AUTOINCREMENT, neid INTEGER, rev TEXT,"
    " rev_index INTEGER, bytes INTEGER, hash TEXT, blocks TEXT, modified INTEGER, user_id INTEGER, op TEXT)",
    "CREATE INDEX IF NOT EXISTS revisions_neid ON revisions(neid)",
    "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, space TEXT, path TEXT)",
    "CREATE INDEX IF NOT EXISTS changes_space ON changes(owner, space, seq)",
    "CREATE TABLE IF NOT EXISTS deliveries(code TEXT PRIMARY KEY, neid INTEGER, user_id INTEGER, mode TEXT,"
    " password TEXT, description TEXT, expiration TEXT, mtime INTEGER)",
    "CREATE TABLE IF NOT EXISTS bookmarks(id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER, neid INTEGER,"
    " UNIQUE(user_id, neid))",
    "CREATE TABLE IF NOT EXISTS uploads(upload_id TEXT PRIMARY KEY, user_id INTEGER, created INTEGER)",
};

} // namespace

MetaDatabase::MetaDatabase(const QString &file)
    : m_db(file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX)
{
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_db.exec("PRAGMA journal_mode=WAL");
    m_db.exec("PRAGMA synchronous=NORMAL");
    for (const char *statement : Schema)
        m_db.exec(statement);
}

QString randomToken(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}
