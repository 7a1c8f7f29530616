#include "SyncDiskLocalRemovals.h"

#include "SyncDiskTaskQueue.h"

SyncDiskLocalRemovals::SyncDiskLocalRemovals(std::weak_ptr<SyncDiskTaskQueue> queue)
    : m_queue(std::move(queue))
{
}

SyncDiskLocalRemovals::~SyncDiskLocalRemovals() = default;

void SyncDiskLocalRemovals::EventStreamEventFlagItemRemovedItem(const QString &) {}
void SyncDiskLocalRemovals::EventStreamEventFlagItemRenamedItem(const QVariantMap &) {}
