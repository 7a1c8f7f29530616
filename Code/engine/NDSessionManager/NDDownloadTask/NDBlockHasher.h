#pragma once

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Hashes the blocks of a file that is being uploaded ahead of the hash
// queries, so that a block the service holds already is settled by its query
// alone, without its bytes ever being read into memory, and hashing runs at
// the speed of several readers instead of one block at a time. One reader per
// core (two to eight) takes the blocks in order, each through a small buffer
// of its own; they stay
// at most RunAhead blocks past the highest block asked for, so the blocks that
// are then sent are still in the page cache. Made with start(); the readers
// keep the hasher alive until they end.
class NDBlockHasher : public std::enable_shared_from_this<NDBlockHasher>
{
public:
    static constexpr qint64 RunAhead = 32;

    static std::shared_ptr<NDBlockHasher> start(const QString &path, qint64 fileSize, qint64 blockSize);

    // Calls `done` with block `index`'s SHA-256 as 64 lower-case hex digits,
    // at once when it is known, else on a reader's thread when it is; a null
    // text when the block could not be read (or the hasher was stopped).
    void whenReady(qint64 index, std::function<void(const QString &)> done);
    // Ends the readers at their next block; waiting callers get a null text.
    void stop();

    NDBlockHasher(const NDBlockHasher &) = delete;
    NDBlockHasher &operator=(const NDBlockHasher &) = delete;

private:
    NDBlockHasher(const QString &path, qint64 fileSize, qint64 blockSize);
    void read();
    QString hashBlock(int fd, qint64 index, char *buffer, qint64 bufferSize) const;
    void publish(qint64 index, const QString &digest);

    const QString m_path;
    const qint64 m_fileSize;
    const qint64 m_blockSize;
    const qint64 m_blocks;

    std::mutex m_mutex;
    std::condition_variable m_moreWanted;
    qint64 m_next = 0;           // the next block a reader takes
    qint64 m_horizon = 0;        // the highest block asked for
    bool m_stopped = false;
    std::vector<QString> m_digests;   // null while not known
    std::vector<bool> m_done;         // known, or found unreadable (then null)
    std::multimap<qint64, std::function<void(const QString &)>> m_waiting;
};
