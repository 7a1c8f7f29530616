// The main window's delete, purge and restore. A delete or purge run works
// through a queue of entries on the main thread: one request is out at a
// time, and the handling of its answer sends the next. An entry of a shared
// folder answers 412 and the user is asked; "OK" appends it to the queue
// with ignore_share, so it goes after the entries already waiting, and a
// second 412 for it is a failure. Restores go out at once. Each run shows
// the progress sheet, which ends the run when the count reaches the total;
// the folder is then listed again.
#include "MainWindowController.h"

#include "AlertPresenter.h"
#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDPrivilegeOperate.h"
#include "NDProgressModelWindow.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "RefreshModel.h"

#include <QToolButton>

#include <algorithm>

namespace {

using NDUtil::localized;

const QString ListCategory = QStringLiteral("文件列表");
const QString ItemContent = QStringLiteral("文件／文件夹");
// These names tell the progress sheet which run it shows. The restore name is also the
// notification that goRecoverFileFromDeleted observes, so both uses must keep the same string.
const QString DeleteOperation = QStringLiteral("com.nimbraBox.deletefile");
const QString RestoreOperation = QStringLiteral("com.nimbraBox.goRecoverFileFromDeleted");

// The kind is chosen in askAndDelete from the entries' state. It selects the request in deleteNext
// and is handed to the progress sheet.
constexpr int DeleteKind = 0;
constexpr int PurgeKind = 1;

bool isDeleted(const Entry &entry)
{
    return entry.isDeleted.toBool();
}

// RefreshModel takes the total before the current count. Swapping the two would upset the sheet,
// which ends the run when the count reaches the total.
void postProgress(const QString &text, int all, int current)
{
    NotificationCenter::defaultCenter().post(kRefreshModalProgress, QVariant::fromValue(RefreshModel(text, all, current)));
}

// "%@%ld%@,%@%d,%@%d." of the purge and restore counts.
QString countText(const QString &allKey, int all, const QString &itemKey, const QString &doneKey, int done,
                  const QString &failKey, int failed)
{
    // With 5 entries, 3 done and 1 failed, the numbers stand as 5, 3 and 1, each behind its
    // localized label, with commas between the parts and a full stop at the end.
    return localized(allKey) + QString::number(all) + localized(itemKey) + QLatin1Char(',') + localized(doneKey)
         + QString::number(done) + QLatin1Char(',') + localized(failKey) + QString::number(failed) + QLatin1Char('.');
}

// What a failed batch answer says: the call's error, else its first failed item's.
QString failureMessage(const BatchResponse &answer)
{
    // The result may be empty, when the answer holds no error at all or one without text, so
    // callers check it before showing an alert.
    if (answer.errorInfo)
        return answer.errorInfo->message;
    return answer.errorInfos.isEmpty() ? QString() : answer.errorInfos.first().message;
}

// The batch calls take lists, but a run sends one entry per request. That lets each answer be
// counted, and a shared folder be asked about, on its own.
QVariantList one(const NDScalar &value)
{
    return QVariantList{value.toVariant()};
}

} // namespace

NDProgressModelWindow *MainWindowController::modelWC() const
{
    return m_modelWC;
}

void MainWindowController::goDelete(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goDelete"), entries);
    // The command follows the state of its toolbar button: while the button is missing or
    // disabled, nothing is recorded or deleted. The context menu's menuOpenDelete has no such
    // check.
    if (!m_deleteButton || !m_deleteButton->isEnabled())
        return;
    NDNewSeverApi::recordAction(QStringLiteral("工具栏按钮删除"), ListCategory, ItemContent);
    askAndDelete(entries);
}

void MainWindowController::menuOpenDelete(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("menuOpenDelete"), entries, QStringLiteral("右键删除"), ListCategory, ItemContent);
    askAndDelete(entries);
}

// Leads to the same check and question as an ordinary delete. What makes it a purge is that the
// entries are already deleted, not that this command was chosen.
void MainWindowController::goDeleteFileForever(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("goDeleteFileForever"), entries, QStringLiteral("永久删除"), ListCategory, ItemContent);
    askAndDelete(entries);
}

void MainWindowController::deleteAction(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("deleteAction"), entries);
    askAndDelete(entries);
}

