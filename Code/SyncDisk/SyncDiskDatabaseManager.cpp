/*
 * Reads and writes the sync folders' records, each folder's table of file rows, and the history of
 * finished changes. BoxSystemDatabase builds and runs the statements; the code here adds time
 * stamps, history entries, the notice that the history grew, and the removal of transfers whose
 * rows go away. A row is written either whole, through insert and update, or through a change
 * function that receives the stored row and returns what to write. List reads turn a failed query
 * into an empty list, while the scan reads pass the failure on to the caller.
 */
#include "SyncDiskDatabaseManager.h"

#include "BoxSystemDatabase.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDTransferManager.h"
#include "NDUtilFile.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskRules.h"

#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

BoxSystemDatabase &database()
{
    return BoxSystemDatabase::sharedBoxSystemDatabase();
}

// A failed query and an empty result both come back as nothing, so callers cannot tell "no such
// row" from "could not read".
std::optional<SyncDiskFile> firstOf(const std::optional<QList<SyncDiskFile>> &files)
{
    if (!files || files->isEmpty())
        return std::nullopt;
    return files->first();
}

// Transfers are matched by the remote path of the row; a row without one has
// no transfer to stop, and an empty path must not match stray task rows.
void deleteTransfersOf(const SyncDisk &disk, const SyncDiskFile &file)
{
    const QString remotePath = file.entry.path.toText();
    if (remotePath.isEmpty())
        return;
    // The transfer manager takes a shared record, so it gets a copy that does not depend on the
    // caller's reference.
    NDTransferManager::deleteTransfer(std::make_shared<SyncDisk>(disk), remotePath);
}

void updateRow(const SyncDisk &disk, const Entry &entry, SyncDiskFile file, bool isInsertFinishedTable)
{
    // The time moves only while the local file exists; for a file that is gone, the row keeps the
    // time it came with.
    if (NDUtil::existFileWithFilePath(file.filePath))
        file.createTime = NDUtil::currentDateTime();
    if (!database().executeData(database().updateSyncDiskFileSql(disk, entry, file))) {
        NBLogError(QStringLiteral("get error"));
        return;
    }
    // Reached only after the row was written, so the history lists no update that failed. The
    // history row is built from file.entry, which is why the new entry is put there first.
    if (isInsertFinishedTable) {
        file.entry = entry;
        SyncDiskDatabaseManager::sharedManager().insertSyncDiskFinishedTable(file, disk);
    }
}

// The stamps every stored row gets: the time of the write, and for a new
// row the file's own time when the caller gave none.
void stamp(const SyncDisk &disk, SyncDiskDatabaseManager::FileWrite &write, const QString &now, bool isNew)
{
    SyncDiskFile &file = write.file;
    // A new row whose caller gave the file's time needs no look at the file.
    const bool looks = !isNew || NDUtil::IsEmpty(file.localMTime);
    // An existing row always needs the look, because its time is renewed only if the file is still
    // there. A new row is looked at only when its localMTime is empty.
    const std::optional<NDUtil::FileAttributes> attributes =
        looks ? NDUtil::fileAttributes(file.filePath) : std::nullopt;
    // Example: a new row gets the time even if its file cannot be read; an existing row whose file
    // is missing keeps its old createTime.
    if (isNew || attributes)
        file.createTime = now;
    // An existing row's localMTime is left to the change function. When the file cannot be read,
    // the text "(null)" is stored, the same one insertSyncDiskFile uses.
    if (isNew && NDUtil::IsEmpty(file.localMTime))
        file.localMTime = attributes ? SyncDiskRules::localMTimeText(attributes->modificationDate)
                                     : QStringLiteral("(null)");
    if (file.syncDiskId.isEmpty())
        file.syncDiskId = disk.diskId;
    // The folder's own root row and entries without a path_type get no history, whatever the
    // caller asked for. insertSyncDiskFinishedTable applies the same rule to direct writes, so the
    // two must be kept alike.
    write.history = write.history && file.filePath != disk.diskPath && !file.entry.path_type.isEmpty();
}

