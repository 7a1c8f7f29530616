#include "NDTaskStore.h"

#include "MyFMDatabaseQueue.h"
#include "NBLog.h"
#include "NDDBOperationBase.h"
#include "NDDatabase.h"
#include "NDDictionaryHelper.h"
#include "NDSqlStatement.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>

#include <mutex>

namespace {

std::mutex userIdMutex;
QString currentUserId;

// Rows written by the legacy engine hold "(null)" where a value was absent.
QString storedText(const QString &text)
{
    return text == QLatin1String("(null)") ? QString() : text;
}

QString textOf(const QVariantMap &dict, const QString &key)
{
    return storedText(nd_stringValueForKey(dict, key, QString()));
}

QVariantMap dictionaryOfColumn(SQLite::Statement &query, const char *column)
{
    const QString text = storedText(QString::fromStdString(query.getColumn(column).getString()));
    return NDUtil::stringToDictionary(text).value_or(QVariantMap());
}

TaskParam taskParamOf(const QVariantMap &dict)
{
    TaskParam param;
    param.is_dir = nd_boolValueForKey(dict, QStringLiteral("is_dir"), false);
    param.direction = nd_intValueForKey(dict, QStringLiteral("direction"), 0);
    param.sync_id = textOf(dict, QStringLiteral("sync_id"));
    param.src_path = textOf(dict, QStringLiteral("src_path"));
    param.dst_path = textOf(dict, QStringLiteral("dst_path"));
    param.src_path_type = textOf(dict, QStringLiteral("src_path_type"));
    param.dst_path_type = textOf(dict, QStringLiteral("dst_path_type"));
    param.src_from = textOf(dict, QStringLiteral("src_from"));
    param.dst_from = textOf(dict, QStringLiteral("dst_from"));
    param.src_prefix_neid = textOf(dict, QStringLiteral("src_prefix_neid"));
    param.dst_prefix_neid = textOf(dict, QStringLiteral("dst_prefix_neid"));
    param.user_oper_type = nd_intValueForKey(dict, QStringLiteral("user_oper_type"), 0);
    param.priority_level = nd_longlongValueForKey(dict, QStringLiteral("priority_level"), 0);
    param.overwrite = nd_intValueForKey(dict, QStringLiteral("overwrite"), 0);
    param.encryption = nd_intValueForKey(dict, QStringLiteral("encryption"), 0);
    param.password = textOf(dict, QStringLiteral("password"));
    param.max_thread_size = nd_longlongValueForKey(dict, QStringLiteral("max_thread_size"), 0);
    param.block_size = nd_longlongValueForKey(dict, QStringLiteral("block_size"), 0);
    return param;
}

TaskStats taskStatsOf(const QVariantMap &dict)
{
    TaskStats stats;
    stats.task_id = textOf(dict, QStringLiteral("task_id"));
    stats.task_state = nd_intValueForKey(dict, QStringLiteral("task_state"), 0);
    stats.pause_reason = nd_intValueForKey(dict, QStringLiteral("pause_reason"), 0);
    stats.sync_id = textOf(dict, QStringLiteral("sync_id"));
    stats.direction = nd_intValueForKey(dict, QStringLiteral("direction"), 0);
    stats.src_path = textOf(dict, QStringLiteral("src_path"));
    stats.dst_path = textOf(dict, QStringLiteral("dst_path"));
    stats.precalc_total_bytes = nd_longlongValueForKey(dict, QStringLiteral("precalc_total_bytes"), 0);
    return stats;
}

bool hasTaskTable(SQLite::Database *db)
{
    return db && NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("task"));
}

} // namespace

void NDTaskStore::setUserId(const QString &userId)
{
    std::lock_guard lock(userIdMutex);
    currentUserId = userId;
}

QString NDTaskStore::getUserId()
{
    std::lock_guard lock(userIdMutex);
    return currentUserId;
}

bool NDTaskStore::createDatabase()
{
    if (QFileInfo::exists(NDUtil::getDatabaseFilePath()))
        return false;
    bool created = false;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        created = NDSql::execute(*db, NDSqlStatement(NDDatabase::createUserTableSql()))
                  && NDSql::execute(*db, NDSqlStatement(NDDatabase::createTaskTableSql()));
    });
    return created;
}

qint64 NDTaskStore::getAllTaskCount()
{
    qint64 count = 0;
    const QString userId = getUserId();
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!hasTaskTable(db))
            return;
        try {
            SQLite::Statement query(*db, "select count(*) from [task] where user_id = ?");
            query.bind(1, userId.toStdString());
            if (query.executeStep())
                count = query.getColumn(0).getInt64();
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("task count failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
    return count;
}

qint64 NDTaskStore::getCompleteTaskCount()
{
    qint64 count = 0;
    for (const TaskInfo &info : loadAllTaskByUserId(getUserId()).value_or(QList<TaskInfo>())) {
        if (info.taskStat.task_state == 5 || info.taskStat.task_state == 6)
            ++count;
    }
    return count;
}

std::optional<QList<TaskInfo>> NDTaskStore::loadAllTaskByUserId(const QString &userId)
{
    std::optional<QList<TaskInfo>> tasks;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        tasks.emplace();
        if (!hasTaskTable(db))
            return;
        try {
            SQLite::Statement query(*db, "select task_param, task_stat from [task] where user_id = ? order by id");
            query.bind(1, userId.toStdString());
            while (query.executeStep()) {
                TaskInfo info;
                info.taskParam = taskParamOf(dictionaryOfColumn(query, "task_param"));
                info.taskStat = taskStatsOf(dictionaryOfColumn(query, "task_stat"));
                tasks->append(info);
            }
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("task rows unreadable: %1").arg(QString::fromUtf8(error.what())));
        }
    });
    return tasks;
}

bool NDTaskStore::deleteTask(const QString &taskId)
{
    bool deleted = false;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!hasTaskTable(db))
            return;
        deleted = NDSql::execute(*db, NDSqlStatement(QStringLiteral("delete from [task] where task_id = ?"), {taskId}));
    });
    return deleted;
}
