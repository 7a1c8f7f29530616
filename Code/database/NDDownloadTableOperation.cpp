#include "NDDownloadTableOperation.h"

#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDDatabaseUser.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "SyncDisk.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QMutexLocker>

using namespace std::chrono_literals;

namespace {

const QString kTable = QStringLiteral("\"DownloadTable\"");

QString syncDiskColumn(const NDTaskInfo &record)
{
    const QString diskId = record.storedSyncDiskId();
    return diskId.isEmpty() ? QStringLiteral("(null)") : diskId;
}

// A member of a record as its stored JSON text holds it: "name" : "value",
// with the value escaped as the stored text escapes it.
QString jsonMember(const QString &name, const QString &value)
{
    const QString json = NDUtil::dictionaryToString(QVariantMap{{name, value}});
    const qsizetype start = json.indexOf(u'"');
    const qsizetype end = json.lastIndexOf(u'"');
    if (start < 0 || end <= start)
        return {};
    return json.mid(start, end - start + 1);
}

// The stored JSON value of a folder's children begins with the folder and a
// "/", escaped exactly as the stored JSON escapes it ("/" as "\/"): found with
// instr() after a member name, it matches whole path components only,
// case-sensitively, and never inside another value (quotes in values are
// escaped). The result is that opening text without its closing quote.
QString jsonValuePrefixBelow(const QString &folder)
{
    QString prefix = folder;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    const QString member = jsonMember(QStringLiteral("p"), prefix);
    const QString marker = QStringLiteral("\"p\" : ");
    if (!member.startsWith(marker))
        return {};
    return member.mid(marker.size(), member.size() - marker.size() - 1);
}

// The owner's row of a task.
QString existSql()
{
    return QStringLiteral("select id rowcount from %1 where userId = ? and taskId = ?").arg(kTable);
}

NDSqlStatement existStatement(const QString &user, const QString &taskId)
{
    return {existSql(), {user, taskId}};
}

// A new record's row, unless the owner has one for the task already. Every
// child of a folder adds one: both statements are kept, and the values bound
// as they are.
void insertRow(SQLite::Database &db, const QString &user, const NDTaskInfo &record)
{
    // Never destroyed: a turn of the queue still writes while the process
    // exits (the queues' registry waits for it), and a function's static
    // made after the registry would be gone by then.
    static const std::string &exists = *new std::string(existSql().toStdString());
    static const std::string &insert = *new std::string(
        QStringLiteral("insert into %1 (id,userId,taskId,otherParam,isfinished,direction,syncDiskId) "
                       "values(NULL,?,?,?,'0',?,?)")
            .arg(kTable)
            .toStdString());
    const std::string owner = user.toStdString();
    const std::string taskId = record.taskId().toStdString();
    if (NDSql::hasRowKept(db, exists, {owner, taskId}))
        return;
    // Bound, so the paths are kept as they are (no quote doubling).
    const std::string text = record.storedText().toStdString();
    const std::string direction = std::to_string(record.direction());
    const std::string diskId = syncDiskColumn(record).toStdString();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (NDSql::executeKept(db, insert, {owner, taskId, text, direction, diskId}))
            return;
        if (attempt < 4)
            NBLogError(QStringLiteral("transfer row insert failed"));
    }
}

} // namespace

NDDownloadTableOperation &NDDownloadTableOperation::shardDownloadTable()
{
    static NDDownloadTableOperation *table = [] {
        auto *operation = new NDDownloadTableOperation;
        operation->m_queue = getSharedDatabaseQueue(NDUtil::getDBFilePath());
        operation->m_updates = std::make_unique<NDRowUpdateBatch>(operation->m_queue, kTable, insertRow);
        operation->createTable();
        return operation;
    }();
    return *table;
}

QString NDDownloadTableOperation::getCreateSql()
{
    return QStringLiteral("create table if not exists %1(id integer primary key,userId text not null,taskId text not null,"
                          "otherParam text, isfinished text,direction text,syncDiskId text)")
        .arg(tableName());
}

