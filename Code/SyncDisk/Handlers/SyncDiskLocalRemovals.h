#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class SyncDiskTaskQueue;

// Local removals, renames and moves carried to the server.
class SyncDiskLocalRemovals
{
public:
    explicit SyncDiskLocalRemovals(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskLocalRemovals();
    SyncDiskLocalRemovals(const SyncDiskLocalRemovals &) = delete;
    SyncDiskLocalRemovals &operator=(const SyncDiskLocalRemovals &) = delete;

    // Removals of files and folders alike.
    void EventStreamEventFlagItemRemovedItem(const QString &filePath);
    // Renames and moves of files and folders alike: "filePath", "oldName", "newName".
    void EventStreamEventFlagItemRenamedItem(const QVariantMap &object);

private:
    std::weak_ptr<SyncDiskTaskQueue> m_queue;
};
