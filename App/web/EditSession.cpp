/*
 * Keeps one editing of a scratch file going with two timers: one compares file stamps and uploads
 * changes, the other renews the lock or gives it up. Sessions are found by local path in a shared
 * registry, so start() reuses a running one. Uploads run one at a time, and task notifications
 * bring their end to uploadEnded(). The two sides meet in releaseWhenIdle(), which holds the
 * unlock back until no upload runs or waits, and in endIfDone(), which deletes the session once
 * nothing is left to do.
 */
#include "EditSession.h"

#include "Clock.h"
#include "EditOnLineWindowController.h"
#include "EditorProbe.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QThreadPool>

#include <sys/stat.h>

namespace {

// How often the file's stamp is read; a save is noticed at the next tick.
constexpr int SavePollMs = 2000;
// The server's lease lasts 60 s; renewing a little earlier keeps it from
// lapsing between two renewals.
constexpr int LeaseRenewalMs = 40000;
// Given to uploadFile() and checked in taskChanged(); the two must agree, or the end of an upload
// would go unnoticed.
constexpr qint32 EditingOperation = 8;

// Maps a scratch path to its live session without owning it. endIfDone() and the destructor take
// entries out.
QHash<QString, EditSession *> &registry()
{
    static QHash<QString, EditSession *> sessions;
    return sessions;
}

} // namespace

const char *const EditSession::UnsentPathsKey = "EditOnLineUnsentPaths";

EditSession *EditSession::start(const Setup &setup)
{
    if (EditSession *running = forPath(setup.localPath)) {
        // The new entry and user replace the old ones, but a missing refresh keeps the earlier
        // callback, and a setup without a lock does not end a lease already held.
        running->m_setup.entry = setup.entry;
        running->m_setup.user = setup.user;
        if (setup.refresh)
            running->m_setup.refresh = setup.refresh;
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
    registry().insert(setup.localPath, session);
    // The content present now is the baseline, so the first poll does not send the fresh download
    // back as if it were a save.
    session->m_stamp = stampOf(setup.localPath);
    session->m_poll.start();
    if (setup.lock)
        session->beginLease();
    return session;
}

EditSession *EditSession::forPath(const QString &localPath)
{
    // Gives null for a path without a session and does not insert an entry.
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

EditSession::EditSession(const Setup &setup) : m_setup(setup)
{
    // The timers are only set up here; start() and beginLease() set them going.
    m_poll.setInterval(Clock::intervalMs(SavePollMs));
    m_lease.setInterval(Clock::intervalMs(LeaseRenewalMs));
    connect(&m_poll, &QTimer::timeout, this, &EditSession::poll);
    connect(&m_lease, &QTimer::timeout, this, &EditSession::renewOrRelease);
    for (const QString &name : {QStringLiteral("task_changed"), QStringLiteral("task_finish")}) {
        NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification &n) {
            taskChanged(n.object.value<TaskStats>());
        });
    }
}

EditSession::~EditSession()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // endIfDone() frees the path before the deferred deletion, so a newer session may already be
    // registered under it. Only an entry that still points here is removed.
    if (registry().value(m_setup.localPath) == this)
        registry().remove(m_setup.localPath);
    if (m_uploadWindow)
        m_uploadWindow->close();
}

std::optional<EditSession::Stamp> EditSession::stampOf(const QString &path)
{
    struct stat info {};
    // A missing path and anything other than a regular file both count as no file, which makes
    // poll() stop watching.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Editors that save twice in a second keep the whole seconds; the
    // nanoseconds and the size tell the saves apart.
    return Stamp{qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_size)};
}

void EditSession::poll()
{
    const std::optional<Stamp> now = stampOf(m_setup.localPath);
    // Once the file is gone there is nothing to watch. The session still lives on while it leases
    // or uploads, and start() can set the timer going again.
    if (!now) {
        m_poll.stop();
        endIfDone();
        return;
    }
    // Any difference counts as a save: from 100 s, 5 ns, 20 bytes to 100 s, 9 ns, 20 bytes is one.
    // The new stamp is stored before sending, so each change is sent once.
    if (m_stamp && *now == *m_stamp)
        return;
    m_stamp = now;
    upload();
}

void EditSession::upload()
{
    // Listed before the transfer starts, so the path stays on record if the upload cannot start,
    // fails or is cancelled.
    rememberUnsent(true);
    // Only the newest content matters: one upload waiting after the running
    // one sends whatever the file holds by then.
    if (isUploading()) {
        // A flag rather than a count: three saves during one upload lead to a single further
        // upload with the last content.
        m_uploadWaiting = true;
        return;
    }
    startUpload();
}

void EditSession::startUpload()
{
    const Entry &e = m_setup.entry;
    const QString taskId = NDUserSession::shareUserSession()->uploadFile(
        m_setup.localPath, e.path.toText(), e.path_type.toText(), e.from.toText(), e.prefix_neid.toText(), QString(),
        false, QString(), 0, QString(), EditingOperation);
    // No id means no transfer, so isUploading() stays false and the path remains listed as unsent.
    // The next change of the file tries again.
    if (taskId.isEmpty()) {
        NBLogError(QStringLiteral("no transfer for the edited %1").arg(m_setup.localPath));
        return;
    }
    m_uploadTaskId = taskId;
    if (EditOnLineWindowController *window = uploadWindow()) {
        window->setTaskId(taskId);
        window->show();
    }
}

