#include "MetaDatabase.h"

#include <SQLiteCpp/Transaction.h>

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

namespace {

std::string_view lastComponent(const void *data, int size)
{
    const std::string_view path(static_cast<const char *>(data), size_t(size));
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool isAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Compares two paths by their last components as QString::compare(Qt::CaseInsensitive)
// does, so that listings are sorted in the database the way names are compared
// everywhere else. Plain ASCII names, the usual case, are compared in place.
int compareEntryNames(void *, int leftSize, const void *left, int rightSize, const void *right)
{
    const std::string_view a = lastComponent(left, leftSize);
    const std::string_view b = lastComponent(right, rightSize);
    if (!isAscii(a) || !isAscii(b)) {
        return QString::fromUtf8(a.data(), qsizetype(a.size()))
            .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive);
    }
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int x = asciiLower(a[i]);
        const int y = asciiLower(b[i]);
        if (x != y)
            return x - y;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, slug TEXT UNIQUE NOT NULL,"
    " salt TEXT, password TEXT, name TEXT, email TEXT, mobile TEXT, quota INTEGER, role INTEGER,"
    " second_auth INTEGER, otp TEXT, ctime INTEGER)",
    "CREATE TABLE IF NOT EXISTS sessions(sid TEXT PRIMARY KEY, user_id INTEGER, csrf TEXT, jump_token TEXT,"
    " created INTEGER)",
    // Second-factor challenges live in memory now: they die within minutes.
    "DROP TABLE IF EXISTS challenges",
    "CREATE TABLE IF NOT EXISTS nodes(neid INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, space TEXT,"
    " path TEXT, parent TEXT, is_dir INTEGER, bytes INTEGER, hash TEXT, blocks TEXT, rev TEXT,"
    " rev_index INTEGER, modified INTEGER, creator INTEGER, is_deleted INTEGER DEFAULT 0, recycle_id INTEGER,"
    " lock_uid INTEGER DEFAULT 0, lock_until INTEGER DEFAULT 0, access_mode INTEGER)",
    "CREATE UNIQUE INDEX IF NOT EXISTS nodes_live ON nodes(owner, space, path) WHERE is_deleted = 0",
    "DROP INDEX IF EXISTS nodes_parent",
    "CREATE INDEX IF NOT EXISTS nodes_listing ON nodes(owner, space, parent, is_deleted, is_dir DESC,"
    " path COLLATE entryname, path, neid)",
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
    // Kept by BlockHolders.
    "CREATE TABLE IF NOT EXISTS block_holders(digest TEXT NOT NULL, owner INTEGER NOT NULL,"
    " PRIMARY KEY(digest, owner)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS uploads(upload_id TEXT PRIMARY KEY, user_id INTEGER, created INTEGER)",
    // The bytes of each user's live files, kept by triggers: the quota check of
    // every stored file reads one row instead of summing the whole tree.
    "CREATE TABLE IF NOT EXISTS usage(creator INTEGER PRIMARY KEY, bytes INTEGER NOT NULL)",
    "CREATE TRIGGER IF NOT EXISTS usage_insert AFTER INSERT ON nodes"
    " WHEN NEW.creator IS NOT NULL AND NEW.is_deleted = 0 AND NEW.is_dir = 0 BEGIN"
    " INSERT INTO usage(creator, bytes) VALUES(NEW.creator, COALESCE(NEW.bytes, 0))"
    " ON CONFLICT(creator) DO UPDATE SET bytes = bytes + excluded.bytes; END",
    "CREATE TRIGGER IF NOT EXISTS usage_delete AFTER DELETE ON nodes"
    " WHEN OLD.is_deleted = 0 AND OLD.is_dir = 0 BEGIN"
    " UPDATE usage SET bytes = bytes - COALESCE(OLD.bytes, 0) WHERE creator = OLD.creator; END",
    "CREATE TRIGGER IF NOT EXISTS usage_update AFTER UPDATE OF creator, bytes, is_dir, is_deleted ON nodes BEGIN"
    " UPDATE usage SET bytes = bytes - COALESCE(OLD.bytes, 0)"
    " WHERE creator = OLD.creator AND OLD.is_deleted = 0 AND OLD.is_dir = 0;"
    " INSERT INTO usage(creator, bytes) SELECT NEW.creator, COALESCE(NEW.bytes, 0)"
    " WHERE NEW.creator IS NOT NULL AND NEW.is_deleted = 0 AND NEW.is_dir = 0"
    " ON CONFLICT(creator) DO UPDATE SET bytes = bytes + excluded.bytes; END",
};

} // namespace

