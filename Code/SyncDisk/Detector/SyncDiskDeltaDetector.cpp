/*
 * Follows a remote folder's change feed from a cursor and posts each page's filtered changes to
 * observers. startDetetor() asks for the root and then lets the feed run; checkDelta() reads pages
 * on a pool worker, and handleDeltaAnswer() takes them on the main thread and moves the cursor in
 * memory. The cursor reaches the database later, when a posted state says the folder's work is
 * done. Beside this, a timer checks the remote root and the local folder and marks the record
 * unavailable when either fails. Answers carry a number, and an outdated number is dropped.
 */
#include "SyncDiskDeltaDetector.h"

#include "Clock.h"
#include "HttpResponse.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDServerTime.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskFile.h"
#include "SyncDiskNotifications.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

namespace {

// A steady clock, so that setting the system time neither cuts a request's time limit short nor
// stretches it.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Other failures, such as a server error, are taken as passing and do not make the folder
// unavailable.
bool isGoneOrForbidden(const QString &status)
{
    return status == QLatin1String("404") || status == QLatin1String("403");
}

// A deletion carries no path type; its path travels in fileHash.
QString changedPath(const Entries &change)
{
    return change.path_type.toText().isEmpty() ? change.fileHash.toText() : change.path.toText();
}

} // namespace

SyncDiskDeltaDetector::SyncDiskDeltaDetector(std::shared_ptr<SyncDisk> syncDisk)
    : m_syncDisk(std::move(syncDisk))
{
    if (m_syncDisk)
        m_deltaCursor = snapshot().deltaCursor;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // weak_from_this() is asked inside the callback because no shared_ptr owns the object during
    // construction. The detector has to be held by a shared_ptr: otherwise the weak pointers are
    // empty and the answers are dropped.
    center.addObserver(SyncDiskNotice::stateChanged(), this, [this](const Notification &notice) {
        if (!notice.object.canConvert<SyncDisk>())
            return;
        const SyncDisk posted = notice.object.value<SyncDisk>();
        if (isMainThread()) {
            syncDiskStateChanged(posted);
            return;
        }
        // Posted from a detector thread: the cursor is handled where the feed runs.
        std::weak_ptr<SyncDiskDeltaDetector> weak = weak_from_this();
        runOnMain([weak, posted] {
            if (const std::shared_ptr<SyncDiskDeltaDetector> self = weak.lock())
                self->syncDiskStateChanged(posted);
        });
    });
    center.addObserver(SyncDiskNotice::typeChanged(), this, [this](const Notification &notice) {
        syncDiskTypeNotification(notice.object.toMap());
    });
}

SyncDiskDeltaDetector::~SyncDiskDeltaDetector()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    m_isRunning = false;
    // A tick that still fires before the deletion finds the weak pointer expired and does nothing.
    if (m_existTimer)
        m_existTimer->deleteLater();
}

// One lock for the records of all detectors. It is not recursive, so snapshot() must not be called
// while it is held.
std::mutex &SyncDiskDeltaDetector::recordLock()
{
    static std::mutex lock;
    return lock;
}

SyncDisk SyncDiskDeltaDetector::snapshot() const
{
    if (!m_syncDisk)
        return {};
    std::lock_guard<std::mutex> guard(recordLock());
    return *m_syncDisk;
}

QString SyncDiskDeltaDetector::deltaCursor() const
{
    std::lock_guard<std::mutex> guard(m_cursorMutex);
    return m_deltaCursor;
}

void SyncDiskDeltaDetector::setHasParkedFeedRecords(std::function<bool()> hasParked)
{
    m_hasParkedFeedRecords = std::move(hasParked);
}

void SyncDiskDeltaDetector::setFeedReadEnded(std::function<void()> ended)
{
    m_feedReadEnded = std::move(ended);
}

// Ends a whole read of the feed, not a single page. The flag falls first, so the callback may
// start the next checkDelta() at once.
void SyncDiskDeltaDetector::endAsk()
{
    m_isCheckingDelta = false;
    if (m_feedReadEnded)
        m_feedReadEnded();
}

// The flag alone would block the feed for good if an answer got lost. Past the deadline it no
// longer counts, and the next checkDelta() takes a new number that outdates the old request.
bool SyncDiskDeltaDetector::isCheckingDelta() const
{
    return m_isCheckingDelta && steadyMs() < m_requestDeadline;
}

