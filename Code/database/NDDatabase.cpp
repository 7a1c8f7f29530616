#include "NDDatabase.h"

#include "MyFMDatabaseQueue.h"
#include "NBLog.h"
#include "NDDBOperationBase.h"
#include "NDUtilPassword.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QUuid>

namespace {

QString columnText(SQLite::Statement &query, const char *name)
{
    return QString::fromStdString(query.getColumn(name).getString());
}

// A row as read back: name, decoded password, time and reserved text (not
// the id).
DBUserInfo userOfRow(SQLite::Statement &query)
{
    DBUserInfo user;
    user.name = columnText(query, "name");
    user.password = NDUtil::decodePassword(columnText(query, "password")).value_or(QString());
    user.last_login_time = columnText(query, "last_login_time");
    user.reserved = columnText(query, "reserved");
    return user;
}

NDSqlStatement userNamed(const QString &name)
{
    return NDSqlStatement(QStringLiteral("select * from [user] where name = ?"), {name});
}

} // namespace

QString NDDatabase::createUserTableSql()
{
    return QStringLiteral(" CREATE TABLE [user]( [id] text PRIMARY KEY, [name] text, [password] text, "
                          "[last_login_time] text, [reserved] text  ); ");
}

QString NDDatabase::createTaskTableSql()
{
    return QStringLiteral("CREATE TABLE [task]( [id] integer PRIMARY KEY, [user_id] text, [sync_id] text, "
                          "[parent_id] text, [task_id] text,[task_param] text, [file_section] text, "
                          "[task_stat] text, [reserved] text  ); ");
}

bool NDDatabase::createDatabase()
{
    bool created = false;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        const bool needsUser = !NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("user"));
        const bool needsTask = !NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("task"));
        if (!needsUser && !needsTask)
            return;
        created = true;
        if (needsUser)
            created = NDSql::execute(*db, NDSqlStatement(createUserTableSql())) && created;
        if (needsTask)
            created = NDSql::execute(*db, NDSqlStatement(createTaskTableSql())) && created;
    });
    return created;
}

std::optional<QString> NDDatabase::insertUserWithUserSlug(const QString &name, const QString &password,
                                                          const QString &reserved)
{
    if (NDUtil::IsEmpty(name))
        return std::nullopt;
    const QString stored = NDUtil::IsEmpty(password) ? QStringLiteral("") : NDUtil::encodePassword(password);
    const QString reservedText = reserved.isNull() ? QStringLiteral("(null)") : reserved;
    const std::optional<QString> existing = uuidInDBWithUserSlug(name);
    // Fourteen digits, so that text order is time order.
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));

    QString answer = QStringLiteral("");
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        if (existing) {
            const NDSqlStatement update(QStringLiteral("update [user] set last_login_time = ?, password = ?, "
                                                       "reserved = ? where name = ?"),
                                        {time, stored, reservedText, name});
            if (NDSql::execute(*db, update))
                answer = *existing;
            return;
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const NDSqlStatement insert(QStringLiteral("insert into [user] (id,name,password,last_login_time,reserved) "
                                                   "values (?,?,?,?,?)"),
                                    {id, name, stored, time, reservedText});
        if (NDSql::execute(*db, insert))
            answer = id;
    });
    return answer;
}

std::optional<QString> NDDatabase::uuidInDBWithUserSlug(const QString &name)
{
    std::optional<QString> id;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        NDSql::read(*db, userNamed(name), [&](SQLite::Statement &query) {
            while (query.executeStep())
                id = columnText(query, "id");
        });
    });
    return id;
}

std::optional<DBUserInfo> NDDatabase::getUserWithUserName(const QString &name)
{
    std::optional<DBUserInfo> user;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        user.emplace();
        NDSql::read(*db, userNamed(name), [&](SQLite::Statement &query) {
            while (query.executeStep())
                user = userOfRow(query);
        });
    });
    return user;
}

std::optional<QList<DBUserInfo>> NDDatabase::getAllUser()
{
    std::optional<QList<DBUserInfo>> users;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        users.emplace();
        NDSql::read(*db, NDSqlStatement(QStringLiteral("select * from [user] order by last_login_time desc")),
                    [&](SQLite::Statement &query) {
                        while (query.executeStep())
                            users->append(userOfRow(query));
                    });
    });
    return users;
}

bool NDDatabase::deleteUserWithId(const QString &)
{
    return false;
}
