#pragma once

#include "CommitGathering.h"
#include "NDDatabaseQueue.h"
#include "NDSqlStatement.h"
#include "SyncDisk.h"
#include "SyncDiskFile.h"
#include "SyncFileStamp.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What a file event needs of a row: its record of the file, and whether it
// is in step.
struct SyncRowStamp
{
    SyncStoredStamp stored;
    bool inStep = false;   // syncFileTaskType 2
};

// What a folder scan keeps of one row that is not a deletion: only what the
// comparison with the disk needs, so that large folders fit in little memory.
struct SyncScanRow
{
    SyncStoredStamp stored;
    bool inStep = false;   // syncFileTaskType 2
};

// What the entries of a folder's rows in step say that a scan needs apart
// from the comparison: which rows are folders, and which were never matched
// with the server (neither a remote path nor a path_type).
struct SyncScanMarks
{
    QSet<QString> folders;
    QSet<QString> neverMatched;
};

// The sync database "system/boxsystem.db": the table of sync folders
// ("SyncDiskTable"), one file table per folder (named by its diskId) and the
// history of finished sync actions ("SyncDiskFileFinishedTable").
//
// The statement builders bind every value and read the signed-in user's
// server id (uid) when they are called. A folder's table is named by its
// diskId only when that id is made of [A-Za-z0-9_-]; otherwise the builders
// give an invalid statement, which runs nothing and answers failure.
// Path-prefix selections take whole path components, case-sensitively.
class BoxSystemDatabase
{
public:
    static BoxSystemDatabase &sharedBoxSystemDatabase();

    static QString syncDiskTableName() { return QStringLiteral("SyncDiskTable"); }
    static QString finishedTableName() { return QStringLiteral("SyncDiskFileFinishedTable"); }

    const QString &dbPath() const { return m_dbPath; }
    const std::shared_ptr<NDDatabaseQueue> &sharedDatabaseQueue() const { return m_queue; }

    // One statement on the queue; false when it fails or the database does
    // not open.
    bool executeData(const NDSqlStatement &sql);
    // Runs the insert unless the existence query finds a row; up to 4
    // attempts. False when the row existed or the insert failed.
    bool insertExcuteData(const NDSqlStatement &insert, const NDSqlStatement &exist);
    static bool isExistDataFromDB(SQLite::Database &db, const NDSqlStatement &query);
    // Each row's otherParam parsed as a dictionary (rows that do not parse are
    // left out); nothing when the database does not open.
    std::optional<QList<QVariantMap>> queryData(const NDSqlStatement &select);

    // Sync folders.
    static NDSqlStatement createSyncDiskTableSql();
    NDSqlStatement insertSyncDiskSql(const SyncDisk &disk) const;
    NDSqlStatement updateSyncDiskSql(const SyncDisk &disk) const;
    NDSqlStatement deleteSyncDiskSql(const SyncDisk &disk) const;
    // Drops the folder's file table.
    NDSqlStatement dropSyncDiskSql(const SyncDisk &disk) const;
    NDSqlStatement seleteAllSyncDiskSql() const;

