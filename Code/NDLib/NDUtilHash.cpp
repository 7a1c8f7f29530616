/*
 * Hashes files, bytes and texts, and builds the bytes of a password-protected upload. A content
 * hash takes two stages: blockDigests spreads the file's blocks over a few threads and returns
 * their SHA-256 texts in block order, then fileHashOfDigests folds that list into one MD5. The
 * direct and the streamed route share both stages and differ in read size and in a process-wide
 * lock, so they agree on the result. A failed read yields an empty optional, never a hash of part
 * of a file.
 */
#include "NDUtilHash.h"
#include "NDUtilPassword.h"

#include <QFile>
#include <QUrl>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace NDUtil {

namespace {

constexpr qint64 kStreamChunk = 65536;
// Blocks hashed at once by one file hash; each reader holds one buffer.
constexpr unsigned kMaxHashReaders = 4;

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

// Fetched once: an implicit fetch on every use costs a lookup per block.
const EVP_MD *sha256Algorithm()
{
    // Initialising a function-local static is thread-safe, so readers that start together still
    // fetch once. The object is kept for the life of the process; a failed fetch falls back to the
    // built-in algorithm.
    static const EVP_MD *algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm ? algorithm : EVP_sha256();
}

const EVP_MD *md5Algorithm()
{
    static const EVP_MD *algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm ? algorithm : EVP_md5();
}

struct MdContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

QString hexText(const unsigned char *bytes, unsigned length, bool upper)
{
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes), length).toHex();
    return QString::fromLatin1(upper ? hex.toUpper() : hex);
}

QString digestText(const EVP_MD *algorithm, const QByteArray &bytes, bool upper)
{
    // Large enough for any digest; `length` tells how many bytes were written, 32 for SHA-256 and
    // 16 for MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, algorithm, nullptr);
    return hexText(digest, length, upper);
}