// The common way in for every delete command. The order of the checks matters: the kind can be
// worked out only once the list is known to be neither empty nor mixed.
void MainWindowController::askAndDelete(const QList<Entry> &entries)
{
    if (unlockMessage(entries))
        return;
    // This must come before the kind is chosen: for an empty list, 0 deleted of 0 entries would
    // count as a purge.
    if (entries.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose at least one row to delete.")), this);
        return;
    }
    // With 5 entries, 0 deleted means a delete and 5 deleted means a purge. With 2 deleted the
    // selection is mixed and is turned away, as one run has only one kind.
    const auto deleted = std::count_if(entries.cbegin(), entries.cend(), isDeleted);
    if (deleted != 0 && deleted != entries.size()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please select a similar file for operation")), this);
        return;
    }
    const int kind = deleted == entries.size() ? PurgeKind : DeleteKind;
    // The delete rule refuses deleted items outright, which would forbid
    // every purge: a purge asks it of the items as they were before deletion.
    QList<Entry> checked = entries;
    // Only the copy is changed. The run gets the original entries, whose deleted flag is still
    // set.
    if (kind == PurgeKind) {
        for (Entry &entry : checked)
            entry.isDeleted = NDScalar(false);
    }
    if (!NDPrivilegeOperate::canDelete(checked))
        return;
    AlertRequest question;
    question.messageText = localized(m_currentSpaceType == MyShare ? QStringLiteral("deleteMyShared")
                                                                   : QStringLiteral("Please confirm to delete"));
    question.informativeText = QStringLiteral("");
    question.buttons = QStringList{localized(QStringLiteral("Delete")), localized(QStringLiteral("Cancel"))};
    question.style = AlertRequest::Informational;
    // The answer is the index into the buttons above, so "Delete" must stay first. Index 0 becomes
    // return code 1, the one code alertDidEnd acts on; anything else becomes 0 and nothing is
    // deleted.
    const int answer = AlertPresenter::shared().present(question);
    alertDidEnd(answer == 0 ? 1 : 0, kind, entries);
}

// Starts the run only for code 1. Delete and purge share the sheet's title and operation name, and
// the kind tells them apart.
void MainWindowController::alertDidEnd(int returnCode, int kind, const QList<Entry> &entries)
{
    if (returnCode != 1)
        return;
    doDelete(kind, entries);
    runModelWindow(new NDProgressModelWindow(localized(QStringLiteral("Delete")), DeleteOperation, kind, this));
}

// Shows the sheet for a delete, purge or restore and cleans up after it. The folder is listed
// again at the end of a run whether or not entries failed.
void MainWindowController::runModelWindow(NDProgressModelWindow *sheet)
{
    m_modelWC = sheet;
    connect(sheet, &NDProgressModelWindow::runEnded, this, [this, sheet] {
        closeModelWindow();
        goSync();
        // The member is cleared only if it still points to this sheet, so a sheet opened meanwhile
        // is not forgotten.
        if (m_modelWC == sheet)
            m_modelWC = nullptr;
        // The sheet is still emitting its own signal here, so it must not be deleted directly;
        // deleteLater waits for the event loop.
        sheet->deleteLater();
    });
    sheet->beginSheet(this);
}

void MainWindowController::closeModelWindow()
{
    // The sheet has ended its own run; nothing else is modal here.
}

// Resets everything a run keeps in members, so two runs can't go on side by side: a new one
// replaces the queue and counts of the old.
void MainWindowController::doDelete(int kind, const QList<Entry> &entries)
{
    m_deleteSuccessCount = 0;
    m_deleteFailCount = 0;
    // -1 means the user has not settled the shared-folder question for the whole run, 1 means "OK"
    // for the rest, and 2 means "Cancel" for the rest.
    m_rememberDeleteSelect = -1;
    m_deleteKind = kind;
    m_deleteTotal = int(entries.size());
    m_deleteApi = NDUserSession::shareUserSession()->getNDNewServerApi();
    m_deleteQueue.clear();
    for (const Entry &entry : entries)
        m_deleteQueue.append(DeleteStep{entry, false});
    // Requests remember this number and drop their answer if it has changed. It must go up before
    // deleteNext, so that the first request carries the new value.
    ++m_deleteRun;
    deleteNext();
}

