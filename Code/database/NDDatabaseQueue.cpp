#include "NDDatabaseQueue.h"

#include "NBLog.h"
#include "NDUtilFile.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>

#include <sys/stat.h>

namespace {

bool fileIdentity(const QString &path, quint64 &device, quint64 &inode)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    device = quint64(info.st_dev);
    inode = quint64(info.st_ino);
    return true;
}

QString keyForPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The queue whose block runs on this thread now.
thread_local NDDatabaseQueue *runningQueue = nullptr;

// SQLite counts every allocation of every connection under one lock of the
// whole process unless it is told not to. A sync's readers and the two
// writers then queued on that lock for each row. Nothing here reads those
// counts. It takes effect only before SQLite's first use in the process,
// so every queue asks before it opens anything.
void stopCountingAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

// Every queue of the process. At exit it waits for the work still queued, so
// writes handed over just before the end (updates return at once) reach
// their files.
struct NDDatabaseQueue::Registry
{
    std::mutex mutex;
    std::map<QString, std::shared_ptr<NDDatabaseQueue>> queues;

    ~Registry()
    {
        std::lock_guard lock(mutex);
        for (auto &entry : queues)
            entry.second->m_queue.sync([] {});
    }
};

std::shared_ptr<NDDatabaseQueue> NDDatabaseQueue::queueForPath(const QString &path, int pageSize)
{
    static Registry registry;
    const QString key = keyForPath(path);
    std::lock_guard lock(registry.mutex);
    auto &queue = registry.queues[key];
    if (!queue)
        queue.reset(new NDDatabaseQueue(key, pageSize));
    return queue;
}

NDDatabaseQueue::NDDatabaseQueue(QString path, int pageSize)
    : m_path(std::move(path))
    , m_pageSize(pageSize)
    , m_queue(QStringLiteral("db:") + QFileInfo(m_path).fileName())
{
    stopCountingAllocations();
}

NDDatabaseQueue::~NDDatabaseQueue() = default;

void NDDatabaseQueue::inDatabase(const Block &block)
{
    if (m_queue.isCurrent()) {
        run(block);
        return;
    }
    ++m_waiting;
    m_queue.sync([this, &block] {
        --m_waiting;
        run(block);
    });
}

void NDDatabaseQueue::async(Block block)
{
    ++m_waiting;
    m_queue.async([this, block = std::move(block)] {
        --m_waiting;
        run(block);
    });
}

struct NDDatabaseQueue::Reader
{
    std::unique_ptr<SQLite::Database> db;
    PreparedMap prepared;   // of db
    quint64 device = 0;
    quint64 inode = 0;
    int depth = 0;          // reads of this thread on db now
};

thread_local NDDatabaseQueue::Reader *NDDatabaseQueue::s_runningReader = nullptr;

void NDDatabaseQueue::read(const Block &block)
{
    Reader *const reader = m_queue.isCurrent() ? nullptr : this->reader();
    if (!reader) {
        inDatabase(block);
        return;
    }
    Reader *const outer = s_runningReader;
    s_runningReader = reader;
    ++reader->depth;
    try {
        block(reader->db.get());
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("database read failed on %1: %2").arg(m_path, QString::fromUtf8(error.what())));
    }
    --reader->depth;
    s_runningReader = outer;
}

NDDatabaseQueue::Reader *NDDatabaseQueue::reader()
{
    // Each thread's connections close when the thread ends.
    thread_local std::unordered_map<const NDDatabaseQueue *, std::unique_ptr<Reader>> readers;
    quint64 device = 0;
    quint64 inode = 0;
    // Only the queue makes a missing file and sets its log mode.
    if (!fileIdentity(m_path, device, inode))
        return nullptr;
    std::unique_ptr<Reader> &reader = readers[this];
    if (!reader)
        reader = std::make_unique<Reader>();
    if (reader->db && reader->device == device && reader->inode == inode)
        return reader.get();
    if (reader->depth > 0)
        return nullptr;   // a read of this thread still uses the connection of the old file
    reader->prepared.clear();
    reader->db.reset();
    try {
        auto db = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE);
        db->setBusyTimeout(BusyTimeoutMs);
        // Readers of a file in rollback mode would hold the writer back.
        if (db->execAndGet("PRAGMA journal_mode").getString() != "wal")
            return nullptr;
        reader->db = std::move(db);
        reader->device = device;
        reader->inode = inode;
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("cannot read database %1: %2").arg(m_path, QString::fromUtf8(error.what())));
        return nullptr;
    }
    return reader.get();
}

void NDDatabaseQueue::run(const Block &block)
{
    NDDatabaseQueue *const outer = runningQueue;
    runningQueue = this;
    try {
        block(database());
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("database block failed on %1: %2").arg(m_path, QString::fromUtf8(error.what())));
    }
    runningQueue = outer;
}

int NDDatabaseQueue::logGrew(void *queue, sqlite3 *db, const char *name, int pages)
{
    auto *self = static_cast<NDDatabaseQueue *>(queue);
    if (pages < self->m_logPages)
        self->m_copyAskedAt = 0;   // started afresh
    self->m_logPages = pages;
    // Here no commit can come in between: what the last copy left is copied
    // at once and the log starts afresh. Only the pages written during the
    // copy are left, so the commit waits for little.
    const qint64 bytes = qint64(pages) * self->m_filePageSize;
    if (bytes >= LogBytesLimit) {
        self->startLogAfresh(db, name, true);
        return SQLITE_OK;
    }
    if (self->m_copied.exchange(false) && bytes >= LogBytesAfresh) {
        self->startLogAfresh(db, name, false);
        return SQLITE_OK;
    }
    // Asked for after every commit past the copy point, copies ran back to
    // back, each syncing the log and the file for the few pages written
    // since the last: thousands of disk flushes in a burst of small writes.
    // A copy is asked for once per LogPagesPerCopy pages the log grew, and
    // from the start again once the log was started afresh.
    if (pages >= self->m_copyAskedAt + LogPagesPerCopy) {
        self->m_copyAskedAt = pages;
        self->copyLogSoon();
    }
    return SQLITE_OK;
}

