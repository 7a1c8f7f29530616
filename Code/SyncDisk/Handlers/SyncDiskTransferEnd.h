#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class SyncDiskTaskQueue;

// The end of the folder's transfers: a finished task writes its row and
// settles its event, a failed one is parked or dropped. Observes the
// transfer engine's task changes for as long as it lives.
class SyncDiskTransferEnd
{
public:
    explicit SyncDiskTransferEnd(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskTransferEnd();
    SyncDiskTransferEnd(const SyncDiskTransferEnd &) = delete;
    SyncDiskTransferEnd &operator=(const SyncDiskTransferEnd &) = delete;

private:
    std::weak_ptr<SyncDiskTaskQueue> m_queue;
};
