#pragma once

#include "Entry.h"
#include "NDTaskInfo.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class SyncDiskTaskQueue;
namespace SyncDiskHandlerSupport {
class TaskIndex;
}

// The end of the folder's transfers: a finished task writes its row and
// settles its event, a failed one is parked or dropped. Observes the
// transfer engine's task changes for as long as it lives.
class SyncDiskTransferEnd
{
public:
    explicit SyncDiskTransferEnd(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskTransferEnd();
    SyncDiskTransferEnd(const SyncDiskTransferEnd &) = delete;
    SyncDiskTransferEnd &operator=(const SyncDiskTransferEnd &) = delete;

    // Main thread: one notice of the engine about a task.
    void taskStateChanged(const NDTaskInfo &task);

    // Where a download waits until it is complete.
    static QString tmpFilePath(const QString &downloadPath);
    static void deleteTmpFile(const QString &downloadPath);

private:
    struct Shared;

    // What settling a transfer's event needs of its task: the event's key
    // and what names it. Carried in place of the task, whose record costs
    // more to let go of than the rest of the settling, on the one thread
    // that settles every end.
    struct Settlement
    {
        QString key;
        QString path;
        QString pathType;
    };

    static bool isCurrentSyncDisk(const SyncDiskTaskQueue &queue, const NDTaskInfo &task);
    static void taskFinished(const std::shared_ptr<SyncDiskTaskQueue> &queue, const NDTaskInfo &task);
    static Settlement settlementOf(const NDTaskInfo &task);
    // Settles the transfer's event now, or after the settle pause.
    static void settleSoon(const std::weak_ptr<SyncDiskTaskQueue> &queue, const Settlement &settlement);
    // Writes a finished download's row without waiting; `then` runs once it
    // is written, on the transfer ends' thread.
    static void saveDownloadLater(SyncDiskTaskQueue &queue, const NDTaskInfo &task, std::function<void()> then);
    // Records a finished transfer (for an upload, with the server's entry
    // asked for first); `then` runs once its row is written.
    static void saveTaskFinished(SyncDiskTaskQueue &queue, const NDTaskInfo &task, std::function<void()> then);
    // Writes the row of an upload stored under its own name without waiting;
    // a file changed since it was read goes up again, then `then` runs.
    // `committed`: the entry is the commit's answer for what was sent.
    static void saveUploadLater(SyncDiskTaskQueue &queue, const Entry &entry, bool committed, const NDTaskInfo &task,
                                std::function<void()> then);
    // Writes the row of an upload the server stored under another name and
    // gives its file that name; the file's hash as read now.
    static QString saveRenamedUpload(SyncDiskTaskQueue &queue, const Entry &entry, const NDTaskInfo &task);
    static void settle(SyncDiskTaskQueue &queue, const Settlement &settlement);
    static void taskFailed(SyncDiskTaskQueue &queue, const NDTaskInfo &task);
    static void localSourceGone(SyncDiskTaskQueue &queue, const NDTaskInfo &task);

    std::shared_ptr<Shared> d;
};
