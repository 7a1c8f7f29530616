/*
 * Watches the local copy of a server file, uploads it when its stamp changes, and keeps a renewed
 * lock on the server while an editor holds the copy. A save runs from poll through upload and
 * startUpload; taskChanged then follows the transfer and leads to uploadEnded or uploadConflicted.
 * Sessions are found by local path in a registry without a lock, so apart from the editor probe
 * the work belongs on the main thread. A session deletes itself through endIfDone once it has
 * nothing left to watch, send, ask or unlock.
 */
#include "EditSession.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "EditorProbe.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ScratchFolder.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

namespace {

using NDUtil::localized;

// Saves that fall within one interval are seen as a single change.
constexpr int SavePollMs = 2000;
// The server's lease lasts 60 s; renewing a little earlier keeps it from
// lapsing between two renewals.
constexpr int LeaseRenewalMs = 40000;
// Passed to uploadFile and compared again in taskChanged, so both places must use the same value
// or a session would ignore its own transfer.
constexpr qint32 EditingOperation = 8;
// The service's answer to a save based on a revision that is no longer the
// file's current one.
const QLatin1String RevisionConflictCode("revision conflict");

// Holds plain pointers without owning them: endIfDone and the destructor take a session out before
// its memory goes.
QHash<QString, EditSession *> &registry()
{
    static QHash<QString, EditSession *> sessions;
    return sessions;
}

} // namespace

const char *const EditSession::UnsentPathsKey = "EditOnLineUnsentPaths";

EditSession *EditSession::start(const Setup &setup)
{
    // One path has at most one registered session, so opening a copy again updates the running
    // session. The revision is replaced along with the entry, and clearing m_linkRefused lets a
    // new refusal be told again. A second start without a lock leaves a lease already held in
    // place.
    if (EditSession *running = forPath(setup.localPath)) {
        running->m_setup.entry = setup.entry;
        running->m_setup.user = setup.user;
        running->m_parentRev = setup.entry.rev.toText();
        running->m_linkRefused = false;
        if (setup.refresh)
            running->m_setup.refresh = setup.refresh;
        if (setup.uploadWindow)
            running->m_setup.uploadWindow = setup.uploadWindow;
        // The copy just opened holds the server's content: no save to send.
        // A watcher that ended because the copy went away watches the new one.
        running->m_stamp = stampOf(setup.localPath);
        if (!running->isWatching())
            running->m_poll.start();
        if (setup.lock) {
            running->m_setup.lock = true;
            running->beginLease();
        }
        return running;
    }
    auto *session = new EditSession(setup);
    session->m_parentRev = setup.entry.rev.toText();
    registry().insert(setup.localPath, session);
    // This is the baseline for poll: with no stamp to compare, the first tick would take the
    // freshly opened copy for a save and upload it.
    session->m_stamp = stampOf(setup.localPath);
    session->m_poll.start();
    if (setup.lock)
        session->beginLease();
    return session;
}

EditSession *EditSession::forPath(const QString &localPath)
{
    return registry().value(localPath);
}

QList<EditSession *> EditSession::all()
{
    return registry().values();
}

QStringList EditSession::unsentPaths()
{
    return UserDefaults::standard().value(QString::fromLatin1(UnsentPathsKey)).toStringList();
}

// Connects the timers without starting them: start runs the poll and beginLease the renewals. Both
// task notices lead to taskChanged, which picks out this session's transfer.
EditSession::EditSession(const Setup &setup) : m_setup(setup)
{
    m_poll.setInterval(Clock::intervalMs(SavePollMs));
    m_lease.setInterval(Clock::intervalMs(LeaseRenewalMs));
    connect(&m_poll, &QTimer::timeout, this, &EditSession::poll);
    connect(&m_lease, &QTimer::timeout, this, &EditSession::renewOrRelease);
    for (const QString &name : {Notice::legacyTaskChanged(), Notice::legacyTaskFinished()}) {
        NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification &n) {
            taskChanged(n.object.value<TaskStats>());
        });
    }
}

EditSession::~EditSession()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // endIfDone frees the path before the delayed deletion, so a newer session may be registered
    // under it by now and must not be removed here.
    if (registry().value(m_setup.localPath) == this)
        registry().remove(m_setup.localPath);
    askUploadWindow(UploadWindow::Close);
}

// Uses lstat, so a link is not followed; a link, a folder and a missing file all give no stamp.
std::optional<EditSession::Stamp> EditSession::stampOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Editors that save twice in a second keep the whole seconds; the
    // nanoseconds and the size tell the saves apart.
    return Stamp{qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_size)};
}

