#pragma once

#include <memory>
#include <utility>

class SyncDiskTaskQueue;

// One part of a folder's handlers. The queue owns its handlers, so a part
// holds the queue weakly and does nothing once the queue is gone; a part
// belongs to one queue and is never copied.
class SyncDiskHandlerPart
{
public:
    SyncDiskHandlerPart(const SyncDiskHandlerPart &) = delete;
    SyncDiskHandlerPart &operator=(const SyncDiskHandlerPart &) = delete;

protected:
    explicit SyncDiskHandlerPart(std::weak_ptr<SyncDiskTaskQueue> queue) : m_queue(std::move(queue)) {}
    ~SyncDiskHandlerPart() = default;

    std::weak_ptr<SyncDiskTaskQueue> m_queue;
};
