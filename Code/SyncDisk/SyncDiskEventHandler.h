#pragma once

#include <QString>
#include <QVariantMap>

// What a folder queue hands each event of a batch to, one member per kind of
// event. The queue calls it on its worker thread with no lock held; the
// handler settles each event later through SyncDiskTaskQueue::removeTask
// (at once, or when the work it started is over), from any thread.
class SyncDiskEventHandler
{
public:
    virtual ~SyncDiskEventHandler() = default;

    // A server change set: {"entries": QList<Entries>, "syncDisk"}.
    virtual void RemoteDelta(const QVariantMap &object) = 0;
    virtual void EventStreamEventFlagItemCreatedDir(const QString &filePath) = 0;
    // The whole local event: "filePath", "syncDisk" and whatever it carries.
    virtual void EventStreamEventFlagItemCreatedItem(const QVariantMap &object) = 0;
    virtual void EventStreamEventFlagItemModifiedItem(const QString &filePath) = 0;
    // Removals of files and folders alike.
    virtual void EventStreamEventFlagItemRemovedItem(const QString &filePath) = 0;
    // Renames of files and folders alike: "filePath", "oldName", "newName".
    virtual void EventStreamEventFlagItemRenamedItem(const QVariantMap &object) = 0;
    // Every event of the batch is handed over and local events wait for
    // batch `next`: what that batch will ask first may be asked now.
    virtual void nextBatchAhead(quint64 next) { Q_UNUSED(next); }
};