// Each call takes one entry off the queue and sends it; the answer handler calls back here. An
// empty queue ends the chain and releases the API object held for the run.
void MainWindowController::deleteNext()
{
    if (m_deleteQueue.isEmpty()) {
        m_deleteApi.reset();
        return;
    }
    const DeleteStep step = m_deleteQueue.takeFirst();
    if (m_deleteKind == PurgeKind)
        purgeOne(step.entry, m_deleteTotal);
    else
        deleteNormalPathType(step, m_deleteTotal);
}

void MainWindowController::deleteNormalPathType(const DeleteStep &step, int taskCount)
{
    // A remembered choice takes the place of the step's own flag. With 1, later shared folders go
    // through without a question; with 2, they are refused and counted as failed.
    bool ignoreShare = step.ignoreShare;
    if (m_rememberDeleteSelect == 1)
        ignoreShare = true;
    else if (m_rememberDeleteSelect == 2)
        ignoreShare = false;
    const Entry &item = step.entry;
    const QPointer<MainWindowController> self = this;
    const quint64 run = m_deleteRun;
    m_deleteApi->batchDeletePathType(one(item.path_type), one(item.path), one(item.from), one(item.neid),
                                     one(item.prefix_neid), ignoreShare,
                                     [self, run, step, ignoreShare, taskCount](const BatchResponse &answer) {
                                         // The flag actually sent is passed along with the step,
                                         // because a remembered choice may have changed it and the
                                         // handler must know whether a 412 came in spite of
                                         // ignore_share.
                                         if (self && self->m_deleteRun == run)
                                             self->handleDeleteAnswer(step, ignoreShare, answer, taskCount);
                                     });
}

void MainWindowController::handleDeleteAnswer(const DeleteStep &step, bool sentIgnore, const BatchResponse &answer,
                                              int taskCount)
{
    // A batch answer can fail as a whole or for single items, so success needs both errors to be
    // absent.
    if (!answer.errorInfo && answer.errorInfos.isEmpty()) {
        ++m_deleteSuccessCount;
    } else if (answer.errorInfo && answer.errorInfo->state == QLatin1String("412") && !sentIgnore
               && m_rememberDeleteSelect == -1) {
        // Counted when the user has answered: "OK" sends it again at the end.
        showIgnorShareAlert(answer.errorInfo->message, [this, step](int button, bool remember) {
            // The choice is stored for either button: "OK" becomes 1 and "Cancel" becomes 2.
            // Without the tick it stays -1 and the next shared folder asks again.
            if (remember)
                m_rememberDeleteSelect = button == 0 ? 1 : 2;
            if (button == 0)
                m_deleteQueue.append(DeleteStep{step.entry, true});
            else
                ++m_deleteFailCount;
        });
    } else {
        // A 412 that was sent with ignore_share is a refusal, not a second question.
        if (m_rememberDeleteSelect != 2) {
            // Skipped once "Cancel" is remembered, so the user isn't shown an alert for each entry
            // that then fails.
            const QString message = failureMessage(answer);
            if (!message.isEmpty())
                NDUtil::showAlert(message);
        }
        // The failure counts even when no alert was shown; otherwise the total would not be
        // reached and the sheet would stay open.
        ++m_deleteFailCount;
    }
    // An entry queued again is in neither count yet. With A, B and C, where B is shared and gets
    // "OK", the count goes 1, 1, 2, 3: B's first answer adds nothing, C comes next, and B's second
    // answer completes the total.
    const int done = m_deleteSuccessCount + m_deleteFailCount;
    postProgress(localized(QStringLiteral("%1 files have been deleted, there are %2 files totally")).arg(done).arg(taskCount),
                 taskCount, done);
    // Called last, after any question has been answered, so no further request goes out while the
    // user decides.
    deleteNext();
}

void MainWindowController::showIgnorShareAlert(const QString &message,
                                               const std::function<void(int button, bool remember)> &end)
{
    AlertRequest question;
    question.messageText = localized(QStringLiteral("Alert"));
    question.informativeText = message;
    question.buttons = QStringList{localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))};
    question.suppressionTitle = localized(QStringLiteral("Do not show this message again"));
    question.style = AlertRequest::Informational;
    const int button = AlertPresenter::shared().present(question);
    // The tick is read after present() has returned, since it is the user's answer. Any button but
    // the first counts as "Cancel", and the callback runs before this method returns.
    end(button == 0 ? 0 : 1, question.suppressionChecked);
}

