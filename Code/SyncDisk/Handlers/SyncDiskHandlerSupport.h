#pragma once

#include "Entries.h"
#include "Entry.h"
#include "NDUtilFile.h"
#include "SyncDiskFile.h"
#include "SyncDisk.h"

#include "NDTaskInfo.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QThreadPool;
class SerialQueue;
class SyncDiskDatabaseManager;
class SyncDiskTaskQueue;

// Small steps the folder handlers share.
namespace SyncDiskHandlerSupport {

// The threads that ask the server about the transfers of all folders: the
// root check before each upload, and the recording of the end of an upload
// or folder that needs the server's entry (see transferEndQueue). Each pool
// has as many threads as the transfers have lanes: it sends one request per
// file where a lane sends two, so even on a slow network it keeps ahead of
// the lanes, and more threads only took the processors from the lanes (and
// from a service on the same machine) when the network was fast.
constexpr int ServerAskThreads = 4;
QThreadPool &rootCheckPool();
QThreadPool &transferEndPool();

// The thread of the transfer ends of all folders, one end after another: a
// file's download and an upload whose commit answered with its entry make
// their record here, and every end is logged and settled here once its row
// is written. Handing an end to it costs the main thread and the database's
// thread little; the pool's threads, woken for each of thousands of small
// files, took the processors from the transfers.
SerialQueue &transferEndQueue();

// "name (conflict yyyy-MM-dd HHmmss).ext" for a file name; the extension is
// the part after the last dot unless the name starts with it.
QString conflictCopyName(const QString &fileName, const QDateTime &when);

// Moves the local file aside under its conflict name, next to it, never over
// anything (a name already taken gets " 2", " 3", ... before the extension).
// The path moved to, or nothing when the move failed or nothing was there.
std::optional<QString> moveToConflictCopy(const QString &path, const QDateTime &when = QDateTime::currentDateTime());

// Queues the local event again at the end of the folder's waiting list.
void retryLocalTask(SyncDiskTaskQueue &queue, const QString &path, const QString &key);

// A copy of the folder's remote root standing for a remote item: path set,
// neid emptied, the folder flag as given.
Entry remoteEntryFor(const SyncDisk &disk, const QString &remotePath, bool isDir);

// The folder record as it is now (the record is shared with the detectors).
SyncDisk folderSnapshot(const std::shared_ptr<SyncDisk> &disk);
// The record of the queue's folder as it is now.
SyncDisk diskOf(const SyncDiskTaskQueue &queue);

// The store of every folder's rows.
SyncDiskDatabaseManager &store();

// An entry that names nothing on the server: no path and no path type.
bool isInvalidEntry(const Entry &entry);

// The parent of an absolute path; "/" for an item at the top.
QString parentOf(const QString &path);

// The row of a local item that matches the server's entry now, from the
// item's attributes; fileType says which way it last went.
SyncDiskFile inStepRow(const SyncDisk &disk, const Entry &entry, const QString &path,
                       const NDUtil::FileAttributes &attributes, qint32 fileType);

// The folder's sync transfers by remote path and direction, so that a
// decision per item does not walk every task of the folder. Filled once from
// the folder's managers, then kept current from the tasks added and from
// their state notices. One per folder, shared by its handlers.
class TaskIndex
{
public:
    static std::shared_ptr<TaskIndex> forFolder(const std::shared_ptr<SyncDisk> &disk);

    // The live record of the folder's task of the direction for the remote path.
    std::optional<NDTaskInfo> task(qint32 direction, const QString &remotePath);
    void note(qint32 direction, const QString &remotePath, const QString &taskId);
    void note(const NDTaskInfo &task);
    void forget(qint32 direction, const QString &remotePath);

    // Local files whose upload is being decided, runs, or has ended without
    // its row written yet: a second event of the same file meanwhile is
    // settled at once (the first one's end settles the file and sends a
    // newer save up again), so two uploads never race to one name and none
    // names an older version as its parent. False when the file is marked
    // already.
    bool markUploading(const QString &localPath);
    void clearUploading(const QString &localPath);
    bool isUploading(const QString &localPath);

    explicit TaskIndex(std::shared_ptr<SyncDisk> disk);

private:
    void loadOnce();   // with m_mutex held

    const std::shared_ptr<SyncDisk> m_disk;
    std::mutex m_mutex;
    bool m_loaded = false;
    QHash<QString, QString> m_upload;     // remote path -> task id
    QHash<QString, QString> m_download;
    QSet<QString> m_uploading;
};

} // namespace SyncDiskHandlerSupport
