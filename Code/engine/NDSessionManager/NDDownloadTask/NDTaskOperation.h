#pragma once

#include "NDOperationDelegate.h"
#include "NDSessionManager.h"
#include "NDTaskInfo.h"
#include "NDURLRequest.h"
#include "NDUtilHash.h"
#include "NetworkParam.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class NDBlockHasher;
class NDTaskRecord;
class QNetworkReply;

// Moves one block of one task. Download side: a ranged GET whose body is
// written into the task's temporary file at the block's offset, accepted only
// as 206 with the asked range (or 200 carrying the whole file for block 0) and
// exactly the block's length; nothing is written before the answer's headers
// pass. Upload side: the block's digest comes from the task's hasher (or the
// block is read and hashed here), the service is asked whether it holds it,
// and only when it does not is the block read and sent as one chunk; a file
// of 0 bytes is stored by one call instead. Every outcome reaches the delegate
// once.
//
// Threads: downloads stream on the block's session lane, except the block of
// a small file, which is fetched whole on one of the session's sender
// threads. An upload block is hashed ahead by the task's hasher (or read and
// hashed on a small read pool); its hash query, the read of its bytes and its
// chunk then run on a sender thread. The block of a small upload is read and
// hashed on the sender too. Sender threads send over their own kept-alive
// connection.
//
// A block gets MaxAttempts attempts; failed attempts are sent again after a
// short wait (through Clock). Answers that settle the block at once (403, 404,
// an approval rule, no network, a full disk or quota) are not retried.
class NDTaskOperation : public std::enable_shared_from_this<NDTaskOperation>
{
public:
    static constexpr int MaxAttempts = 3;
    static constexpr int RetryWaitMs = 1000;   // times the attempt number
    // A file up to this size moves whole, each of its steps on one sender
    // thread: for it the hand-overs between threads (streaming through the
    // access manager, hashing ahead) cost more than its bytes take.
    static constexpr qint64 SmallFileLimit = 1024 * 1024;

    static std::shared_ptr<NDTaskOperation> initWithTaskInfo(std::shared_ptr<NDTaskRecord> record, qint32 index,
                                                             const NetworkParam &networkParam);

    void setOperationDelegate(std::weak_ptr<NDOperationDelegate> delegate) { m_delegate = std::move(delegate); }
    // Upload side: where the block's digest comes from; without one the
    // block is read and hashed by the operation itself.
    void setBlockHasher(std::shared_ptr<NDBlockHasher> hasher) { m_hasher = std::move(hasher); }
    // Upload side: the hash queries of a task differ only in their digest, so
    // one query is built (building a request reads the configuration, twice)
    // and each block's query is that one with its digest put in; the tasks of
    // one service and session share it. Nothing when the request cannot
    // serve as one.
    static std::shared_ptr<const NDURLRequest> hashQueryTemplate(const NetworkParam &networkParam, bool isSync);
    void setHashQueryTemplate(std::shared_ptr<const NDURLRequest> query) { m_queryTemplate = std::move(query); }
    // Download side: a block's request built ahead, while the task waited for
    // something else, with the task's fields it was built from. The block's
    // first attempt sends it when the block's own task still has those fields.
    struct PreparedRequest
    {
        NDURLRequest request;
        QStringList builtFrom;
    };
    static PreparedRequest prepareDownloadRequest(const NDTaskInfo &task, qint32 index,
                                                  const NetworkParam &networkParam);
    void setPreparedRequest(PreparedRequest prepared) { m_prepared = std::move(prepared); }
    qint32 index() const { return m_index; }
    int retryTimes() const { return m_retryTimes; }
    bool isCancelState() const { return m_cancelled; }

    void start();
    // Stops the block; it reports a cancellation (unless it already reported).
    void cancelTask();

    ~NDTaskOperation();
    NDTaskOperation(const NDTaskOperation &) = delete;
    NDTaskOperation &operator=(const NDTaskOperation &) = delete;

private:
    NDTaskOperation(std::shared_ptr<NDTaskRecord> record, qint32 index, const NetworkParam &networkParam);

    static std::shared_ptr<const NDURLRequest> buildHashQueryTemplate(const NetworkParam &networkParam, bool isSync);

    qint64 offset() const;
    qint64 currentlockSize() const;
    bool isSync() const;

