#include "SyncDiskRemoteChanges.h"

#include "SyncDiskTaskQueue.h"

SyncDiskRemoteChanges::SyncDiskRemoteChanges(std::weak_ptr<SyncDiskTaskQueue> queue)
    : m_queue(std::move(queue))
{
}

SyncDiskRemoteChanges::~SyncDiskRemoteChanges() = default;

void SyncDiskRemoteChanges::RemoteDelta(const QVariantMap &) {}
