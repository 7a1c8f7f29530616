#include "BlockHolders.h"

BlockHolders::BlockHolders(MetaDatabase &database)
    : m_database(database)
{
}

QSet<QString> BlockHolders::heldFor(qint64 user, const QStringList &digests)
{
    QSet<QString> held;
    DatabaseLock lock(m_database);
    // One key looked up per owner: a list of owners in the query would make
    // SQLite build a temporary table for it on every run, which cost more
    // than the lookups themselves.
    CachedStatement q(m_database, "SELECT 1 FROM block_holders WHERE digest = ? AND owner = ?");
    const auto holds = [&q](const std::string &digest, qint64 owner) {
        q->bind(1, digest);
        q->bind(2, static_cast<int64_t>(owner));
        const bool found = q->executeStep();
        q->reset();
        return found;
    };
    for (const QString &digest : digests) {
        if (held.contains(digest))
            continue;
        const std::string key = digest.toStdString();
        if (holds(key, 0) || holds(key, user))
            held.insert(digest);
    }
    return held;
}

void BlockHolders::noteSent(qint64 user, const QString &digest)
{
    DatabaseLock lock(m_database);
    noteFile(user, {digest});
}

void BlockHolders::noteFile(qint64 owner, const QStringList &digests)
{
    // Rows stay when files go: whoever could read the bytes once learns
    // nothing from being told that they are still held.
    CachedStatement q(m_database, "INSERT OR IGNORE INTO block_holders(digest, owner) VALUES(?,?)");
    for (const QString &digest : digests) {
        q->bind(1, digest.toStdString());
        q->bind(2, static_cast<int64_t>(owner));
        q->exec();
        q->reset();
    }
}
