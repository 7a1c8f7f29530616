#include "BlockStore.h"

#include "ContentHash.h"
#include "MetaDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

BlockStore::BlockStore(const QString &root)
    : m_root(root)
{
    QDir().mkpath(m_root);
    QFile::setPermissions(m_root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
    if (path.isEmpty() || ContentHash::blockDigest(data) != digest)
        return false;
    if (QFileInfo::exists(path))
        return true;
    QDir().mkpath(QFileInfo(path).path());
    // Written aside and renamed, so a reader never sees half a block; a block
    // lost to a crash is simply needed again by the next hash query.
    const QString temporary = path + QStringLiteral(".part-") + randomToken(4);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(data) == data.size();
    file.close();
    if (!written || !QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return QFileInfo::exists(path);
    }
    return true;
}