void NDDownloadTableOperation::createTable()
{
    // Always the transfer-task database: the table never lands in another file.
    if (!createTableFromDBPath(m_queue->path(), getCreateSql()))
        return;
    // Rows are found by user and task id, and removed by folder.
    m_queue->inDatabase([](SQLite::Database *db) {
        if (!db)
            return;
        NDSql::execute(*db, NDSqlStatement(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS \"DownloadTable_user_task\" ON \"DownloadTable\"(userId, taskId);"
            "CREATE INDEX IF NOT EXISTS \"DownloadTable_syncDisk\" ON \"DownloadTable\"(syncDiskId, userId)")));
    });
}

void NDDownloadTableOperation::dropTable()
{
    closeUpdateBatch();
    m_queue->inDatabase([](SQLite::Database *db) {
        if (db)
            NDSql::execute(*db, NDSqlStatement(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kTable)));
    });
}

bool NDDownloadTableOperation::insertData(const QVariantMap &request)
{
    // Queued with the rewrites, ahead of those of the same records.
    m_updates->insert(NDDatabaseUser::loginUserName(), recordsOfRequest(request));
    return true;
}

bool NDDownloadTableOperation::updateData(const QVariantMap &request)
{
    // The owner is the user signed in now, the record as it is now.
    m_updates->add(NDDatabaseUser::loginUserName(), recordsOfRequest(request));
    return true;
}

void NDDownloadTableOperation::closeUpdateBatch()
{
    m_updates->close();
}

bool NDDownloadTableOperation::deleteData(const QVariantMap &request)
{
    return deleteData(request, nullptr);
}

bool NDDownloadTableOperation::deleteData(const QVariantMap &request, const SyncDisk *syncDisk)
{
    const QString user = NDDatabaseUser::loginUserName();
    const bool all = request.value(DBOperationMethodKey).toString() == DBOperationMethodValue_All;
    const QList<NDTaskInfo> records = recordsOfRequest(request, true);
    // Rows of a folder go for the signed-in user only: another user's
    // transfers of the same local folder are not theirs to remove.
    const NDSqlStatement folderDelete(QStringLiteral("delete from %1 where syncDiskId = ? and userId = ?").arg(kTable),
                                      {syncDisk ? syncDisk->diskId : QString(), user});
    bool opened = false;
    closeUpdateBatch();
    m_queue->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        opened = true;
        if (all) {
            NDSql::execute(*db, syncDisk ? folderDelete
                                         : NDSqlStatement(QStringLiteral("delete from %1 where userId = ?").arg(kTable),
                                                          {user}));
        }
        if (records.isEmpty())
            return;
        SQLite::Transaction transaction(*db);
        for (const NDTaskInfo &record : records) {
            if (!isExistDataFromDB(*db, existStatement(user, record.taskId())))
                continue;
            const NDSqlStatement statement =
                syncDisk ? folderDelete
                         : NDSqlStatement(QStringLiteral("delete from %1 where userId = ? and taskId = ?").arg(kTable),
                                          {user, record.taskId()});
            if (!NDSql::execute(*db, statement))
                NBLogError(QStringLiteral("transfer row delete failed"));
        }
        transaction.commit();
    });
    return opened;
}

void NDDownloadTableOperation::deleteSubTask(const NDTaskInfo &record)
{
    deleteBelowPath(record.path(), NDTransferDirectionFolderDownloadChild);
}

void NDDownloadTableOperation::deleteSubFileBDDataByParentFilePath(const QString &parentPath, qint32 direction)
{
    deleteBelowPath(parentPath, direction);
}

void NDDownloadTableOperation::deleteBelowPath(const QString &parentPath, qint32 direction)
{
    if (parentPath.isEmpty())
        return;
    const QString value = jsonValuePrefixBelow(parentPath);
    if (value.isEmpty())
        return;
    // The members that hold paths: the remote path and the two local ones.
    QVariantList members;
    for (const char *name : {"path", "downloadPath", "localPath"})
        members << QStringLiteral("\"%1\" : ").arg(QLatin1String(name)) + value;
    const NDSqlStatement statement(QStringLiteral("delete from %1 where userId = ? and direction = ? and "
                                                  "(instr(otherParam, ?) > 0 or instr(otherParam, ?) > 0 "
                                                  "or instr(otherParam, ?) > 0)")
                                       .arg(kTable),
                                   QVariantList{NDDatabaseUser::loginUserName(), QString::number(direction)} + members);
    closeUpdateBatch();
    m_queue->inDatabase([&](SQLite::Database *db) {
        if (db)
            NDSql::execute(*db, statement);
    });
}

