// The main window's openers of the copy/move and rename dialogs: the checks
// made before a dialog opens, and the reload of the folder on show when the
// dialog reports a change.
#include "MainWindowController.h"

#include "CopyMoveWindowController.h"
#include "KRWindowControl.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "RenameWindowController.h"

namespace {

using NDUtil::localized;

} // namespace

CopyMoveWindowController *MainWindowController::copyMoveWC() const
{
    return m_copyMoveWC;
}

RenameWindowController *MainWindowController::renameWC() const
{
    return m_renameWC;
}

// The toolbar and the context menu differ only in what they note: both hand the same selection on
// to copyMoveAction, which makes the checks.
void MainWindowController::goCopyMove(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("goCopyMove"), entries, QStringLiteral("工具栏按钮移动/复制"), QStringLiteral("移动复制"),
                QStringLiteral("文件/文件夹"));
    copyMoveAction(entries);
}

void MainWindowController::menuOpenCopyMove(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("menuOpenCopyMove"), entries, QStringLiteral("右键菜单移动/复制"),
                QStringLiteral("移动复制"), QStringLiteral("文件/文件夹"));
    copyMoveAction(entries);
}

void MainWindowController::goRename(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("goRename"), entries, QStringLiteral("工具栏按钮重命名"), QStringLiteral("文件列表"),
                QStringLiteral("文件／文件夹"));
    renameAction(entries);
}

void MainWindowController::menuOpenRename(const QList<Entry> &entries)
{
    noteCommand(QStringLiteral("menuOpenRename"), entries, QStringLiteral("右键重命名"), QStringLiteral("文件列表"),
                QStringLiteral("文件／文件夹"));
    renameAction(entries);
}

void MainWindowController::copyMoveAction(const QList<Entry> &entries)
{
    if (entries.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose file or folder")), this);
        return;
    }
    // A new dialog each time: one still open, or following its job behind
    // the sheet, goes on by itself and closes itself.
    CopyMoveWindowController *dialog = KRWindowControl::open<CopyMoveWindowController>(
        m_copyMoveWC, {.instance = KRWindowControl::Instance::New, .front = false});
    // The dialog was opened with front false, so it gets its sources, the access mode and the
    // folder before the last call brings it forward.
    dialog->setSrcPath(entries);
    dialog->setMAccessMode_Root(m_accessModeRoot);
    // entry() may hold nothing; the dialog is then given no directory list by this window.
    if (entry())
        dialog->setMDirctoryList({*entry()});
    KRWindowControl::front(dialog);
    const QPointer<MainWindowController> self = this;
    // The dialog can outlive this window, so the block checks the guarded pointer first. It
    // ignores the flag it is handed and reloads whether that is true or false.
    dialog->setFinishedBlock([self](bool) {
        if (self)
            self->goSync();
    });
}

void MainWindowController::renameAction(const QList<Entry> &entries)
{
    // The lock is asked about first, and only for the first item: unlockMessage lets an empty
    // selection pass, so the alert below still covers that case. Two items whose first is a file
    // locked by another user bring up the lock message, not the one about multiple selection.
    if (unlockMessage(entries))
        return;
    if (entries.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose file or folder")), this);
        return;
    }
    if (entries.size() > 1) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Multiple selection not support")), this);
        return;
    }
    // Exactly one item is left by now, so first() is valid; the reference stays good because
    // entries is not changed here.
    const Entry &item = entries.first();
    if (!NDPrivilege::canRename(NDPrivilege::accessModeWithEntry(item))) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("No permission")) + item.path.toText(), this);
        return;
    }
    RenameWindowController *dialog = KRWindowControl::open<RenameWindowController>(
        m_renameWC, {.instance = KRWindowControl::Instance::New, .front = false});
    dialog->setRenameEntry(item);
    dialog->setDelegate(this);
    KRWindowControl::front(dialog);
}
