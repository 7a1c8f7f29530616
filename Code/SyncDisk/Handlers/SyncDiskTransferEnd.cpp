#include "SyncDiskTransferEnd.h"

#include "SyncDiskTaskQueue.h"

SyncDiskTransferEnd::SyncDiskTransferEnd(std::weak_ptr<SyncDiskTaskQueue> queue)
    : m_queue(std::move(queue))
{
}

SyncDiskTransferEnd::~SyncDiskTransferEnd() = default;
