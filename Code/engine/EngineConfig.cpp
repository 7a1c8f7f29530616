/*
 * Builds four numeric limits from a property list and shares one instance of them between threads.
 * The first enginConfig() call reads the file and passes its dictionary to configWithDictionary(),
 * which replaces unusable values. Getters and setters lock for one field at a time, so two getter
 * calls in a row may straddle another thread's change, while assignment copies all four fields
 * under both objects' locks. Setters change memory only.
 */
#include "EngineConfig.h"

#include "NDDictionaryHelper.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QFile>

namespace {

// A missing key reads as 0 and so takes the default: 0 and -3 become 4, while 1 stays 1. There is
// no upper limit.
qint32 count(const QVariantMap &plist, const QString &key)
{
    const qint32 value = nd_intValueForKey(plist, key, 0);
    return value < 1 ? EngineConfig::DefaultCount : value;
}

// A size text ("4MB", "512 KB", "131072"); a plain number counts as bytes.
qint64 blockSize(const QVariantMap &plist, const QString &key)
{
    const QVariant value = plist.value(key);
    qint64 size = 0;
    if (value.typeId() == QMetaType::QString)
        size = NDUtil::resultLengh(value.toString());
    else if (nd_isNumber(value))
        size = nd_longlongValueForKey(plist, key, 0);
    // A value that is neither text nor number left size at 0 and becomes 4194304 here.
    return size < 1 ? EngineConfig::DefaultBlockSize : size;
}

} // namespace

QString EngineConfig::plistPath()
{
    return NDUtil::resourceFolder() + QStringLiteral("/Engine.plist");
}

EngineConfig &EngineConfig::enginConfig()
{
    // The initialiser of a local static runs once while other threads wait for it; later edits of
    // the file are not picked up.
    static EngineConfig *shared = [] {
        QVariantMap plist;
        QFile file(plistPath());
        if (file.open(QIODevice::ReadOnly))
            plist = nd_dictionaryWithPlistData(file.readAll()).value_or(QVariantMap());
        return new EngineConfig(configWithDictionary(plist)); // lives for the whole process
    }();
    return *shared;
}

EngineConfig EngineConfig::configWithDictionary(const QVariantMap &plist)
{
    // Written without the lock, since no other thread can reach this local object yet.
    EngineConfig config;
    config.m_maxTransferCount = count(plist, QStringLiteral("maxTransferCount"));
    config.m_downloadBlockSize = blockSize(plist, QStringLiteral("downloadBlockSize"));
    config.m_uploadBlockSize = blockSize(plist, QStringLiteral("uploadBlockSize"));
    config.m_maxBlockCount = count(plist, QStringLiteral("maxBlockCount"));
    return config;
}

// A mutex cannot be copied, so the new object keeps its own and takes over only the limits. A new
// field must be added to the assignment by hand.
EngineConfig::EngineConfig(const EngineConfig &other)
{
    *this = other;
}

EngineConfig &EngineConfig::operator=(const EngineConfig &other)
{
    // Going on would lock the same mutex twice.
    if (this == &other)
        return *this;
    // Takes both locks without risk of deadlock when two threads assign a to b and b to a.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_maxTransferCount = other.m_maxTransferCount;
    m_maxBlockCount = other.m_maxBlockCount;
    m_downloadBlockSize = other.m_downloadBlockSize;
    m_uploadBlockSize = other.m_uploadBlockSize;
    return *this;
}

qint32 EngineConfig::maxTransferCount() const { std::lock_guard lock(m_mutex); return m_maxTransferCount; }
qint32 EngineConfig::maxBlockCount() const { std::lock_guard lock(m_mutex); return m_maxBlockCount; }
qint64 EngineConfig::downloadBlockSize() const { std::lock_guard lock(m_mutex); return m_downloadBlockSize; }
qint64 EngineConfig::uploadBlockSize() const { std::lock_guard lock(m_mutex); return m_uploadBlockSize; }

// Setters keep the same floor as the file, so no caller can store a limit below 1.
void EngineConfig::setMaxTransferCount(qint32 value)
{
    // storeLimit() takes the lock itself, so it must not be called with m_mutex held.
    storeLimit(m_maxTransferCount, value, DefaultCount);
}

void EngineConfig::setMaxBlockCount(qint32 value)
{
    storeLimit(m_maxBlockCount, value, DefaultCount);
}

void EngineConfig::setDownloadBlockSize(qint64 size)
{
    storeLimit(m_downloadBlockSize, size, DefaultBlockSize);
}

void EngineConfig::setUploadBlockSize(qint64 size)
{
    storeLimit(m_uploadBlockSize, size, DefaultBlockSize);
}
