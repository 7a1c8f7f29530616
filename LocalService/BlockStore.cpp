#include "BlockStore.h"

#include "ContentHash.h"
#include "MetaDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>

#include <future>

namespace {

// Below this the digest is checked on the calling thread.
constexpr qsizetype ParallelCheckSize = 256 * 1024;

} // namespace

BlockStore::BlockStore(const QString &root)
    : m_root(root)
{
    QDir().mkpath(m_root);
    QFile::setPermissions(m_root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_checkers.setMaxThreadCount(8);
    removePartialBlocks();
}

void BlockStore::removePartialBlocks()
{
    // Left by uploads that a crash cut short; nothing else writes here before the service starts.
    QDirIterator parts(m_root, {QStringLiteral("*.part-*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (parts.hasNext())
        QFile::remove(parts.next());
}

QString BlockStore::filePath(const QString &digest) const
{
    if (!ContentHash::isBlockDigest(digest))
        return QString();
    return m_root + QLatin1Char('/') + digest.left(2) + QLatin1Char('/') + digest;
}

bool BlockStore::contains(const QString &digest) const
{
    const QString path = filePath(digest);
    return !path.isEmpty() && QFileInfo::exists(path);
}

qint64 BlockStore::size(const QString &digest) const
{
    const QString path = filePath(digest);
    if (path.isEmpty())
        return -1;
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

bool BlockStore::put(const QString &digest, const QByteArray &data)
{
    const QString path = filePath(digest);
    if (path.isEmpty())
        return false;
    // A large block is hashed on a helper thread while its bytes are written
    // aside (the two cost about the same); it becomes visible, renamed into
    // place, only once its digest is known to match. The helper reads the
    // caller's bytes, which stay put until the digest has been taken below.
    const QByteArray bytes = QByteArray::fromRawData(data.constData(), data.size());
    const auto check = std::make_shared<std::packaged_task<QString()>>([bytes] { return ContentHash::blockDigest(bytes); });
    std::future<QString> computed = check->get_future();
    if (data.size() < ParallelCheckSize || !m_checkers.tryStart([check] { (*check)(); }))
        (*check)();

    const bool held = QFileInfo::exists(path);
    const QString temporary = held ? QString() : writeAside(path, data);
    const bool matches = computed.get() == digest;
    if (held || temporary.isNull())
        return matches && QFileInfo::exists(path);
    if (!matches || !QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return matches && QFileInfo::exists(path);
    }
    return true;
}

std::unique_ptr<IncomingBlock> BlockStore::receive(const QString &digest)
{
    return std::make_unique<IncomingBlock>(digest, filePath(digest), &m_checkers);
}

QString BlockStore::writeAside(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    // Written aside and renamed, so a reader never sees half a block; a block
    // lost to a crash is simply needed again by the next hash query.
    const QString temporary = path + QStringLiteral(".part-") + randomToken(4);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QString();
    const bool written = file.write(data) == data.size();
    file.close();
    if (!written) {
        QFile::remove(temporary);
        return QString();
    }
    return temporary;
}
