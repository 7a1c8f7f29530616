#pragma once

#include "NDDatabaseQueue.h"
#include "NDSqlStatement.h"
#include "NDTaskInfo.h"
#include "NDUtilText.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// Keys and method values of the request dictionary that names the rows an
// insert, update, delete or query works on:
// {DBOperationMethodKey: one of the methods, DBOperationParamsKey: a record
// (Single), a list of records (Multi) or, for a query, a task id text}.
inline const QString DBOperationMethodKey = QStringLiteral("DBOperationMethodKey");
inline const QString DBOperationParamsKey = QStringLiteral("DBOperationParamsKey");
inline const QString DBOperationMethodValue_Single = QStringLiteral("DBOperationMethodValue_Single");
inline const QString DBOperationMethodValue_Multi = QStringLiteral("DBOperationMethodValue_Multi");
inline const QString DBOperationMethodValue_All = QStringLiteral("DBOperationMethodValue_All");
// Accepted by the transfer-task query as a synonym of All.
inline const QString DBOperationMethodValue_Download_userId = QStringLiteral("DBOperationMethodValue_Download_userId");

// Base of the table operations that keep task records in SQLite files. Every
// statement runs on the serial queue of its database file
// (getSharedDatabaseQueue), one queue per file.
class NDDBOperationBase
{
public:
    virtual ~NDDBOperationBase() = default;

    // Makes the file (and its folders) when nothing is at the path; true when
    // something was there already or the new database opens.
    bool createDatabase(const QString &path);
    // Remembers the path as dbPath, makes the database and runs the CREATE
    // text on it.
    virtual bool createTableFromDBPath(const QString &path, const QString &sql);

    static bool isExistTableFromDB(SQLite::Database &db, const QString &tableName);
    static bool isExistDataFromDB(SQLite::Database &db, const NDSqlStatement &query);

    // The queue of the database file at the path.
    static std::shared_ptr<NDDatabaseQueue> getSharedDatabaseQueue(const QString &path);

    // Hooks of the subclasses; the base names no rows.
    virtual bool insertData(const QVariantMap &request);
    virtual bool updateData(const QVariantMap &request);
    virtual bool deleteData(const QVariantMap &request);
    virtual QList<NDTaskInfo> queryData(const QVariantMap &request);
    virtual QList<NDTaskInfo> doQuery(const QVariantMap &request, const std::optional<NDSqlStatement> &sql);
    virtual QList<NDTaskInfo> querySyncDiskData(const QVariantMap &request, const QString &syncDiskId);

    const QString &dbPath() const { return m_dbPath; }

    // The records a request names: Single gives its one record (none when it
    // is missing), Multi its list; with allowAnyList, any method other than
    // Single takes the parameter as a list (what deletes do).
    static QList<NDTaskInfo> recordsOfRequest(const QVariantMap &request, bool allowAnyList = false);

protected:
    // The one operation of a table of the task database, made on first use
    // together with the database and the table (none when createSql is empty).
    template<typename Table>
    static Table &sharedTaskTable(const QString &createSql)
    {
        static Table *const table = [&createSql] {
            auto *operation = new Table;
            operation->createTableFromDBPath(NDUtil::getDatabaseFilePath(), createSql);
            return operation;
        }();
        return *table;
    }

    QString m_dbPath;
};

// A table operation of the task database that keeps no rows yet: every write
// succeeds without effect and every query finds nothing.
class NDRowlessTableOperation : public NDDBOperationBase
{
public:
    bool insertData(const QVariantMap &) override { return true; }
    bool updateData(const QVariantMap &) override { return true; }
    bool deleteData(const QVariantMap &) override { return true; }
};
