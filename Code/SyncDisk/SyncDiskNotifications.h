#pragma once

#include "NotificationNames.h"
#include "SyncDisk.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// Names of the notifications the sync engine posts and observes (the names
// other parts share with it are in NotificationNames.h). Local events
// and server change sets carry a dictionary with "syncDisk" (a
// std::shared_ptr<SyncDisk> in a QVariant) and their own keys.
namespace SyncDiskNotice {
inline QString createdItem() { return QStringLiteral("EventStreamEventFlagItemCreated_Item"); }
inline QString createdDir() { return QStringLiteral("EventStreamEventFlagItemCreated_Dir"); }
inline QString removedItem() { return QStringLiteral("EventStreamEventFlagItemRemoved_Item"); }
inline QString removedDir() { return QStringLiteral("EventStreamEventFlagItemRemoved_Dir"); }
inline QString renamedItem() { return QStringLiteral("EventStreamEventFlagItemRenamed_Item"); }
inline QString renamedDir() { return QStringLiteral("EventStreamEventFlagItemRenamed_Dir"); }
inline QString modifiedItem() { return QStringLiteral("EventStreamEventFlagItemModified_Item"); }
inline QString remoteDelta() { return QStringLiteral("RemoteDeltaNotice"); }
// Object: the SyncDisk (by value, as the database's batch insert posts it).
inline QString stateChanged() { return Notice::syncDiskStateChanged(); }
// Object: the folder's diskId. A row reached the folder's finished history;
// posted on the main thread, after the row is stored, so a reader sees it.
inline QString historyAdded() { return QStringLiteral("SyncDiskHistoryAdded"); }
// Object: a dictionary with "syncDisk" and "isCreateSyncDisk".
inline QString typeChanged() { return QStringLiteral("SyncDiskTypeNotification"); }

// The folder of a notification's "syncDisk", held or by value; none when it
// carries no folder.
inline std::optional<SyncDisk> syncDiskOf(const QVariant &value)
{
    if (value.canConvert<std::shared_ptr<SyncDisk>>() && value.value<std::shared_ptr<SyncDisk>>())
        return *value.value<std::shared_ptr<SyncDisk>>();
    if (value.canConvert<SyncDisk>())
        return value.value<SyncDisk>();
    return std::nullopt;
}
}
