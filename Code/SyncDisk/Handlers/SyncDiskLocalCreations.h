#pragma once

#include "Entry.h"
#include "NDUtilFile.h"
#include "SyncDisk.h"
#include "SyncDiskHandlerPart.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

class SyncDiskTaskQueue;
class EntryResponse;
namespace SyncDiskHandlerSupport {
class TaskIndex;
}

// New and changed local items: folders are made on the server, files are
// uploaded unless the server already holds the same content.
class SyncDiskLocalCreations : private SyncDiskHandlerPart
{
public:
    explicit SyncDiskLocalCreations(std::weak_ptr<SyncDiskTaskQueue> queue);
    ~SyncDiskLocalCreations();

    void EventStreamEventFlagItemCreatedDir(const QString &filePath);
    void EventStreamEventFlagItemCreatedItem(const QVariantMap &object);
    void EventStreamEventFlagItemModifiedItem(const QString &filePath);
    // The remote root is asked for batch `batch` before it starts, while the
    // uploads of the batch before it end: its uploads then need not wait.
    void askRootAhead(quint64 batch);

    // Rows of an item that exists on the server now (entry as the server
    // answered it); a new row is in step from the start.
    static void insertOrUpdateSyncFile(Entry entry, const QString &filePath, const SyncDisk &disk);

private:
    enum class UploadKind { WithRev, Resume, New };

    std::shared_ptr<SyncDiskHandlerSupport::TaskIndex> tasks(const std::shared_ptr<SyncDiskTaskQueue> &queue);
    void uploadFile(SyncDiskTaskQueue &queue, const QString &filePath);
    void createRemoteDir(SyncDiskTaskQueue &queue, const QString &filePath);
    static void createDir(const std::shared_ptr<SyncDiskTaskQueue> &queue, const Entry &folder, const QString &filePath);
    // An unchanged file whose event the skip rules settled: its row takes the
    // stamp read before the hash, so the next look needs no hash.
    static void recordUnchanged(const SyncDisk &disk, const QString &filePath, const NDUtil::FileAttributes &attributes,
                                const QString &comparedHash);
    bool isFolderDragUpload(const QString &filePath, const SyncDisk &disk) const;
    void feedFolder(SyncDiskTaskQueue &queue, const QString &filePath);
    void refreshCanUpload(SyncDiskTaskQueue &queue);
    // Asks for the remote root, then adds (or resumes) the upload on the answer.
    void askRootThenUpload(SyncDiskTaskQueue &queue, const QString &filePath, const Entry &target, UploadKind kind,
                           const QString &taskId);
    static void rootAnswered(const std::shared_ptr<SyncDiskTaskQueue> &queue,
                             const std::shared_ptr<SyncDiskHandlerSupport::TaskIndex> &tasks,
                             const EntryResponse &answer, const QString &filePath, Entry target, UploadKind kind,
                             const QString &taskId);

    struct RootAsk;
    struct RootCheck;
    static void sendRootAsk(const std::shared_ptr<RootCheck> &check, const std::shared_ptr<RootAsk> &ask,
                            const Entry &root);

    const std::shared_ptr<RootCheck> m_rootCheck;
    std::once_flag m_tasksOnce;
    std::shared_ptr<SyncDiskHandlerSupport::TaskIndex> m_tasks;
};
