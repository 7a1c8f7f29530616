/*
 * Runs one window in either of two roles, picked by the upload flag. As a download window, start()
 * finds a scratch path and either opens the copy at once or begins a transfer, whose task
 * notifications lead through taskStateDidChanged() to openCopy() or downloadFailed(). As an upload
 * window it transfers nothing itself: the session feeds showTaskState() and uploadFailed(), which
 * leads to saveAs(), retry() or doClose(). Both roles share m_transferring, which decides whether
 * closeEvent() asks first and whether giveUpTransfer() has anything to end.
 */
#include "EditOnLineWindowController.h"
#include "NDUtilText.h"

#include "AlertPresenter.h"
#include "NotificationNames.h"
#include "controls/ControlImages.h"
#include "FileChooserPresenter.h"
#include "KRWindowControl.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NotificationCenter.h"
#include "OnlineEditStart.h"
#include "ScratchFolder.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

// Tags the download in start() and is compared with userOperType in taskStateDidChanged(). Both
// must use the same value, or the window would ignore its own download. EditSession.cpp has a
// constant of its own with the same value for uploads.
constexpr qint32 EditingOperation = 8;

// A true text as the server writes its settings: "1", "true", "yes".
bool trueText(const QString &text)
{
    // Only the first character decides, except for digits, where the whole text must be a nonzero
    // number: "Yes" and "12" are true, while "0", "00", "12abc" (toLongLong() gives 0) and "-1"
    // are false.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    const QChar c = t.at(0).toLower();
    return c == QLatin1Char('y') || c == QLatin1Char('t') || (c.isDigit() && t.toLongLong() != 0);
}

} // namespace

EditOnLineWindowController::EditOnLineWindowController(QWidget *parent) : KRWindowController(parent) {}

EditOnLineWindowController::~EditOnLineWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void EditOnLineWindowController::setEntryModel(const Entry &entry)
{
    // An empty lock_uid and "0" both mean that nobody holds the lock. The flag is a snapshot of
    // the entry passed in and changes only with the next call.
    m_entry = entry;
    const QString owner = entry.lock_uid.toText();
    m_isLocked = !owner.isEmpty() && owner != QLatin1String("0");
}

bool EditOnLineWindowController::isAutomaticLockingOn() const
{
    return trueText(m_automaticLocking);
}

void EditOnLineWindowController::setSession(EditSession *session)
{
    // The old session's signals are cut first, so that a window given another session does not go
    // on showing the transfers of the former one.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (!session)
        return;
    connect(session, &EditSession::uploadBegan, this, &EditOnLineWindowController::setTaskId);
    connect(session, &EditSession::uploadMoved, this, &EditOnLineWindowController::showTaskState);
    connect(session, &EditSession::uploadNotSent, this, &EditOnLineWindowController::uploadFailed);
}

void EditOnLineWindowController::followUploadOf(EditSession *session, EditSession::UploadWindow request)
{
    // One upload window per session, kept here as the session keeps no window.
    static QHash<const EditSession *, QPointer<EditOnLineWindowController>> windows;
    // take() drops the entry even when its window is already gone, so a later session allocated at
    // the same address does not find a stale one.
    if (request == EditSession::UploadWindow::Close) {
        if (const QPointer<EditOnLineWindowController> window = windows.take(session))
            window->close();
        return;
    }
    // operator[] inserts an empty pointer for a new session, and a destroyed window also reads as
    // null. Both cases build a window, while a living one is just shown again.
    QPointer<EditOnLineWindowController> &window = windows[session];
    if (!window) {
        window = KRWindowControl::open(window, {.front = false});
        // windowDidLoad() reads this flag: without it the window would be titled as loading and
        // would queue a download.
        window->setIsUploadTask(true);
        // The upload window knows the user and the setting, so that a failure
        // on the user's own lock offers the retry.
        window->setEntryModel(session->entry());
        window->setUserInfo(session->user());
        window->setSession(session);
    }
    window->show();
}

QString EditOnLineWindowController::fileName() const
{
    // The part after the last slash: "/docs/a.txt" gives "a.txt", and a path without a slash is
    // returned whole.
    return m_entry ? m_entry->path.toText().section(QLatin1Char('/'), -1) : QString();
}

std::optional<QString> EditOnLineWindowController::scratchPathFor(const QString &remotePath)
{
    return ScratchFolder::pathFor(remotePath);
}

