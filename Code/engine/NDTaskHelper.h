#pragma once

#include "NBFileManager.h"
#include "NDTaskInfo.h"
#include "NDURLRequest.h"
#include "NetworkParam.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// Operations the transfer engine shares: the block split of a task, the
// per-block done flags and the state derived from them, the download's
// temporary file and its final move, ranged reads of local files and the
// per-block hash list. The record passed in is changed by the caller's
// thread; the engine runs the changes of one task on that task's serial
// context, so they never interleave.
class NDTaskHelper
{
public:
    // ceil(fileSize / block_size) NO flags, at least one (a file of 0 bytes,
    // or one smaller than a block, has one block). A block size below 1
    // counts as the default block size.
    static QList<bool> splitFileBits(const NDTaskInfo &task);
    // The byte size of block `index` of the task (the last one holds the rest).
    static qint64 blockLength(const NDTaskInfo &task, qint64 index);
    static qint64 blockSize(const NDTaskInfo &task);

    // The state from progress: a download whose flags are all done is 5;
    // otherwise 1 while 0 < transferred/size < 1, 0 when nothing moved, else
    // unchanged. An upload never becomes 5 here (its commit says so).
    static void getTransferState(NDTaskInfo &task);
    // With an error: state 4 and nothing else. Otherwise flag `index` becomes
    // done (when the list has that entry), then getTransferState.
    static void setBlockFinishState(NDTaskInfo &task, qint64 index, bool error);
    static bool isFinishedAllBlocks(const NDTaskInfo &task);

    // The temporary file of a download: the target with ".zidirevezara" added.
    static QString tmpFilePath(const QString &downloadPath);
    // Creates the parent folder of the target when missing, then an empty
    // temporary file unless one exists (an existing one keeps its content).
    static bool createFile(const QString &downloadPath);
    // Creates the parent folder of the target when missing, then an empty
    // temporary file: a leftover one is cut to nothing, never followed when
    // it is a symbolic link. Without `clearWay` nothing else is made or
    // removed: a missing folder or a link in the way is a failure.
    static bool createEmptyTmpFile(const QString &downloadPath, bool clearWay = true);
    // Fits resumed block flags to the temporary file of `tmpSize` bytes: all
    // flags go when their count is not the task's block count, and each flag
    // whose block does not lie within the file goes. True when any went.
    static bool fitFlagsToFile(NDTaskInfo &task, qint64 tmpSize);
    // Why the finished temporary file of the task may not become its target:
    // it is missing, its size is not the task's size, or (where the task
    // carries a content hash) its content hash differs. Nothing when it fits.
    // writtenDigests: the SHA-256 of the blocks written since the task's
    // start, taken from the bytes as they were written (a null text for the
    // rest); those blocks are not read again.
    static std::optional<NDError> finishedDownloadProblem(const NDTaskInfo &task,
                                                          const QStringList &writtenDigests = {});
    // Creates the parent folder of the path (with its parents) when missing.
    static void createDir(const QString &path);
    // The path without its last component; the path itself when that is empty.
    static QString dirPath(const QString &path);
    static bool isFileExist(const QString &path);
    // The size of the file at the path (a link followed), nothing when there
    // is none. A plain stat: the size checks of every file of a folder need
    // none of the other attributes, whose type code costs a read of its own.
    static std::optional<qint64> localFileSize(const QString &path);
    // Moves the finished temporary file onto the target with one atomic
    // rename over it. No temporary file: nothing happens and the answer is
    // true. A folder at the target is never replaced: that is a failure, as
    // is any failed rename; the temporary file then stays where it is.
    static bool downloadFinishRename(const QString &downloadPath, NDError *error = nullptr);
    // Runs just before a finished sync download replaces its target (on the
    // task's thread, the target locked), so that local data the sync has not
    // seen can be moved aside first. One for the process; empty by default.
    using BeforeSyncReplace = std::function<void(const NDTaskInfo &task)>;
    static void setBeforeSyncReplace(BeforeSyncReplace hook);
    static void beforeSyncReplace(const NDTaskInfo &task);

    // The metadata request for the task's remote item. `pinned` names the
    // item itself (its neid and version), as a download does; without it the
    // request asks whatever stands at the path now.
    static NDURLRequest metadataRequest(const NDTaskInfo &task, const NetworkParam &param, bool pinned);

    // Up to `length` bytes from `offset` of the file (a leading
    // "cameraImage:" marker is dropped from the path); nothing when no file
    // exists there or it cannot be read.
    static std::optional<QByteArray> getLocalFileData(const QString &path, qint64 offset, qint64 length);
    // The same bytes read into `into`, whose allocation is reused when no one
    // else holds it; false (and `into` unchanged) where the above gives nothing.
    static bool getLocalFileData(const QString &path, qint64 offset, qint64 length, QByteArray &into);

    // Stores the hash at the index when the list is not empty, the hash is
    // not empty and the index lies within the list.
    static void setFileAllHashes(QStringList &hashes, qint64 index, const QString &hash);
    static void resetTaskInfoProgress(NDTaskInfo &task, qint64 progress);

    // The JSON object of an answer body; nothing for no data or anything
    // that is not a JSON object.
    static std::optional<QVariantMap> convertDataToDictionary(const QByteArray &data);

    // Why a sync download may not write its target: a symbolic link stands
    // between its folder's root and the target (the target included), so the
    // bytes would land outside the folder. Nothing for any other task. When
    // nothing is refused, `targetFound` (if given) is false only where the
    // target was looked for and is not there.
    static std::optional<QString> syncTargetRefusal(const NDTaskInfo &task, bool *targetFound = nullptr);
    // The same for the folders between the root and the target alone.
    static std::optional<QString> syncFolderRefusal(const NDTaskInfo &task);
};