// Rows are written on the sync's own threads, after the transfer's end was
// announced: readers of the history learn of them here.
// One notice for the entries written meanwhile: a sync of thousands of
// files wrote an entry per file, and an open history reread its whole list
// for each. A folder's notice still waiting takes the newer entries along;
// one written after it went out gets a notice of its own.
void announceHistory(const SyncDisk &disk)
{
    // On the main thread the notice goes out at once, without being merged with one that is
    // waiting.
    if (isMainThread()) {
        NotificationCenter::defaultCenter().post(SyncDiskNotice::historyAdded(), disk.diskId);
        return;
    }
    // Holds the ids of folders whose notice is queued but not yet posted, shared by all threads
    // that write. If three entries of one folder are written before the main thread gets to run,
    // the first queues the notice and the other two return early, so observers reread once.
    static std::mutex mutex;
    static QSet<QString> waiting;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (waiting.contains(disk.diskId))
            return;
        waiting.insert(disk.diskId);
    }
    runOnMain([diskId = disk.diskId] {
        {
            // The id is removed before the post. An entry written while observers reread then
            // finds nothing waiting and queues a new notice; removed afterwards, that entry would
            // go unannounced.
            std::lock_guard<std::mutex> guard(mutex);
            waiting.remove(diskId);
        }
        NotificationCenter::defaultCenter().post(SyncDiskNotice::historyAdded(), diskId);
    });
}

// The caller's change with the stamps added to what it writes; `historied`
// learns whether the write takes a history entry.
BoxSystemDatabase::SyncDiskFileChange stamped(const SyncDisk &disk, BoxSystemDatabase::SyncDiskFileChange change,
                                              std::shared_ptr<std::atomic_bool> historied)
{
    // The time is taken when the change is wrapped, not when it runs, so a write that waits in the
    // queue carries the time it was asked for.
    return [disk, now = NDUtil::currentDateTime(), change = std::move(change),
            historied = std::move(historied)](std::optional<SyncDiskFile> row)
               -> std::optional<SyncDiskDatabaseManager::FileWrite> {
        // Noted before the row is moved into the change function, as stamp treats new and existing
        // rows differently.
        const bool isNew = !row;
        std::optional<SyncDiskDatabaseManager::FileWrite> write = change(std::move(row));
        // The stamps come before the flag is set, because stamp can still withdraw the history
        // entry. A change that returns nothing is not stamped and leaves the flag false.
        if (write)
            stamp(disk, *write, now, isNew);
        *historied = write && write->history;
        return write;
    };
}

} // namespace

SyncDiskDatabaseManager &SyncDiskDatabaseManager::sharedManager()
{
    static SyncDiskDatabaseManager manager;
    return manager;
}

SyncDiskDatabaseManager::SyncDiskDatabaseManager()
{
    // The history table is one for all folders and is created with the manager, ahead of any call
    // made through it.
    database().executeData(BoxSystemDatabase::createSyncDiskFileFinishedTableSql());
}

void SyncDiskDatabaseManager::insertSyncDisk(const SyncDisk &disk)
{
    // If the folder's row cannot be stored, nothing else is created: no file table and no root
    // row.
    if (!database().executeData(database().insertSyncDiskSql(disk)))
        return;
    database().executeData(BoxSystemDatabase::createSyncDiskFileTableSql(disk.diskId));
    // The root row stands for the synced folder itself and is its own parent. For a folder with
    // diskId "7", the file id, folder id, parent id and task id are all "7".
    SyncDiskFile root;
    root.fileId = disk.diskId;
    root.syncDiskId = disk.diskId;
    root.parentFileId = disk.diskId;
    root.modifiedTime = QStringLiteral("");
    root.fileSize = 0;
    root.filePath = disk.diskPath;
    root.entry = disk.romteEntry;
    root.syncDiskFileType = 0;
    root.syncFileTaskType = SyncFileTaskTypeNew;
    // History is requested here, but insertSyncDiskFinishedTable turns the root row away because
    // its path equals diskPath.
    insertSyncDiskFile(disk, disk.romteEntry, root, disk.diskId, true);
}

void SyncDiskDatabaseManager::deleteSyncDisk(const SyncDisk &disk)
{
    // Removes only the file table and the folder's row. History and transfers are cleared by the
    // deleteSyncDiskFile overload that takes just the folder.
    database().executeData(database().dropSyncDiskSql(disk));
    database().executeData(database().deleteSyncDiskSql(disk));
}