void EditOnLineWindowController::windowDidLoad()
{
    setWindowTitle(fileName().isEmpty() ? localized("Online Editing") : fileName());
    m_imageviewLogo = new QLabel(this);
    m_imageviewLogo->setFixedSize(48, 48);
    if (m_entry)
        m_imageviewLogo->setPixmap(ControlImages::image(NDUtil::getImageName(*m_entry), QSize(48, 48)));
    m_labelTitle = new QLabel(this);
    m_labelTitle->setWordWrap(true);
    m_labelTitle->setText(QStringLiteral("%1: %2").arg(localized(m_isUploadTask ? "Saving" : "Loading..."), fileName()));
    m_progress = new QProgressBar(this);
    // The bar counts in thousandths, the scale showTaskState() uses.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    auto *column = new QVBoxLayout;
    column->addWidget(m_labelTitle);
    column->addWidget(m_progress);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    row->addWidget(m_imageviewLogo, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    resize(420, 120);
    KRWindowController::windowDidLoad();
    // Queued so that start(), which may close the window at once, runs only after loading has
    // returned. The timer is dropped if the window is destroyed first.
    if (!m_isUploadTask)
        QTimer::singleShot(0, this, [this] { start(); });
}

bool EditOnLineWindowController::readOnly() const
{
    // A lock held by the user's own uid still allows writing. With no user known the owner cannot
    // be compared, so a locked file opens read-only.
    if (!m_isLocked || !m_entry)
        return false;
    return !m_user || m_entry->lock_uid.toText() != m_user->uid;
}

void EditOnLineWindowController::start()
{
    if (!m_entry)
        return;
    const qint32 rights = NDPrivilege::accessModeWithEntry(*m_entry);
    if (!NDPrivilege::canPreview(rights) || !NDPrivilege::canDownload(rights))
        return;
    // Without a scratch path there is nowhere to put the file, so the window closes without
    // asking. Otherwise the result says whether the copy already there can be opened in place of a
    // download.
    const std::optional<OnlineEditStart::Scratch> scratch = OnlineEditStart::prepareScratch(*m_entry);
    if (!scratch) {
        doClose();
        return;
    }
    m_previewFilePath = scratch->path;
    if (scratch->copy == OnlineEditStart::ScratchCopy::Reuse) {
        openCopy(m_previewFilePath);
        return;
    }
    for (const QString &name : {Notice::legacyTaskChanged(), Notice::legacyTaskFinished()}) {
        // Removing before adding leaves one observer per name, however often start() runs.
        NotificationCenter::defaultCenter().removeObserver(this, name);
        NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification &n) {
            taskStateDidChanged(n.object.value<TaskStats>());
        });
    }
    const Entry &e = *m_entry;
    // The returned id is what taskStateDidChanged() matches, so notifications are passed over
    // until it is stored.
    m_taskId = NDUserSession::shareUserSession()->downloadFile(
        m_previewFilePath, e.path.toText(), e.path_type.toText(), e.from.toText(), e.prefix_neid.toText(), QString(),
        e.isDir.toBool(), e.rev.toText(), 0, QString(), EditingOperation);
}

void EditOnLineWindowController::openCopy(const QString &path)
{
    // The refresh callback is handed to the editing loop and can be called after this window has
    // closed. It therefore captures a guarded pointer to the delegate and nothing of the window.
    QPointer<QObject> delegate = m_delegate;
    // A lease is requested only when the setting is on and the entry carries no lock at all; a
    // file the user has already locked is opened without one. The entry must be set here, which
    // start() has checked on both ways in.
    OnlineEditStart::openScratch({*m_entry, path, m_user, !m_isLocked && isAutomaticLockingOn(),
                                  [delegate] {
                                      if (delegate)
                                          QMetaObject::invokeMethod(delegate, "RefreshMetaListDelegate");
                                  },
                                  &EditOnLineWindowController::followUploadOf},
                                 readOnly());
    // Closing waits for the event loop, as this may run inside the task notification that reported
    // the finished download.
    QTimer::singleShot(0, this, [this] { doClose(); });
}

void EditOnLineWindowController::showTaskState(const TaskStats &stats)
{
    // State 1 is a running transfer. Any other state clears the flag, so a finished or failed
    // transfer no longer makes closeEvent() ask.
    m_transferring = stats.task_state == 1;
    if (stats.task_state == 1 && m_progress) {
        const double total = double(stats.precalc_total_bytes);
        // 300 of 1200 bytes give 0.25 and a bar value of 250. An unknown total of 0 shows an empty
        // bar, and a count beyond the total is held at 1000.
        const double part = total > 0 ? double(stats.total_transferred_bytes) / total : 0;
        m_progress->setValue(int(qBound(0.0, part, 1.0) * 1000));
    }
}

void EditOnLineWindowController::taskStateDidChanged(const TaskStats &stats)
{
    // Other editing windows' transfers are theirs to report.
    if (stats.userOperType != EditingOperation || stats.task_id != m_taskId)
        return;
    // Comes before the end states are handled: it clears m_transferring, so the doClose() that
    // follows does not try to remove the ended task again.
    showTaskState(stats);
    // State 4 is a failure and state 5 the finish. Each has its own flag because the same end
    // state can arrive under both observed names, and a repeat would show a second alert or open
    // the copy twice.
    if (stats.task_state == 4 && !m_failureHandled) {
        m_failureHandled = true;
        NDUserSession::shareUserSession()->removeTask(m_taskId, false);
        downloadFailed();
    } else if (stats.task_state == 5 && !m_finishHandled) {
        m_finishHandled = true;
        NotificationCenter::defaultCenter().removeObserver(this);
        openCopy(m_previewFilePath);
    }
}

