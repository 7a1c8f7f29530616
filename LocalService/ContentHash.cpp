/*
 * Computes the hex digests that name blocks and files: SHA-256 for a block, taken in one call or
 * piece by piece through BlockHasher, and MD5 for a file, taken over its block digests instead of
 * its bytes.
 */
#include "ContentHash.h"

#include <QCryptographicHash>
#include <openssl/evp.h>

namespace ContentHash {

QString blockDigest(const QByteArray &block)
{
    // OpenSSL's SHA-256 uses the processor's hash instructions: blocks are hashed at disk speed.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(block.constData(), size_t(block.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Order counts: digests a and b hash the text "a,b", not "b,a". A single block gives the MD5 of
// its digest text, without a comma.
QString fileHash(const QStringList &blockDigests)
{
    const QByteArray joined = blockDigests.join(QLatin1Char(',')).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

QString md5Upper(const QByteArray &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper());
}

BlockHasher::BlockHasher()
    : m_context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
}

void BlockHasher::addData(const char *data, qsizetype size)
{
    EVP_DigestUpdate(m_context.get(), data, size_t(size));
}

// Finalizing ends the context, so this may be called once, after the last addData.
QString BlockHasher::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void BlockHasher::Free::operator()(EVP_MD_CTX *context) const
{
    EVP_MD_CTX_free(context);
}

// Uppercase digits are refused: blockDigest writes lowercase, so each block keeps a single
// spelling.
bool isBlockDigest(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace ContentHash
