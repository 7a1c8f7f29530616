/*
 * Renames an entry by moving it on the server to a new path in the same folder. goOK checks the
 * typed name, moveWithSrcPathType sends the request, and handleAnswer either asks about a second
 * try, keeps the dialog open, follows a job or reports the change to the delegate. m_sending spans
 * the time from request to answer. keepWhileBusy and releaseIfDone work as a pair: the first takes
 * deletion away from the closing window, the second carries it out once nothing is pending.
 */
#include "RenameWindowController.h"

#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NewNameRules.h"
#include "OkCancelQuestion.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using NDUtil::localized;

RenameWindowController::RenameWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("RenameWindowController"));
}

RenameWindowController::~RenameWindowController() = default;

void RenameWindowController::windowDidLoad()
{
    // The frame comes first, since translateLanguage writes into its field, label and button
    // unchecked.
    m_frame = NameDialogFrame::build(this, [this] { goOK(); });
    m_isShowAlert = false;
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void RenameWindowController::translateLanguage()
{
    // "/docs/a.txt" puts "a.txt" into the field. A repeated call would overwrite what the user has
    // typed.
    m_frame.nameField->setText(m_renameEntry.path.toText().section(QLatin1Char('/'), -1));
    setWindowTitle(localized(QStringLiteral("Rename")));
    m_frame.label->setText(localized(m_renameEntry.isDir.toBool() ? QStringLiteral("Rename the folder to:")
                                                                    : QStringLiteral("Rename the file to:")));
    m_frame.okButton->setText(localized(QStringLiteral("OK")));
}

void RenameWindowController::goOK()
{
    // The name field can trigger this too, so disabling the button alone would not stop a second
    // request.
    if (m_sending)
        return;
    const QString typed = m_frame.nameField->text();
    const QString path = m_renameEntry.path.toText();
    const QString current = path.section(QLatin1Char('/'), -1);
    using NewNameRules::Dialog;
    if (const auto refused = NewNameRules::blankRefusal(typed, Dialog::Rename)) {
        NDUtil::showAlert(localized(*refused));
        return;
    }
    // An unchanged name ends the dialog as if the rename were done, with no request and no reload.
    if (NewNameRules::isUnchanged(typed, current)) {
        close();
        return;
    }
    if (const auto refused = NewNameRules::contentRefusal(typed, Dialog::Rename)) {
        if (NDUtil::isIncludeSpecialCharact(typed))
            NDUtil::showAlertNoReturn(localized(*refused), this);
        else
            NDUtil::showAlert(localized(*refused));
        return;
    }
    const QString parent = path.section(QLatin1Char('/'), 0, -2);
    // "/docs/a.txt" with "b.txt" typed gives "/docs/b.txt"; for "/a.txt" the parent is empty and
    // the result is "/b.txt".
    const QString newPath = (parent.isEmpty() ? QString() : parent) + QLatin1Char('/') + typed;
    // Folders skip this question. Declining it closes the dialog instead of going back to the
    // field.
    if (!m_renameEntry.isDir.toBool() && NewNameRules::changesExtension(path, newPath)
        && !askOkCancel(localized(QStringLiteral(
            "The file will be unavailable if you change the extension name, sure to modify it?")))) {
        close();
        return;
    }
    const Entry &item = m_renameEntry;
    // Source and target share path type, from and prefix_neid, so just the path differs. The first
    // try passes false for ignore_share, which lets a 412 lead to the question in handleAnswer.
    moveWithSrcPathType(item.path_type.toText(), path, item.from, item.neid, item.prefix_neid,
                        item.path_type.toText(), newPath, item.from, item.prefix_neid, false);
}

void RenameWindowController::moveWithSrcPathType(const QString &srcPathType, const QString &srcPath,
                                                  const NDScalar &srcFrom, const NDScalar &srcNeid,
                                                  const NDScalar &srcPrefix_neid, const QString &dstPathType,
                                                  const QString &dstPath, const NDScalar &dstFrom,
                                                  const NDScalar &dstPrefix_neid, bool ignore_share)
{
    m_sending = true;
    // Cleared for each request, so that a failing job of this one can show its alert.
    m_isShowAlert = false;
    if (m_frame.okButton)
        m_frame.okButton->setEnabled(false);
    // The answer may arrive after the dialog is gone; the guarded pointer then drops it. The new
    // path and the share flag travel with the callback because handleAnswer needs them for a
    // second try.
    const QPointer<RenameWindowController> self = this;
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->moveWithSrcPathType(srcPathType, srcPath, srcFrom, srcNeid, srcPrefix_neid, dstPathType, dstPath, dstFrom,
                             dstPrefix_neid, ignore_share, [self, dstPath, ignore_share](const EntryResponse &answer) {
                                 if (self)
                                     self->handleAnswer(answer, dstPath, ignore_share);
                             });
}

void RenameWindowController::handleAnswer(const EntryResponse &answer, const QString &newPath, bool ignoreShare)
{
    m_sending = false;
    if (m_frame.okButton)
        m_frame.okButton->setEnabled(true);
    if (answer.errorInfo) {
        const ErrorInfo &error = *answer.errorInfo;
        // Told to ignore the share and refused for it again: a failure.
        if (error.state == QLatin1String("412") && !ignoreShare) {
            // Must precede close(): with WA_DeleteOnClose still set, closing would schedule the
            // deletion of the object that the question and the second request still use.
            keepWhileBusy();
            close();
            if (askOkCancel(error.message)) {
                // The entry still holds the old path, so the second request names the same source
                // as the first.
                const Entry &item = m_renameEntry;
                moveWithSrcPathType(item.path_type.toText(), item.path.toText(), item.from, item.neid,
                                    item.prefix_neid, item.path_type.toText(), newPath, item.from,
                                    item.prefix_neid, true);
            }
            // After a second request m_sending is true and this does nothing yet; after a declined
            // question it lets the dialog go.
            releaseIfDone();
            return;
        }
        // The typed name stays, so the user can mend it.
        NDUtil::showAlert(error.message);
        // While the window is visible this has no effect. It matters when a second try fails,
        // because the window was closed before that request went out.
        releaseIfDone();
        return;
    }
    // With a job the rename is not finished yet, so the reload waits for the tracker; without one
    // it is asked for at once.
    if (const std::optional<QString> job = JobTracker::jobOf(answer.response))
        track(*job);
    else
        refreshDelegate();
    close();
    releaseIfDone();
}

void RenameWindowController::track(const QString &taskId)
{
    if (m_tracker)
        m_tracker->deleteLater();
    auto *tracker = new JobTracker(JobTracker::Rename, this);
    m_tracker = tracker;
    tracker->setFinished([this] { refreshDelegate(); });
    tracker->setFailed([this](const QString &message) {
        // One alert per request at most, however often the tracker reports a failure.
        if (m_isShowAlert)
            return;
        m_isShowAlert = true;
        NDUtil::showAlert(message);
    });
    // Queued, so the check runs from the event loop and not in the middle of the tracker's own
    // signal.
    connect(tracker, &JobTracker::ended, this, &RenameWindowController::releaseIfDone, Qt::QueuedConnection);
    keepWhileBusy();
    close();
    tracker->start(taskId);
}

void RenameWindowController::refreshDelegate()
{
    // Called by name, so the delegate needs an invokable method of exactly this name without
    // arguments. A deleted delegate reads as null and is skipped.
    if (m_delegate)
        QMetaObject::invokeMethod(m_delegate, "RefreshMetaListDelegate");
}

void RenameWindowController::keepWhileBusy()
{
    // The dialog outlives its window while a re-send or a job is under way.
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        // Remembers that the dialog was meant to die on closing. One that was not is never deleted
        // by releaseIfDone, and a second call finds the attribute off and leaves the flag set.
        m_releaseWhenDone = true;
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
}

void RenameWindowController::releaseIfDone()
{
    // Deletion waits until the window is hidden, no answer is due and no job is tracked; callers
    // may therefore call this at any point.
    if (!m_releaseWhenDone || isVisible() || m_sending || (m_tracker && m_tracker->isTracking()))
        return;
    deleteLater();
}
