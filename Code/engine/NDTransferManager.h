#pragma once

#include "NDTaskInfo.h"
#include "NDTransferInfo.h"
#include "NDTransferOperation.h"
#include "NetworkParam.h"
#include "ZROperationQueue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class SyncDisk;

// The tasks of one direction: their operations, a first-in-first-out queue
// that runs four of them at a time, and their rows in the transfer-task table.
// Five process-wide managers serve the directions 1 to 5; one base manager
// keeps the managers of the sync folders (one per folder and direction, made
// on first use). The class operations are the engine's front door.
class NDTransferManager : public TransferOperationDelegate
{
public:
    using OperationPtr = std::shared_ptr<NDTransferOperation>;

    // --- The managers ---------------------------------------------------------
    // 1 to 5; nullptr for any other direction.
    static NDTransferManager *manager(qint32 direction);
    static QList<NDTransferManager *> getAllTransferManagers();
    // The manager of the folder for the direction (made, with its rows loaded,
    // when missing); the base sync manager without a folder.
    static NDTransferManager *transferManagerSyncDiskSingleton(qint32 direction,
                                                              const std::shared_ptr<SyncDisk> &syncDisk);
    static bool allManagerLoadDBFinish();

    // --- Class operations -------------------------------------------------------
    // Hands the parameters to the managers 1 to 5 and the base sync manager; each
    // reloads its rows. "LOADTASK" follows on the main thread once all have loaded.
    static void setNetworkParam(const NetworkParam &networkParam);
    static QString addFile(const NDTransferInfo &transferInfo);
    static QString addFile(NDTransferInfo transferInfo, const std::shared_ptr<SyncDisk> &syncDisk);
    static void resumeTransfer(const QString &taskId);
    static void pauseTransfer(const QString &taskId);
    static void deleteTransfer(const QString &taskId, bool isDeleteFile);
    static std::optional<NDTaskInfo> getTaskInfo(const QString &taskId);
    static NDTransferManager *managerFromTransferId(const QString &taskId);
    static QList<NDTaskInfo> getTranferList(qint32 direction);
    static void pauseAllTransferTask();
    static std::optional<NDTaskInfo> getSyncDiskTaskInfo(const QString &taskId, qint32 direction,
                                                         const std::shared_ptr<SyncDisk> &syncDisk);
    static void deleteTransfer(const std::shared_ptr<SyncDisk> &syncDisk, const QString &path);
    static void deleteTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk);
    static void resumeTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk);
    static void pauseAllTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk);
    static void pauseSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction);
    // Offered to the windows: one direction's manager pauses, or deletes, all.
    static void pauseAllTransfer(qint32 direction);
    static void deleteAllTransfer(qint32 direction);
    static void deleteTransfer(const QString &taskId, bool isDeleteFile, const std::shared_ptr<SyncDisk> &syncDisk);
    // The stored rows of directions 6 and 7 of a sync folder.
    static QList<NDTaskInfo> getAllSyncDiskTaskWithSyncDiskId(const QString &syncDiskId);
    // The last stored row with this remote path and content hash.
    static std::optional<NDTaskInfo> getTaskFromDBByFilePath(const QString &path, const QString &fileHash);
    // The live record of the folder's manager for the direction with this remote path.
    static std::optional<NDTaskInfo> getTaskFromDBByFilePath(const QString &path,
                                                             const std::shared_ptr<SyncDisk> &syncDisk,
                                                             qint32 direction);
    // The live operation of a task wherever it is held: the managers 1 to 5,
    // then the managers of the task's sync folder (or of every folder).
    static OperationPtr findOperation(const QString &taskId, const std::shared_ptr<SyncDisk> &syncDisk = nullptr);
    // A task of the direction, in any of its managers, that downloads to the
    // target and has not completed; nullptr for uploads and an empty target.
    static OperationPtr liveOperationWithTarget(qint32 direction, const QString &target);

    // --- One manager --------------------------------------------------------------
    qint32 direction() const { return m_direction; }
    std::shared_ptr<SyncDisk> syncDisk() const { return m_syncDisk; }
    qint32 syncDiskDirectionType() const { return m_syncDiskDirectionType; }
    NetworkParam networkParam() const;
    bool loadDBDone() const { return m_loadDBDone; }
    QList<OperationPtr> allOperation() const;
    std::shared_ptr<ZROperationQueue> transferQueue() const { return m_transferringQueue; }
    qint32 maxTransferCount() const { return m_maxTransferCount; }

    void setNetworkParamAndLoad(const NetworkParam &networkParam);
    // The id of the new task; for a download whose target an unfinished task
    // of this direction (in any of its managers) already has, that task's id.
    QString addFileToManager(const NDTransferInfo &transferInfo);
    // Adds many requests of this manager's direction, their rows inserted
    // together before any of them starts; the ids in request order.
    QStringList addFilesToManager(const QList<NDTransferInfo> &transferInfos);
    static NDTaskInfo taskInfoWithTransferInfo(const NDTransferInfo &transferInfo);
    void resumeOperation(const QString &taskId);
    void pauseOperation(const QString &taskId);
    void deleteOperation(const QString &taskId, bool isDeleteFile);
    OperationPtr getTransferOperation(const QString &taskId) const;
    QList<NDTaskInfo> getTranferList() const;
    void pauseAllTransfer();
    void pauseOperationsByParentTaskId(const QString &parentTaskId);
    void cancelOperationTaskId(const QString &taskId);
    void deleteAllTransfer();
    void deleteAllTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk);
    // Stops every task of this manager and takes their temporary files.
    void discardTasks();
    // With deleteFiles each child takes what it wrote (see NDTransferTask::cancel).
    void deleteSubFileTaskByParentTaskId(const QString &parentTaskId, bool deleteFiles = false);
    // The child of a folder download for a remote path and a target.
    std::optional<NDTaskInfo> getTaskByPath(const QString &path, const QString &downloadPath) const;
    static std::optional<NDTaskInfo> getTaskFromDBByTaskid(const QString &taskId);
    void deleteSubDBDataByParentFilePath(const QString &path);
    // Runs one stored task of a sync folder again. False when the task turned
    // out complete meanwhile: nothing runs, and no end will be told of it.
    bool resumeTransferSyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction, const QString &taskId);
    static QList<NDTaskInfo> tasksBySyncDisk(const std::shared_ptr<SyncDisk> &syncDisk, qint32 direction);

    NDTransferManager(const NDTransferManager &) = delete;
    NDTransferManager &operator=(const NDTransferManager &) = delete;

