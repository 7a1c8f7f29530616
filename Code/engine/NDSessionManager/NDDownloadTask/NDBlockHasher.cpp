/*
 * Hashes a file's blocks with SHA-256 on several threads and delivers the hex text to callbacks.
 * Readers claim block numbers in ascending order, hash outside the lock and hand the digest to
 * publish(). whenReady() answers at once or stores the callback for publish() or stop(), and it
 * also moves the readers on, as they run only a limited way past the highest block asked for. An
 * empty text means that there is no digest.
 */
#include "NDBlockHasher.h"

#include <QFile>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

constexpr qint64 PieceSize = 256 * 1024;

const EVP_MD *sha256Algorithm()
{
    // Fetched once and kept, which spares a lookup in OpenSSL's providers for every block.
    static const EVP_MD *algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm ? algorithm : EVP_sha256();
}

struct MdContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::shared_ptr<NDBlockHasher> NDBlockHasher::start(const QString &path, qint64 fileSize, qint64 blockSize)
{
    std::shared_ptr<NDBlockHasher> hasher(new NDBlockHasher(path, fileSize, blockSize));
    // hardware_concurrency() may return 0, which becomes 2 here; 16 cores become 8, and a file of
    // 3 blocks then gets 3 readers.
    const qint64 cores = qBound(2u, std::thread::hardware_concurrency(), 8u);
    const qint64 readers = std::min<qint64>(cores, hasher->m_blocks);
    for (qint64 n = 0; n < readers; ++n) {
        try {
            // Each reader shares ownership, so the object outlives the caller's pointer. A reader
            // waiting for more demand ends only through stop() or further requests.
            std::thread([hasher] { hasher->read(); }).detach();
        } catch (const std::system_error &) {
            if (n == 0)
                hasher->stop(); // no reader at all: every block is found unreadable
            break;
        }
    }
    return hasher;
}

// The block count rounds up: 10 bytes in blocks of 4 give (10 + 3) / 4 = 3, the last one 2 bytes
// long. An empty file has no blocks.
NDBlockHasher::NDBlockHasher(const QString &path, qint64 fileSize, qint64 blockSize)
    : m_path(path)
    , m_fileSize(qMax<qint64>(0, fileSize))
    , m_blockSize(qMax<qint64>(1, blockSize))
    , m_blocks((m_fileSize + m_blockSize - 1) / m_blockSize)
    , m_digests(std::size_t(m_blocks))
    , m_done(std::size_t(m_blocks), false)
{
}

void NDBlockHasher::whenReady(qint64 index, std::function<void(const QString &)> done)
{
    std::unique_lock lock(m_mutex);
    if (index < 0 || index >= m_blocks || m_stopped) {
        // Unlocked first, so that the callback, which runs on the caller's thread, may call this
        // object again.
        lock.unlock();
        done(QString());
        return;
    }
    if (m_done[std::size_t(index)]) {
        const QString digest = m_digests[std::size_t(index)];
        lock.unlock();
        done(digest);
        return;
    }
    m_waiting.emplace(index, std::move(done));
    // Blocks up to the horizon are already open to the readers, so a lower index needs no wake-up.
    if (index > m_horizon) {
        m_horizon = index;
        m_moreWanted.notify_all();
    }
}

void NDBlockHasher::stop()
{
    std::multimap<qint64, std::function<void(const QString &)>> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // Taken out under the lock, so a callback is run either here or by publish(), not by both.
        waiting.swap(m_waiting);
    }
    m_moreWanted.notify_all();
    for (auto &[index, done] : waiting)
        done(QString());
}

void NDBlockHasher::read()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[PieceSize]);
    for (;;) {
        qint64 index = 0;
        {
            std::unique_lock lock(m_mutex);
            // After a request for block 5, blocks up to 5 + RunAhead may be claimed.
            m_moreWanted.wait(lock, [this] { return m_stopped || m_next >= m_blocks || m_next <= m_horizon + RunAhead; });
            if (m_stopped || m_next >= m_blocks)
                break;
            index = m_next++;
        }
        // Without a descriptor or buffer the block is still published, with an empty digest, so
        // that its waiters get an answer.
        publish(index, fd >= 0 && buffer ? hashBlock(fd, index, buffer.get(), PieceSize) : QString());
    }
    if (fd >= 0)
        ::close(fd);
}

QString NDBlockHasher::hashBlock(int fd, qint64 index, char *buffer, qint64 bufferSize) const
{
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || !EVP_DigestInit_ex(context.get(), sha256Algorithm(), nullptr))
        return QString();
    qint64 offset = index * m_blockSize;
    const qint64 end = qMin(m_fileSize, offset + m_blockSize);
    while (offset < end) {
        // pread may return less than asked, so the offset advances by what arrived.
        const ssize_t got = ::pread(fd, buffer, std::size_t(qMin(bufferSize, end - offset)), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return QString(); // gone, unreadable or shorter than when the upload started
        EVP_DigestUpdate(context.get(), buffer, std::size_t(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void NDBlockHasher::publish(qint64 index, const QString &digest)
{
    std::vector<std::function<void(const QString &)>> ready;
    {
        std::lock_guard lock(m_mutex);
        m_digests[std::size_t(index)] = digest;
        m_done[std::size_t(index)] = true;
        const auto [first, last] = m_waiting.equal_range(index);
        // Several callbacks can wait for one block; they are moved out here and run after the lock
        // is released.
        for (auto it = first; it != last; ++it)
            ready.push_back(std::move(it->second));
        m_waiting.erase(first, last);
    }
    for (const auto &done : ready)
        done(digest);
}
