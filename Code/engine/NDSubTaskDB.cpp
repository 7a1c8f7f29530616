/*
 * Stores sub-tasks in a SQLite table, one row per task id, with the task itself as JSON text and
 * its parent id and finished flag in columns of their own. Inserts and rewrites are handed to a
 * row batch and return at once, while reads, deletes and flag changes run through runOnQueue,
 * which closes that batch first. Reads and writes of rows are limited to the logged-in user; only
 * dropping the table reaches everybody's. Reads meet in select, which turns rows back into task
 * records.
 */
#include "NDSubTaskDB.h"

#include "NBLog.h"
#include "NDDatabaseUser.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>
#include <QMutexLocker>

namespace {

const QString kTable = QStringLiteral("\"SubTaskDB_SubTaskTable\"");

// The owner's row of a task.
QString existSql()
{
    // Carries no isfinished column, so it suits select only with stateFromFlag false.
    return QStringLiteral("select userId,taskId,otherParam from %1 where userId = ? and taskId = ?").arg(kTable);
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
    // Binds the task id first and the owner second, the reverse of the lookup above.
    static const std::string &insert = *new std::string(
        QStringLiteral("insert into %1 (taskId,userId,otherParam,isfinished,parentTaskId) values(?,?,?,'0',?)")
            .arg(kTable)
            .toStdString());
    const std::string taskId = record.taskId().toStdString();
    const std::string owner = user.toStdString();
    // An existing row is left as it is, its text included; an insert never refreshes it.
    if (NDSql::hasRowKept(db, exists, {owner, taskId}))
        return;
    const std::string text = record.storedText().toStdString();
    const std::string parent = record.parentTaskId().toStdString();
    // The first success ends the loop, and each failed try is logged, so a row that cannot be
    // written leaves four log lines.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (NDSql::executeKept(db, insert, {taskId, owner, text, parent}))
            return;
        NBLogError(QStringLiteral("sub-task insert failed"));
    }
}

} // namespace

NDSubTaskDB &NDSubTaskDB::shardSubTaskDB()
{
    // The lambda runs once, on first use. The queue has to come before the batch built on it, and
    // runOnQueue needs both.
    static NDSubTaskDB *store = [] {
        auto *db = new NDSubTaskDB;
        db->m_queue = getSharedDatabaseQueue(getDbPath());
        db->m_updates = std::make_unique<NDRowUpdateBatch>(db->m_queue, kTable, insertRow);
        db->createTableFromDBPath(getDbPath(), getCreateSql());
        return db;
    }();
    // The file may have been removed since; the queue makes it again (0600).
    return *store;
}

QString NDSubTaskDB::getDbPath()
{
    return NDUtil::dataFolderPath() + QStringLiteral("/subtask/subtask.db");
}

QString NDSubTaskDB::getCreateSql()
{
    // taskId alone is the key, so a task id takes one row whichever user owns it. An existing
    // table is kept as it is: a column added here does not reach databases already made.
    return QStringLiteral("create table if not exists %1(taskId text primary key,userId text not null,otherParam text,"
                          "isDir text,isfinished text,parentTaskId text)")
        .arg(kTable);
}

// The result tells whether a database was there to work on, not whether the statements succeeded;
// without one, work is not called.
bool NDSubTaskDB::runOnQueue(const std::function<void(SQLite::Database &)> &work)
{
    // insertData and updateData leave their rows with this batch. Closed only after the work
    // below, a read could miss rows just handed in.
    m_updates->close();
    bool opened = false;
    m_queue->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        opened = true;
        work(*db);
    });
    return opened;
}

bool NDSubTaskDB::insertData(const QVariantMap &request)
{
    // Queued with the rewrites, ahead of those of the same records.
    m_updates->insert(NDDatabaseUser::loginUserName(), recordsOfRequest(request));
    // True means handed to the batch; the outcome of the write is not known here.
    return true;
}

bool NDSubTaskDB::updateData(const QVariantMap &request)
{
    m_updates->add(NDDatabaseUser::loginUserName(), recordsOfRequest(request));
    return true;
}

// One transaction covers the whole request: leaving before the commit rolls everything back. A
// single delete that reports failure is only logged, and the remaining ones still run and are
// committed.
bool NDSubTaskDB::deleteData(const QVariantMap &request)
{
    const bool all = request.value(DBOperationMethodKey).toString() == DBOperationMethodValue_All;
    const QList<NDTaskInfo> records = recordsOfRequest(request, true);
    const QString user = NDDatabaseUser::loginUserName();
    QMutexLocker lock(&m_lock);
    return runOnQueue([&](SQLite::Database &db) {
        SQLite::Transaction transaction(db);
        if (all)
            NDSql::execute(db, NDSqlStatement(QStringLiteral("delete from %1 where userId = ?").arg(kTable), {user}));
        for (const NDTaskInfo &record : records) {
            const NDSqlStatement remove(QStringLiteral("delete from %1 where userId = ? and taskId = ?").arg(kTable),
                                        {user, record.taskId()});
            if (!NDSql::execute(db, remove))
                NBLogError(QStringLiteral("sub-task delete failed"));
        }
        transaction.commit();
    });
}