private:
    explicit NDTransferManager(qint32 direction, std::shared_ptr<SyncDisk> syncDisk = nullptr);
    static NDTransferManager *baseSyncManager();
    static QList<NDTransferManager *> syncDiskManagers();

    void initTransferListFromDb();
    void doInitTransferListFromDb();
    bool keepsRow(const NDTaskInfo &record) const;
    void appendOperation(const OperationPtr &operation);
    void removeOperation(const OperationPtr &operation);
    // Replaces the list and its indexes; the caller holds m_mutex.
    void setOperations(const QList<OperationPtr> &operations);

    const qint32 m_direction;
    const std::shared_ptr<SyncDisk> m_syncDisk;
    qint32 m_syncDiskDirectionType = 0;
    qint32 m_maxTransferCount = 4;
    std::atomic<bool> m_loadDBDone{false};
    const std::shared_ptr<ZROperationQueue> m_transferringQueue = ZROperationQueue::create();

    mutable std::recursive_mutex m_mutex;   // guards the fields below
    QList<OperationPtr> m_allOperationArray;
    // Indexes of the list: by task id, and by target (children of folder
    // downloads are found by where they write).
    QHash<QString, OperationPtr> m_operationsById;
    QMultiHash<QString, OperationPtr> m_operationsByTarget;
    NetworkParam m_networkParam;
    QList<NDTransferManager *> m_syncDiskTransferManagerArray;   // base sync manager only
};
