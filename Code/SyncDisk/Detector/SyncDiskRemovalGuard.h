#pragma once

#include "SyncDisk.h"

#include <QString>
#include <QStringList>

#include <optional>

// Whether items gone from a sync folder's disk may be taken for the user's
// deletions, which the folder then carries out on the server. What is left
// on disk when the removals are handled decides, not how many events came:
// the events of one emptying may arrive over several batches, while the disk
// already shows its end.
//
// Refused, and the folder goes unavailable instead, when:
// - the root is empty while at least two rows in step remain anywhere below
//   it (an emptied or unmounted root);
// - a folder is empty while at least two of its direct children have rows
//   in step (every child of it removed);
// - the folder the removals were in cannot be read, or the root is gone.
// The last item of a folder removed alone is a deletion like any other.
// A folder removed with its contents is judged by the nearest folder still
// there above it.
class SyncDiskRemovalGuard
{
public:
    // Why the removals of these paths, none of them on disk now, must not
    // reach the server; nothing when they may.
    static std::optional<QString> refusal(const SyncDisk &disk, const QStringList &removed);
    // Why the folder cannot be watched as it is (it cannot be listed); nothing
    // when it can, or when it is gone.
    static std::optional<QString> unreadable(const QString &folder);

    SyncDiskRemovalGuard() = delete;
};
