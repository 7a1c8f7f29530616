#pragma once

#include "IncomingBlock.h"

#include <QString>
#include <QThreadPool>
#include <memory>

// Content-addressed block files: <root>/<first two digits>/<sha256 hex>.
// Only well-formed digests ever become file names, so no request can reach
// outside the folder.
class BlockStore
{
public:
    explicit BlockStore(const QString &root);

    bool contains(const QString &digest) const;
    qint64 size(const QString &digest) const;          // -1 when absent
    QString filePath(const QString &digest) const;     // empty for a malformed digest
    // Stores the block when its SHA-256 equals digest; false on mismatch or I/O failure.
    bool put(const QString &digest, const QByteArray &data);
    // The same, for a block whose bytes are still arriving.
    std::unique_ptr<IncomingBlock> receive(const QString &digest);

private:
    void removePartialBlocks();
    // The block written to a temporary file beside its place; a null text on failure.
    static QString writeAside(const QString &path, const QByteArray &data);

    QString m_root;
    // Checks the digests of large blocks while their bytes are written, and
    // stores the slices of incoming blocks while the next ones are read.
    QThreadPool m_checkers;
};