void SyncDiskDatabaseManager::updateSyncDisk(const SyncDisk &disk)
{
    // Writes the record as given, cursor included. A caller that must not move the cursor has to
    // put the stored one in first, as SyncDiskController::updateSyncDisk does.
    database().executeData(database().updateSyncDiskSql(disk));
}

QList<SyncDisk> SyncDiskDatabaseManager::seleteAllSyncDiskSql()
{
    QList<SyncDisk> disks;
    const auto rows = database().queryData(database().seleteAllSyncDiskSql());
    // A failed read looks the same as a user without folders, so an empty list is no proof that
    // nothing is stored.
    if (!rows)
        return disks;
    for (const QVariantMap &row : *rows)
        disks.append(SyncDisk::initWithAttributes(row));
    return disks;
}

std::optional<SyncDisk> SyncDiskDatabaseManager::selectSyncDiskWithPath(const QString &remotePath)
{
    for (const SyncDisk &disk : seleteAllSyncDiskSql()) {
        // Compared as exact text, so "/a" does not find a folder stored as "/a/". If several
        // folders match, the first in stored order is returned.
        if (disk.romteEntry.path.toText() == remotePath)
            return disk;
    }
    return std::nullopt;
}

std::optional<SyncDisk> SyncDiskDatabaseManager::slelectSyncDisk(const QString &diskId)
{
    // Reads and parses all folder rows on each call, which matters to callers that ask often.
    for (const SyncDisk &disk : seleteAllSyncDiskSql()) {
        if (disk.diskId == diskId)
            return disk;
    }
    return std::nullopt;
}

void SyncDiskDatabaseManager::insertSyncDiskFile(const SyncDisk &disk, const Entry &entry, SyncDiskFile file,
                                                 const QString &taskId, bool isInsertFinishedTable)
{
    // Both times are set here, over whatever the caller supplied. This differs from stamp, which
    // keeps a localMTime given for a new row.
    file.createTime = NDUtil::currentDateTime();
    const auto attributes = NDUtil::fileAttributes(file.filePath);
    file.localMTime = attributes ? SyncDiskRules::localMTimeText(attributes->modificationDate)
                                 : QStringLiteral("(null)");
    database().insertExcuteData(database().insertSyncDiskFileSql(disk, entry, file, taskId),
                                database().exsitSyncDiskFileSql(disk, file.filePath));
    if (isInsertFinishedTable) {
        // The test for path_type in insertSyncDiskFinishedTable looks at file.entry, so the entry
        // has to be in place before the call.
        file.entry = entry;
        insertSyncDiskFinishedTable(file, disk);
    }
}

void SyncDiskDatabaseManager::updateSyncDiskFile(const SyncDisk &disk, const Entry &entry, SyncDiskFile file,
                                                 bool isInsertFinishedTable)
{
    // On a worker thread the row is written when this returns. On the main thread the write is
    // handed to the pool, so a read right afterwards may still see the old row, and two updates
    // sent one after the other have no fixed order. A failure is only logged in both cases.
    if (!isMainThread()) {
        updateRow(disk, entry, std::move(file), isInsertFinishedTable);
        return;
    }
    // The main thread never waits on the database queue.
    QThreadPool::globalInstance()->start([disk, entry, file = std::move(file), isInsertFinishedTable] {
        // Works on captured copies, because the caller's references may be gone by the time the
        // pool runs this.
        updateRow(disk, entry, file, isInsertFinishedTable);
    });
}

void SyncDiskDatabaseManager::deleteSyncDiskFile(const SyncDisk &disk, const QString &path, bool insertFinishTable)
{
    // Read before the delete, since the history entry and the remote path of the transfer both
    // come from the row. Without a row the delete still runs, but there is no history entry and no
    // transfer to remove.
    std::optional<SyncDiskFile> file = selectSyncDiskFile(disk, path);
    if (file && insertFinishTable) {
        file->syncDiskFileType = SyncDiskFileTypeDelete;
        insertSyncDiskFinishedTable(*file, disk);
    }
    database().executeData(database().deleteSyncDiskFileSqlWithPath(disk, path));
    if (file)
        deleteTransfersOf(disk, *file);
}