// The root check starts at once, but m_isRunning waits for the root's answer; pages arriving
// before that are dropped without moving the cursor.
void SyncDiskDeltaDetector::startDetetor()
{
    const SyncDisk disk = snapshot();
    // Without a remote root there is nothing to follow or to check.
    if (disk.romteEntry.path.toText().isEmpty())
        return;
    startSyncDiskExistTimer();
    const Entry &root = disk.romteEntry;
    std::weak_ptr<SyncDiskDeltaDetector> weak = weak_from_this();
    NDUserSession::shareUserSession()->metaDataWithPathASync(
        root.path_type, root.path, root.from, root.prefix_neid, root.neid, [weak](const EntryResponse &answer) {
            const std::shared_ptr<SyncDiskDeltaDetector> self = weak.lock();
            if (!self)
                return;
            if (isGoneOrForbidden(answer.status_code)) {
                self->markUnavailable();
                return;
            }
            // An upload-only folder keeps its root check but never follows the feed. Any answer
            // other than 404 or 403 starts the feed, an error included.
            if (!self->snapshot().isUploadOnly())
                self->m_isRunning = true;
        });
}

void SyncDiskDeltaDetector::stopDetetor()
{
    m_isRunning = false;
    stopSyncDiskExistTimer();
}

void SyncDiskDeltaDetector::checkDelta()
{
    if (isCheckingDelta()) {
        NBLogInfo(QStringLiteral("change feed of %1 still being read").arg(snapshot().diskPath));
        return;
    }
    const SyncDisk disk = snapshot();
    if (disk.romteEntry.path.toText().isEmpty())
        return;
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    if (!api)
        return;
    const QString cursor = deltaCursor();
    NBLogInfo(QStringLiteral("deltaCursor : %1").arg(cursor));
    const quint64 request = ++m_request;
    m_isCheckingDelta = true;
    m_requestDeadline = steadyMs() + Clock::interval(DeltaRequestTimeLimit).count();
    const Entry root = disk.romteEntry;
    std::weak_ptr<SyncDiskDeltaDetector> weak = weak_from_this();
    // A page holds hundreds of records: read on the main thread, it held
    // back every transfer's notices for as long. The pages are read on a
    // worker, the next asked for while the last is read, and each is handled
    // on the main thread in order.
    QThreadPool::globalInstance()->start([weak, request, api, cursor, root] {
        api->deltaPagesAndWait(cursor, root.from, root.neid, root.prefix_neid, root.path_type, root.path,
                               [weak, request](const DeltaResponse &page, bool more) {
                                   // An ask let go of (stopped, timed out, asked
                                   // again) reads no further.
                                   const std::shared_ptr<SyncDiskDeltaDetector> self = weak.lock();
                                   // Judged on the worker before the next page is requested;
                                   // returning false ends the reading there. The main thread
                                   // judges again on arrival, since a stop may fall in between.
                                   const bool readOn = self && self->m_request == request && self->m_isRunning;
                                   // Travels with the page, so the handler knows whether to wait
                                   // for the next one or ask for it itself.
                                   const bool nextComing = readOn && more;
                                   runOnMain([weak, request, page, nextComing] {
                                       if (const std::shared_ptr<SyncDiskDeltaDetector> detector = weak.lock())
                                           detector->handleDeltaAnswer(request, page, nextComing);
                                   });
                                   return readOn;
                               });
    });
}