// A single query looks at the first record of the request only. The state in the results is the
// one from the stored JSON, not from the isfinished column. An unknown method gives an empty list.
QList<NDTaskInfo> NDSubTaskDB::queryData(const QVariantMap &request)
{
    const QString method = request.value(DBOperationMethodKey).toString();
    const QString user = NDDatabaseUser::loginUserName();
    if (method == DBOperationMethodValue_Single) {
        const QList<NDTaskInfo> records = recordsOfRequest(request);
        if (records.isEmpty())
            return {};
        return select(existStatement(user, records.first().taskId()), false);
    }
    if (method == DBOperationMethodValue_All)
        return select({QStringLiteral("select userId,taskId,otherParam from %1 where userId = ?").arg(kTable), {user}},
                      false);
    return {};
}

void NDSubTaskDB::deleteTask(const QString &taskId)
{
    QMutexLocker lock(&m_lock);
    runOnQueue([&](SQLite::Database &db) {
        NDSql::execute(db, {QStringLiteral("delete from %1 where userId = ? and taskId = ?").arg(kTable),
                            {NDDatabaseUser::loginUserName(), taskId}});
    });
}

// Removes direct children only: rows whose parent is one of those children stay, as does the
// parent's own row.
void NDSubTaskDB::deleteTaskWithParentTaskId(const QString &parentTaskId)
{
    QMutexLocker lock(&m_lock);
    runOnQueue([&](SQLite::Database &db) {
        NDSql::execute(db, {QStringLiteral("delete from %1 where userId = ? and parentTaskId = ?").arg(kTable),
                            {NDDatabaseUser::loginUserName(), parentTaskId}});
    });
}

// No value means no such row for this user, or a query that failed, since select returns an empty
// list for both.
std::optional<NDTaskInfo> NDSubTaskDB::subTask(const QString &taskId)
{
    const QList<NDTaskInfo> rows =
        select({QStringLiteral("select * from %1 where userId = ? and taskId = ?").arg(kTable),
                {NDDatabaseUser::loginUserName(), taskId}},
               true);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QList<NDTaskInfo> NDSubTaskDB::allSubTaskWithParentTaskId(const QString &parentTaskId)
{
    return select({QStringLiteral("select * from %1 where userId = ? and parentTaskId = ?").arg(kTable),
                   {NDDatabaseUser::loginUserName(), parentTaskId}},
                  true);
}

// Changes the column and leaves the JSON alone, so subTask then reports the task complete while
// queryData still gives the state stored in the text. An unknown task id changes nothing.
void NDSubTaskDB::setSubTaskFinished(const QString &taskId)
{
    QMutexLocker lock(&m_lock);
    runOnQueue([&](SQLite::Database &db) {
        NDSql::execute(db, {QStringLiteral("update %1 set isfinished = '1' where userId = ? and taskId = ?").arg(kTable),
                            {NDDatabaseUser::loginUserName(), taskId}});
    });
}

// Takes the rows of all users with it, unlike the deletes above.
void NDSubTaskDB::dropTable()
{
    runOnQueue([](SQLite::Database &db) {
        NDSql::execute(db, NDSqlStatement(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kTable)));
    });
}

// The statement must yield taskId and otherParam, and isfinished too when stateFromFlag is set.
// Takes m_lock itself, so its callers do not hold it.
QList<NDTaskInfo> NDSubTaskDB::select(const NDSqlStatement &statement, bool stateFromFlag)
{
    QList<NDTaskInfo> records;
    QMutexLocker lock(&m_lock);
    runOnQueue([&](SQLite::Database &db) {
        // An exception ends here instead of passing through the queue; the rows read before it are
        // still returned.
        try {
            SQLite::Statement query(db, statement.sql.toStdString());
            statement.bindTo(query);
            while (query.executeStep()) {
                const auto attributes =
                    NDUtil::stringToDictionary(QString::fromStdString(query.getColumn("otherParam").getString()));
                // Text that gives no dictionary still makes a record, from an empty variant, which
                // gets its task id below.
                NDTaskInfo record = NDTaskInfo::initWithAttributes(attributes ? QVariant(*attributes) : QVariant());
                const QString taskId = QString::fromStdString(query.getColumn("taskId").getString());
                if (stateFromFlag) {
                    // The column is text that SQLite converts: '1' gives 1 and so complete, '0' or
                    // NULL gives 0 and so stopped, whatever state the JSON held.
                    const bool finished = query.getColumn("isfinished").getInt() != 0;
                    record.setTask_state(finished ? NDTaskStateComplete : NDTaskStateStopped);
                }
                // The column is the key of the row; the JSON form does not carry it.
                record.setTaskId(taskId);
                records << record;
            }
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("query failed: %1 (%2)").arg(QString::fromUtf8(error.what()), statement.sql));
        }
    });
    return records;
}
