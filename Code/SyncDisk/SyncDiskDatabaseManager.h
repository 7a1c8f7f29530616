#pragma once

#include "BoxSystemDatabase.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>


// The one way the sync engine and the sync windows read and write the sync
// database: the folder table, one file table per folder and the finished
// history. Every call is synchronous on the caller's thread through the
// database queue, except updateSyncDiskFile from the main thread, which is
// handed to a worker and returns at once. Lookups that find nothing give
// nullopt; failed statements leave the tables as they were.
class SyncDiskDatabaseManager
{
public:
    static SyncDiskDatabaseManager &sharedManager();

    // Folders.
    void insertSyncDisk(const SyncDisk &disk);   // folder row, file table, root row
    void deleteSyncDisk(const SyncDisk &disk);   // file table, folder row
    void updateSyncDisk(const SyncDisk &disk);   // the folder row's dictionary
    QList<SyncDisk> seleteAllSyncDiskSql();      // the signed-in user's folders, stored order
    std::optional<SyncDisk> selectSyncDiskWithPath(const QString &remotePath);
    std::optional<SyncDisk> slelectSyncDisk(const QString &diskId);

    // File rows.
    void insertSyncDiskFile(const SyncDisk &disk, const Entry &entry, SyncDiskFile file, const QString &taskId,
                            bool isInsertFinishedTable);
    void updateSyncDiskFile(const SyncDisk &disk, const Entry &entry, SyncDiskFile file,
                            bool isInsertFinishedTable);
    void deleteSyncDiskFile(const SyncDisk &disk, const QString &path, bool insertFinishTable = true);
    // The row alone: the transfers of its remote path may belong to another
    // version of the item that is still on its way.
    void deleteSyncDiskFileRow(const SyncDisk &disk, const QString &path);
    // Several writers keep a path's row (the local detector, the handlers,
    // the end of a transfer): a read followed by a separate write would lose
    // another writer's change made in between. These read and write in one
    // step. `change` gets the path's row, or nothing, and answers what to
    // store (nothing leaves the row alone); it must not use the database.
    // Stamps are set as the other writes set them; the history takes a row
    // only when it names a server item and is not the folder's root.
    using FileWrite = BoxSystemDatabase::SyncDiskFileWrite;
    bool changeSyncDiskFile(const SyncDisk &disk, const QString &path,
                            const BoxSystemDatabase::SyncDiskFileChange &change);
    // The same without waiting; `then` runs on the database's queue once the
    // row is written (or not) and must only hand on; written as `how` says.
    void changeSyncDiskFileLater(const SyncDisk &disk, const QString &path,
                                 BoxSystemDatabase::SyncDiskFileChange change,
                                 BoxSystemDatabase::ChangeWritten then, BoxSystemDatabase::LaterWrite how = {});
    void deleteSyncDiskFile(const SyncDisk &disk);   // every row, the history, every transfer of the folder
    void deleteSyncDiskFilesByParentPath(const QString &parentPath, const SyncDisk &disk);
    void deleteSyncDiskFileWithTaskId(const SyncDisk &disk, const QString &taskId);
    std::optional<SyncDiskFile> selectSyncDiskFile(const SyncDisk &disk, const QString &localPath);
    std::optional<SyncDiskFile> selectSyncDiskFileWithTaskId(const SyncDisk &disk, const QString &taskId);
    // The path's own row and the rows below it, by whole components.
    QList<SyncDiskFile> subFilesWithLocalPath(const QString &path, const SyncDisk &disk);
    QList<SyncDiskFile> selectSubSyncFilesWithParentPath(const QString &parentPath, const SyncDisk &disk,
                                                         qint32 fileType, qint32 taskType);
    QList<SyncDiskFile> selectSyncDiskFinishedFiles(const SyncDisk &disk);
    // Every row that is not a deletion, in the lean form a scan compares with
    // the disk, in one read; nothing when the table cannot be read.
    std::optional<QHash<QString, SyncScanRow>> selectScanRows(const SyncDisk &disk);
    // The local times and in-step flags of the paths' rows, without their
    // entries, in one read; a path without a row is left out.
    std::optional<QHash<QString, SyncRowStamp>> selectRowStamps(const SyncDisk &disk, const QStringList &localPaths);
    // Which of the rows in step are folders and which were never matched with
    // the server; slower than the rows themselves (it reads every entry).
    std::optional<SyncScanMarks> selectScanMarks(const SyncDisk &disk);
    // Stamps rows written before stamps were stored (path, stamp text), in
    // one transaction; a row stamped meanwhile keeps its stamp.
    bool storeMissingStamps(const SyncDisk &disk, const QList<QPair<QString, QString>> &stamps);
    // The rows in step below the folder (its direct children only, with
    // `directOnly`), counted up to `limit`; nothing when they cannot be read.
    std::optional<qsizetype> countRowsInStepBelow(const SyncDisk &disk, const QString &folder, bool directOnly,
                                                  qsizetype limit);
    void batchInsertSynsDiskFileExecute(const QStringList &paths, const SyncDisk &disk);

    // Finished history.
    void insertSyncDiskFinishedTable(SyncDiskFile file, const SyncDisk &disk);
    QList<SyncDiskFile> selectSyncDiskFilesFromFinishedTable(const SyncDisk *disk);   // newest first, at most 1500
    void deleteMoreThan500FromFinishedTable(const SyncDisk &disk);
    void deleteAllSyncDiskFileFinishedItems(const SyncDisk *disk);

    SyncDiskDatabaseManager(const SyncDiskDatabaseManager &) = delete;
    SyncDiskDatabaseManager &operator=(const SyncDiskDatabaseManager &) = delete;

private:
    SyncDiskDatabaseManager();
};