void EditSession::cancelUpload()
{
    if (!isUploading())
        return;
    // A waiting upload is dropped along with the running one, but the path stays listed as unsent.
    // An unlock held back by the transfer can now go out.
    NDUserSession::shareUserSession()->removeTask(m_uploadTaskId, false);
    m_uploadTaskId.clear();
    m_uploadWaiting = false;
    releaseWhenIdle();
    endIfDone();
}

void EditSession::taskChanged(const TaskStats &stats)
{
    // The id is empty while nothing is uploading, so a notification with an empty id would match
    // an idle session without the separate check.
    if (stats.userOperType != EditingOperation || stats.task_id.isEmpty() || stats.task_id != m_uploadTaskId)
        return;
    if (m_uploadWindow)
        m_uploadWindow->showTaskState(stats);
    // State 4 is a failure; 5 and 6 both count as sent. Other states only move the window's
    // progress.
    switch (stats.task_state) {
    case 4:
        NDUserSession::shareUserSession()->removeTask(stats.task_id, false);
        uploadEnded(false);
        break;
    case 5:
    case 6:
        uploadEnded(true);
        break;
    default:
        break;
    }
}

void EditSession::uploadEnded(bool sent)
{
    // Cleared first, so that a second end notification for the same task no longer matches and
    // isUploading() is false for the steps below.
    m_uploadTaskId.clear();
    // With newer content waiting, the result of the old upload does not matter, not even a
    // failure: the path stays unsent and the next transfer decides.
    if (m_uploadWaiting) {
        m_uploadWaiting = false;
        startUpload();
        return;
    }
    if (sent) {
        rememberUnsent(false);
        if (m_uploadWindow)
            m_uploadWindow->close();
    } else if (EditOnLineWindowController *window = uploadWindow()) {
        window->show();
        window->uploadFailed();
    }
    // The lock is released only after the upload has ended, so the last save goes up while the
    // file is still locked.
    releaseWhenIdle();
    endIfDone();
}

void EditSession::rememberUnsent(bool unsent)
{
    UserDefaults &defaults = UserDefaults::standard();
    QStringList paths = unsentPaths();
    const bool listed = paths.contains(m_setup.localPath);
    // Nothing to write when the list already says so; this also keeps a path from being listed
    // twice.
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
    // The timer first fires after a full interval, so the first lock is sent here at once.
    sendLock();
    m_lease.start();
}

void EditSession::renewOrRelease()
{
    // One probe at a time: if one takes longer than the renewal interval, later ticks are skipped
    // instead of piling up in the thread pool.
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
                EditSession *session = self->data();
                if (!session)
                    return;
                // Reset before the checks below, as returning with it set would block every later
                // probe.
                session->m_probing = false;
                // The lease may have been ended by stop() while the probe was away, and must not
                // be renewed then.
                if (!session->m_leasing || session->m_unlockDue)
                    return;
                if (held) {
                    session->sendLock();
                    return;
                }
                session->m_lease.stop();
                session->m_unlockDue = true;
                // A save made just before the editor let go goes up before the unlock.
                session->poll();
                session->releaseWhenIdle();
            },
            Qt::QueuedConnection);
    });
}

void EditSession::releaseWhenIdle()
{
    // Called whenever an upload ends as well as after the probe. If the editor saves and quits
    // between two polls, the poll in renewOrRelease() starts an upload, this call returns, and the
    // one from uploadEnded() sends the unlock.
    if (!m_unlockDue || isUploading() || m_uploadWaiting)
        return;
    m_unlockDue = false;
    m_leasing = false;
    sendUnlock();
    endIfDone();
}

void EditSession::sendLock()
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const Entry &e = m_setup.entry;
    auto refresh = m_setup.refresh;
    // Asks for 60 seconds each time, so a renewal is the same call as the first lock. The answer
    // uses its own copy of refresh, because the session may be gone by then.
    api->lockWith(e.path_type.toText(), e.path.toText(), e.neid, QStringLiteral("60"),
                  [api, refresh](const EntryResponse &) {
                      if (refresh)
                          refresh();
                  });
}

void EditSession::sendUnlock()
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const Entry &e = m_setup.entry;
    // Copied because releaseWhenIdle() may end the session right after this call, before the
    // answer arrives.
    auto refresh = m_setup.refresh;
    api->unlockWith(e.path.toText(), e.neid, [api, refresh](const EntryResponse &) {
        if (refresh)
            refresh();
    });
}

void EditSession::stop()
{
    m_poll.stop();
    m_lease.stop();
    // The unlock is sent at once here, without waiting for an upload, and the running transfer is
    // dropped. A save that had not gone up stays listed as unsent.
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
    endIfDone();
}

void EditSession::endIfDone()
{
    if (isWatching() || m_leasing || isUploading() || m_uploadWaiting)
        return;
    // The path is freed at once so that start() can open a new session for it. Deletion is
    // deferred because callers further up, such as poll() and uploadEnded(), are still running in
    // this object.
    registry().remove(m_setup.localPath);
    deleteLater();
}

EditOnLineWindowController *EditSession::uploadWindow()
{
    if (!m_uploadWindow) {
        auto *window = new EditOnLineWindowController;
        // The window deletes itself when closed, which empties the guarded pointer, so a later
        // upload gets a new one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setIsUploadTask(true);
        // The upload window knows the user and the setting, so that a
        // failure on the user's own lock offers the retry.
        window->setEntryModel(m_setup.entry);
        window->setUserInfo(m_setup.user);
        window->setSession(this);
        m_uploadWindow = window;
    }
    return m_uploadWindow;
}
