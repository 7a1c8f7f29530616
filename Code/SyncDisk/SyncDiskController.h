#pragma once

#include "ErrorInfo.h"
#include "SyncDisk.h"

#include <QList>

#include <memory>
#include <mutex>
#include <optional>

class SyncDiskTaskQueue;

// The one way the rest of the system works with sync folders: one folder
// queue per stored folder of the signed-in user, built after sign-in and
// dropped at logout; folders are added, deleted, started and paused here,
// and every state change reaches the store through updateSyncDisk. Queues
// are matched to folders by diskId, never by identity, because windows and
// the store hand over fresh records.
//
// Threads: loadSyncDiskQueue may run on a background thread while it also
// runs on the main thread; one mutex keeps one queue per diskId, and every
// start runs on the main thread, where the queues' timers live.
class SyncDiskController
{
public:
    static SyncDiskController &sharedSyncDiskController();

    // The signed-in user's stored sync folders, in stored order; empty when
    // the sync database cannot be read. When the first stored folder is the
    // first queue's folder, its stored type and automatic flag are copied
    // onto that queue's folder.
    QList<std::shared_ptr<SyncDisk>> loadSyncDisk();
    // The stored records as they are, for the windows: all of the user's
    // folders, one by its id, one by its server folder.
    QList<SyncDisk> storedSyncDisks();
    std::optional<SyncDisk> storedSyncDisk(const QString &diskId);
    std::optional<SyncDisk> storedSyncDiskWithRemotePath(const QString &remotePath);
    // Builds a queue for each stored folder (a folder that has one keeps it)
    // and starts those that are automatic and not paused.
    void loadSyncDiskQueue();

    // Stores the folder (folder row, file table, root row) and gives it a
    // queue, unless SyncPairRules::refusalOfPair refuses the pair against the
    // stored folders: then nothing is stored and the refusal is returned.
    std::optional<ErrorInfo> addSyncDisk(const SyncDisk &disk);
    // Drops the folder's queue, then its rows, history, transfers, file
    // table, folder row and stored transfer rows. Local and server files stay.
    void deleteSyncDisk(const SyncDisk &disk);
    // Rewrites the folder's stored record (state and settings). The stored
    // change-feed cursor is kept: only the server detector moves it, when a
    // sync pass has ended.
    void updateSyncDisk(const SyncDisk &disk) const;

    // Nothing happens for a folder without a queue.
    void syncStart(const SyncDisk &disk);
    void syncPause(const SyncDisk &disk);
    void syncStop(const SyncDisk &disk);
    // Stops and drops every queue (logout): the list is empty afterwards.
    void stopAllSyncDisk();
    void pauseAllSyncDisk();

    // The queue of the folder with the record's diskId, after copying the
    // record's syncType and isAutoSync onto the queue's folder.
    std::shared_ptr<SyncDiskTaskQueue> queueWithSyncDisk(const SyncDisk &disk);
    void syncDiskAddQueue(const std::shared_ptr<SyncDisk> &disk);
    void syncDiskRemoveQueue(const SyncDisk &disk);
    QList<std::shared_ptr<SyncDiskTaskQueue>> syncDiskQueueArray() const;

    SyncDiskController(const SyncDiskController &) = delete;
    SyncDiskController &operator=(const SyncDiskController &) = delete;

private:
    SyncDiskController();
    ~SyncDiskController();

    mutable std::mutex m_mutex;   // the queue list
    QList<std::shared_ptr<SyncDiskTaskQueue>> m_syncDiskQueueArray;
};