QList<NDTaskInfo> NDDownloadTableOperation::queryData(const QVariantMap &request)
{
    return doQuery(request, std::nullopt);
}

QList<NDTaskInfo> NDDownloadTableOperation::doQuery(const QVariantMap &request,
                                                    const std::optional<NDSqlStatement> &sql)
{
    if (sql)
        return runQuery(*sql);
    const QString method = request.value(DBOperationMethodKey).toString();
    const QString user = NDDatabaseUser::loginUserName();
    if (method == DBOperationMethodValue_Single) {
        const QVariant param = request.value(DBOperationParamsKey);
        const QString taskId = param.typeId() == qMetaTypeId<NDTaskInfo>() ? param.value<NDTaskInfo>().taskId()
                                                                           : param.toString();
        return runQuery({QStringLiteral("select userId,taskId,otherParam from %1 where userId = ? and taskId = ?")
                             .arg(kTable),
                         {user, taskId}});
    }
    if (method == DBOperationMethodValue_All || method == DBOperationMethodValue_Download_userId)
        return runQuery({QStringLiteral("select userId,taskId,otherParam from %1 where userId = ?").arg(kTable), {user}});
    return {};
}

QList<NDTaskInfo> NDDownloadTableOperation::runQuery(const NDSqlStatement &statement)
{
    QList<NDTaskInfo> records;
    closeUpdateBatch();
    m_queue->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        NDSql::read(*db, statement, [&](SQLite::Statement &query) {
            while (query.executeStep()) {
                const auto attributes = NDUtil::stringToDictionary(
                    QString::fromStdString(query.getColumn("otherParam").getString()));
                NDTaskInfo record = NDTaskInfo::initWithAttributes(attributes ? QVariant(*attributes) : QVariant());
                record.setTaskId(QString::fromStdString(query.getColumn("taskId").getString()));
                records << record;
            }
        });
    });
    // A busy background loop leaves the queue to other callers for a moment:
    // a documented throttle, which benchmarks turn off with the others.
    if (!isMainThread())
        Clock::pause(10ms);
    return records;
}

QList<NDTaskInfo> NDDownloadTableOperation::querySyncDiskData(const QVariantMap &, const QString &syncDiskId)
{
    QString sql = QStringLiteral("select userId,taskId,otherParam from %1 where userId = ? and direction in (?,?) "
                                 "and isfinished = ?")
                      .arg(kTable);
    QVariantList values{NDDatabaseUser::loginUserName(), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("0")};
    if (!NDUtil::IsEmpty(syncDiskId)) {
        sql += QStringLiteral(" and syncDiskId = ?");
        values << syncDiskId;
    }
    return runQuery({sql, values});
}

QList<NDTaskInfo> NDDownloadTableOperation::querySyncDiskRowsAtPath(const QString &syncDiskId, const QString &path)
{
    const QString member = jsonMember(QStringLiteral("path"), path);
    if (member.isEmpty())
        return {};
    QList<NDTaskInfo> rows = runQuery(
        {QStringLiteral("select userId,taskId,otherParam from %1 where syncDiskId = ? and userId = ? "
                        "and instr(otherParam, ?) > 0")
             .arg(kTable),
         {syncDiskId, NDDatabaseUser::loginUserName(), member}});
    // The text may stand in another member's value; the record says for sure.
    rows.removeIf([&path](const NDTaskInfo &row) { return row.path() != path; });
    return rows;
}

QList<NDTaskInfo> NDDownloadTableOperation::getSyncFailTask(const QString &syncDiskId)
{
    // A failed record is never a finished one ('1' exactly for state 5): the
    // column turns away a folder's thousands of finished rows before their
    // text is searched, each time the folder finishes.
    return runQuery({QStringLiteral("select * from %1 where syncDiskId = ? and userId = ? and isfinished = ? "
                                    "and instr(otherParam, ?) > 0")
                         .arg(kTable),
                     {syncDiskId, NDDatabaseUser::loginUserName(), QStringLiteral("0"),
                      QStringLiteral("\"task_state\" : \"4\"")}});
}