void EditSession::poll()
{
    // The link check comes first because stampOf gives nothing for a link, which would then pass
    // for a deleted copy and end without the warning.
    if (const std::optional<QString> refusal = ScratchFolder::refusal(m_setup.localPath)) {
        refuseLinkedCopy(*refusal);
        return;
    }
    const std::optional<Stamp> now = stampOf(m_setup.localPath);
    if (!now) {
        // With the copy gone there is nothing more to watch, but a running upload, an open
        // question or a lease still keeps the session alive.
        m_poll.stop();
        endIfDone();
        return;
    }
    if (m_stamp && *now == *m_stamp)
        return;
    // The stamp is stored before the upload starts, so a save made during the transfer differs
    // from it and is caught by a later poll.
    m_stamp = now;
    upload();
}

void EditSession::upload()
{
    // Listed before any transfer exists, so an upload that fails, is cancelled or never starts
    // leaves the path in the unsent list.
    rememberUnsent(true);
    // Only the newest content matters: one upload waiting after the running
    // one sends whatever the file holds by then. While the user is asked
    // about a newer version on the server, the answer sends the newest.
    if (m_asking)
        return;
    if (isUploading()) {
        // A flag rather than a count: three saves during one transfer lead to one further upload.
        m_uploadWaiting = true;
        return;
    }
    startUpload();
}

void EditSession::startUpload(Sending sending)
{
    // Checked again here because uploads also start from uploadEnded and askAboutConflict, without
    // passing through poll.
    if (const std::optional<QString> refusal = ScratchFolder::refusal(m_setup.localPath)) {
        refuseLinkedCopy(*refusal);
        return;
    }
    const Entry &e = m_setup.entry;
    // A plain save names the revision it is based on, which lets the server refuse it when the
    // file has moved on. Overwrite and Copy send an empty parent, and Copy also turns the last
    // argument to false.
    const QString parent = sending == Sending::Save ? m_parentRev : QString();
    const QString taskId = NDUserSession::shareUserSession()->uploadFile(
        m_setup.localPath, e.path.toText(), e.path_type.toText(), e.from.toText(), e.prefix_neid.toText(), QString(),
        false, parent, 0, QString(), EditingOperation, sending != Sending::Copy);
    if (taskId.isEmpty()) {
        NBLogError(QStringLiteral("no transfer for the edited %1").arg(m_setup.localPath));
        return;
    }
    m_uploadTaskId = taskId;
    // Remembered for uploadEnded, which must know whether the finished transfer changed the file
    // itself or made a copy beside it.
    m_sending = sending;
    askUploadWindow(UploadWindow::Show);
    Q_EMIT uploadBegan(taskId);
}

// Drops the running transfer and any save waiting behind it. The path stays listed as unsent and
// watching goes on, so the next save is uploaded as usual; an unlock held back by the transfer can
// go out now.
void EditSession::cancelUpload()
{
    if (!isUploading())
        return;
    NDUserSession::shareUserSession()->removeTask(m_uploadTaskId, false);
    m_uploadTaskId.clear();
    m_uploadWaiting = false;
    releaseWhenIdle();
    endIfDone();
}

void EditSession::taskChanged(const TaskStats &stats)
{
    // The id test also drops late news of a cancelled or finished transfer, since m_uploadTaskId
    // has been cleared or replaced by then.
    if (stats.userOperType != EditingOperation || stats.task_id.isEmpty() || stats.task_id != m_uploadTaskId)
        return;
    Q_EMIT uploadMoved(stats);
    switch (stats.task_state) {
    // State 4 is the failure branch: the task is removed, and the error code decides between
    // asking the user and reporting the save as not sent.
    case 4:
        NDUserSession::shareUserSession()->removeTask(stats.task_id, false);
        if (stats.server_error_code == RevisionConflictCode)
            uploadConflicted();
        else
            uploadEnded(false);
        break;
    case 5:
    // Both states count as sent. If one transfer reports 5 and then 6, the second finds the id
    // cleared and is ignored.
    case 6:
        uploadEnded(true, stats.rev);
        break;
    default:
        break;
    }
}