void SyncDiskDatabaseManager::deleteSyncDiskFileRow(const SyncDisk &disk, const QString &path)
{
    // Takes out the row alone: a running transfer goes on and no history entry is written, unlike
    // deleteSyncDiskFile.
    database().executeData(database().deleteSyncDiskFileSqlWithPath(disk, path));
}

bool SyncDiskDatabaseManager::changeSyncDiskFile(const SyncDisk &disk, const QString &path,
                                                 const BoxSystemDatabase::SyncDiskFileChange &change)
{
    // Shared with the wrapped change, which sets it while the database runs the change; it is
    // atomic because that may happen on another thread.
    auto historied = std::make_shared<std::atomic_bool>(false);
    const bool written = database().changeSyncDiskFile(disk, path, stamped(disk, change, historied));
    // Both conditions count: a change may write its row without history, and one whose write
    // failed has nothing to announce.
    if (written && *historied)
        announceHistory(disk);
    return written;
}

void SyncDiskDatabaseManager::changeSyncDiskFileLater(const SyncDisk &disk, const QString &path,
                                                      BoxSystemDatabase::SyncDiskFileChange change,
                                                      BoxSystemDatabase::ChangeWritten then,
                                                      BoxSystemDatabase::LaterWrite how)
{
    // The flag has to outlive this call, since the change and the completion below both run later.
    // Shared ownership keeps it alive until both are done.
    auto historied = std::make_shared<std::atomic_bool>(false);
    database().changeSyncDiskFileLater(
        disk, path, stamped(disk, std::move(change), historied),
        [disk, historied, then = std::move(then)](bool written) {
            if (written && *historied)
                announceHistory(disk);
            // The callback may be empty. It is called after a failed write as well, with false, so
            // a caller waiting for the end is not left hanging, and it comes after the history
            // notice has been sent or queued.
            if (then)
                then(written);
        },
        how);
}

void SyncDiskDatabaseManager::deleteSyncDiskFile(const SyncDisk &disk)
{
    // Clears everything kept for the folder's files: rows, history and transfers. The table itself
    // and the folder's record stay until deleteSyncDisk.
    database().executeData(database().deleteSyncDiskFileSql(disk));
    deleteAllSyncDiskFileFinishedItems(&disk);
    NDTransferManager::deleteTransferSyncDisk(std::make_shared<SyncDisk>(disk));
}

void SyncDiskDatabaseManager::deleteSyncDiskFilesByParentPath(const QString &parentPath, const SyncDisk &disk)
{
    // The rows are read first because they hold the remote paths by which transfers are found;
    // after the delete there would be no way to find them. If the read fails, the rows are left in
    // place too, so that no transfer loses its row unnoticed.
    const auto files = database().querySyncDiskFiles(database().selectSubFilePathByParentPath(parentPath, disk));
    if (!files)
        return;
    for (const SyncDiskFile &file : *files)
        deleteTransfersOf(disk, file);
    database().executeData(database().deleteSyncDiskFilesByParentPath(parentPath, disk));
}

void SyncDiskDatabaseManager::deleteSyncDiskFileWithTaskId(const SyncDisk &disk, const QString &taskId)
{
    // The row is looked up by task instead of path. If there is one, its removal always goes into
    // the history, whereas the variant by path leaves that to the caller.
    std::optional<SyncDiskFile> file = selectSyncDiskFileWithTaskId(disk, taskId);
    if (file) {
        file->syncDiskFileType = SyncDiskFileTypeDelete;
        insertSyncDiskFinishedTable(*file, disk);
        deleteTransfersOf(disk, *file);
    }
    database().executeData(database().deleteSyncDiskFileSqlWithTaskId(disk, taskId));
}

std::optional<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFile(const SyncDisk &disk, const QString &localPath)
{
    // Gives the first row with this local path, or nothing, which may also mean that the query
    // failed.
    return firstOf(database().querySyncDiskFiles(database().selectFileSql(disk, localPath)));
}

std::optional<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFileWithTaskId(const SyncDisk &disk,
                                                                                  const QString &taskId)
{
    return firstOf(database().querySyncDiskFiles(database().seleteFileSql(disk, taskId)));
}