    // File tables and the finished history.
    static NDSqlStatement createSyncDiskFileTableSql(const QString &tableName);
    static NDSqlStatement createSyncDiskFileFinishedTableSql();
    NDSqlStatement insertSyncDikFileTable(const QString &tableName, const SyncDisk &disk, const Entry &entry,
                                          const SyncDiskFile &file, const QString &taskId) const;
    NDSqlStatement insertSyncDiskFileSql(const SyncDisk &disk, const Entry &entry, const SyncDiskFile &file,
                                         const QString &taskId) const;
    NDSqlStatement insertSyncDiskFinishedTable(const SyncDiskFile &file, const SyncDisk &disk) const;
    NDSqlStatement exsitSyncDiskFileSql(const SyncDisk &disk, const QString &filePath) const;
    NDSqlStatement updateSyncDiskFileSql(const SyncDisk &disk, const Entry &entry, const SyncDiskFile &file) const;
    // The same columns, for the user's row that stands at `path`.
    NDSqlStatement updateSyncDiskFileAtPathSql(const SyncDisk &disk, const SyncDiskFile &file,
                                               const QString &path) const;
    NDSqlStatement deleteSyncDiskFileSql(const SyncDisk &disk) const;
    NDSqlStatement deleteSyncDiskFileSqlWithTaskId(const SyncDisk &disk, const QString &taskId) const;
    NDSqlStatement deleteSyncDiskFileSqlWithPath(const SyncDisk &disk, const QString &path) const;
    NDSqlStatement seleteFileSql(const SyncDisk &disk, const QString &taskId) const;
    // The user's row of the path unless its last action was a delete (type 3).
    NDSqlStatement selectFileSql(const SyncDisk &disk, const QString &localPath) const;
    // The user's rows of the path itself and of everything below it.
    NDSqlStatement selectSubFileSql(const SyncDisk &disk, const QString &localPath) const;
    NDSqlStatement selectFinishedFilesSq(const SyncDisk &disk) const;
    // Rows strictly below the parent path (of any depth).
    NDSqlStatement selectSubFilePathByParentPath(const QString &parentPath, const SyncDisk &disk) const;
    NDSqlStatement selectSubFilePathByParentPath(const QString &parentPath, const SyncDisk &disk, qint32 fileType,
                                                 qint32 taskType) const;
    NDSqlStatement deleteSyncDiskFilesByParentPath(const QString &parentPath, const SyncDisk &disk) const;
    NDSqlStatement deleteSyncDiskFileByParentPathSql(const QString &parentPath, const SyncDisk &disk) const;
    NDSqlStatement selectFilesSql(const SyncDisk &disk) const;
    // The history of one folder, or of every folder without one.
    NDSqlStatement deleteAllSyncDiskFileFinishedItemsSql(const SyncDisk *disk) const;
    // The newest 1500 history rows in step, of one folder or of all.
    NDSqlStatement selectSyncDiskFilesFromFinishedTableSql(const SyncDisk *disk) const;
    // Cuts a folder's history back to the rows of the file ids of its newest 500.
    NDSqlStatement deleteMoreThan500FinishedTableSql(const SyncDisk &disk) const;

    // Rows as records; nothing when the database does not open. Read beside
    // the queue: a change handed to changeSyncDiskFileLater shows once written.
    std::optional<QList<SyncDiskFile>> querySyncDiskFiles(const NDSqlStatement &select);

    // What to store for one path: the row, and whether the history takes it.
    struct SyncDiskFileWrite
    {
        SyncDiskFile file;
        bool history = false;
        // The stored text of file.entry (storedEntryText), when the change
        // made it before the turn; empty, it is made in the turn.
        QString entryText = {};
    };
    // An entry as a row stores it.
    static QString storedEntryText(const Entry &entry);
    using SyncDiskFileChange = std::function<std::optional<SyncDiskFileWrite>(std::optional<SyncDiskFile> row)>;
    // Reads the user's row of the path (not a deletion) and stores what
    // `change` makes of it in one step of the queue, row and history entry
    // in one transaction, so no other write lands between the read and the
    // write. An existing row is rewritten in place (it may move to another
    // path); without one the answer is inserted. `change` answers nothing to
    // leave the tables alone; it runs on the queue and must not use the
    // database. False when nothing was written.
    bool changeSyncDiskFile(const SyncDisk &disk, const QString &path, const SyncDiskFileChange &change);
    // The same without waiting: `then` learns whether anything was written.
    // It runs on the queue, after the write, and must only hand on (a thread
    // pool, the main loop); `change` must hold what it uses. The write may
    // wait a moment for others to share its commit (CommitGathering::Limit at
    // most), unless the write is awaited.
    using ChangeWritten = std::function<void(bool written)>;
    struct LaterWrite
    {
        // Something waits for this row although no caller blocks on it: it
        // is written as soon as the queue gets to it.
        bool awaited = false;
        // The change sets the row's entry whatever the stored one is: that
        // one is not read for it (the row it gets has an empty entry).
        bool replacesEntry = false;
    };
    void changeSyncDiskFileLater(const SyncDisk &disk, const QString &path, SyncDiskFileChange change,
                                 ChangeWritten then, LaterWrite how);
    void changeSyncDiskFileLater(const SyncDisk &disk, const QString &path, SyncDiskFileChange change,
                                 ChangeWritten then)
    {
        changeSyncDiskFileLater(disk, path, std::move(change), std::move(then), LaterWrite());
    }
    std::optional<SyncDiskFile> getSycnDiskFileByFilePath(const QString &path, const SyncDisk &disk);
    std::optional<SyncDiskFile> getSyncDiskFileByTaskId(const QString &taskId, const SyncDisk &disk);
    QStringList querySyncDiskFilePath(const NDSqlStatement &select);
    // The user's rows of the folder that are not deletions, by path, read in
    // one statement without building records or reading their entries;
    // nothing when the database does not open or the folder id cannot name a
    // table.
    std::optional<QHash<QString, SyncScanRow>> selectSyncScanRows(const SyncDisk &disk);
    // The stamps of the rows at the paths that selectFileSql finds, without
    // reading their entries; a path without a row has none. Nothing when the
    // rows cannot be read.
    std::optional<QHash<QString, SyncRowStamp>> selectSyncRowStamps(const SyncDisk &disk,
                                                                    const QStringList &localPaths);
    // The marks of the same rows that are in step; reading them parses every
    // entry, so a scan asks for them while it walks the folder.
    std::optional<SyncScanMarks> selectSyncScanMarks(const SyncDisk &disk);
    // Stores the stamps of rows written before stamps were stored, each only
    // while its row still has none; pairs of path and stamp text.
    bool storeMissingStamps(const SyncDisk &disk, const QList<QPair<QString, QString>> &stamps);
    // How many of the user's rows in step lie below the folder (only its
    // direct children with `directOnly`), counted up to `limit`; nothing when
    // the table cannot be read.
    std::optional<qsizetype> countRowsInStepBelow(const SyncDisk &disk, const QString &folder, bool directOnly,
                                                  qsizetype limit);
    // Gives the file tables of earlier versions the columns this one writes.
    void upgradeFileTables();
    static Entry entryCopy(const Entry &entry) { return SyncDisk::entryCopy(entry); }

