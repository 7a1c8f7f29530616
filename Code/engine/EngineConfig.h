#pragma once

#include <QString>
#include <QVariantMap>

#include <mutex>

// The transfer engine's limits, read once from the bundled "Engine.plist".
// Counts and block sizes that are missing or below 1 fall back to 4 transfers,
// 4 blocks at once and 4 MiB blocks, so the engine never divides by zero.
class EngineConfig
{
public:
    static constexpr qint32 DefaultCount = 4;
    static constexpr qint64 DefaultBlockSize = 4 * 1024 * 1024;

    // The shared record, filled on first use from any thread.
    static EngineConfig &enginConfig();
    // The limits that a property-list dictionary gives.
    static EngineConfig configWithDictionary(const QVariantMap &plist);
    static QString plistPath();

    EngineConfig(const EngineConfig &other);
    EngineConfig &operator=(const EngineConfig &other);

    qint32 maxTransferCount() const;
    qint32 maxBlockCount() const;
    qint64 downloadBlockSize() const;
    qint64 uploadBlockSize() const;
    void setMaxTransferCount(qint32 count);
    void setMaxBlockCount(qint32 count);
    void setDownloadBlockSize(qint64 size);
    void setUploadBlockSize(qint64 size);

private:
    EngineConfig() = default;

    // Stores a limit under the lock, the fallback in place of one below 1.
    template<typename T>
    void storeLimit(T &field, T value, T fallback)
    {
        std::lock_guard lock(m_mutex);
        field = value < 1 ? fallback : value;
    }

    mutable std::mutex m_mutex;
    qint32 m_maxTransferCount = DefaultCount;
    qint32 m_maxBlockCount = DefaultCount;
    qint64 m_downloadBlockSize = DefaultBlockSize;
    qint64 m_uploadBlockSize = DefaultBlockSize;
};