void SyncDiskDeltaDetector::handleDeltaAnswer(quint64 request, const DeltaResponse &answer, bool nextComing)
{
    // An answer that comes after its time limit, or after a newer request,
    // must not move the cursor back or hand over a page twice.
    if (request != m_request)
        return;
    // Say pages 1 and 2 of request 7 are queued and the detector stops. Page 1 raises m_request to
    // 8, so page 2, still carrying 7, is dropped even after a restart, and the cursor stays before
    // page 1.
    if (!m_isRunning) {
        // The pages read on from this one would skip its changes.
        ++m_request;
        m_isCheckingDelta = false;
        return;
    }
    if (isGoneOrForbidden(answer.status_code)) {
        m_isCheckingDelta = false;
        markUnavailable();
        endAsk();
        return;
    }
    if (answer.status_code != QLatin1String("200")) {
        // The next tick asks again with the same cursor.
        endAsk();
        return;
    }
    {
        // Moves for an empty page too, but in memory only. A restart before syncDiskStateChanged()
        // stores it reads these changes again.
        std::lock_guard<std::mutex> guard(m_cursorMutex);
        m_deltaCursor = answer.cursor.toText();
    }
    if (!answer.entrys.entriesArray.isEmpty()) {
        NBLogInfo(QStringLiteral("return cursor:%1").arg(answer.cursor.toText()));
        handOver(answer.entrys.entriesArray);
    }
    if (answer.hasMore.toBool()) {
        NBLogInfo(QStringLiteral("delta has more = YES"));
        if (nextComing) {
            // The next page is on its way: the time limit counts from now.
            m_requestDeadline = steadyMs() + Clock::interval(DeltaRequestTimeLimit).count();
            return;
        }
        // Must be cleared before checkDelta(), which would otherwise see a read in progress and
        // return. The new request goes on from the cursor just set, and m_feedReadEnded is not
        // called because the read continues.
        m_isCheckingDelta = false;
        checkDelta();
        return;
    }
    NBLogInfo(QStringLiteral("delta has more = NO"));
    // Without automatic sync the feed is read to its end once, then the detector stops.
    if (!snapshot().isAutoSync)
        stopDetetor();
    endAsk();
}

// The cursor has already passed the changes dropped here, so loosening the filter later does not
// bring them back by itself.
QList<Entries> SyncDiskDeltaDetector::filterSpecifiedFile(const QList<Entries> &entries) const
{
    const QString filterType = snapshot().filterType;
    if (NDUtil::IsEmpty(filterType))
        return entries;
    QList<Entries> kept;
    for (const Entries &change : entries) {
        if (!SyncDiskFile::isFilteredFile(changedPath(change), filterType))
            kept << change;
    }
    return kept;
}

void SyncDiskDeltaDetector::handOver(const QList<Entries> &entries)
{
    const QList<Entries> kept = filterSpecifiedFile(entries);
    if (kept.isEmpty() || !m_isRunning)
        return;
    m_syncTaskArray = kept;
    // The shared record travels, not a copy, so observers see later changes to it.
    const QVariantMap object{{QStringLiteral("entries"), QVariant::fromValue(kept)},
                             {QStringLiteral("syncDisk"), QVariant::fromValue(m_syncDisk)}};
    NotificationCenter::defaultCenter().post(SyncDiskNotice::remoteDelta(), object, object);
}

void SyncDiskDeltaDetector::startSyncDiskExistTimer()
{
    if (m_existTimer)
        return;
    m_existTimer = new QTimer();
    m_existTimer->setInterval(Clock::intervalMs(int(RootCheckInterval.count())));
    std::weak_ptr<SyncDiskDeltaDetector> weak = weak_from_this();
    QObject::connect(m_existTimer, &QTimer::timeout, m_existTimer, [weak] {
        if (const std::shared_ptr<SyncDiskDeltaDetector> self = weak.lock())
            self->checkRemoteMeta();
    });
    m_existTimer->start();
    // The first check does not wait for an interval. It comes after m_existTimer is set, because
    // handleRootAnswer() ignores answers while there is no timer.
    checkRemoteMeta();
}

void SyncDiskDeltaDetector::stopSyncDiskExistTimer()
{
    // A root check already asked for must not mark the folder after the stop.
    ++m_rootCheck;
    if (!m_existTimer)
        return;
    m_existTimer->stop();
    m_existTimer->deleteLater();
    m_existTimer = nullptr;
}

void SyncDiskDeltaDetector::checkRemoteMeta()
{
    const SyncDisk disk = snapshot();
    const Entry &root = disk.romteEntry;
    // Outdates the check before it: if check 4 is unanswered when the timer asks check 5, a late
    // answer to 4 is ignored.
    const quint64 check = ++m_rootCheck;
    std::weak_ptr<SyncDiskDeltaDetector> weak = weak_from_this();
    NDUserSession::shareUserSession()->metaDataWithPathASync(
        root.path_type, root.path, root.from, root.prefix_neid, root.neid, [weak, check](const EntryResponse &answer) {
            if (const std::shared_ptr<SyncDiskDeltaDetector> self = weak.lock())
                self->handleRootAnswer(check, answer);
        });
}

