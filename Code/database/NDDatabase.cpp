/*
 * Remembers users who signed in as rows of one SQLite table, and creates that table and the task
 * table when they are missing. Database work is handed as a block to the shared queue and its
 * result read from locals the block filled, so the code depends on inDatabase returning only after
 * the block has run. Lookups go through rowsOf, which turns rows into plain values before the
 * block ends. Storing a sign-in takes two blocks: one looks up the name, the next updates or
 * inserts.
 */
#include "NDDatabase.h"

#include "MyFMDatabaseQueue.h"
#include "NDDBOperationBase.h"
#include "NDUtilPassword.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <QUuid>

#include <type_traits>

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
    // A password that cannot be decoded becomes a null text; the row itself is still returned.
    user.password = NDUtil::decodePassword(columnText(query, "password")).value_or(QString());
    user.last_login_time = columnText(query, "last_login_time");
    user.reserved = columnText(query, "reserved");
    return user;
}

NDSqlStatement userNamed(const QString &name)
{
    return NDSqlStatement(QStringLiteral("select * from [user] where name = ?"), {name});
}

// What read takes of each row of the query; nothing when the database cannot
// be opened, the rows read so far when the query fails.
template<typename Read>
auto rowsOf(const NDSqlStatement &select, Read read)
{
    std::optional<QList<std::invoke_result_t<Read, SQLite::Statement &>>> rows;
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        // Set before the query runs, so an unset result means there was no connection and an empty
        // list that no row was read.
        rows.emplace();
        NDSql::read(*db, select, [&](SQLite::Statement &query) {
            while (query.executeStep())
                rows->append(read(query));
        });
    });
    return rows;
}

} // namespace

QString NDDatabase::createUserTableSql()
{
    // The name has no unique constraint, so the table itself accepts two rows of one name;
    // insertUserWithUserSlug therefore looks the name up before it inserts.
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
        // Neither create statement says IF NOT EXISTS, so each would fail on a table already
        // there.
        const bool needsUser = !NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("user"));
        const bool needsTask = !NDDBOperationBase::isExistTableFromDB(*db, QStringLiteral("task"));
        if (!needsUser && !needsTask)
            return;
        created = true;
        if (needsUser)
            created = NDSql::execute(*db, NDSqlStatement(createUserTableSql())) && created;
        // The statement stands before "&& created" so that it runs even after a failure: if the
        // user table fails and the task table succeeds, the answer is false, yet the next call has
        // only the user table left to create.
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
    // A null text is stored as the six characters (null) and reads back as such; an empty but
    // non-null one stays empty.
    const QString reservedText = reserved.isNull() ? QStringLiteral("(null)") : reserved;
    const std::optional<QString> existing = uuidInDBWithUserSlug(name);
    // Fourteen digits, so that text order is time order.
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));

    // Stays empty also when the database cannot be opened.
    QString answer = QStringLiteral("");
    MyFMDatabaseQueue::getSharedInstance()->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        if (existing) {
            // Changes every row of that name, while the answer is the id of the last one read; ids
            // are left as they are.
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
    const auto ids = rowsOf(userNamed(name), [](SQLite::Statement &query) { return columnText(query, "id"); });
    // An unknown name and a missing connection give the same answer here; getUserWithUserName
    // tells them apart.
    if (!ids || ids->isEmpty())
        return std::nullopt;
    return ids->last();
}

std::optional<DBUserInfo> NDDatabase::getUserWithUserName(const QString &name)
{
    const std::optional<QList<DBUserInfo>> users = rowsOf(userNamed(name), userOfRow);
    if (!users)
        return std::nullopt;
    // The last row read wins; no row gives an empty record.
    return users->isEmpty() ? DBUserInfo() : users->last();
}

std::optional<QList<DBUserInfo>> NDDatabase::getAllUser()
{
    return rowsOf(NDSqlStatement(QStringLiteral("select * from [user] order by last_login_time desc")), userOfRow);
}

bool NDDatabase::deleteUserWithId(const QString &)
{
    return false;
}