void NDDatabaseQueue::startLogAfresh(sqlite3 *db, const char *name, bool atLimit)
{
    // SQLite runs one copy at a time and makes a second give up at once,
    // however long it may wait for reads. Past the limit the commit waits for
    // the copy beside the queue; otherwise that copy's end brings the next try.
    std::unique_lock copying(m_copying, std::defer_lock);
    if (atLimit)
        copying.lock();
    else if (!copying.try_lock())
        return;
    // A read that began before the log was wholly copied still uses it, and
    // reads go on beside the queue all the time: a passive copy seldom finds
    // none, so the log was never started afresh. This one waits for such
    // reads, short ones; should one take longer than LogReadsWait, the log
    // goes on and the next copy tries again.
    sqlite3_busy_timeout(db, atLimit ? BusyTimeoutMs : int(LogReadsWait.count()));
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
}

void NDDatabaseQueue::copyLogSoon()
{
    if (m_copyQueued.exchange(true))
        return;
    if (!m_logCopies)
        m_logCopies = std::make_unique<SerialQueue>(QStringLiteral("log:") + QFileInfo(m_path).fileName());
    m_logCopies->async([this] { copyLog(); });
}

void NDDatabaseQueue::copyLog()
{
    // Commits from here on may ask for the next copy.
    m_copyQueued = false;
    // A connection of its own: the queue's may be in a block meanwhile.
    // Passive: it copies what no reader still needs and never waits for
    // the writer; the writer's next commit copies the rest (logGrew).
    std::lock_guard copying(m_copying);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // A connection learns that the file keeps a log only when it reads it.
        sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close(db);
    m_copied = true;
}

NDDatabaseQueue::PreparedMap *NDDatabaseQueue::keptFor(SQLite::Database &db)
{
    if (s_runningReader && s_runningReader->db.get() == &db)
        return &s_runningReader->prepared;
    if (runningQueue && runningQueue->m_db.get() == &db)
        return &runningQueue->m_prepared;
    return nullptr;
}

NDDatabaseQueue::Prepared *NDDatabaseQueue::prepared(SQLite::Database &db, const std::string &sql)
{
    PreparedMap *const kept = keptFor(db);
    if (!kept)
        return nullptr;
    auto found = kept->find(sql);
    if (found == kept->end()) {
        if (kept->size() >= MaxPrepared) {
            // Only statements not in use go; one in use stays with its user.
            std::erase_if(*kept, [](const auto &entry) { return !entry.second.inUse; });
        }
        Prepared made;
        made.statement = std::make_unique<SQLite::Statement>(db, sql);
        found = kept->emplace(sql, std::move(made)).first;
    }
    if (found->second.inUse)
        return nullptr;
    return &found->second;
}

NDCachedStatement::NDCachedStatement(SQLite::Database &db, const std::string &sql)
{
    m_kept = NDDatabaseQueue::prepared(db, sql);
    if (m_kept) {
        m_kept->inUse = true;
        m_statement = m_kept->statement.get();
        return;
    }
    m_own = std::make_unique<SQLite::Statement>(db, sql);
    m_statement = m_own.get();
}

NDCachedStatement::~NDCachedStatement()
{
    if (!m_kept)
        return;
    m_statement->tryReset();
    try {
        m_statement->clearBindings();
    } catch (const std::exception &) {
        // Values left bound are replaced by the next use's.
    }
    m_kept->inUse = false;
}

SQLite::Database *NDDatabaseQueue::database()
{
    quint64 device = 0;
    quint64 inode = 0;
    const bool exists = fileIdentity(m_path, device, inode);
    if (m_db && exists && device == m_device && inode == m_inode)
        return m_db.get();

    // Statements are finalized before their connection closes.
    std::erase_if(m_prepared, [](const auto &entry) { return !entry.second.inUse; });
    if (!m_prepared.empty())
        return m_db.get();   // a statement of this connection is still in use
    m_db.reset();
    if (!exists) {
        NDUtil::createFile(m_path);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    }
    try {
        auto db = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->setBusyTimeout(BusyTimeoutMs);
        // Write-ahead logging: commits need no sync of the whole file, and
        // readers of other connections are not blocked by the writer.
        // Only a new, empty file takes a page size; it must come before the log mode.
        if (m_pageSize > 0)
            db->exec("PRAGMA page_size=" + std::to_string(m_pageSize));
        db->exec("PRAGMA journal_mode=WAL");
        db->exec("PRAGMA synchronous=NORMAL");
        // Without a limit the log's file keeps the length of its longest run.
        db->exec("PRAGMA journal_size_limit=" + std::to_string(LogBytesKept));
        // Room for a whole page of a batch insert before pages spill to the log.
        db->exec("PRAGMA cache_size=-16384");
        // A file made before keeps the page size it was made with.
        m_filePageSize = db->execAndGet("PRAGMA page_size").getInt();
        if (!fileIdentity(m_path, m_device, m_inode))
            return nullptr;
        // In place of SQLite's own copy-back, which a commit would wait for.
        sqlite3_wal_hook(db->getHandle(), &NDDatabaseQueue::logGrew, this);
        m_db = std::move(db);
    } catch (const std::exception &error) {
        NBLogError(QStringLiteral("cannot open database %1: %2").arg(m_path, QString::fromUtf8(error.what())));
        return nullptr;
    }
    return m_db.get();
}