QList<SyncDiskFile> SyncDiskDatabaseManager::subFilesWithLocalPath(const QString &path, const SyncDisk &disk)
{
    // By whole components: renaming "/a" must not carry the rows of "/ab" along.
    return database().querySyncDiskFiles(database().selectSubFileSql(disk, path)).value_or(QList<SyncDiskFile>());
}

QList<SyncDiskFile> SyncDiskDatabaseManager::selectSubSyncFilesWithParentPath(const QString &parentPath,
                                                                              const SyncDisk &disk, qint32 fileType,
                                                                              qint32 taskType)
{
    // The two type filters are passed on to the statement, so rows are sorted out in the database
    // and not here. A failed query gives an empty list.
    return database()
        .querySyncDiskFiles(database().selectSubFilePathByParentPath(parentPath, disk, fileType, taskType))
        .value_or(QList<SyncDiskFile>());
}

QList<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFinishedFiles(const SyncDisk &disk)
{
    return database().querySyncDiskFiles(database().selectFinishedFilesSq(disk)).value_or(QList<SyncDiskFile>());
}

std::optional<QHash<QString, SyncScanRow>> SyncDiskDatabaseManager::selectScanRows(const SyncDisk &disk)
{
    // Passed on as an optional, not flattened to an empty result. A scan that took a failed read
    // for an empty table would see each local file as new.
    return database().selectSyncScanRows(disk);
}

std::optional<QHash<QString, SyncRowStamp>> SyncDiskDatabaseManager::selectRowStamps(const SyncDisk &disk,
                                                                                   const QStringList &localPaths)
{
    return database().selectSyncRowStamps(disk, localPaths);
}

std::optional<SyncScanMarks> SyncDiskDatabaseManager::selectScanMarks(const SyncDisk &disk)
{
    return database().selectSyncScanMarks(disk);
}

bool SyncDiskDatabaseManager::storeMissingStamps(const SyncDisk &disk, const QList<QPair<QString, QString>> &stamps)
{
    return database().storeMissingStamps(disk, stamps);
}

std::optional<qsizetype> SyncDiskDatabaseManager::countRowsInStepBelow(const SyncDisk &disk, const QString &folder,
                                                                       bool directOnly, qsizetype limit)
{
    // The count stays optional because zero is an ordinary answer and must not stand for a failed
    // query.
    return database().countRowsInStepBelow(disk, folder, directOnly, limit);
}

void SyncDiskDatabaseManager::batchInsertSynsDiskFileExecute(const QStringList &paths, const SyncDisk &disk)
{
    // Goes straight to the database: no history entry is added and no notice is sent from here.
    database().batchInsertSynsDiskFileExecute(paths, disk);
}

void SyncDiskDatabaseManager::insertSyncDiskFinishedTable(SyncDiskFile file, const SyncDisk &disk)
{
    // Example: with diskPath "/home/u/Sync", the row of that folder is skipped, while
    // "/home/u/Sync/a.txt" is recorded if its entry has a path_type.
    if (file.filePath == disk.diskPath || file.entry.path_type.isEmpty())
        return;
    file.createTime = NDUtil::currentDateTime();
    // Announced only once the entry is stored, so that observers who reread the history find it
    // there.
    if (database().executeData(database().insertSyncDiskFinishedTable(file, disk)))
        announceHistory(disk);
}

QList<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFilesFromFinishedTable(const SyncDisk *disk)
{
    // The pointer is handed on untested, so the statement builder settles what a null folder
    // means. A failed read shows as an empty history.
    return database()
        .querySyncDiskFiles(database().selectSyncDiskFilesFromFinishedTableSql(disk))
        .value_or(QList<SyncDiskFile>());
}

void SyncDiskDatabaseManager::deleteMoreThan500FromFinishedTable(const SyncDisk &disk)
{
    // Adding an entry does not trim the history; a caller has to ask for it here.
    database().executeData(database().deleteMoreThan500FinishedTableSql(disk));
}

void SyncDiskDatabaseManager::deleteAllSyncDiskFileFinishedItems(const SyncDisk *disk)
{
    // Sends no notice: announceHistory speaks only of added entries, so a view of the history has
    // to refresh itself after this.
    database().executeData(database().deleteAllSyncDiskFileFinishedItemsSql(disk));
}
