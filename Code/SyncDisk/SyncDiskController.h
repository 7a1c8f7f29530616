#pragma once

#include "SyncDisk.h"

#include <QList>

#include <memory>

// The sync folders of the signed-in user. For now it only reads them from the
// sync database; the folders' queues and detectors join it with the sync engine.
class SyncDiskController
{
public:
    static SyncDiskController &sharedSyncDiskController();

    // The signed-in user's stored sync folders, in stored order; empty when
    // the sync database cannot be read.
    QList<std::shared_ptr<SyncDisk>> loadSyncDisk() const;

    SyncDiskController(const SyncDiskController &) = delete;
    SyncDiskController &operator=(const SyncDiskController &) = delete;

private:
    SyncDiskController() = default;
};
