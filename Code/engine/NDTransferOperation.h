#pragma once

#include "NDTaskInfo.h"
#include "NDTransferTask.h"
#include "NetworkParam.h"
#include "ZROperationQueue.h"

#include <QElapsedTimer>
#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Told when an operation's record changes; the managers set themselves.
class TransferOperationDelegate
{
public:
    virtual ~TransferOperationDelegate() = default;
    virtual void transferChanged(const NDTaskInfo &) {}
};

// The operation of one transfer task in its manager's queue. It holds the
// task (which owns the one live record), writes the record's row whenever
// the task reports, posts "TASK_STATE_CHANGED" with a snapshot on the main
// thread, and folds the progress of a folder's children into the folder.
class NDTransferOperation : public ZROperation, public DownloadTaskDelegate
{
public:
    // For a direction-1 folder the size becomes the folder's total; with
    // isInsertDB the row is inserted (direction 5 into the sub-task store).
    static std::shared_ptr<NDTransferOperation> initWithTransferInfo(const NDTaskInfo &taskInfo,
                                                                     const NetworkParam &networkParam,
                                                                     bool isInsertDB = true);

    void start() override;
    // Unless complete: the task pauses, state 3 is written and posted.
    void pause();
    // The task pauses; a new or transferring record becomes 3, written and posted.
    void cancel() override;
    // The task is cancelled (deleteFile: its local files go too) and its row deleted.
    void remove(bool deleteFile);

    void downloadTaskProgress(const NDTaskInfo &taskInfo) override;
    void downloadTaskWritten() override { ZROperation::leaveQueue(); }

    QString getTaskId() const;
    // A snapshot of the live record.
    NDTaskInfo getTaskInfo() const;
    // Changes the live record under its lock.
    void editTaskInfo(const std::function<void(NDTaskInfo &)> &change);
    std::shared_ptr<NDTransferTask> task() const;
    void setTransferOperationDelegate(TransferOperationDelegate *delegate) { m_transferOperationDelegate = delegate; }

    // A child of this folder reported: its bytes, its end, and the folder's own end.
    void childProgress(const NDTaskInfo &child);
    // Writes this record's row and posts it.
    void storeAndPost();

    static void transferChangedCallBack(const NDTaskInfo &taskInfo);
    static void insertTaskInfoToDb(const NDTaskInfo &taskInfo);
    static void updateTaskInfoToDb(const NDTaskInfo &taskInfo);
    static void deleteTaskInfoToDb(const NDTaskInfo &taskInfo);

    QString operationTaskId() const override { return getTaskId(); }
    QString operationParentTaskId() const override;
    bool operationIsComplete() const override;

private:
    NDTransferOperation() = default;
    void transferProgressChanged(const NDTaskInfo &taskInfo);
    // Writes the row of the live record, and posts it with post; the caller
    // holds m_writeMutex.
    void storeLocked(bool post);
    // The folder that a child belongs to, when it is not held live.
    static void foldIntoStoredParent(const NDTaskInfo &child);

    // A finished child swaps its task for a fresh one that holds only the
    // final record: the manager keeps every finished child of a folder, and
    // the spent task's block scheduler and observers would stay with it.
    void releaseFinishedTask();
    void logFailure(const NDTaskInfo &taskInfo);

    mutable std::mutex m_taskMutex;   // guards m_task (swapped once a child finishes)
    std::shared_ptr<NDTransferTask> m_task;
    TransferOperationDelegate *m_transferOperationDelegate = nullptr;
    // Orders the row writes of this record (its own reports, its children's
    // folds, pause and cancel come from different threads) and guards the
    // fold's state: the bytes of each child already counted in this folder,
    // and when the folder's progress was last written.
    std::atomic<bool> m_failureLogged{false};   // this run's failure has its log line
    std::mutex m_writeMutex;
    QHash<QString, qint64> m_childBytes;
    QElapsedTimer m_lastProgressWrite;
};
