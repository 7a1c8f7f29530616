/*
 * Turns request maps into SQL on a table of login rows, which are looked up by username although
 * userid is the primary key. Writes for named users share write(): it unpacks the users, checks
 * for each whether a row exists and runs the caller's statement, all in one transaction. Deleting
 * everything and querying run a single statement of their own. Database work happens in closures
 * handed to the queue of dbPath(), and results come back through captured locals, so the code
 * relies on inDatabase() having run the closure when it returns.
 */
#include "NDUserTableOperation.h"

#include "NBLog.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// The quotes are part of the text, so SQL reads it as an identifier. getCreateSql() takes the
// unquoted tableName() instead, so a rename has to change both.
const QString kTable = QStringLiteral("\"UserLoginInfo\"");

// Both the existence check in write() and the single query use this. The name is bound to the
// placeholder, while the table goes in as text because SQLite cannot bind identifiers.
NDSqlStatement rowOfName(const QString &name)
{
    return {QStringLiteral("select userid,username,password,lastlogintime from %1 where username = ?").arg(kTable),
            {name}};
}

} // namespace

NDUserTableOperation &NDUserTableOperation::shardUserTable()
{
    return sharedTaskTable<NDUserTableOperation>(getCreateSql());
}

QString NDUserTableOperation::getCreateSql()
{
    return QStringLiteral("Create Table if not exists %1(userid  text not null primary key,username text not null,"
                          "password text not null,lastlogintime text not null)")
        .arg(tableName());
}

QList<DBUserInfo> NDUserTableOperation::usersOfRequest(const QVariantMap &request)
{
    // A missing key gives an invalid variant, which matches none of the types below and ends as an
    // empty list.
    const QVariant params = request.value(DBOperationParamsKey);
    if (request.value(DBOperationMethodKey).toString() == DBOperationMethodValue_Single) {
        if (params.typeId() == qMetaTypeId<DBUserInfo>())
            return {params.value<DBUserInfo>()};
        return {};
    }
    // A typed list comes out whole. A plain variant list is filtered item by item below: a user, a
    // string and a user give two users.
    if (params.typeId() == qMetaTypeId<QList<DBUserInfo>>())
        return params.value<QList<DBUserInfo>>();
    QList<DBUserInfo> users;
    for (const QVariant &item : params.toList()) {
        if (item.typeId() == qMetaTypeId<DBUserInfo>())
            users << item.value<DBUserInfo>();
    }
    return users;
}

// wantRow says whether a user's name must already have a row (update, delete) or must not
// (insert); other users are skipped. True means that the transaction was committed, even if it had
// no user to change.
bool NDUserTableOperation::write(const QVariantMap &request, bool wantRow,
                                 const std::function<NDSqlStatement(const DBUserInfo &)> &statement,
                                 const QString &failure)
{
    const QList<DBUserInfo> users = usersOfRequest(request);
    bool done = false;
    getSharedDatabaseQueue(dbPath())->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        try {
            // Leaving the scope without commit() rolls back, so an exception undoes the changes of
            // the users before it as well.
            SQLite::Transaction transaction(*db);
            for (const DBUserInfo &user : users) {
                // The check sees what this transaction has already written: of two new users with
                // the same name in one insert request, the second finds the first one's row and is
                // skipped.
                if (isExistDataFromDB(*db, rowOfName(user.name)) != wantRow)
                    continue;
                if (!NDSql::execute(*db, statement(user)) && !failure.isEmpty())
                    NBLogError(failure);
            }
            transaction.commit();
            done = true;
        } catch (const std::exception &error) {
            NBLogError(QStringLiteral("user table write failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
    return done;
}

bool NDUserTableOperation::insertData(const QVariantMap &request)
{
    return write(request, false, [](const DBUserInfo &user) {
        return NDSqlStatement(QStringLiteral("insert into %1(userid,username,password,lastlogintime) values (?,?,?,?)")
                                  .arg(kTable),
                              {user.userId, user.name, user.password, user.last_login_time});
    }, QStringLiteral("user insert failed"));
}

bool NDUserTableOperation::updateData(const QVariantMap &request)
{
    return write(request, true, [](const DBUserInfo &user) {
        // The name is bound last because its placeholder stands in the where clause; the username
        // column itself is not changed.
        return NDSqlStatement(QStringLiteral("update %1 set userid = ?, password = ?, lastlogintime = ? "
                                             "where username = ?")
                                  .arg(kTable),
                              {user.userId, user.password, user.last_login_time, user.name});
    }, QString());
}

bool NDUserTableOperation::deleteData(const QVariantMap &request)
{
    // This case reads no users from the request and needs no transaction of its own, being one
    // statement.
    if (request.value(DBOperationMethodKey).toString() == DBOperationMethodValue_All) {
        bool done = false;
        getSharedDatabaseQueue(dbPath())->inDatabase([&](SQLite::Database *db) {
            if (db)
                done = NDSql::execute(*db, NDSqlStatement(QStringLiteral("delete from %1").arg(kTable)));
        });
        return done;
    }
    return write(request, true, [](const DBUserInfo &user) {
        return NDSqlStatement(QStringLiteral("delete from %1 where username = ?").arg(kTable), {user.name});
    }, QStringLiteral("user delete failed"));
}

std::optional<QList<DBUserInfo>> NDUserTableOperation::queryUsers(const QVariantMap &request)
{
    const QList<DBUserInfo> named = usersOfRequest(request);
    const bool single = request.value(DBOperationMethodKey).toString() == DBOperationMethodValue_Single;
    // Single without a usable user still searches by name and does not widen to every row.
    const NDSqlStatement select =
        single ? rowOfName(named.isEmpty() ? QString() : named.first().name)
               : NDSqlStatement(QStringLiteral("select userid,username,password,lastlogintime from %1").arg(kTable));

    std::optional<QList<DBUserInfo>> users;
    getSharedDatabaseQueue(dbPath())->inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        // Set before reading, so that an open database without matching rows gives an empty list,
        // and only a missing database gives nothing.
        users.emplace();
        NDSql::read(*db, select, [&](SQLite::Statement &query) {
            while (query.executeStep()) {
                DBUserInfo user;
                // Columns are fetched by name, so both select statements must keep these four
                // names, in whatever order.
                user.userId = QString::fromStdString(query.getColumn("userid").getString());
                user.name = QString::fromStdString(query.getColumn("username").getString());
                user.password = QString::fromStdString(query.getColumn("password").getString());
                user.last_login_time = QString::fromStdString(query.getColumn("lastlogintime").getString());
                users->append(user);
            }
        });
    });
    return users;
}