// The reading connection a thread holds inside MetaDatabase::Reading, and its database.
thread_local const MetaDatabase *t_readingDatabase = nullptr;
thread_local DatabaseConnection *t_reader = nullptr;

DatabaseConnection::DatabaseConnection(const std::string &file, int flags)
    : db(file, flags)
{
    sqlite3_create_collation_v2(db.getHandle(), "entryname", SQLITE_UTF8, nullptr, compareEntryNames, nullptr);
}

MetaDatabase::MetaDatabase(const QString &file)
    : m_file(file.toStdString())
    , m_writer(std::make_unique<DatabaseConnection>(m_file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE
                                                                 | SQLite::OPEN_FULLMUTEX))
{
    SQLite::Database &db = m_writer->db;
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The log lets requests that only read go on beside a writer, each on a
    // connection of its own.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    SQLite::Transaction transaction(db);
    const bool holdersNew = !tableExists("block_holders");
    for (const char *statement : Schema)
        db.exec(statement);
    if (holdersNew)
        fillBlockHolders();
    // Counted afresh on every open, so a file written before the triggers existed is counted too.
    db.exec("DELETE FROM usage");
    db.exec("INSERT INTO usage(creator, bytes) SELECT creator, SUM(COALESCE(bytes, 0)) FROM nodes"
            " WHERE creator IS NOT NULL AND is_deleted = 0 AND is_dir = 0 GROUP BY creator");
    transaction.commit();
    m_copier = std::thread([this] { copyLogs(); });
    // In place of SQLite's own copy, which the committing writer would run.
    sqlite3_wal_hook(db.getHandle(), &MetaDatabase::logGrew, this);
}

MetaDatabase::~MetaDatabase()
{
    sqlite3_wal_hook(m_writer->db.getHandle(), nullptr, nullptr);
    {
        std::lock_guard lock(m_copyMutex);
        m_stopping = true;
    }
    m_copyWanted.notify_one();
    m_copier.join();
}

int MetaDatabase::logGrew(void *database, sqlite3 *db, const char *name, int pages)
{
    if (pages >= LogPagesLimit) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    auto *self = static_cast<MetaDatabase *>(database);
    // A copy seldom reaches the log's end while commits go on, so the log is
    // not started afresh; asked for after every commit past the copy point,
    // copies ran back to back, each syncing twice for a few pages. Once per
    // LogPagesPerCopy pages of growth, and from the start once it restarted.
    if (pages < self->m_logPages)
        self->m_copyAskedAt = 0;
    self->m_logPages = pages;
    if (pages < self->m_copyAskedAt + LogPagesPerCopy)
        return SQLITE_OK;
    self->m_copyAskedAt = pages;
    {
        std::lock_guard lock(self->m_copyMutex);
        if (self->m_copyAsked)
            return SQLITE_OK;
        self->m_copyAsked = true;
    }
    self->m_copyWanted.notify_one();
    return SQLITE_OK;
}

