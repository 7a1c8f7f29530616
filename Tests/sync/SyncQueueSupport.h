/*
 * Lets a test play both ends of a folder queue. The helpers at the top build folders and entries
 * and post them through the NotificationCenter in the shape of local events and server change
 * sets. RecordingHandler sits at the other end, noting what the queue hands over, and can block
 * one hand-over so that the test can look at the queue while it is busy. Its records are written
 * and read under one mutex, since the queue's worker and the test thread both use them.
 */
#pragma once

#include "Clock.h"
#include "Entries.h"
#include "NotificationCenter.h"
#include "SyncDisk.h"
#include "SyncDiskEventHandler.h"
#include "SyncDiskNotifications.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>

// What the folder-queue tests share: folders, events as the detectors post
// them, and a handler that records what the queue hands it.
namespace SyncQueueTest {

// The id doubles as the display name, and the folder starts out waiting. The sync type and
// auto-sync keep their defaults, so tests that depend on them set them afterwards.
inline std::shared_ptr<SyncDisk> folder(const QString &diskId, const QString &diskPath = QStringLiteral("/tmp"))
{
    auto disk = std::make_shared<SyncDisk>();
    disk->diskId = diskId;
    disk->diskPath = diskPath;
    disk->diskName = diskId;
    disk->workingState = SyncDiskStateWaiting;
    return disk;
}

inline QVariantMap localEvent(const std::shared_ptr<SyncDisk> &disk, const QString &path)
{
    return {{QStringLiteral("filePath"), path}, {QStringLiteral("syncDisk"), QVariant::fromValue(disk)}};
}

inline void postLocal(const std::shared_ptr<SyncDisk> &disk, const QString &path,
                      const QString &name = SyncDiskNotice::createdItem())
{
    NotificationCenter::defaultCenter().post(name, localEvent(disk, path));
}

inline Entries change(const QString &path)
{
    Entries entry;
    entry.path = path;
    entry.path_type = QStringLiteral("self");
    return entry;
}

// A deletion carries its path in fileHash and leaves path empty, so readers have to fall back to
// fileHash, as RecordingHandler::RemoteDelta does.
inline Entries deletion(const QString &path)
{
    Entries entry;
    entry.fileHash = path;
    entry.isDeleted = true;
    return entry;
}

inline void postChangeSet(const std::shared_ptr<SyncDisk> &disk, const QList<Entries> &entries)
{
    const QVariantMap object{{QStringLiteral("entries"), QVariant::fromValue(entries)},
                             {QStringLiteral("syncDisk"), QVariant::fromValue(disk)}};
    // The same map is passed twice, as the notice's object and as the extra argument.
    NotificationCenter::defaultCenter().post(SyncDiskNotice::remoteDelta(), object, object);
}

// Records every hand-over as (event name, path); a change set is recorded
// with its entries' paths joined by ",". One path can be made to hold its
// hand-over until released.
class RecordingHandler : public SyncDiskEventHandler
{
public:
    QList<QPair<QString, QString>> calls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A copy of its own, so the worker's next append never detaches a
        // list the test thread still shares.
        QList<QPair<QString, QString>> copy = m_calls;
        copy.detach();
        return copy;
    }
    int count() const { return int(calls().size()); }
    // Compares the whole recorded text: a change set recorded as "/a,/b" does not count for "/a".
    int countOf(const QString &path) const
    {
        int n = 0;
        for (const auto &call : calls())
            n += call.second == path ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
    }

    // Call this before the event is posted, since a path is compared only at the moment it is
    // recorded.
    void holdAt(const QString &path)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holdPath = path;
        m_holding = false;
    }
    bool isHolding() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_holding;
    }
    // The path is cleared under the lock and before the wake-up, so the waiting worker finds its
    // condition met when it checks again.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_holdPath.clear();
        }
        m_released.notify_all();
    }

    void RemoteDelta(const QVariantMap &object) override
    {
        QStringList paths;
        for (const Entries &entry : object.value(QStringLiteral("entries")).value<QList<Entries>>())
            paths << (entry.path.toText().isEmpty() ? entry.fileHash.toText() : entry.path.toText());
        record(SyncDiskNotice::remoteDelta(), paths.join(u','));
    }
    void EventStreamEventFlagItemCreatedDir(const QString &filePath) override
    {
        record(SyncDiskNotice::createdDir(), filePath);
    }
    void EventStreamEventFlagItemCreatedItem(const QVariantMap &object) override
    {
        record(SyncDiskNotice::createdItem(), object.value(QStringLiteral("filePath")).toString());
    }
    void EventStreamEventFlagItemModifiedItem(const QString &filePath) override
    {
        record(SyncDiskNotice::modifiedItem(), filePath);
    }
    void EventStreamEventFlagItemRemovedItem(const QString &filePath) override
    {
        record(SyncDiskNotice::removedItem(), filePath);
    }
    void EventStreamEventFlagItemRenamedItem(const QVariantMap &object) override
    {
        record(SyncDiskNotice::renamedItem(), object.value(QStringLiteral("filePath")).toString());
    }

private:
    void record(const QString &name, const QString &path)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Recorded before any hold, so count() already includes a call that is still being held.
        m_calls.append({name, path});
        if (path != m_holdPath)
            return;
        m_holding = true;
        // Waiting gives the mutex back, which is why the test thread can still call isHolding,
        // calls and release meanwhile. A wake-up without a changed m_holdPath just waits on.
        m_released.wait(lock, [&] { return m_holdPath != path; });
        m_holding = false;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    QList<QPair<QString, QString>> m_calls;
    QString m_holdPath;
    bool m_holding = false;
};

// Shortens every pause and interval for the test and restores it afterwards,
// also when a check fails.
class ShortClock
{
public:
    explicit ShortClock(double scale = 0.01) { Clock::setScale(scale); }
    // Goes back to full scale, not to the scale found at construction, so the end of a nested
    // ShortClock also ends the outer one's effect.
    ~ShortClock() { Clock::setScale(1.0); }
    ShortClock(const ShortClock &) = delete;
    ShortClock &operator=(const ShortClock &) = delete;
};

} // namespace SyncQueueTest
