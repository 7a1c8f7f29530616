#pragma once

#include "Entries.h"
#include "Entry.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"
#include "SyncDiskHandlerPart.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class SyncDiskTaskQueue;

// What a server change set does to the local folder: new and changed items
// come down (never over local data the server has not seen), deletions go
// to the Trash only for what was in step. A version the folder already
// holds (the report of its own upload, also one read before a later save
// went up) changes nothing.
class SyncDiskRemoteChanges : private SyncDiskHandlerPart
{
public:
    explicit SyncDiskRemoteChanges(std::weak_ptr<SyncDiskTaskQueue> queue);

    // {"entries": QList<Entries>, "syncDisk"}; runs on the queue's worker.
    void RemoteDelta(const QVariantMap &object);

private:
    void createFileFromRemote(SyncDiskTaskQueue &queue, const SyncDisk &disk, const Entries &change);
    void createLocalFolder(SyncDiskTaskQueue &queue, const SyncDisk &disk, const Entries &change,
                           const QString &localPath);
    // `found`: whether the look for links found anything at the path.
    void downloadEntry(SyncDiskTaskQueue &queue, const SyncDisk &disk, const Entries &change, Entry entry,
                       const QString &localPath, bool found);
    void deleteFileFromRemote(SyncDiskTaskQueue &queue, const SyncDisk &disk, const Entries &change);
    void deleteLocalFolder(SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &localPath);
};