void EditSession::uploadEnded(bool sent, const QString &rev)
{
    m_uploadTaskId.clear();
    // A copy beside the file leaves the file's revision as it was.
    if (sent && m_sending != Sending::Copy && !rev.isEmpty())
        m_parentRev = rev;
    // Newer content is waiting, so the path stays in the unsent list and the outcome of the older
    // transfer, even a failure, is not announced.
    if (m_uploadWaiting) {
        m_uploadWaiting = false;
        startUpload();
        return;
    }
    if (sent) {
        rememberUnsent(false);
        askUploadWindow(UploadWindow::Close);
    } else {
        askUploadWindow(UploadWindow::Show);
        Q_EMIT uploadNotSent();
    }
    // The unlock may have been waiting for this transfer. With the id cleared and no save waiting,
    // it can go out.
    releaseWhenIdle();
    endIfDone();
}

void EditSession::uploadConflicted()
{
    m_uploadTaskId.clear();
    // The edit stays in the copy, listed as unsent, until the user decides;
    // whatever the answer sends is the copy as it is by then.
    m_uploadWaiting = false;
    // While this is set, upload only records new saves, releaseWhenIdle keeps the lock, and
    // endIfDone keeps the session alive although no transfer is running.
    m_asking = true;
    NBLogInfo(QStringLiteral("%1 changed on the server since %2 was opened; asking before it is replaced")
                  .arg(m_setup.entry.path.toText(), m_setup.localPath));
    askUploadWindow(UploadWindow::Close);
    // Asked once the task notification that brought the refusal has returned.
    QTimer::singleShot(0, this, &EditSession::askAboutConflict);
}

void EditSession::askAboutConflict()
{
    // Stopped meanwhile: the edit stays unsent in the copy.
    if (!m_asking)
        return;
    const QString name = m_setup.entry.path.toText().section(QLatin1Char('/'), -1);
    const int choice = AlertPresenter::shared().present(
        {localized("The file was changed on the server"), localized("Newer version on the server").arg(name),
         {localized("Save as a copy"), localized("Overwrite"), localized("Cancel")},
         AlertRequest::Warning});
    // Cleared before the answer is acted on, because in the Cancel branch releaseWhenIdle and
    // endIfDone would return at once while it is set.
    m_asking = false;
    // The choice is an index into the button list: 0 saves a copy, 1 overwrites, anything else
    // counts as Cancel.
    if (choice == 0) {
        startUpload(Sending::Copy);
    } else if (choice == 1) {
        startUpload(Sending::Overwrite);
    } else {
        NBLogInfo(QStringLiteral("the edit in %1 stays unsent").arg(m_setup.localPath));
        releaseWhenIdle();
        endIfDone();
    }
}

// Reached from poll and from startUpload. A transfer already running is left to finish, and
// endIfDone waits for it.
void EditSession::refuseLinkedCopy(const QString &reason)
{
    // Watching stops: a later save would go out through the link again.
    m_poll.stop();
    m_uploadWaiting = false;
    if (!m_linkRefused) {
        // Set before the modal warning, so a second refusal arriving while it is open does not
        // open another.
        m_linkRefused = true;
        NBLogError(QStringLiteral("not sending %1: %2").arg(m_setup.localPath, reason));
        const QString name = m_setup.entry.path.toText().section(QLatin1Char('/'), -1);
        AlertPresenter::shared().present({localized("Tips"), localized("Local copy through a link").arg(name),
                                          {localized("OK")}, AlertRequest::Warning});
    }
    releaseWhenIdle();
    endIfDone();
}

// A failure that arrives after the lease was given up no longer matters to the user and is
// dropped.
void EditSession::leaseFailed()
{
    // Told once: the renewals go on, and each failure would say the same.
    if (!m_leasing || m_leaseFailureTold)
        return;
    m_leaseFailureTold = true;
    NBLogInfo(QStringLiteral("the lock on %1 could not be renewed").arg(m_setup.entry.path.toText()));
    const QString name = m_setup.entry.path.toText().section(QLatin1Char('/'), -1);
    AlertPresenter::shared().present({localized("Tips"), localized("Lock renewal failed").arg(name),
                                      {localized("OK")}, AlertRequest::Warning});
}

void EditSession::rememberUnsent(bool unsent)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Read afresh because the sessions share one stored list; writing back an older copy would
    // lose paths added by others.
    QStringList paths = unsentPaths();
    const bool listed = paths.contains(m_setup.localPath);
    // Nothing to change: repeated saves neither add the path twice nor write the defaults again.
    if (unsent == listed)
        return;
    if (unsent)
        paths.append(m_setup.localPath);
    else
        paths.removeAll(m_setup.localPath);
    defaults.setValue(QString::fromLatin1(UnsentPathsKey), paths);
    defaults.synchronize();
}

