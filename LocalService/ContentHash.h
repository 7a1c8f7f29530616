#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;

// The service's own content fingerprints: SHA-256 per 4 MiB block, and the
// file hash = MD5 (lower-case hex) of the comma-joined lower-case block digests.
namespace ContentHash {

constexpr qint64 BlockSize = 4 * 1024 * 1024;

QString blockDigest(const QByteArray &block);
QString fileHash(const QStringList &blockDigests);
QString md5Upper(const QByteArray &text);
bool isBlockDigest(const QString &text);

// A block digest taken in steps, as the bytes arrive.
class BlockHasher
{
public:
    BlockHasher();
    void addData(const char *data, qsizetype size);
    QString result();   // ends the digest; call once

private:
    struct Free { void operator()(EVP_MD_CTX *context) const; };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

} // namespace ContentHash
