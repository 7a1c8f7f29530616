#pragma once

#include "Entries.h"
#include "Entry.h"
#include "SyncDisk.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class DeltaResponse;
class EntryResponse;

// Follows the server side of one sync folder: reads the change feed of the
// remote root from the stored cursor and posts each page's changes as one
// "RemoteDeltaNotice"; every 5 s checks that the remote root is still the
// same folder and that the local root exists, and marks the folder
// unavailable (state 6) when either is gone; stores the cursor when a sync
// pass has ended.
//
// Held by a shared pointer: late answers and timer calls reach it only while
// it lives.
//
// Threads: everything runs on the main thread (timers, server answers,
// notifications); isPauseCheckDelta and isCheckingDelta may be read or set
// from the queue's worker; the worker reading the feed asks whether its ask
// still counts (the ask's number, whether the detector runs) before each
// next page.
//
// Only this detector writes the folder's stored cursor: a page's cursor is
// taken at once, but reaches the store only when the pass ends in state 4, or
// in 5 with no change of the feed parked for a retry, so that after a restart
// the feed is read again from the first change not yet settled.
class SyncDiskDeltaDetector : public std::enable_shared_from_this<SyncDiskDeltaDetector>
{
public:
    // One feed request, or one chain of "has more" pages, at a time. A request
    // whose answer never comes frees the feed after this long.
    static constexpr std::chrono::milliseconds DeltaRequestTimeLimit{120000};
    static constexpr std::chrono::milliseconds RootCheckInterval{5000};

    explicit SyncDiskDeltaDetector(std::shared_ptr<SyncDisk> syncDisk);
    ~SyncDiskDeltaDetector();
    SyncDiskDeltaDetector(const SyncDiskDeltaDetector &) = delete;
    SyncDiskDeltaDetector &operator=(const SyncDiskDeltaDetector &) = delete;

    void startDetetor();
    void stopDetetor();
    void checkDelta();
    void startSyncDiskExistTimer();
    void stopSyncDiskExistTimer();
    void checkRemoteMeta();

    // Whether the answered root is the recorded one: the same `modified` text,
    // or the same instant to the second (the record keeps milliseconds since
    // 1970, the service answers an ISO time).
    bool syncDiskTimeValid(const Entry &answered) const;
    QList<Entries> filterSpecifiedFile(const QList<Entries> &entries) const;

    bool isRunning() const { return m_isRunning; }
    // A feed request or chain is out and its time limit has not passed.
    bool isCheckingDelta() const;
    bool isPauseCheckDelta() const { return m_isPauseCheckDelta; }
    void setIsPauseCheckDelta(bool pause) { m_isPauseCheckDelta = pause; }
    QString deltaCursor() const;
    // Told by the folder's queue: whether a change of the feed waits in its
    // failure list; while one does, a pass ending in state 5 keeps the stored cursor.
    void setHasParkedFeedRecords(std::function<bool()> hasParked);
    // Told on the main thread when an ask has ended, read to its last page
    // or failed, with its changes already handed over.
    void setFeedReadEnded(std::function<void()> ended);

    // The instant of a server time (NDUtil::instantFromServerTime).
    static QDateTime instantFromServerTime(const QString &text);
    // Every writer of a folder record shared between threads takes this lock.
    static std::mutex &recordLock();

private:
    // nextComing: the worker reads on to the page after this one.
    void handleDeltaAnswer(quint64 request, const DeltaResponse &answer, bool nextComing);
    void endAsk();
    void handOver(const QList<Entries> &entries);
    void handleRootAnswer(quint64 check, const EntryResponse &answer);
    void markUnavailable();
    void syncDiskStateChanged(const SyncDisk &posted);
    void syncDiskTypeNotification(const QVariantMap &object);
    SyncDisk snapshot() const;

    std::shared_ptr<SyncDisk> m_syncDisk;
    QString m_deltaCursor;
    mutable std::mutex m_cursorMutex;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isCheckingDelta{false};
    std::atomic<bool> m_isPauseCheckDelta{false};
    std::atomic<qint64> m_requestDeadline{0};   // steady ms
    std::atomic<quint64> m_request{0};          // the feed ask whose answers count
    quint64 m_rootCheck = 0;                    // the root check whose answer counts
    QPointer<QTimer> m_existTimer;
    QList<Entries> m_syncTaskArray;
    std::function<bool()> m_hasParkedFeedRecords;
    std::function<void()> m_feedReadEnded;
};
