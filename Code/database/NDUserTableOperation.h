#pragma once

#include "DBUserInfo.h"
#include "NDDBOperationBase.h"

#include <QList>

#include <optional>

// The table "UserLoginInfo" of the task database: users by name with their
// password as given. Requests: {DBOperationMethodKey: Single with one
// DBUserInfo under DBOperationParamsKey; All (delete only) for every row;
// anything else with a list of DBUserInfo}.
class NDUserTableOperation : public NDDBOperationBase
{
public:
    static NDUserTableOperation &shardUserTable();
    static QString tableName() { return QStringLiteral("UserLoginInfo"); }
    static QString getCreateSql();

    // Inserts each user whose name has no row yet.
    bool insertData(const QVariantMap &request) override;
    // Rewrites id, password and time of each user whose name has a row.
    bool updateData(const QVariantMap &request) override;
    // All: every row; otherwise the row of each user's name.
    bool deleteData(const QVariantMap &request) override;
    // Single: the rows with the user's name; otherwise every row. Nothing when
    // the database cannot be opened.
    std::optional<QList<DBUserInfo>> queryUsers(const QVariantMap &request);

private:
    friend class NDDBOperationBase;
    NDUserTableOperation() = default;
    static QList<DBUserInfo> usersOfRequest(const QVariantMap &request);
    bool write(const QVariantMap &request, bool wantRow,
               const std::function<NDSqlStatement(const DBUserInfo &)> &statement, const QString &failure);
};
