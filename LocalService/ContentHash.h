#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The service's own content fingerprints: SHA-256 per 4 MiB block, and the
// file hash = MD5 (lower-case hex) of the comma-joined lower-case block digests.
namespace ContentHash {

constexpr qint64 BlockSize = 4 * 1024 * 1024;

QString blockDigest(const QByteArray &block);
QString fileHash(const QStringList &blockDigests);
QString md5Upper(const QByteArray &text);
bool isBlockDigest(const QString &text);

} // namespace ContentHash