void MetaDatabase::copyLogs()
{
    // A connection of its own, opened when first needed. Passive: it copies
    // what no reader still needs and never waits for a writer, which starts
    // the log afresh once all of it is copied.
    std::unique_ptr<SQLite::Database> copier;
    for (;;) {
        {
            std::unique_lock lock(m_copyMutex);
            m_copyWanted.wait(lock, [this] { return m_copyAsked || m_stopping; });
            if (m_stopping)
                return;
            // Commits from here on may ask for the next copy.
            m_copyAsked = false;
        }
        try {
            if (!copier) {
                copier = std::make_unique<SQLite::Database>(m_file, SQLite::OPEN_READWRITE);
                // A connection learns that the file keeps a log only when it reads it.
                copier->exec("PRAGMA schema_version");
            }
            sqlite3_wal_checkpoint_v2(copier->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } catch (const std::exception &) {
            copier.reset(); // tried again at the next ask; the limit above bounds the log meanwhile
        }
    }
}

bool MetaDatabase::readsApart() const
{
    return t_readingDatabase == this;
}

DatabaseConnection &MetaDatabase::current()
{
    return readsApart() ? *t_reader : *m_writer;
}

MetaDatabase::Reading::Reading(MetaDatabase &database)
    : m_database(database)
{
    // Within a reading already: the outer one holds the snapshot.
    if (t_readingDatabase)
        return;
    {
        std::lock_guard lock(database.m_readersMutex);
        if (!database.m_freeReaders.empty()) {
            m_connection = std::move(database.m_freeReaders.back());
            database.m_freeReaders.pop_back();
        }
    }
    if (!m_connection)
        m_connection =
            std::make_unique<DatabaseConnection>(database.m_file, SQLite::OPEN_READONLY | SQLite::OPEN_FULLMUTEX);
    // One snapshot for the whole request: what it reads belongs together.
    if (!m_connection->begin) {
        m_connection->begin = std::make_unique<SQLite::Statement>(m_connection->db, "BEGIN");
        m_connection->commit = std::make_unique<SQLite::Statement>(m_connection->db, "COMMIT");
    }
    m_connection->begin->exec();
    m_connection->begin->reset();
    t_reader = m_connection.get();
    t_readingDatabase = &database;
}

MetaDatabase::Reading::~Reading()
{
    if (!m_connection)
        return;
    t_readingDatabase = nullptr;
    t_reader = nullptr;
    try {
        m_connection->commit->exec();
        m_connection->commit->reset();
    } catch (const std::exception &) {
        return; // a connection left in an unknown state is closed, not reused
    }
    std::lock_guard lock(m_database.m_readersMutex);
    m_database.m_freeReaders.push_back(std::move(m_connection));
}

bool MetaDatabase::tableExists(const char *name)
{
    SQLite::Statement q(m_writer->db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, name);
    return q.executeStep();
}

// A file written before the holders were kept: its files' blocks stay
// available to their owners without being sent again.
void MetaDatabase::fillBlockHolders()
{
    SQLite::Database &db = m_writer->db;
    SQLite::Statement files(db, "SELECT owner, blocks FROM nodes WHERE blocks != ''"
                                " UNION SELECT n.owner, r.blocks FROM revisions r JOIN nodes n ON n.neid = r.neid"
                                " WHERE r.blocks != ''");
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO block_holders(digest, owner) VALUES(?,?)");
    while (files.executeStep()) {
        const int64_t owner = files.getColumn(0).getInt64();
        const QString blocks = QString::fromStdString(files.getColumn(1).getString());
        for (const QString &digest : blocks.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            insert.bind(1, digest.toStdString());
            insert.bind(2, owner);
            insert.exec();
            insert.reset();
        }
    }
}

CachedStatement::CachedStatement(MetaDatabase &database, const std::string &sql)
{
    DatabaseConnection &connection = database.current();
    std::unique_ptr<DatabaseConnection::Prepared> &slot = connection.prepared[sql];
    if (!slot)
        slot.reset(new DatabaseConnection::Prepared{SQLite::Statement(connection.db, sql)});
    if (slot->inUse) {
        m_own = std::make_unique<SQLite::Statement>(connection.db, sql);
        m_statement = m_own.get();
        return;
    }
    slot->inUse = true;
    m_cached = slot.get();
    m_statement = &slot->statement;
}

CachedStatement::~CachedStatement()
{
    if (!m_cached)
        return;
    // A statement left mid-way would keep its read transaction open.
    try {
        m_cached->statement.reset();
    } catch (const std::exception &) {
        // The last step failed; reset reports that failure again.
    }
    m_cached->statement.clearBindings();
    m_cached->inUse = false;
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
