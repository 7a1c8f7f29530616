#pragma once

#include "Entry.h"
#include "SyncDisk.h"

#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

class QObject;
class SettingSyncFolderWindowController;

// What the sync-folder window and the main window's sync panel do alike
// with the commands every tile posts: which folder a command names, the
// one confirmation before a folder goes, its settings sheet and its local
// folder. Each window keeps its own buttons and reloads.
namespace SyncFolderCommands {

using Handler = std::function<void(const std::shared_ptr<SyncDisk> &)>;

// One handler per tile command; the cloud-path one gets the folder with its
// remote root marked as a folder.
struct Handlers
{
    Handler start;
    Handler pause;
    Handler remove;
    Handler settings;
    Handler details;
    Handler cloudPath;
    Handler localPath;
};

// Tiles post their own folder object; a command posted by others may carry a record.
std::shared_ptr<SyncDisk> diskOf(const QVariant &object);

// Observes the seven tile commands for `owner` on the default centre, until
// the owner stops observing.
void observe(QObject *owner, const Handlers &handlers);

// Runs `work` on the main thread once the current posting has returned, and
// not at all once `owner` has gone.
void later(QObject *owner, std::function<void()> work);

// Hands `changed` each folder state the engine reports from its own threads,
// on the main thread while `owner` lives, until the owner stops observing.
void observeStateChanges(QObject *owner, std::function<void(const SyncDisk &)> changed);

// Asks first; then pauses the folder if it runs (the pause goes to the folder
// being deleted, which need not be the selected one when the command came
// from another tile's menu) and deletes it. False when the user said no.
bool confirmAndDelete(const std::shared_ptr<SyncDisk> &disk);

// The folder's settings sheet in `field`, replacing one open before.
void showSettings(QPointer<SettingSyncFolderWindowController> &field, const std::shared_ptr<SyncDisk> &disk);

// Opens the folder's local copy, or says it was deleted.
void openLocalPath(const Entry &remoteRoot);

} // namespace SyncFolderCommands
