/*
 * Gives the same weak queue reference to each of the parts.
 */
#include "SyncDiskEventHandlers.h"

SyncDiskEventHandlers::SyncDiskEventHandlers(const std::weak_ptr<SyncDiskTaskQueue> &queue)
    : m_remote(queue)
    , m_creations(queue)
    , m_removals(queue)
    , m_transferEnd(queue)
{
}