void EditOnLineWindowController::downloadFailed()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // Queued so that the alert does not hold up the notification that is still being delivered.
    QTimer::singleShot(0, this, [this] {
        AlertPresenter::shared().present({localized("Tips"), localized("Open failed, please try again").arg(fileName()),
                                          {localized("OK")}, AlertRequest::Informational});
        doClose();
    });
}

void EditOnLineWindowController::uploadFailed()
{
    if (!m_entry)
        return;
    // The owner comes from the entry the window was given. No owner, "0" or the user's own uid
    // means that the lock does not explain the failure, so saving elsewhere or retrying is
    // offered.
    const QString owner = m_entry->lock_uid.toText();
    const bool ownOrNone = (m_user && owner == m_user->uid) || owner.isEmpty() || owner == QLatin1String("0");
    if (!ownOrNone) {
        QPointer<EditOnLineWindowController> self(this);
        const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
        const Entry &e = *m_entry;
        // The stored entry is not used for the holder's name; the server is asked for it. The
        // window may be gone when the answer comes, hence the guarded pointer: the alert is shown
        // either way, with an empty name if there is no folder info.
        api->getFolderInfo(e.path.toText(), e.path_type.toText(), e.from.toText(), e.prefix_neid,
                           [api, self](const FolderInfoResponse &answer) {
                               const QString name = answer.folderInfo ? answer.folderInfo->lock_username : QString();
                               AlertPresenter::shared().present(
                                   {localized("Alert"),
                                    localized("The file has been locked by") + name
                                        + localized("Please contact to unlock and try again"),
                                    {localized("OK")}, AlertRequest::Warning});
                               if (self)
                                   self->doClose();
                           });
        return;
    }
    // Asked once the task notification that brought the failure has returned.
    QTimer::singleShot(0, this, [this] {
        // The choice is the index of the button: 0 saves elsewhere, 1 retries, and any other value
        // closes.
        const int choice = AlertPresenter::shared().present(
            {localized("Upload failed"), fileName() + localized("Upload error"),
             {localized("Save as"), localized("retry"), localized("Cancel")}, AlertRequest::Warning});
        if (choice == 0)
            saveAs();
        else if (choice == 1)
            retry();
        else
            doClose();
    });
}

void EditOnLineWindowController::retry()
{
    // The session is copied to a guarded local first, since the window is closed before the upload
    // is sent and closing can also end the session.
    QPointer<EditSession> session = m_session;
    doClose();
    if (session)
        session->upload();
}

void EditOnLineWindowController::saveAs()
{
    // The session knows the file really being edited; without one the path is worked out from the
    // entry, which uploadFailed() has checked.
    const QString source = m_session ? m_session->localPath() : scratchPathFor(m_entry->path.toText()).value_or(QString());
    FileChooserRequest request;
    request.mode = FileChooserRequest::SaveFile;
    request.title = localized("Save as");
    request.suggestedName = fileName();
    request.window = this;
    const QStringList chosen = FileChooserPresenter::shared().choose(request);
    if (!chosen.isEmpty() && QFileInfo::exists(source)) {
        const QString target = chosen.first();
        // QFile::copy() does not overwrite, so an existing target is removed first. Comparing
        // canonical paths, which resolve links, keeps the scratch copy from being deleted when the
        // user picks that very file; the copy then fails and is logged, with the edits intact.
        if (QFileInfo(target).exists() && QFileInfo(target).canonicalFilePath() != QFileInfo(source).canonicalFilePath())
            QFile::remove(target);
        // A successful copy takes over the source's permissions, so they are set to 0644
        // afterwards. A failed one is only logged.
        if (!QFile::copy(source, target))
            NBLogError(QStringLiteral("could not save %1 as %2").arg(source, target));
        else
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Reached after a cancelled choice too, so the window closes whether or not anything was
    // saved.
    doClose();
}

void EditOnLineWindowController::closeEvent(QCloseEvent *event)
{
    // Only a close from outside gets here with a transfer running, because doClose() gives it up
    // beforehand.
    if (m_transferring) {
        const int choice = AlertPresenter::shared().present(
            {localized("Tips"), localized("isCanceling"), {localized("OK"), localized("Cancel")},
             AlertRequest::Warning});
        if (choice != 0) {
            // The transfer goes on and the window stays to report it.
            event->ignore();
            return;
        }
        giveUpTransfer();
    }
    NotificationCenter::defaultCenter().removeObserver(this);
    KRWindowController::closeEvent(event);
}

void EditOnLineWindowController::giveUpTransfer()
{
    if (!m_transferring)
        return;
    // Cleared before the transfer is ended, so a nested or second call, such as the one from
    // closeEvent() after doClose(), does nothing.
    m_transferring = false;
    if (m_isUploadTask) {
        if (m_session)
            m_session->cancelUpload();
    } else {
        NDUserSession::shareUserSession()->removeTask(m_taskId, false);
    }
}

void EditOnLineWindowController::doClose()
{
    // Closing on our own never asks; a transfer still under way is given up.
    giveUpTransfer();
    NotificationCenter::defaultCenter().removeObserver(this);
    close();
}