    bool isSmallFile() const;   // at most SmallFileLimit bytes

    // Download side: a small file is fetched whole on a sender thread
    // (fetchSmallBlock); larger ones stream on the lane.
    void downloadAttempt();
    // Resets the attempt's state and builds its request; false (and the
    // cancellation reported) when the block was cancelled meanwhile.
    bool prepareDownloadAttempt();
    // What a block's download request is built from.
    static QStringList downloadRequestInputs(const NDTaskInfo &task, qint32 index, const NetworkParam &networkParam);
    void initDownloadTask();
    void checkDownloadHeaders(QNetworkReply *reply);
    void downloadReadyRead(QNetworkReply *reply);
    void downloadFinished(QNetworkReply *reply);
    void fetchSmallBlock();
    // Whether a 2xx answer carries exactly the block (length -1: not told).
    bool answerFits(int status, const QByteArray &range, qint64 length);
    bool openTmpFile();
    // Writes the next bytes of the block at their offset; false on failure.
    bool writeBlockBytes(const char *data, qint64 size);
    void closeTmpFile();
    // The outcome of an attempt once its answer is in (or failed).
    void settleDownload(int status, const std::optional<NDNetworkError> &transportFailure, bool cancelledByCaller);

    // Upload side.
    void initUploadTask();                                          // read pool
    void uploadSmallFile();                                         // sender
    void digestReady(const QString &digest);
    void querySoon();
    // The rest on a sender thread.
    void queryHash();
    bool readBlock();
    // Reads the block, or fails the operation when the file cannot give it.
    bool readBlockOrFail();
    // Reads the block and takes its digest; false when cancelled or failed.
    bool readAndHashBlock();
    // Fails the operation for an answer that no retry can mend.
    bool failsForGood(int statusCode, const std::optional<QVariantMap> &body);
    void queryAnswered(const NDSessionAnswer &answer);
    void uploadData(const QString &uploadId, const QString &hash);
    void resendChunk();
    void sendBlock(bool checkDigest);
    void chunkAnswered(const NDSessionAnswer &answer);
    void upLoadZeroFile();                                          // main thread answer

    // A failed attempt: again after a wait, or the block's failure with
    // finalCode once the attempts are spent.
    void attemptFailed(qint64 finalCode, const QString &message, void (NDTaskOperation::*again)());
    void fail(qint64 code, const QString &message);
    void completionDelegateHandleWithError(const std::optional<NDError> &error, const QString &hash);
    void reportCancelled();

    const std::shared_ptr<NDTaskRecord> m_record;
    const NDTaskInfo m_task;   // the task as it was when the block was made
    const NetworkParam m_networkParam;
    const qint32 m_index;
    const int m_lane;              // the session lane that carries this block
    std::weak_ptr<NDOperationDelegate> m_delegate;
    std::atomic<int> m_retryTimes{0};
    std::atomic<bool> m_cancelled{false};
    // The same, carried by the requests a sender waits for (not by a commit:
    // the scheduler sends that), so that a cancelled block lets its sender go.
    const std::shared_ptr<std::atomic<bool>> m_sendCancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_reported{false};
    std::mutex m_smallWrite;       // a small block's write against its cancellation

    // Session-thread state of the attempt in flight.
    NDURLRequest m_request;
    std::optional<PreparedRequest> m_prepared;
    QPointer<QNetworkReply> m_reply;
    int m_tmpFile = -1;            // the temporary file, open while a 2xx answer is written
    bool m_headersChecked = false;
    bool m_accepted = false;       // a 2xx answer whose range and length fit
    bool m_rejected = false;       // a 2xx answer that does not fit: nothing written
    bool m_writeFailed = false;
    QString m_writeError;
    qint64 m_written = 0;
    // The SHA-256 of the bytes written so far, when the blocks are cut as the
    // content hash cuts them: the check before the rename need not read them again.
    std::unique_ptr<NDUtil::Sha256Stream> m_writtenDigest;
    QByteArray m_errorBody;

    // Upload side.
    std::shared_ptr<NDBlockHasher> m_hasher;
    std::shared_ptr<const NDURLRequest> m_queryTemplate;
    QByteArray m_uploadData;
    QString m_hash;
    QString m_uploadid;
};
