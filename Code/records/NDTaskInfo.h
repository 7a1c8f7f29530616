#pragma once

#include "NDTransferDefines.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class NDTransferInfo;
class SyncDisk;

// The record of one transfer task, from creation to completion. The task that
// owns it keeps the live record; notifications and database rows get copies.
// Its dictionary form (objectToDictionary) is what the transfer-task table
// stores as JSON text: numbers as decimal texts, so that a stored state reads
// "task_state" : "4".
//
// Only the list of child keys is guarded (addSubFileHash / removesubFileHash
// run under the record's own lock, since child completions and the folder walk
// change it from different threads); other fields belong to the owner.
class NDTaskInfo
{
public:
    NDTaskInfo() = default;
    NDTaskInfo(const NDTaskInfo &other);
    NDTaskInfo &operator=(const NDTaskInfo &other);
    // Hands the fields over without touching their shared texts: records
    // move through queues and lists by the thousand.
    NDTaskInfo(NDTaskInfo &&other) noexcept;
    NDTaskInfo &operator=(NDTaskInfo &&other) noexcept;

    // The record of a dictionary form. A null value counts as absent; numbers
    // are read from their text; "taskId" is not read (the table keeps it in a
    // column of its own). Anything but a dictionary gives a default record.
    static NDTaskInfo initWithAttributes(const QVariant &attributes);
    QVariantMap objectToDictionary() const;
    // NDUtil::dictionaryToString(objectToDictionary()), written without the
    // dictionary: the table's text of every row write.
    QString storedText() const;

    // A snapshot: every field but isOriginalImage (which stays false).
    NDTaskInfo copy() const;

    // The request that would make this record again.
    static NDTransferInfo convertTaskToTransfer(const NDTaskInfo &task);

    // Child keys of a folder task that are not yet finished, in the order
    // they were added. An empty key is ignored; a key already held is not
    // added twice. Adding and removing one key take constant time: a folder
    // may have hundreds of thousands of children.
    void addSubFileHash(const QString &key);
    void addSubFileHashes(const QStringList &keys);
    void removesubFileHash(const QString &key);
    QStringList subFileHashArray() const;
    void setSubFileHashArray(const QStringList &keys);
    qsizetype subFileHashCount() const;

