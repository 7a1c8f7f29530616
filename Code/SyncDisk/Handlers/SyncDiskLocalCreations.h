#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class SyncDiskTaskQueue;

// New and changed local items: folders are made on the server, files are
// uploaded unless the server already holds the same content.
class SyncDiskLocalCreations
{
public:
    explicit SyncDiskLocalCreations(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskLocalCreations();
    SyncDiskLocalCreations(const SyncDiskLocalCreations &) = delete;
    SyncDiskLocalCreations &operator=(const SyncDiskLocalCreations &) = delete;

    void EventStreamEventFlagItemCreatedDir(const QString &filePath);
    void EventStreamEventFlagItemCreatedItem(const QVariantMap &object);
    void EventStreamEventFlagItemModifiedItem(const QString &filePath);

private:
    std::weak_ptr<SyncDiskTaskQueue> m_queue;
};
