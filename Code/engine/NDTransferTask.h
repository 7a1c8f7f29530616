#pragma once

#include "NDTaskInfo.h"
#include "NDTaskOperation.h"
#include "NDURLRequest.h"
#include "NetworkParam.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NDTaskOperationQueue;
class NDSerialContext;
class NDTaskRecord;
class OperationQueue;
struct NDSessionAnswer;
struct Notification;

// Receives every state or progress change of a transfer task as a snapshot of
// the task's record: one report at a time, in the order the task made them,
// on the thread where the task is working (its reports never wait for the
// main thread, whose turn would hold up the start of the next transfer).
class DownloadTaskDelegate
{
public:
    virtual ~DownloadTaskDelegate() = default;
    virtual void downloadTaskProgress(const NDTaskInfo &taskInfo) = 0;
    // Every byte of the download is written; what is left is waiting for the
    // disk, which needs no place among the running transfers.
    virtual void downloadTaskWritten() {}
};

// Drives one transfer task from its start to the hand-over of its blocks. For
// a file it checks the space (the free quota for an upload, the free space of
// the target's volume for a download), checks that the source exists, learns
// the size (local attributes, or the server's metadata with the download
// right), cuts the file into blocks, prepares the download's temporary file
// "<target>.zidirevezara" and hands the blocks to its block scheduler. A
// folder task is expanded into child tasks instead (addUploadsSubFile,
// addDownloadSubFile). It pauses and cancels the task, and stops when
// "stopTransfer" is posted with its record.
//
// The task owns the one live record; reports to the delegate and every read
// from outside are snapshots. Each task has one unit of work at a time,
// `operation`: the start of a file runs on the session's senders (four), which
// send its first request, the folder walks on the shared transfer operation
// queue (four at a time).
class NDTransferTask : public std::enable_shared_from_this<NDTransferTask>
{
public:
    // The task of the record: a fresh UUID when it has no id, and, for a
    // file, the block size of its direction from the engine settings (a
    // download resumed with block flags keeps the block size they count).
    static std::shared_ptr<NDTransferTask> initDownloadTask(NDTaskInfo taskInfo);
    ~NDTransferTask();

    NDTaskInfo taskInfo() const;
    QString taskId() const;
    void setNetworkParam(const NetworkParam &networkParam);
    NetworkParam networkParam() const;
    void setDownloadTaskDelegate(std::weak_ptr<DownloadTaskDelegate> delegate);
    bool isRunning() const { return m_isRunning; }

    // The start, on the caller's thread: observes "stopTransfer", then
    // expands a folder, or checks the space of a file and queues doStart.
    void start1();
    void start();
    void doStart();
    void splitFile(std::function<void()> completion);
    void setFileSizeByAttributes(std::function<void()> completion);
    void setFileSizeByMetadata(std::function<void()> completion);
    // Makes the block scheduler once and starts it.
    void run();
    void pause();
    // pause, and the temporary file of a download that has not completed
    // goes: it is never a user's file. With deleteFiles what else the task
    // wrote goes too (the target it completed; for a folder, the folders its
    // children left empty). The task's hash file always goes: the task is
    // being removed.
    void cancel(bool deleteFiles);
    void stopTransfer(const Notification &notification);
    void transferTaskStop();

    // The space check: (enough, error code).
    void checkSpaceCapacity(const std::function<void(bool, qint64)> &completion);
    static bool hasPermission(qint32 direction, const QVariant &accessMode);
    static bool isSessionExpired(int httpStatus);
    // Whether a file exists at the task's target whose content hash is the
    // given record's fileHash.
    bool isFileExist(const NDTaskInfo &taskInfo) const;
    // Stores the record: the sub-task store for direction 5, the
    // transfer-task table otherwise.
    static void updateDB(const NDTaskInfo &taskInfo);
    static std::optional<NDTaskInfo> getTaskFromDBByFilePath(const QString &path, const QString &fileHash);
    static bool taskIsFinished(const NDTaskInfo &taskInfo);

    // Folder expansion (the folder walks).
    void addUploadsSubFile();
    void addDownloadSubFile();
    // Changes the live record under its lock (the folder walks, and the
    // operation that folds a folder's children into it).
    void editTaskInfo(const std::function<void(NDTaskInfo &)> &change);
    friend class NDTransferTaskFolder;

    NDTransferTask(const NDTransferTask &) = delete;
    NDTransferTask &operator=(const NDTransferTask &) = delete;

private:
    // One unit of work on the shared transfer operation queue; cancelling it
    // drops it when it waits and tells it to stop when it runs.
    struct Operation
    {
        std::atomic<bool> cancelled{false};
        qint64 queueId = 0;
        QString name;
    };

    explicit NDTransferTask(NDTaskInfo taskInfo);

    static OperationQueue &transferOperationQueue();
    // Queues the body as the task's operation, named after its local path:
    // on the shared transfer operation queue, or on the session's senders.
    void queueOperation(std::function<void()> body, bool onSender = false);
    bool isOperationCancelled() const;
    void cancelOperation();

    NDURLRequest metadataRequest() const;
    void metadataAnswered(const NDSessionAnswer &answer, const std::function<void()> &completion);
    // Ends the task when the metadata answer refuses the transfer, its early
    // temporary file taken back first.
    bool metadataRefused(const NDSessionAnswer &answer, const QVariantMap &dict);
    // A download resumed with its block flags: starts over when the server's
    // file is another version, or when the record cannot tell which version
    // its flagged blocks are of; keeps only the flags the temporary file holds.
    void resumeWithFlags();
    // Empty when the task was removed meanwhile (nothing made); else whether
    // the temporary file is ready.
    std::optional<bool> prepareResumedFile(bool startOver);
    void splitCompleted();
    // Removes the temporary file made while the metadata answer was on its
    // way, when the download ends without using it.
    void discardEarlyTmpFile();
    // Takes the download's target (NDDownloadTargets). False when another
    // download holds it: this start ends, and starts again once the target
    // is let go, unless the task was paused, removed or started anew.
    bool holdTarget();
    void startAfterWait(const std::shared_ptr<Operation> &waiting);
    // Ends the task without blocks: state 4 with the code (a message from the
    // code unless given), the delegate told.
    void failTask(qint64 code, const QString &message = QString(), bool alsoPause = false);
    // Writes the record's cleared block flags and waits until they are stored.
    void storeClearedFlags();
    void report();
    void removeWrittenFiles(bool withTarget);
    // Hands the snapshot to the delegate through the task's reports context:
    // at once when no other report is being handed over, else after it.
    void deliver(const NDTaskInfo &snapshot);
    void deliverWritten();
    // Calls the delegate, if it is still there, in turn on the reports context.
    void toDelegate(std::function<void(DownloadTaskDelegate &)> call);

    const std::shared_ptr<NDTaskRecord> m_record;
    const std::shared_ptr<NDSerialContext> m_reports;
    mutable std::mutex m_mutex;              // guards the fields below
    NetworkParam m_networkParam;
    std::weak_ptr<DownloadTaskDelegate> m_delegate;
    std::shared_ptr<Operation> m_operation;
    std::shared_ptr<NDTaskOperationQueue> m_operationQueue;
    // A new download's first block request, built during its metadata request.
    std::optional<NDTaskOperation::PreparedRequest> m_preparedBlock;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_observing{false};
    // A new download's temporary file, made during its metadata request.
    std::atomic<bool> m_tmpFileReady{false};
    std::atomic<bool> m_errorWithSubFileHandle{false};
};
