#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class SyncDiskTaskQueue;

// What a server change set does to the local folder: new and changed items
// come down (never over local data the server has not seen), deletions go
// to the Trash only for what was in step.
class SyncDiskRemoteChanges
{
public:
    explicit SyncDiskRemoteChanges(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskRemoteChanges();
    SyncDiskRemoteChanges(const SyncDiskRemoteChanges &) = delete;
    SyncDiskRemoteChanges &operator=(const SyncDiskRemoteChanges &) = delete;

    // {"entries": QList<Entries>, "syncDisk"}; runs on the queue's worker.
    void RemoteDelta(const QVariantMap &object);

private:
    std::weak_ptr<SyncDiskTaskQueue> m_queue;
};
