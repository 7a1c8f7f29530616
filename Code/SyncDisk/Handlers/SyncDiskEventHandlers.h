/*
 * Routes each kind of folder change to the part that handles it: server changes to one, created
 * and modified items to another, removed and renamed items to a third. The overrides keep no state
 * of their own; what the parts are given in common is a weak reference to the queue.
 */
#pragma once

#include "SyncDiskEventHandler.h"
#include "SyncDiskLocalCreations.h"
#include "SyncDiskLocalRemovals.h"
#include "SyncDiskRemoteChanges.h"
#include "SyncDiskTransferEnd.h"

#include <memory>

// The handlers a folder queue runs for real: one part per kind of change,
// and the transfer-end part that settles the work they start.
class SyncDiskEventHandlers : public SyncDiskEventHandler
{
public:
    explicit SyncDiskEventHandlers(const std::weak_ptr<SyncDiskTaskQueue> &queue);

    void RemoteDelta(const QVariantMap &object) override { m_remote.RemoteDelta(object); }
    void EventStreamEventFlagItemCreatedDir(const QString &filePath) override
    {
        m_creations.EventStreamEventFlagItemCreatedDir(filePath);
    }
    void EventStreamEventFlagItemCreatedItem(const QVariantMap &object) override
    {
        m_creations.EventStreamEventFlagItemCreatedItem(object);
    }
    void EventStreamEventFlagItemModifiedItem(const QString &filePath) override
    {
        m_creations.EventStreamEventFlagItemModifiedItem(filePath);
    }
    void EventStreamEventFlagItemRemovedItem(const QString &filePath) override
    {
        m_removals.EventStreamEventFlagItemRemovedItem(filePath);
    }
    void EventStreamEventFlagItemRenamedItem(const QVariantMap &object) override
    {
        m_removals.EventStreamEventFlagItemRenamedItem(object);
    }
    // Lets the root question for the coming batch go out before its first upload needs the answer.
    void nextBatchAhead(quint64 next) override { m_creations.askRootAhead(next); }

private:
    SyncDiskRemoteChanges m_remote;
    SyncDiskLocalCreations m_creations;
    SyncDiskLocalRemovals m_removals;
    // No override forwards to this part; it lives and ends with the others.
    SyncDiskTransferEnd m_transferEnd;
};