    // Rows for local paths (uploads, not yet in step) in pages of 10000, each
    // page one transaction. More than one page: after each page a pause of
    // kBatchPagePause and "kSYNCDISK_STATE_CHANGED_NOTIFICATION" with the
    // folder, posted on the main thread. A path already in the table keeps
    // its row.
    void batchInsertSynsDiskFileExecute(const QStringList &paths, const SyncDisk &disk);
    void insertSyncFile(const QStringList &paths, const SyncDisk &disk);

    static constexpr int kBatchPageSize = 10000;
    static constexpr std::chrono::milliseconds kBatchPagePause{500};

private:
    static constexpr qsizetype kStampsPerTrip = 500;
    // A turn that finds only changes nobody waits for writes them and those
    // that follow in one transaction (the rows of a folder's downloads land
    // on pages all over the indexes by id). The turn commits as soon as a
    // change is waited for, other work wants the queue, or the gathering's
    // limits are reached.

    struct PendingChange;

    BoxSystemDatabase();
    NDSqlStatement fileTableStatement(const SyncDisk &disk, const QString &format, const QVariantList &values) const;
    // The row statements with the entry's stored text made beforehand.
    NDSqlStatement insertRowSql(const QString &tableName, const SyncDisk &disk, const QString &entryText,
                                const SyncDiskFile &file, const QString &taskId) const;
    NDSqlStatement historyRowSql(const SyncDisk &disk, const QString &entryText, const SyncDiskFile &file) const;
    NDSqlStatement updateRowAtPathSql(const SyncDisk &disk, const QString &entryText, const SyncDiskFile &file,
                                      const QString &path) const;
    // Nothing when the path's row cannot be named.
    std::shared_ptr<PendingChange> pendingChange(const SyncDisk &disk, const QString &path,
                                                 SyncDiskFileChange change) const;
    // Called with m_changesMutex held.
    void queueChange(std::shared_ptr<PendingChange> change);
    // A turn of the queue: the waiting changes and those that come while it
    // may gather, in one transaction; then each is told.
    void writeTurn();
    // With m_changesMutex held: whether the turn may wait for more.
    bool mayGather(size_t taken) const;
    // One change's row and history entry; false when nothing was written.
    bool writeChange(SQLite::Database &db, PendingChange &pending);
    // Runs work on the queue; a turn gathering changes ahead of it writes at once.
    void inDatabase(const NDDatabaseQueue::Block &block);
    // Runs a valid query on the queue (as inDatabase) and hands it to
    // readRows; an invalid one, an unopened database or a failed query read
    // nothing.
    void readQuery(const NDSqlStatement &select, const std::function<void(SQLite::Statement &)> &readRows);
    void runChanges(const std::vector<std::shared_ptr<PendingChange>> &changes);

    QString m_dbPath;
    std::shared_ptr<NDDatabaseQueue> m_queue;
    // Row changes that arrive while others are being written wait and are
    // written together, in one transaction: a commit costs more than the
    // rows of a small file.
    std::mutex m_changesMutex;
    std::vector<std::shared_ptr<PendingChange>> m_pendingChanges;
    bool m_changesQueued = false;   // a turn of the queue will take the waiting changes
    bool m_changeWaitedFor = false;   // a waiting change is waited for (a caller, or awaited)
    int m_otherWork = 0;   // work handed to the queue that has not started
    CommitGathering m_gathering;
    std::condition_variable m_gatherWake;
};
