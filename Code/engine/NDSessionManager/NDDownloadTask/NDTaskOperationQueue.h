#pragma once

#include "NDOperationDelegate.h"
#include "NDSerialContext.h"
#include "NDTaskInfo.h"
#include "NDTaskOperation.h"
#include "NDURLRequest.h"
#include "NetworkParam.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class NDBlockHasher;
class NDTaskRecord;
struct NDSessionAnswer;

// The block scheduler of one running file transfer. It keeps the blocks that
// still wait (lowest index first), runs at most maxConcurrenceCount block
// operations at once, takes each block's single completion on the task's
// serial context, keeps the block flags and (for uploads) the block hashes of
// the record, and finishes the transfer: the temporary download file moves
// onto its target once it holds the expected size and content hash, or the
// upload is committed. Every change of the record is
// reported through operationFinish with a snapshot.
//
// An upload hashes every block again at each start. Before its one commit the
// source's size and modification time are compared with the ones the blocks
// were read under; a file that changed meanwhile is uploaded again from its
// first block (MaxSourceRestarts times at most, then the task fails).
class NDTaskOperationQueue : public NDOperationDelegate,
                             public std::enable_shared_from_this<NDTaskOperationQueue>
{
public:
    using OperationFinish = std::function<void(const NDTaskInfo &)>;
    static constexpr int MaxCommitAttempts = 3;
    static constexpr int MaxSourceRestarts = 3;

    static std::shared_ptr<NDTaskOperationQueue> initTaskOperationQueue(std::shared_ptr<NDTaskRecord> record,
                                                                        const NetworkParam &networkParam);
    ~NDTaskOperationQueue() override;

    void setOperationFinish(OperationFinish finish);
    // Told once a download has written its last block and waits only for
    // the flushes before it ends.
    void setBytesWritten(std::function<void()> written);
    // Starts or restarts the transfer: the blocks whose flags are not set are
    // sent again. An upload whose commit is under way waits for its answer
    // instead; one whose commit was accepted is complete and sends nothing.
    // A download's first block request built ahead comes with the start it
    // was built for: that start's first block sends it if it still fits the
    // task (NDTaskOperation::setPreparedRequest).
    void start(std::optional<NDTaskOperation::PreparedRequest> firstBlock = std::nullopt);
    // Stops the transfer: no block starts any more, the running blocks are
    // cancelled, the record goes to state 3 unless it ended. Of a start and a
    // pause, the one called last decides. A commit already sent is not
    // recalled: when the service accepts it, the task completes.
    void pause();

    qint32 maxConcurrenceCount() const { return m_maxConcurrenceCount; }

    // NDOperationDelegate
    void uploadProgressChanged(qint32 index, qint64 bytes) override;
    void operationCompletionDelegate(const std::optional<NDError> &error, qint32 index, const QString &hash) override;

private:
    enum QueueState : qint32 { Constructed = 0, Running = 1, Paused = 3 };

    NDTaskOperationQueue(std::shared_ptr<NDTaskRecord> record, const NetworkParam &networkParam);

    // On the serial context. request: the start or pause it answers.
    void doStart(quint64 request, std::optional<NDTaskOperation::PreparedRequest> firstBlock);
    void resumeAtCommit(quint64 request);
    void resetUpload();
    void runTask();
    void startNextTask();
    qint32 getNextBlockIndex();
    void pauseAllRuning();
    void blockCompleted(const std::optional<NDError> &error, qint32 index, const QString &hash);
    void blockFailed(const NDError &error, qint32 index);
    // Download side: the block's bytes are handed to the flush group; its
    // flag is set only once they are on the disk.
    void flushBlock(qint32 index, const QString &hash);
    void blockFlushed(qint32 index, const QString &hash, int error);
    // The block is in: its flag set, the next step taken.
    void blockDone(qint32 index, const QString &hash);
    void finishDownload();
    // Moves the temporary file onto the target and records the target's stamp.
    bool renameIntoPlace(const QString &downloadPath, NDError *failure);
    // A sync download's rename: never through a link, and local data the
    // folder has not seen at the target is kept first.
    bool renameIntoSyncPlace(const NDTaskInfo &finished, NDError *failure);
    // Whether the temporary file may become the target; otherwise the
    // record is failed and its flags cleared.
    bool downloadedFileFits();
    // Reports the completed download once its rename is on the disk.
    void reportWhenRenameDurable(const QString &downloadPath);
    void commitHash();
    // Upload side: a task restored after the process ended may have had its
    // commit stored already, its answer lost: the service's entry at the
    // target is asked for first, and when it holds exactly these blocks it
    // stands for the commit's answer.
    bool commitMayHaveLanded() const;
    void askWhetherCommitLanded();
    void commitLandedAnswered(const NDSessionAnswer &answer);
    void sendCommit();
    void commitAnswered(const NDSessionAnswer &answer);
    bool sourceChangedSinceStart();
    void report();

    bool isUpload() const;

    const std::shared_ptr<NDTaskRecord> m_record;
    const NetworkParam m_networkParam;
    const std::shared_ptr<NDSerialContext> m_context;
    const qint32 m_maxConcurrenceCount;
    OperationFinish m_operationFinish;
    std::function<void()> m_bytesWritten;

    std::atomic<qint32> m_queueTaskState{Constructed};
    // Counts the calls of start and pause; changed under the record's lock.
    std::atomic<quint64> m_lastRequest{0};
    QList<qint32> m_waitingArray;
    QMap<qint32, std::shared_ptr<NDTaskOperation>> m_runingArray;
    QSet<qint32> m_flushingArray;   // download blocks written, waiting for their flush
    bool m_finishing = false;       // renamed; waiting for the folder's flush
    QStringList m_fileHashes;   // per block: upload, the digests committed; download, those written since the start
    int m_commitRetryTimes = 0;
    bool m_commitStarted = false;
    bool m_commitInFlight = false;
    bool m_committed = false;   // the service stored the file
    bool m_askedWhetherCommitLanded = false;
    int m_sourceRestarts = 0;
    qint64 m_sourceSize = -1;
    QDateTime m_sourceModified;
    std::shared_ptr<NDBlockHasher> m_hasher;   // upload: the block digests of this start
    std::shared_ptr<const NDURLRequest> m_hashQuery;   // upload: the hash query of this start
    std::optional<NDTaskOperation::PreparedRequest> m_firstBlock;   // download: while a start runs, see start
};
