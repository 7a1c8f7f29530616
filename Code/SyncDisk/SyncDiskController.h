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
    // Gives each stored sync folder of the user its queue and starts the
    // automatic ones. The queues come with the sync engine; until then the
    // stored folders are only read and counted.
    void loadSyncDiskQueue();
    // Rewrites the folder's stored record (state and settings). The stored
    // change-feed cursor is kept: only the server detector moves it, when a
    // sync pass has ended.
    void updateSyncDisk(const SyncDisk &disk) const;

    SyncDiskController(const SyncDiskController &) = delete;
    SyncDiskController &operator=(const SyncDiskController &) = delete;

private:
    SyncDiskController() = default;
};
