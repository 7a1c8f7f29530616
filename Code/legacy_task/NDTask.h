#pragma once

#include "ErrorInfo.h"
#include "NetworkParam.h"
#include "TaskInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class NDCancelToken;
class NDNewSeverApi;
struct NDSessionAnswer;
class NDTaskQueue;

// The network parameters a manager shares with all its tasks: a new upload
// region changes the file server for every one of them.
class SharedNetworkParam
{
public:
    explicit SharedNetworkParam(const NetworkParam &param) : m_param(param) {}
    NetworkParam get() const
    {
        std::lock_guard lock(m_mutex);
        return m_param;
    }
    void setFileServer(const QString &fileServer)
    {
        std::lock_guard lock(m_mutex);
        m_param.setFileServer(fileServer);
    }

private:
    mutable std::mutex m_mutex;
    NetworkParam m_param;
};

// One legacy transfer: the upload of a local file or the download of a remote
// one, cut into blocks that the task's own queue moves a few at a time. The
// task applies every block result under its lock, reports its state and
// progress as notifications on the main thread ("task_changed",
// "task_finish", each with a copy of its TaskStats) and writes itself into the
// task table, except for online-editing transfers.
//
// Every piece of work of a run carries that run's cancel token: a pause, a
// failure or a removal cancels it, so answers that arrive later change nothing.
class NDTask : public std::enable_shared_from_this<NDTask>
{
public:
    static std::shared_ptr<NDTask> initWithTaskParam(const TaskParam &param, qint64 fileSize,
                                                     const std::shared_ptr<SharedNetworkParam> &networkParam);
    ~NDTask();
    NDTask(const NDTask &) = delete;
    NDTask &operator=(const NDTask &) = delete;

    // Readies a (re)start: keeps the progress after a network failure or a
    // pause, clears it after any other failure; ends in state 0.
    void prepareTask();
    // From state 0, 3 or 4: state 1 and the start step on the task's queue.
    void run();
    void pause(qint32 reason);
    // Pauses for good (reason 3); no local file is deleted, whatever the flag.
    bool remove(bool isDeleteFile);
    // Forces a state, as a caller that restores a task's outcome would.
    void setTaskState(qint32 state, qint32 pauseReason = 0);

    TaskInfo getTaskInfo() const;
    QString getTaskId() const;
    QString getSrcPath() const;
    QString getDstPath() const;
    qint32 getTaskState() const;
    bool isTransferring() const;
    void closeFile();
    std::shared_ptr<NDNewSeverApi> getServerApi() const;

    // --- What the task's operations report --------------------------------
    void doRun(const std::shared_ptr<NDCancelToken> &token);
    void onBlockDownloaded(const std::shared_ptr<NDCancelToken> &token, qint64 index,
                           const std::optional<ErrorInfo> &error, const QByteArray &data);
    void onHashCalculated(qint64 index, const QString &hash);
    void onBlockTransferred(qint64 index, qint64 length);
    void onBlockUploaded(const std::shared_ptr<NDCancelToken> &token, qint64 index, qint64 length,
                         bool isSecTransfer, const std::optional<ErrorInfo> &error);
    // A block that could not be read from the source fails the task.
    void onBlockUnreadable(const std::shared_ptr<NDCancelToken> &token, qint64 index);
    // Reads a block of the open source under the file's lock; empty when it cannot.
    QByteArray readBlock(qint64 offset, qint64 length);

    // Block layout of the current size and block size.
    static qint64 blockCount(qint64 fileSize, qint64 blockSize);
    static qint64 blockLength(qint64 index, qint64 fileSize, qint64 blockSize);

private:
    NDTask(const TaskParam &param, qint64 fileSize, const std::shared_ptr<SharedNetworkParam> &networkParam);

    struct SourceStamp
    {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const SourceStamp &) const = default;
    };

    bool fetchFileSize(const std::shared_ptr<NDCancelToken> &token);
    bool getRemoteFileSize(const std::shared_ptr<NDCancelToken> &token);
    void transferZeroSizeFile(const std::shared_ptr<NDCancelToken> &token);
    // Under the lock.
    void calculateFileSection();
    bool openFile();
    bool isCompletedLocked() const;
    qint64 realTransferredBytesLocked() const;
    void clearBlocksLocked();
    SourceStamp currentSourceStamp() const;
    QString finalDownloadPath() const;

    void commitHash(const std::shared_ptr<NDCancelToken> &token);
    static QString committedRevision(const NDSessionAnswer &answer);
    void noteCommittedRevLocked(const QString &rev);
    void finishDownload(const std::shared_ptr<NDCancelToken> &token);
    bool renameTempDownloadPathBack();

    // Under the lock; the notifications are queued to the main thread in order.
    void setStateLocked(qint32 state);
    void onErrorLocked(const QString &code, const QString &message);
    // Reports the error and saves the task, when the run is still current.
    void failRun(const std::shared_ptr<NDCancelToken> &token, const QString &code, const QString &message);
    bool isCurrentRunLocked(const std::shared_ptr<NDCancelToken> &token) const;
    // What a block's answer is worth: nothing when it comes from an earlier
    // run or names no block of the file; an error, which is reported (a
    // network one under the text networkKey names); or a block to take.
    enum class BlockAnswer { Stale, Failed, Usable };
    BlockAnswer blockAnswerLocked(const std::shared_ptr<NDCancelToken> &token, qint64 index,
                                  const std::optional<ErrorInfo> &error, const char *networkKey);
    void notifyLocked(const QString &name) const;
    void onBlockTransferredLocked(qint64 index, qint64 length);
    void saveTask();

    // One field of the task's stats, read under the lock.
    template <typename T, typename Holder>
    T statField(T Holder::*field) const
    {
        std::lock_guard lock(m_mutex);
        return m_info.taskStat.*field;
    }

    mutable std::mutex m_mutex;
    TaskInfo m_info;
    std::shared_ptr<NDTaskQueue> m_taskQueue;
    QStringList m_hashArr;
    std::unique_ptr<QFile> m_file;
    std::mutex m_fileMutex;
    std::shared_ptr<SharedNetworkParam> m_networkParam;
    qint64 m_totalChunkBytes = 0;
    // The source as it was when this run started hashing it.
    SourceStamp m_sourceStamp;
    const qint32 m_userOperType;
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_savePending{false};
};
