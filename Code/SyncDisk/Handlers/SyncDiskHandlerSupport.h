#pragma once

#include "Entry.h"
#include "SyncDisk.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class SyncDiskTaskQueue;

// Small steps the folder handlers share.
namespace SyncDiskHandlerSupport {

// "name (conflict yyyy-MM-dd HHmmss).ext" for a file name; the extension is
// the part after the last dot unless the name starts with it.
QString conflictCopyName(const QString &fileName, const QDateTime &when);

// Moves the local file aside under its conflict name, next to it, never over
// anything (a name already taken gets " 2", " 3", ... before the extension).
// The path moved to, or nothing when the move failed or nothing was there.
std::optional<QString> moveToConflictCopy(const QString &path, const QDateTime &when = QDateTime::currentDateTime());

// Queues the local event again at the end of the folder's waiting list.
void retryLocalTask(SyncDiskTaskQueue &queue, const QString &path, const QString &key);

// A copy of the folder's remote root standing for a remote item: path set,
// neid emptied, the folder flag as given.
Entry remoteEntryFor(const SyncDisk &disk, const QString &remotePath, bool isDir);

// The folder record as it is now (the record is shared with the detectors).
SyncDisk folderSnapshot(const std::shared_ptr<SyncDisk> &disk);

} // namespace SyncDiskHandlerSupport
