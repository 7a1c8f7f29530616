#pragma once

#include "ContentHash.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <future>

class QThreadPool;

// A block taken in while its request body arrives: every large slice is
// written aside and hashed on a helper thread while the next one is read, so
// that at the last byte only the remainder is left. The block becomes visible,
// renamed into place, only through commit() and only when its digest matches;
// anything else leaves nothing behind. A block already held is checked, never
// rewritten.
class IncomingBlock
{
public:
    // path: where the block belongs; empty for a malformed digest (never stored).
    IncomingBlock(const QString &digest, const QString &path, QThreadPool *helpers);
    ~IncomingBlock();
    IncomingBlock(const IncomingBlock &) = delete;
    IncomingBlock &operator=(const IncomingBlock &) = delete;

    void append(const char *data, qsizetype size);
    qint64 size() const { return m_size; }
    // True when the block is now held: its bytes match the digest and fit a block.
    bool commit();

private:
    bool store(const QByteArray &slice);
    void handOver();
    void waitForSlice();

    QString m_digest;
    QString m_path;
    QThreadPool *m_helpers;
    QString m_temporary;          // empty when nothing is written aside
    QFile m_file;
    ContentHash::BlockHasher m_hasher;
    QByteArray m_filling;         // the reading thread appends here
    QByteArray m_handed;          // the helper stores this one
    std::future<bool> m_pending;
    qint64 m_size = 0;
    bool m_failed = false;
};
