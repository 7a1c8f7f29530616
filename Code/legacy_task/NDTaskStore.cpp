/*
 * Keeps legacy tasks as rows of the [task] table, with parameters, done flags and statistics each
 * packed into one text column. Saving turns these parts into text and loading parses them back,
 * with null values written as a marker text. The process-wide user id decides under which owner
 * rows are saved and counted, so it has to be set before either. Results leave the database
 * closures through captured references, which relies on inDatabase finishing the closure before it
 * returns.
 */
#include "NDTaskStore.h"

#include "MyFMDatabaseQueue.h"
#include "NBLog.h"
#include "NDDBOperationBase.h"
#include "NDDatabase.h"
#include "NDGuarded.h"
#include "NDSqlStatement.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>


namespace {

NDGuarded<QString> currentUserId;

// Rows have always held "(null)" where a value was absent; readers know it.
const QString NullText = QStringLiteral("(null)");

// Only a null text is replaced; an empty one stays empty. Saving, counting and loading all pass
// the user id through here, so rows saved without a user are found again under the marker, which
// an SQL comparison with NULL would not do.
QString orNullText(const QString &text)
{
    return text.isNull() ? NullText : text;
}

QString storedText(const QString &text)
{
    return text == NullText ? QString() : text;
}

// An absent or unparsable column gives an empty map, so the row still loads, with the values its
// readers use for missing keys.
QVariantMap dictionaryOfColumn(SQLite::Statement &query, const char *column)
{
    const QString text = storedText(QString::fromStdString(query.getColumn(column).getString()));
    return NDUtil::stringToDictionary(text).value_or(QVariantMap());
}

// The text "1,0,1" gives true, false, true, and a part other than "1" counts as not done. An empty
// text gives nothing, so an empty list saved by sectionText comes back as absent.
std::optional<QList<bool>> fileBitsOf(const QString &section)
{
    const QString text = storedText(section);
    if (text.isEmpty())
        return std::nullopt;
    QList<bool> bits;
    for (const QString &part : text.split(u','))
        bits.append(part.trimmed() == QLatin1String("1"));
    return bits;
}

bool hasTaskTable(SQLite::Database *db)
{
    return db && NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("task"));
}

} // namespace

void NDTaskStore::setUserId(const QString &userId)
{
    currentUserId.set(userId);
}

QString NDTaskStore::getUserId()
{
    return currentUserId.get();
}

// True only if both tables were made by this call; an existing file gives false just as a failed
// creation does. The task table is not attempted once the user table has failed.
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

QString NDTaskStore::paramText(const TaskInfo &info)
{
    return LegacyRecordText::toText(info.taskParam.objectToDictionary());
}

QString NDTaskStore::sectionText(const TaskInfo &info)
{
    if (!info.fileBits)
        return NullText;
    QStringList flags;
    for (bool bit : *info.fileBits)
        flags << (bit ? QStringLiteral("1") : QStringLiteral("0"));
    return flags.join(u',');
}

QString NDTaskStore::statText(const TaskInfo &info)
{
    return LegacyRecordText::toText(info.taskStat.objectToDictionary());
}

// The row is filed under the user id current at the time of saving, on updates too, so saving a
// task after a change of user moves its row to the new one. Tasks with a null id share the single
// row of the marker text.
void NDTaskStore::saveTaskInfo(const TaskInfo &info)
{
    const QString param = paramText(info);
    const QString section = sectionText(info);
    const QString stat = statText(info);
    const QString userId = orNullText(getUserId());
    const QString syncId = orNullText(info.taskStat.sync_id);
    const QString parentId = orNullText(info.taskStat.parent_task_id);
    const QString taskId = orNullText(info.taskStat.task_id);
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!hasTaskTable(db))
            return;
        const NDSqlStatement find(QStringLiteral("select id from [task] where task_id = ?"), {taskId});
        // Updating in place keeps the row's id, by which loadAllTaskByUserId sorts, so repeated
        // saves do not reorder the task list.
        if (NDSql::hasRow(*db, find)) {
            NDSql::execute(*db, NDSqlStatement(QStringLiteral("update [task] set user_id = ?, sync_id = ?, parent_id = ?, "
                                                              "task_id = ?, task_param = ?, file_section = ?, "
                                                              "task_stat = ? where task_id = ?"),
                                               {userId, syncId, parentId, taskId, param, section, stat, taskId}));
            return;
        }
        // The nine values are matched by position, not by column name, so a change to the column
        // order in createTaskTableSql must be repeated here.
        NDSql::execute(*db, NDSqlStatement(QStringLiteral("insert into [task] values (NULL, ?, ?, ?, ?, ?, ?, ?, '')"),
                                           {userId, syncId, parentId, taskId, param, section, stat}));
    });
}

// Counts by user id alone, so rows that have a parent are included. Without a database or table,
// or after a failed query, the count is 0.
qint64 NDTaskStore::getAllTaskCount()
{
    qint64 count = 0;
    const QString userId = orNullText(getUserId());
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

// The state exists only inside the task_stat text, so every row of the user is loaded and parsed
// rather than counted by SQL.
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
    const QString owner = orNullText(userId);
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        // Set before the table check: a missing table gives an empty list, while an unopened
        // database gives no list at all.
        tasks.emplace();
        if (!hasTaskTable(db))
            return;
        try {
            SQLite::Statement query(*db, "select task_param, file_section, task_stat from [task] where user_id = ? "
                                         "order by id");
            query.bind(1, owner.toStdString());
            while (query.executeStep()) {
                TaskInfo info;
                info.taskParam = TaskParam::initWithAttributes(dictionaryOfColumn(query, "task_param"));
                info.taskStat = TaskStats::initWithAttributes(dictionaryOfColumn(query, "task_stat"));
                info.fileBits = fileBitsOf(QString::fromStdString(query.getColumn("file_section").getString()));
                tasks->append(info);
            }
        } catch (const std::exception &error) {
            // Rows read before the failure stay in the list, so the result may be partial.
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
        // The same id is bound twice, once for the task's own row and once for the rows naming it
        // as parent.
        deleted = NDSql::execute(*db, NDSqlStatement(QStringLiteral("delete from [task] where task_id = ? or parent_id = ?"),
                                                     {taskId, taskId}));
    });
    return deleted;
}
