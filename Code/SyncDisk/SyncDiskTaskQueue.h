#pragma once

#include "Entry.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;
class SyncDiskDeltaDetector;
class SyncDiskDetector;
class SyncDiskEventHandler;

// The work of one sync folder. Every change event posted for the folder (by
// its local and server detectors) waits in arrival order; the queue moves
// them in batches into its task list and hands each event to the event
// handler on a worker thread of its own. The handler settles an event with
// removeTask when the work it started is over; when the task list empties the
// next batch goes in, and when nothing is left the folder is done. Work that
// failed for a server-side reason is parked and retried when the network
// comes back or the folder starts again.
//
// A batch is one server change set, which goes ahead of the waiting local
// events and travels alone, or 1 to 100 local events.
//
// Threads: events arrive on the poster's thread; the worker waits for a
// signal (at most WorkerWait, to keep the server detector told whether the
// lists are busy) and dispatches; handlers settle from any thread. One mutex
// guards the three lists; no lock is held while the handler, the store or a
// notification runs. Timers and delayed steps run on the main loop.
//
// Lifetime: made and held by a shared pointer (initWithSyncDisk). Observers,
// the reachability watch, the worker and the timers reach the queue through
// a weak pointer, so a queue that has been let go takes no event and no
// timer call.
class SyncDiskTaskQueue : public std::enable_shared_from_this<SyncDiskTaskQueue>
{
public:
    static constexpr int BatchLimit = 100;
    static constexpr std::chrono::milliseconds WorkerWait{500};
    static constexpr std::chrono::milliseconds FinishCheckDelay{2000};
    static constexpr std::chrono::milliseconds DeltaTimerDelay{1000};
    static constexpr std::chrono::milliseconds DeltaCheckInterval{30000};

    using Item = QPair<QString, QVariantMap>;   // event name, event object

    static std::shared_ptr<SyncDiskTaskQueue> initWithSyncDisk(std::shared_ptr<SyncDisk> syncDisk);
    ~SyncDiskTaskQueue();
    SyncDiskTaskQueue(const SyncDiskTaskQueue &) = delete;
    SyncDiskTaskQueue &operator=(const SyncDiskTaskQueue &) = delete;

    void setEventHandler(std::shared_ptr<SyncDiskEventHandler> handler);
    std::shared_ptr<SyncDisk> syncDisk() const { return m_syncDisk; }
    SyncDiskDetector &syncDiskDetector() { return *m_syncDiskDetector; }
    SyncDiskDeltaDetector &syncDiskDeltaDetector() { return *m_syncDiskDeltaDetector; }

    void startSyncDiskQueue();
    void stopSyncDiskQueue();
    void pauseSyncDiskQueue();
    void pauseTransferDB();

    void addTaskNotification(const QString &name, const QVariantMap &object);
    void waitingAddToTask();
    void syncDiskQueueRunning();
    // Settles one event of the task list. For "RemoteDeltaNotice" the change
    // is named by its path and path type (a deletion: the deleted path and an
    // empty type); any other key names a local event by its path, matched
    // with that event name first and by the path alone when no event of that
    // name has it.
    void removeTask(const QString &key, const QString &path, const QString &pathType = QString());

    void checkIsFinished();
    void initDeltaCheckTimer();
    void checkRemoteDelta();
    void invalidateTimers();

    // Folder state: sets it (4 becomes 5 when failed work is left), stores it
    // and announces it on the main loop.
    void postSyncDiskFinish(qint32 state);
    void postSyncDiskState(const SyncDisk &disk);
    bool hasFailTask() const;
    void syncDiskDiskable(const SyncDisk &posted);
    void netWorkChanged(bool reachable);
    void reTryFailDiskFile();
    void failDiskFileAddToWaiting();
    void syncDiskTypeNotification(const QVariantMap &object);
    // Parks an event whose work failed for a server-side reason until the
    // next retry.
    void addFailDiskFile(const QString &name, const QVariantMap &object);