// Purges have no shared-folder question and no second attempt, so each answer settles its entry.
// Failures show no alert of their own and appear only in the progress text.
void MainWindowController::purgeOne(const Entry &entry, int taskCount)
{
    const QPointer<MainWindowController> self = this;
    const quint64 run = m_deleteRun;
    m_deleteApi->batchPurgeWithPathType(
        one(entry.path_type), one(entry.path), one(entry.from), one(entry.prefix_neid), one(entry.neid),
        [self, run, taskCount](const BatchResponse &answer) {
            // An answer of an earlier run must neither touch the new counts nor send the next
            // entry, or two chains would draw on one queue.
            if (!self || self->m_deleteRun != run)
                return;
            if (answer.errorInfo || !answer.errorInfos.isEmpty())
                ++self->m_deleteFailCount;
            else
                ++self->m_deleteSuccessCount;
            const int succeeded = self->m_deleteSuccessCount;
            const int failed = self->m_deleteFailCount;
            postProgress(countText(QStringLiteral("deleteFileCount"), taskCount, QStringLiteral("deleteFile"),
                                   QStringLiteral("deleteFileCompleted"), succeeded, QStringLiteral("deleteFileFail"),
                                   failed),
                         taskCount, succeeded + failed);
            self->deleteNext();
        });
}

// Sends no restore itself. It registers for the restore notification and opens the sheet under the
// same name; the requests start when that notification arrives.
void MainWindowController::goRecoverFileFromDeleted(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goRecoverFileFromDeleted"), entries);
    // Nothing to count would leave the sheet waiting for a total never reached.
    if (entries.isEmpty())
        return;
    NDNewSeverApi::recordAction(QStringLiteral("恢复已删除"), ListCategory, ItemContent);
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Drops the observer of an earlier restore, which would otherwise send that run's entries
    // again along with the new ones.
    center.removeObserver(this, RestoreOperation);
    const QPointer<MainWindowController> self = this;
    center.addObserver(RestoreOperation, this, [self, entries](const Notification &) {
        if (self)
            self->goRecoverFileFromDeletedNoti(entries);
    });
    runModelWindow(new NDProgressModelWindow(localized(QStringLiteral("Delete")), RestoreOperation, 0, this));
}

// Sends all restores at once, without the queue used for deletes. Answers may come in any order,
// so only the counts matter.
void MainWindowController::goRecoverFileFromDeletedNoti(const QList<Entry> &entries)
{
    // Counted per run: answers after a "user space limit" end belong to no sheet.
    struct Run
    {
        int succeeded = 0;
        int failed = 0;
        bool ended = false;
    };
    // Shared by the callbacks, which outlive this method. Being separate from the delete members,
    // it can't mix its counts with those of a delete run.
    const auto run = std::make_shared<Run>();
    const int total = int(entries.size());
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    for (const Entry &entry : entries) {
        api->unDeleteFolderPathType(entry.path_type.toText(), entry.path.toText(), entry.from.toText(), entry.prefix_neid,
                                    [run, total](const EntryResponse &answer) {
                                        if (run->ended)
                                            return;
                                        if (!answer.errorInfo) {
                                            ++run->succeeded;
                                        } else if (answer.errorInfo->code == QLatin1String("user space limit")) {
                                            // A full space ends the run early, and all entries not
                                            // restored count as failed. With 10 entries, 4
                                            // restored and 1 failed so far, failed becomes 6, so
                                            // the sum is 10 and the sheet can end.
                                            run->failed = total - run->succeeded;
                                            run->ended = true;
                                            NDUtil::showAlert(answer.errorInfo->message);
                                        } else {
                                            // Other errors are only counted, so one entry that
                                            // can't be restored doesn't stop the rest.
                                            ++run->failed;
                                        }
                                        if (run->succeeded + run->failed >= total)
                                            run->ended = true;
                                        // Posted for the final answer too, after the run is marked
                                        // as ended, because this post is what brings the sheet to
                                        // its total.
                                        postProgress(countText(QStringLiteral("all restore"), total,
                                                               QStringLiteral("file"), QStringLiteral("restore succeed"),
                                                               run->succeeded, QStringLiteral("restore failed"),
                                                               run->failed),
                                                     total, run->succeeded + run->failed);
                                    });
    }
}
