#include "SyncDiskLocalCreations.h"

#include "SyncDiskTaskQueue.h"

SyncDiskLocalCreations::SyncDiskLocalCreations(std::weak_ptr<SyncDiskTaskQueue> queue)
    : m_queue(std::move(queue))
{
}

SyncDiskLocalCreations::~SyncDiskLocalCreations() = default;

void SyncDiskLocalCreations::EventStreamEventFlagItemCreatedDir(const QString &) {}
void SyncDiskLocalCreations::EventStreamEventFlagItemCreatedItem(const QVariantMap &) {}
void SyncDiskLocalCreations::EventStreamEventFlagItemModifiedItem(const QString &) {}
