#pragma once

#include "NDUtilFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Fingerprints of local files and the digest helpers behind them.
//
// The content hash is the one the service computes for its files: the SHA-256
// of every 4 MiB block as 64 lower-case hex digits, joined with "," in block
// order, and the MD5 of that text as 32 lower-case hex digits. An empty file
// has no blocks and hashes to the MD5 of the empty text.
//
// The local file identity is a cheap key that changes whenever a file's size
// or whole-second modification time changes: the upper-case MD5 of the path
// followed by the UTC modification time ("yyyy-MM-dd HH:mm:ss +0000") and the
// size in decimal; a folder's is the MD5 of its path alone.
namespace NDUtil {

inline constexpr qint64 kHashBlockSize = 4194304;

// Content hash read block by block (one block in memory per reader). Nothing
// when nothing exists at the path or the file cannot be read, so a local file
// that cannot be read never matches a server file.
std::optional<QString> fileHash(const QString &path);
// The same hash where the digests of some blocks are known already, one entry
// per block (a null text where not known): only the other blocks are read.
// A list whose length is not the file's block count is not used.
std::optional<QString> fileHash(const QString &path, const QStringList &knownDigests);
// The content hash of a file whose blocks' digests are all known, in block
// order: nothing is read.
QString fileHashOfDigests(const QStringList &blockDigests);

// The SHA-256 of bytes that come in pieces, as sha256() gives it for all of
// them at once.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    // Starts over, as if nothing had been added.
    void restart();
    void add(const char *data, qint64 size);
    // 64 lower-case hex digits of what was added since the start.
    QString finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
// The same hash, streamed in 64 KiB pieces; one streamed hash runs at a time
// in the process. Nothing where fileHash gives nothing.
std::optional<QString> createFileHash(const QString &path);
std::optional<QString> doCreateFileHash(const QString &path);
// The block digests of the streamed route, in block order.
std::optional<QStringList> getHash256(const QString &path);

// 64 lower-case hex digits of the SHA-256 of the bytes.
QString sha256(const QByteArray &bytes);
// 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
QString getSha256String(const QString &text);
// 32 upper-case hex digits of the MD5 of the text's UTF-8 bytes.
QString createMD5(const QString &text);
// 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
QString md5(const QString &text);
// 32 lower-case hex digits of the MD5 of the file's bytes; nothing when the
// file cannot be read.
std::optional<QString> file_md5(const QString &path);

// Upper-case hex digits of the value, at most the lowest nine; 0 gives "0".
QString ToHex(quint64 value);
// Percent-encoded UTF-8: everything but letters, digits and "-._~" is escaped.
QString encodeString(const QString &text);
QString decodeString(const QString &text);

// The local file identity; the empty text when nothing exists at the path.
QString fileId(const QString &path);
// The identity from attributes already read (their time and size are used).
QString fileId(const QString &path, const FileAttributes &attributes);

// The file's bytes as sent for a password-protected upload: unchanged for an
// empty password; otherwise, with E the enciphered password, the bytes under
// RC4 keyed by the first byte of E's UTF-8 form, then E in ISO Latin-1, then
// E's length as an unsigned 32-bit little-endian number. Nothing when the file
// cannot be read.
std::optional<QByteArray> dataFromFieldPath(const QString &path, const QString &password);
// The same bytes cut into 4 MiB pieces.
std::optional<QList<QByteArray>> dataArrayFromFilePath(const QString &path, const QString &password);

} // namespace NDUtil
