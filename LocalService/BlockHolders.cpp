#include "BlockHolders.h"

BlockHolders::BlockHolders(MetaDatabase &database)
    : m_database(database)
{
}

QSet<QString> BlockHolders::heldFor(qint64 user, const QStringList &digests)
{
    QSet<QString> held;
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, "SELECT 1 FROM block_holders WHERE digest = ? AND owner IN (0, ?) LIMIT 1");
    for (const QString &digest : digests) {
        if (held.contains(digest))
            continue;
        q->bind(1, digest.toStdString());
        q->bind(2, static_cast<int64_t>(user));
        if (q->executeStep())
            held.insert(digest);
        q->reset();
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
