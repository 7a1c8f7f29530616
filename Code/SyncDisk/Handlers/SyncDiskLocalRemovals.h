#pragma once

#include "Entry.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"
#include "SyncDiskHandlerPart.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class SyncDiskTaskQueue;

// Local removals, renames and moves carried to the server. Runs on the
// queue's worker, which waits (bounded) for each server answer, so the
// folder's rows always change in the order the user acted. A removed file
// is deleted there only while the server holds the version its row
// records; another version comes down instead.
class SyncDiskLocalRemovals : private SyncDiskHandlerPart
{
public:
    // Longest wait for one server answer; past it the work is parked.
    static constexpr std::chrono::milliseconds AnswerWait{120000};

    explicit SyncDiskLocalRemovals(std::weak_ptr<SyncDiskTaskQueue> queue);

    // Removals of files and folders alike.
    void EventStreamEventFlagItemRemovedItem(const QString &filePath);
    // Renames and moves of files and folders alike: "filePath", "oldName", "newName".
    void EventStreamEventFlagItemRenamedItem(const QVariantMap &object);

private:
    enum class Outcome { Done, Gone, Refused, Unreachable };

    void deleteRemoteFile(SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &localPath);
    void successDelete(SyncDiskTaskQueue &queue, const SyncDisk &disk, const QString &localPath, bool isDir);
    Outcome renameOnServer(const SyncDisk &disk, const Entry &old, const QString &newRemotePath);
    Outcome moveOnServer(const SyncDisk &disk, const Entry &old, const QString &newLocalPath,
                         const QString &newRemotePath);
    void recordMove(const SyncDisk &disk, const SyncDiskFile &oldRow, const QString &newLocalPath,
                    const QString &newRemotePath);
};