// Owns one open descriptor. Copying is deleted because two owners would close the same number
// twice, and by then it could belong to another file. A failed open leaves a negative number for
// callers to test.
class FileDescriptor
{
public:
    explicit FileDescriptor(const QString &path)
        // Non-blocking, so that opening a pipe never waits for a writer.
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

// The SHA-256 of every block of the file, read with pieces of `piece` bytes.
// Several blocks are hashed at once, each by a reader with one buffer of its
// own, so memory stays at a few buffers whatever the file's size; the list is
// in block order whatever order the blocks finish in. The size is read from
// the opened file, so the blocks match the bytes read. Nothing when the file
// cannot be opened or read to its end, or is not a regular file.
std::optional<QStringList> blockDigests(const QString &path, qint64 piece, const QStringList &known = {})
{
    const FileDescriptor file(path);
    struct stat info;
    // A folder or a pipe can be opened for reading as well, so the kind has to be checked on the
    // descriptor.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const qint64 size = info.st_size;
    // Rounded up: 10 MiB gives 3 blocks, the last of 2 MiB, and an empty file gives 0.
    const qint64 blocks = (size + kHashBlockSize - 1) / kHashBlockSize;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // One slot per block, allocated before any reader starts. Each block number is handed out
    // once, so no two readers write the same slot and no lock is needed.
    std::vector<Digest> digests(static_cast<std::size_t>(blocks));
    // The default empty list never matches the block count of a file with content, so every block
    // is then read.
    const bool useKnown = known.size() == blocks;
    const auto isKnown = [&](qint64 block) { return useKnown && !known.at(qsizetype(block)).isEmpty(); };
    std::atomic<qint64> next{0};
    std::atomic<bool> failed{false};
    const qint64 bufferSize = std::clamp<qint64>(size, 1, piece); // small files need small buffers
    const auto read = [&] {
        // Must not throw: an exception leaving a helper thread would end the process. Lack of
        // memory becomes `failed` instead.
        const std::unique_ptr<char[]> buffer(new (std::nothrow) char[std::size_t(bufferSize)]);
        const MdContext context(EVP_MD_CTX_new());
        if (!buffer || !context) {
            failed = true;
            return;
        }
        // The shared counter hands out blocks, so a fast reader simply takes more of them.
        // Checking `failed` stops the others at their next block.
        for (qint64 block = next++; block < blocks && !failed; block = next++) {
            if (isKnown(block))
                continue;
            qint64 offset = block * kHashBlockSize;
            const qint64 end = std::min(size, offset + kHashBlockSize);
            EVP_DigestInit_ex(context.get(), sha256Algorithm(), nullptr);
            while (offset < end) {
                const std::size_t wanted = std::size_t(std::min(bufferSize, end - offset));
                // pread takes its own offset and leaves the descriptor's position alone, which
                // lets all readers share one descriptor.
                const ssize_t got = ::pread(file.get(), buffer.get(), wanted, offset);
                if (got < 0 && errno == EINTR)
                    continue;
                // Zero bytes before `end` means the file shrank after its size was read; that
                // counts as a failure, not as a shorter block.
                if (got <= 0) {
                    failed = true;
                    return;
                }
                EVP_DigestUpdate(context.get(), buffer.get(), std::size_t(got));
                offset += got;
            }
            EVP_DigestFinal_ex(context.get(), digests[std::size_t(block)].data(), nullptr);
        }
    };

    // Asking for the core count reads a file of the system each time.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // A 9 MiB file on 8 cores has 3 blocks, so 3 readers: two helpers and the calling thread.
    const unsigned readers = unsigned(std::min<qint64>({qint64(kMaxHashReaders), qint64(cores), blocks}));
    {
        // The jthreads join when this scope ends. Only then are `digests` and `failed` final, and
        // the lambda's references to local variables are no longer in use.
        std::vector<std::jthread> helpers;
        for (unsigned n = 1; n < readers; ++n) {
            try {
                helpers.emplace_back(read);
            } catch (const std::system_error &) {
                break; // fewer helpers only make it slower
            }
        }
        read(); // the calling thread reads too, so a hash never waits for a free thread
    }
    if (failed)
        return std::nullopt;

    QStringList list;
    list.reserve(qsizetype(blocks));
    // Known texts go in as given, so they must already be 64 lower-case digits, or the final MD5
    // differs from that of a full read.
    for (qint64 block = 0; block < blocks; ++block)
        list.append(isKnown(block) ? known.at(qsizetype(block))
                                   : hexText(digests[std::size_t(block)].data(), 32, false));
    return list;
}

std::optional<QString> contentHash(const QString &path, qint64 piece, const QStringList &known = {})
{
    const auto digests = blockDigests(path, piece, known);
    if (!digests)
        return std::nullopt;
    return fileHashOfDigests(*digests);
}

std::recursive_mutex &streamedHashLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Converted to UTC first, so the machine's time zone does not alter a file's identity. The format
// drops milliseconds: 12:00:00.250 and 12:00:00.900 give the same text.
QString identityDateText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace

std::optional<QString> fileHash(const QString &path)
{
    return contentHash(path, kHashBlockSize);
}

std::optional<QString> fileHash(const QString &path, const QStringList &knownDigests)
{
    return contentHash(path, kHashBlockSize, knownDigests);
}

// The comma stands only between digests: one block hashes 64 characters, two blocks 129.
QString fileHashOfDigests(const QStringList &blockDigests)
{
    return md5(blockDigests.join(u','));
}

struct Sha256Stream::Context
{
    MdContext md{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream()
    : m_context(std::make_unique<Context>())
{
    restart();
}

// Defined here because the unique_ptr can delete Context only where that type is complete.
Sha256Stream::~Sha256Stream() = default;

// Also needed after finish() before more data is added, since finishing closes the digest.
void Sha256Stream::restart()
{
    if (m_context->md)
        EVP_DigestInit_ex(m_context->md.get(), sha256Algorithm(), nullptr);
}

void Sha256Stream::add(const char *data, qint64 size)
{
    // A negative size would turn into a huge unsigned one, so it is dropped along with zero.
    if (m_context->md && size > 0)
        EVP_DigestUpdate(m_context->md.get(), data, std::size_t(size));
}

QString Sha256Stream::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Without a context nothing is known: a null text, so the block is read again where it matters.
    if (!m_context->md || !EVP_DigestFinal_ex(m_context->md.get(), digest, &length))
        return QString();
    return hexText(digest, length, false);
}

std::optional<QString> createFileHash(const QString &path)
{
    return doCreateFileHash(path);
}

std::optional<QString> doCreateFileHash(const QString &path)
{
    // Held for the whole read, so a second caller waits until the first file is done. getHash256
    // does not take this lock.
    const std::lock_guard lock(streamedHashLock());
    return contentHash(path, kStreamChunk);
}

std::optional<QStringList> getHash256(const QString &path)
{
    return blockDigests(path, kStreamChunk);
}

QString sha256(const QByteArray &bytes)
{
    return digestText(sha256Algorithm(), bytes, false);
}

QString getSha256String(const QString &text)
{
    return sha256(text.toUtf8());
}

// Upper case serves the file identity, while md5() serves the content hash; swapping them would
// break comparisons with texts made earlier.
QString createMD5(const QString &text)
{
    return digestText(md5Algorithm(), text.toUtf8(), true);
}

QString md5(const QString &text)
{
    return digestText(md5Algorithm(), text.toUtf8(), false);
}

// Reads in order on one thread, because a plain MD5 runs through the whole file and cannot be
// split into blocks.
std::optional<QString> file_md5(const QString &path)
{
    const FileDescriptor file(path);
    const MdContext context(EVP_MD_CTX_new());
    if (file.get() < 0 || !context)
        return std::nullopt;
    EVP_DigestInit_ex(context.get(), md5Algorithm(), nullptr);
    std::vector<char> buffer(static_cast<std::size_t>(kStreamChunk));
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hexText(digest, length, false);
}

// The mask keeps 36 bits: 0x1234567890 gives "234567890".
QString ToHex(quint64 value)
{
    return QString::number(value & 0xFFFFFFFFFull, 16).toUpper();
}

QString encodeString(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString decodeString(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString fileId(const QString &path)
{
    if (fileIsDir(path))
        return createMD5(path);
    const auto attributes = fileAttributes(path);
    return attributes ? fileId(path, *attributes) : QString();
}

// The path is still looked up for its kind and existence, so a file deleted since the attributes
// were read gives the empty text. A 12-byte file hashes its path followed by "2024-01-02 03:04:05
// +000012".
QString fileId(const QString &path, const FileAttributes &attributes)
{
    if (fileIsDir(path))
        return createMD5(path);
    if (!existFileWithFilePath(path))
        return QString();
    return createMD5(path + identityDateText(attributes.modificationDate) + QString::number(attributes.size));
}

std::optional<QByteArray> dataFromFieldPath(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so a short result shows only here.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (password.isEmpty())
        return bytes;
    const QString enciphered = rc4EncryptPassword(password);
    const auto data = rc4EncryptData(bytes, enciphered);
    if (!data)
        return std::nullopt;
    bytes = *data + enciphered.toLatin1();
    // Counted in characters, which equals the bytes appended because Latin-1 uses one byte for
    // each. A length of 300 is written as 2C 01 00 00.
    const quint32 length = quint32(enciphered.size());
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((length >> shift) & 0xFF));
    return bytes;
}

// The password trailer is cut along with the data, so a protected file of exactly 4 MiB gives two
// pieces. An empty file without a password gives an empty list.
std::optional<QList<QByteArray>> dataArrayFromFilePath(const QString &path, const QString &password)
{
    const auto bytes = dataFromFieldPath(path, password);
    if (!bytes)
        return std::nullopt;
    QList<QByteArray> pieces;
    for (qsizetype offset = 0; offset < bytes->size(); offset += kHashBlockSize)
        pieces.append(bytes->mid(offset, kHashBlockSize));
    return pieces;
}

} // namespace NDUtil
