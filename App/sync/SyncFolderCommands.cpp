/*
 * Turns notifications about sync folders into calls on handlers supplied by a window, and holds
 * the dialogs and actions those handlers share. A posted object passes through diskOf() before a
 * handler sees it. Work that must not run inside a posting, or that starts on another thread, goes
 * through later(), which queues it on the application object.
 */
#include "SyncFolderCommands.h"

#include "AlertPresenter.h"
#include "DesktopOpen.h"
#include "KRWindowControl.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskController.h"
#include "SyncDiskNotifications.h"

#include <QApplication>
#include <QFileInfo>

namespace SyncFolderCommands {

using NDUtil::localized;

// The shared pointer is tried first, so a handler's changes reach the poster's own folder object.
// A plain record is wrapped in a new object, and changes to that stay with the copy. Anything else
// gives null, and observe() then skips the handler.
std::shared_ptr<SyncDisk> diskOf(const QVariant &object)
{
    if (object.canConvert<std::shared_ptr<SyncDisk>>())
        return object.value<std::shared_ptr<SyncDisk>>();
    if (object.canConvert<SyncDisk>())
        return std::make_shared<SyncDisk>(object.value<SyncDisk>());
    return {};
}

void observe(QObject *owner, const Handlers &handlers)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto command = [&center, owner](const QString &name, Handler handler) {
        center.addObserver(name, owner, [handler = std::move(handler)](const Notification &notice) {
            if (const std::shared_ptr<SyncDisk> disk = diskOf(notice.object))
                handler(disk);
        });
    };
    command(SyncDiskCollectionViewItem::startNotification(), handlers.start);
    command(SyncDiskCollectionViewItem::pauseNotification(), handlers.pause);
    command(SyncDiskCollectionViewItem::deleteNotification(), handlers.remove);
    command(SyncDiskCollectionViewItem::showSettingsNotification(), handlers.settings);
    command(SyncDiskCollectionViewItem::showDetailsNotification(), handlers.details);
    // The handler is copied into the capture because `handlers` is a reference that may end with
    // the observe() call. The folder mark is written to the object the command carried, so with a
    // shared pointer the poster sees it too.
    command(SyncDiskCollectionViewItem::showCloudPathNotification(),
            [cloudPath = handlers.cloudPath](const std::shared_ptr<SyncDisk> &disk) {
                disk->romteEntry.isDir = QStringLiteral("1");
                cloudPath(disk);
            });
    command(SyncDiskCollectionViewItem::showLocalPathNotification(), handlers.localPath);
}

void later(QObject *owner, std::function<void()> work)
{
    // The application object is the target because it lives on the main thread, so the queue
    // brings work there from any thread. The owner is checked when the work runs, not when it is
    // queued.
    QMetaObject::invokeMethod(
        qApp, [owner = QPointer<QObject>(owner), work = std::move(work)] {
            if (owner)
                work();
        },
        Qt::QueuedConnection);
}

void observeStateChanges(QObject *owner, std::function<void(const SyncDisk &)> changed)
{
    NotificationCenter::defaultCenter().addObserver(
        SyncDiskNotice::stateChanged(), owner, [owner, changed = std::move(changed)](const Notification &notice) {
            if (!notice.object.canConvert<SyncDisk>())
                return;
            const SyncDisk disk = notice.object.value<SyncDisk>();
            // The record is captured by value, since the notification may be gone by the time the
            // queued call runs.
            later(owner, [changed, disk] { changed(disk); });
        });
}

bool confirmAndDelete(const std::shared_ptr<SyncDisk> &disk)
{
    AlertRequest question;
    question.style = AlertRequest::Informational;
    question.messageText = localized(QStringLiteral("Tips"));
    question.informativeText = localized(QStringLiteral("Are you sure to delete selected synchronization disk?"));
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("OK"))};
    // "Cancel" stands first in this list, so "OK" is 1; any other answer leaves the folder
    // untouched.
    if (AlertPresenter::shared().present(question) != 1)
        return false;
    if (disk->workingState == SyncDiskStateRunning)
        NotificationCenter::defaultCenter().post(SyncDiskCollectionViewItem::pauseNotification(), QVariant::fromValue(disk));
    SyncDiskController::sharedSyncDiskController().deleteSyncDisk(*disk);
    return true;
}

// The sheet is opened without being brought to the front, because runModal() follows once it is
// set to edit an existing folder instead of creating one.
void showSettings(QPointer<SettingSyncFolderWindowController> &field, const std::shared_ptr<SyncDisk> &disk)
{
    SettingSyncFolderWindowController *sheet = KRWindowControl::open<SettingSyncFolderWindowController>(
        field, {.instance = KRWindowControl::Instance::Replace, .front = false},
        [&disk] { return new SettingSyncFolderWindowController(disk); });
    sheet->setIsCreateSettings(false);
    sheet->runModal();
}

void openLocalPath(const Entry &remoteRoot)
{
    const std::optional<SyncDisk> stored = SyncDiskController::sharedSyncDiskController().storedSyncDiskWithRemotePath(remoteRoot.path);
    // A missing record, an empty path and a path no longer on disk all end in the same alert. The
    // record is tested first because the other two tests read it.
    if (stored && !stored->diskPath.isEmpty() && QFileInfo::exists(stored->diskPath)) {
        DesktopOpen::item(stored->diskPath);
        return;
    }
    AlertRequest alert;
    alert.style = AlertRequest::Informational;
    alert.messageText = localized(QStringLiteral("Alert"));
    alert.informativeText = localized(QStringLiteral("The local sync disk was deleted"));
    AlertPresenter::shared().present(alert);
}

} // namespace SyncFolderCommands