    const QString &taskId() const { return d.taskId; }
    void setTaskId(const QString &value) { d.taskId = value; }
    const QString &parentTaskId() const { return d.parentTaskId; }
    void setParentTaskId(const QString &value) { d.parentTaskId = value; }
    bool isDir() const { return d.isDir; }
    void setIsDir(bool value) { d.isDir = value; }
    // A record with this set is not stored in the transfer-task table.
    bool isOriginalImage() const { return d.isOriginalImage; }
    void setIsOriginalImage(bool value) { d.isOriginalImage = value; }
    qint32 direction() const { return d.direction; }
    void setDirection(qint32 value) { d.direction = value; }
    const QString &fileHash() const { return d.fileHash; }
    void setFileHash(const QString &value) { d.fileHash = value; }
    qint64 fileSize() const { return d.fileSize; }
    void setFileSize(qint64 value) { d.fileSize = value; }
    const QString &mtime() const { return d.mtime; }
    void setMtime(const QString &value) { d.mtime = value; }
    qint64 total_transferred_bytes() const { return d.total_transferred_bytes; }
    void setTotal_transferred_bytes(qint64 value) { d.total_transferred_bytes = value; }
    qint64 start_time_ms() const { return d.start_time_ms; }
    void setStart_time_ms(qint64 value) { d.start_time_ms = value; }
    qint64 start_transferred_bytes() const { return d.start_transferred_bytes; }
    void setStart_transferred_bytes(qint64 value) { d.start_transferred_bytes = value; }
    const QString &path() const { return d.path; }
    void setPath(const QString &value) { d.path = value; }
    const QString &downloadPath() const { return d.downloadPath; }
    void setDownloadPath(const QString &value) { d.downloadPath = value; }
    const QString &localPath() const { return d.localPath; }
    void setLocalPath(const QString &value) { d.localPath = value; }
    const QString &path_type() const { return d.path_type; }
    void setPath_type(const QString &value) { d.path_type = value; }
    const QString &from() const { return d.from; }
    void setFrom(const QString &value) { d.from = value; }
    const QString &prefix_neid() const { return d.prefix_neid; }
    void setPrefix_neid(const QString &value) { d.prefix_neid = value; }
    const QString &neid() const { return d.neid; }
    void setNeid(const QString &value) { d.neid = value; }
    const QString &rev() const { return d.rev; }
    void setRev(const QString &value) { d.rev = value; }
    const QString &version() const { return d.version; }
    void setVersion(const QString &value) { d.version = value; }
    qint32 overwrite() const { return d.overwrite; }
    void setOverwrite(qint32 value) { d.overwrite = value; }
    qint64 block_size() const { return d.block_size; }
    void setBlock_size(qint64 value) { d.block_size = value; }
    qint32 task_state() const { return d.task_state; }
    void setTask_state(qint32 value) { d.task_state = value; }
    // One done flag per block, in block order; no list at all is different
    // from an empty one (only a present list is stored).
    const std::optional<QList<bool>> &fileBits() const { return d.fileBits; }
    void setFileBits(std::optional<QList<bool>> value) { d.fileBits = std::move(value); }
    qint64 currentTransferbytes() const { return d.currentTransferbytes; }
    void setCurrentTransferbytes(qint64 value) { d.currentTransferbytes = value; }
    // The sync folder that owns the task (directions 6 and 7 and their children).
    const std::shared_ptr<SyncDisk> &syncDisk() const { return d.syncDisk; }
    void setSyncDisk(std::shared_ptr<SyncDisk> value) { d.syncDisk = std::move(value); }
    const QString &syncDiskId() const { return d.syncDiskId; }
    void setSyncDiskId(const QString &value) { d.syncDiskId = value; }
    qint64 error_Code() const { return d.error_Code; }
    void setError_Code(qint64 value) { d.error_Code = value; }
    const QString &message() const { return d.message; }
    void setMessage(const QString &value) { d.message = value; }
    bool inComplete() const { return d.inComplete; }
    void setInComplete(bool value) { d.inComplete = value; }
    bool isAddSubFileFinished() const { return d.isAddSubFileFinished; }
    void setIsAddSubFileFinished(bool value) { d.isAddSubFileFinished = value; }
    // The size and modification time of the target this download renamed
    // into place (NDTaskFiles::stampOf); empty until then. Only a target that
    // still carries it counts as the task's own when the task is removed.
    const QString &completedTarget() const { return d.completedTarget; }
    void setCompletedTarget(const QString &value) { d.completedTarget = value; }
    // Loaded from the store, so an earlier run may have sent its commit
    // already; never stored itself.
    bool isRestored() const { return d.restored; }
    void setRestored(bool value) { d.restored = value; }
    // The service's description of the uploaded item as its commit answered
    // it: whoever records the upload needs not ask for it again. Empty when
    // this run did not see the commit; never stored.
    const QVariantMap &committedEntry() const { return d.committedEntry; }
    void setCommittedEntry(const QVariantMap &value) { d.committedEntry = value; }
    // The source file's stamp (SyncFileStamp's text) when this run's upload
    // started to read it: a file with the same stamp at the end is what was
    // sent. Empty before a start; never stored.
    const QString &sourceStamp() const { return d.sourceStamp; }
    void setSourceStamp(const QString &value) { d.sourceStamp = value; }

    // Notes that every child of this folder task has been added. With none
    // outstanding the folder ends then: failed when a child failed, complete
    // otherwise. True when this call ended it.
    bool finishAddingSubFiles();

    // The id of the owning sync folder as stored: the folder's diskId when the
    // record has a folder, else the syncDiskId field, else empty.
    QString storedSyncDiskId() const;

private:
    struct Fields
    {
        QString taskId;
        QString parentTaskId;
        bool isDir = false;
        bool isOriginalImage = false;
        qint32 direction = 0;
        QString fileHash;
        qint64 fileSize = 0;
        QString mtime;
        qint64 total_transferred_bytes = 0;
        qint64 start_time_ms = 0;
        qint64 start_transferred_bytes = 0;
        QString path;
        QString downloadPath;
        QString localPath;
        QString path_type;
        QString from;
        QString prefix_neid;
        QString neid;
        QString rev;
        QString version;
        qint32 overwrite = 0;
        qint64 block_size = 0;
        qint32 task_state = NDTaskStateIdle;
        std::optional<QList<bool>> fileBits;
        qint64 currentTransferbytes = 0;
        // The keys held, and the order they came in; a removed key stays in
        // the order list until the list is compacted, and is never listed twice.
        QSet<QString> subFileKeys;
        QStringList subFileOrder;
        std::shared_ptr<SyncDisk> syncDisk;
        QString syncDiskId;
        qint64 error_Code = 0;
        QString message;
        bool inComplete = false;
        bool isAddSubFileFinished = false;
        QString completedTarget;
        bool restored = false;
        QVariantMap committedEntry;
        QString sourceStamp;
    };

    // Drops removed keys from the order list; the caller holds m_subFileLock.
    void compactSubFileOrder();

    Fields d;
    mutable QMutex m_subFileLock;
};

Q_DECLARE_METATYPE(NDTaskInfo)