    // Skip rules: true when the other side already holds the same thing.
    // A value of an unexpected type, or a time that does not read as an
    // instant, answers "transfer": moving data again is safe, skipping a change is not.
    bool ignoreUploadSyncDiskFile(const std::optional<SyncDiskFile> &row) const;
    bool ignoreUploadFolderWithSyncDiskFile(const std::optional<SyncDiskFile> &row) const;
    bool ignoreDownload(const std::optional<Entry> &remote, const std::optional<SyncDiskFile> &row) const;
    bool ignoreUpload(const Entry &remote, const SyncDiskFile &row) const;
    // Changed unless sizes, times (to the second) and hashes are equal; a
    // missing first time or hash counts as different.
    static bool isLocalFileModified(const QDateTime &localMtime, const QDateTime &remoteMtime, qint64 localFileSize,
                                    qint64 remoteFileSize, const QString &localFileHash,
                                    const QString &remoteFileHash);
    // The instant a row's localMTime names ("2024-05-01 08:30:00 +0000", an
    // ISO time, or a local "yyyy-MM-dd HH:mm:ss"); invalid otherwise.
    static QDateTime localMTimeInstant(const QString &text);

    bool isRunning() const { return m_isRunning; }
    bool canSyncUpload() const { return m_canSyncUpload; }
    bool canSyncDownload() const { return m_canSyncDownload; }
    void setCanSyncUpload(bool can) { m_canSyncUpload = can; }
    void setCanSyncDownload(bool can) { m_canSyncDownload = can; }
    bool iSContainErrors() const { return m_iSContainErrors; }
    // Grows with every batch taken into the task list and with every start:
    // what was learnt under one number holds for the work of that batch only.
    quint64 batchNumber() const { return m_batchNumber; }
    // A transfer's end keeps its event (or its change-set record) in the task
    // list until its row is written. Held for as long as such a row is on its
    // way; once only these ends are left, nothing else of the batch can share
    // their commit and the next batch waits for them, so their rows need not
    // wait for others.
    std::shared_ptr<void> endBeingRecorded();
    bool onlyEndsBeingRecordedLeft() const;
    QList<Item> waitingItems() const;
    QList<Item> taskItems() const;
    QList<Item> failedItems() const;

private:
    struct QueueItem
    {
        QString name;
        QVariantMap object;
        bool dispatched = false;   // handed to the handler since the last start
        // A server change set, once one of its records has settled: the keys
        // of its records still open (a settlement takes every record of its
        // key). The object's list is brought down to them when it is read again.
        std::optional<QSet<QString>> openKeys{};

        QVariantMap current() const;
        void settle(const QString &key);
        // Settlements still to come: one for a local event, one per open
        // key for a change set.
        qsizetype openCount() const;
    };
    struct Worker;

    explicit SyncDiskTaskQueue(std::shared_ptr<SyncDisk> syncDisk);
    void observe();
    QList<QueueItem> waitTaskArray();   // with m_mutex held
    void moveNextBatchLocked();
    void wakeWorker();
    static void runTask(std::weak_ptr<SyncDiskTaskQueue> weak, std::shared_ptr<Worker> worker);
    void doSyncDiskQueueRunning(const Worker &worker);
    std::optional<quint64> nextLocalBatchLocked() const;
    void dispatch(SyncDiskEventHandler &handler, const QueueItem &item);
    void cancelWorker();
    void afterTaskListChanged(bool emptied);
    void reportDoneWhenIdle();
    bool isBusyElsewhere() const;
    void scheduleFinishCheck();
    bool hasItems() const;
    SyncDisk snapshot() const;

    const std::shared_ptr<SyncDisk> m_syncDisk;
    const QString m_diskId;
    std::unique_ptr<SyncDiskDetector> m_syncDiskDetector;
    std::shared_ptr<SyncDiskDeltaDetector> m_syncDiskDeltaDetector;

    mutable std::mutex m_mutex;   // the lists, the worker and the handler
    QList<QueueItem> m_syncWaitingQueue;
    QList<QueueItem> m_syncDiskTaskQueue;
    QList<QueueItem> m_failDiskFileQueue;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<SyncDiskEventHandler> m_handler;

    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_canSyncUpload{true};
    std::atomic<bool> m_canSyncDownload{true};
    std::atomic<bool> m_iSContainErrors{false};
    std::atomic<bool> m_finishCheckPending{false};
    // Which scheduled finish check may still run: one taken early by the
    // change feed's end cancels the one waiting on its timer.
    std::atomic<quint64> m_finishCheckToken{0};
    // A tick of the change feed found the folder's scan walking and nothing
    // else to do: the feed is asked once the scan ends.
    std::atomic<bool> m_feedAskMissed{false};
    std::atomic<bool> m_feedAskedSinceStart{false};
    std::atomic<quint64> m_batchNumber{0};
    std::atomic<int> m_endsBeingRecorded{0};
    QPointer<QTimer> m_remoteDeltaCheckTimer;   // main thread only
    int m_reachabilityToken = 0;
};
