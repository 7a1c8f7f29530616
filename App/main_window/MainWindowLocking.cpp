// The main window's lock and unlock actions on one selected file, and the
// message naming a lock's owner that they and the lock guard show.
#include "MainWindowController.h"

#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "LockWindowController.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDPrivilegeOperate.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"

#include <QToolButton>

namespace {

using NDUtil::localized;

// The one item a lock or unlock acts on: a selection of any other size is
// ignored, and an item the user may not act on is refused with an alert.
const Entry *oneAllowedItem(const QList<Entry> &entries, bool (*allowed)(const Entry *))
{
    if (entries.size() != 1)
        return nullptr;
    const Entry &item = entries.first();
    if (!allowed(&item)) {
        NDUtil::showAlert(localized(QStringLiteral("no privilege")));
        return nullptr;
    }
    return &item;
}

} // namespace

QString MainWindowController::currentUid() const
{
    // The window's record comes with its first user-information answer; the
    // sign-in's record stands in until then.
    if (m_userInfo)
        return m_userInfo->uid;
    const std::optional<NDUserInfo> login = NDUserSession::shareUserSession()->getLoginUserInfo();
    return login ? login->uid : QString();
}

LockWindowController *MainWindowController::lockWc() const
{
    return m_lockWc;
}

void MainWindowController::goLock(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goLock"), entries);
    const Entry *allowed = oneAllowedItem(entries, &NDPrivilegeOperate::canLockWithEntry);
    if (!allowed)
        return;
    const Entry &item = *allowed;
    LockWindowController *dialog = KRWindowControl::open<LockWindowController>(
        m_lockWc, {.instance = KRWindowControl::Instance::Replace, .front = false});
    dialog->setDelegate(this);
    dialog->setEntry(item);
    KRWindowControl::front(dialog);
}

void MainWindowController::goUnLock(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goUnLock"), entries);
    const Entry *allowed = oneAllowedItem(entries, &NDPrivilegeOperate::canUnlockWithEntry);
    if (!allowed)
        return;
    const Entry &item = *allowed;
    if (item.lock_uid.toText() != currentUid()) {
        showLockOwnerMessage(item);
        return;
    }
    const QPointer<MainWindowController> self = this;
    NDUserSession::shareUserSession()->getNDNewServerApi()->unlockWith(
        item.path.toText(), item.neid, [self](const EntryResponse &answer) {
            if (!self)
                return;
            if (answer.errorInfo) {
                NDUtil::showAlert(localized(answer.status_code.toInt() == 403 ? QStringLiteral("no privilege")
                                                                              : QStringLiteral("Network connection error")));
                return;
            }
            self->goSync();
        });
}

void MainWindowController::menuOpenLock()
{
    goLock(getSelectedBoxData());
}

void MainWindowController::menuOpenUnlock()
{
    goUnLock(getSelectedBoxData());
}

void MainWindowController::showLockOrUnlock(const SelectionFacts &selection)
{
    // Nothing else offers the unlock: left hidden, a lock could never be
    // released from this window.
    const LockButtons buttons = MainWindowRights::lockButtons(selection);
    m_lockButton->setEnabled(buttons.lockEnabled);
    m_lockButton->setVisible(!buttons.unlockShown);
    m_unlockButton->setVisible(buttons.unlockShown);
}

void MainWindowController::showLockOwnerMessage(const Entry &entry)
{
    NDUserSession::shareUserSession()->getNDNewServerApi()->getFolderInfo(
        entry.path.toText(), entry.path_type.toText(), entry.from.toText(), entry.prefix_neid,
        [](const FolderInfoResponse &answer) {
            NBLogInfo(QStringLiteral("folder information: %1").arg(answer.response));
            // A failed request names nobody.
            const QString owner = answer.folderInfo ? answer.folderInfo->lock_username : QString();
            NDUtil::showAlert(localized(QStringLiteral("The file has been locked by")) + owner
                              + localized(QStringLiteral("Please contact to unlock and try again")));
        });
}
