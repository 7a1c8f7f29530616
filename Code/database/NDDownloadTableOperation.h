#pragma once

#include "NDDBOperationBase.h"
#include "NDRowUpdateBatch.h"

#include <memory>

class SyncDisk;

// The table "DownloadTable" of the transfer-task database: one row per
// upload or download task of the signed-in user (by userName), the task
// record stored as its JSON text.
//
// Writes of one task are applied in call order: inserts and updates are
// queued on the database's serial queue (several queued writes share one
// transaction), and every other operation queues behind the writes asked for
// before it, so a query always sees them. A row that is complete (isfinished '1') is never
// rewritten by a later update that is not complete.
class NDDownloadTableOperation : public NDDBOperationBase
{
public:
    static NDDownloadTableOperation &shardDownloadTable();
    static QString tableName() { return QStringLiteral("DownloadTable"); }
    static QString getCreateSql();

    // Inserts each record (Single or Multi) whose task id has no row of the
    // signed-in user yet, later and in call order; an existing row is left as
    // it is. Returns at once.
    bool insertData(const QVariantMap &request) override;
    // Rewrites each record's JSON and finished flag later, in call order;
    // returns at once. The owner is the user signed in at the time of the call.
    bool updateData(const QVariantMap &request) override;
    bool deleteData(const QVariantMap &request) override;
    // All: every row of the user, or of the user's rows of the folder when a
    // folder is given. Single/Multi: each named row of the user (or, with a
    // folder, the user's rows of that folder). False only when the database
    // cannot be opened.
    bool deleteData(const QVariantMap &request, const SyncDisk *syncDisk);
    // Deletes the user's direction-4 rows whose stored path, downloadPath or
    // localPath lies below the record's path (whole components, case-sensitive).
    void deleteSubTask(const NDTaskInfo &record);
    // The same for rows of the given direction below the parent path.
    void deleteSubFileBDDataByParentFilePath(const QString &parentPath, qint32 direction);

    QList<NDTaskInfo> queryData(const QVariantMap &request) override;
    // Single: the record of the task id given as parameter; All (or
    // Download_userId): every record of the user. A given statement replaces either.
    QList<NDTaskInfo> doQuery(const QVariantMap &request, const std::optional<NDSqlStatement> &sql) override;
    // The user's unfinished sync transfers (directions 7 and 6), of one folder
    // when an id is given ("(null)" or empty: of every folder).
    QList<NDTaskInfo> querySyncDiskData(const QVariantMap &request, const QString &syncDiskId) override;
    // The user's rows of the folder whose stored state is 4 (error).
    QList<NDTaskInfo> getSyncFailTask(const QString &syncDiskId);
    // The user's rows of the folder whose record names `path` as its server
    // path, finished or not. Found by the stored text, so a lookup reads no
    // other row's record.
    QList<NDTaskInfo> querySyncDiskRowsAtPath(const QString &syncDiskId, const QString &path);

    // Creates the table (and the indexes its statements use) in the
    // transfer-task database, when missing.
    void createTable();
    void dropTable();

private:
    NDDownloadTableOperation() = default;
    // Makes the next queued work run after every update asked for so far.
    void closeUpdateBatch();
    QList<NDTaskInfo> runQuery(const NDSqlStatement &statement);
    void deleteBelowPath(const QString &parentPath, qint32 direction);

    std::shared_ptr<NDDatabaseQueue> m_queue;
    std::unique_ptr<NDRowUpdateBatch> m_updates;
};