void SyncDiskDeltaDetector::handleRootAnswer(quint64 check, const EntryResponse &answer)
{
    if (check != m_rootCheck || !m_existTimer)
        return;
    const SyncDisk disk = snapshot();
    bool valid = true;
    if (answer.status_code == QLatin1String("200")) {
        // With no recorded time there is nothing to compare, and a 200 is enough.
        if (!disk.romteEntry.modified.toText().isEmpty())
            valid = syncDiskTimeValid(answer.entry);
    } else if (isGoneOrForbidden(answer.status_code)) {
        valid = false;
    }
    // The local folder is tested whatever the server said, so a missing one makes the record
    // unavailable even when the root request failed for a passing reason.
    if (valid && QFileInfo(disk.diskPath).isDir())
        return;
    NBLogError(QStringLiteral("sync folder %1 is unavailable (root answer %2)").arg(disk.diskPath, answer.status_code));
    markUnavailable();
}

void SyncDiskDeltaDetector::markUnavailable()
{
    SyncDisk posted;
    if (m_syncDisk) {
        // The copy is made under the lock and posted after its release, since observers such as
        // syncDiskStateChanged() take the same lock through snapshot().
        std::lock_guard<std::mutex> guard(recordLock());
        m_syncDisk->workingState = SyncDiskStateUnavailable;
        posted = *m_syncDisk;
    }
    stopDetetor();
    NotificationCenter::defaultCenter().postOnMainThread(SyncDiskNotice::stateChanged(), QVariant::fromValue(posted));
}

// A root whose modified time differs from the recorded one counts as no longer the same folder.
// Equal texts pass without being parsed; otherwise both must parse.
bool SyncDiskDeltaDetector::syncDiskTimeValid(const Entry &answered) const
{
    const QString recorded = snapshot().romteEntry.modified.toText();
    const QString given = answered.modified.toText();
    if (!given.isEmpty() && given == recorded)
        return true;
    const QDateTime recordedAt = instantFromServerTime(recorded);
    const QDateTime givenAt = instantFromServerTime(given);
    if (!recordedAt.isValid() || !givenAt.isValid())
        return false;
    // Compared in whole seconds: instants 100.2 s and 100.9 s both give 100 and match, while 101.0
    // s does not.
    return recordedAt.toSecsSinceEpoch() == givenAt.toSecsSinceEpoch();
}

QDateTime SyncDiskDeltaDetector::instantFromServerTime(const QString &text)
{
    return NDUtil::instantFromServerTime(text);
}

void SyncDiskDeltaDetector::syncDiskStateChanged(const SyncDisk &posted)
{
    if (!m_syncDisk || posted.diskId != snapshot().diskId)
        return;
    const bool done = posted.workingState == SyncDiskStateDone;
    const bool doneWithFailures = posted.workingState == SyncDiskStateDoneWithFailures;
    if (!done && !doneWithFailures)
        return;
    // Changes parked for a retry would be skipped for good after a restart
    // if the cursor past them were stored now.
    if (doneWithFailures && m_hasParkedFeedRecords && m_hasParkedFeedRecords())
        return;
    // Built from the current record rather than the posted copy, which may be older in its other
    // fields.
    SyncDisk stored = snapshot();
    stored.deltaCursor = deltaCursor();
    {
        std::lock_guard<std::mutex> guard(recordLock());
        m_syncDisk->deltaCursor = stored.deltaCursor;
    }
    SyncDiskDatabaseManager::sharedManager().updateSyncDisk(stored);
}

void SyncDiskDeltaDetector::syncDiskTypeNotification(const QVariantMap &object)
{
    const QVariant value = object.value(QStringLiteral("syncDisk"));
    const std::optional<SyncDisk> carried = SyncDiskNotice::syncDiskOf(value);
    if (!carried)
        return;
    const SyncDisk &changed = *carried;
    if (!m_syncDisk || changed.diskId != snapshot().diskId)
        return;
    // Taken after the snapshot() above has released it. Just the three settings are copied, so the
    // working state and cursor held here survive an older copy in the notice.
    std::lock_guard<std::mutex> guard(recordLock());
    m_syncDisk->filterType = changed.filterType;
    m_syncDisk->isAutoSync = changed.isAutoSync;
    m_syncDisk->syncType = changed.syncType;
}