void EditSession::beginLease()
{
    if (m_leasing)
        return;
    m_leasing = true;
    m_unlockDue = false;
    // Locks at once instead of waiting for the first timer tick. A lock taken at 0 s runs to 60 s
    // and is renewed at 40 s, which leaves 20 s for a slow answer.
    sendLock();
    m_lease.start();
}

void EditSession::renewOrRelease()
{
    // A probe slower than the renewal interval must not have a second one started beside it.
    if (m_probing)
        return;
    m_probing = true;
    // The probe reads /proc, which can stall; the answer comes back to the
    // main thread only while this session lives.
    auto self = std::make_shared<QPointer<EditSession>>(this);
    const QString path = m_setup.localPath;
    QThreadPool::globalInstance()->start([self, path] {
        const bool held = EditorProbe::holds(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, held] {
                // The pointer is examined on the main thread, where the session is also deleted,
                // so it cannot vanish between this test and its use.
                EditSession *session = self->data();
                if (!session)
                    return;
                session->m_probing = false;
                // stop or an earlier release may have ended the lease while the probe ran; locking
                // now would take the file again with nobody left to unlock it.
                if (!session->m_leasing || session->m_unlockDue)
                    return;
                if (held) {
                    session->sendLock();
                    return;
                }
                session->m_lease.stop();
                // Set before the last poll: if that poll starts an upload, releaseWhenIdle holds
                // back here and uploadEnded calls it again when the transfer is over.
                session->m_unlockDue = true;
                // A save made just before the editor let go goes up before the unlock.
                session->poll();
                session->releaseWhenIdle();
            },
            Qt::QueuedConnection);
    });
}

// Unlocks once no edit is in flight, waiting or in question, since an earlier unlock would let
// others change the file before the edit arrives.
void EditSession::releaseWhenIdle()
{
    if (!m_unlockDue || isUploading() || m_uploadWaiting || m_asking)
        return;
    m_unlockDue = false;
    // Must be false before endIfDone, which keeps a leasing session alive.
    m_leasing = false;
    sendUnlock();
    endIfDone();
}

void EditSession::sendLock()
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const Entry &e = m_setup.entry;
    // Copied out of the session, so the refresh still runs when the answer comes after the session
    // is gone.
    auto refresh = m_setup.refresh;
    auto self = std::make_shared<QPointer<EditSession>>(this);
    api->lockWith(e.path_type.toText(), e.path.toText(), e.neid, QStringLiteral("60"),
                  [api, refresh, self](const EntryResponse &answer) {
                      if (refresh)
                          refresh();
                      if (!answer.errorInfo)
                          return;
                      QMetaObject::invokeMethod(
                          QCoreApplication::instance(),
                          [self] {
                              // The failure is handed to the main thread, and the session is
                              // looked up there rather than in the answer's callback.
                              if (EditSession *session = self->data())
                                  session->leaseFailed();
                          },
                          Qt::QueuedConnection);
                  });
}

void EditSession::sendUnlock()
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const Entry &e = m_setup.entry;
    auto refresh = m_setup.refresh;
    // The callback holds nothing of the session, which releaseWhenIdle and stop may end right
    // after this call.
    api->unlockWith(e.path.toText(), e.neid, [api, refresh](const EntryResponse &) {
        if (refresh)
            refresh();
    });
}

// Ends the work at once, without a last poll and without waiting for the upload before unlocking.
// It clears the conditions endIfDone tests, and a conflict question not yet shown finds m_asking
// false and does not appear. An edit not yet sent stays in the unsent list.
void EditSession::stop()
{
    m_poll.stop();
    m_lease.stop();
    if (m_leasing) {
        m_leasing = false;
        m_unlockDue = false;
        sendUnlock();
    }
    if (isUploading()) {
        NDUserSession::shareUserSession()->removeTask(m_uploadTaskId, false);
        m_uploadTaskId.clear();
    }
    m_uploadWaiting = false;
    m_asking = false;
    endIfDone();
}

void EditSession::endIfDone()
{
    if (isWatching() || m_leasing || isUploading() || m_uploadWaiting || m_asking)
        return;
    // The path is freed immediately, so a new start on it gets a fresh session. Deletion waits for
    // the event loop because callers are still inside this object's methods, and some reach this
    // function twice in one pass.
    registry().remove(m_setup.localPath);
    deleteLater();
}

void EditSession::askUploadWindow(UploadWindow request)
{
    if (m_setup.uploadWindow)
        m_setup.uploadWindow(this, request);
}
