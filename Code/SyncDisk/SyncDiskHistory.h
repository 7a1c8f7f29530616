#pragma once

#include "NDTaskInfo.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QList>

#include <optional>

// The two lists of the sync details window: the files of a folder moving
// now or waiting, and the files it finished. Without a folder they span
// every folder of the user.
namespace SyncDiskHistory {

QList<NDTaskInfo> running(const std::optional<SyncDisk> &folder);

// Cuts every folder's list of finished files to its newest 500.
void trimFinished();

// The newest finished files; a folder's list is first cut to its newest 500.
QList<SyncDiskFile> finished(const std::optional<SyncDisk> &folder);

// Forgets the finished files. A file that finished once may be transferring
// again: clearing the history must not take that transfer away, so the
// folder's transfers of `cleared` are removed only where they are finished
// or failed.
void clearFinished(const std::optional<SyncDisk> &folder, const QList<SyncDiskFile> &cleared);

} // namespace SyncDiskHistory
