/*
 * Creates database files and tables, checks for tables and rows, and unpacks request dictionaries
 * into task records. Creation goes through the queue of the path, while the two checks take an
 * open database and so belong inside a block already running on a queue. The write and query hooks
 * do nothing here until a subclass overrides them.
 */
#include "NDDBOperationBase.h"

#include "NBLog.h"
#include "NDUtilFile.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>

bool NDDBOperationBase::createDatabase(const QString &path)
{
    // An existing file is not opened or checked, so true does not prove that it is a usable
    // database.
    if (QFileInfo::exists(path))
        return true;
    bool opened = false;
    // The flag is read right after the call, which relies on inDatabase returning only once the
    // block has run.
    getSharedDatabaseQueue(path)->inDatabase([&](SQLite::Database *db) { opened = db != nullptr; });
    return opened;
}

bool NDDBOperationBase::createTableFromDBPath(const QString &path, const QString &sql)
{
    // Stored before anything can fail, so dbPath() names this path even when the result is false.
    m_dbPath = path;
    if (!createDatabase(m_dbPath))
        return false;
    bool created = false;
    getSharedDatabaseQueue(m_dbPath)->inDatabase([&](SQLite::Database *db) {
        if (db)
            created = NDSql::execute(*db, NDSqlStatement(sql));
    });
    return created;
}

bool NDDBOperationBase::isExistTableFromDB(SQLite::Database &db, const QString &tableName)
{
    try {
        SQLite::Statement query(db, "select count(*) as 'count' from sqlite_master where type ='table' and name = ?");
        query.bind(1, tableName.toStdString());
        if (!query.executeStep())
            return false;
        return query.getColumn("count").getInt64() != 0;
    } catch (const std::exception &error) {
        // A failed check also answers false, so callers cannot tell it from a missing table except
        // by the log.
        NBLogError(QStringLiteral("table check failed: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

bool NDDBOperationBase::isExistDataFromDB(SQLite::Database &db, const NDSqlStatement &query)
{
    return NDSql::hasRow(db, query);
}

std::shared_ptr<NDDatabaseQueue> NDDBOperationBase::getSharedDatabaseQueue(const QString &path)
{
    return NDDatabaseQueue::queueForPath(path);
}

bool NDDBOperationBase::insertData(const QVariantMap &)
{
    // An operation that does not override this reports failure, unlike NDRowlessTableOperation,
    // which reports success.
    return false;
}

bool NDDBOperationBase::updateData(const QVariantMap &)
{
    return false;
}

bool NDDBOperationBase::deleteData(const QVariantMap &)
{
    return false;
}

QList<NDTaskInfo> NDDBOperationBase::queryData(const QVariantMap &)
{
    return {};
}

QList<NDTaskInfo> NDDBOperationBase::doQuery(const QVariantMap &, const std::optional<NDSqlStatement> &)
{
    return {};
}

QList<NDTaskInfo> NDDBOperationBase::querySyncDiskData(const QVariantMap &, const QString &)
{
    return {};
}

QList<NDTaskInfo> NDDBOperationBase::recordsOfRequest(const QVariantMap &request, bool allowAnyList)
{
    const QString method = request.value(DBOperationMethodKey).toString();
    const QVariant params = request.value(DBOperationParamsKey);
    if (method == DBOperationMethodValue_Single) {
        if (params.canConvert<NDTaskInfo>() && params.typeId() == qMetaTypeId<NDTaskInfo>())
            return {params.value<NDTaskInfo>()};
        return {};
    }
    // With allowAnyList, a request with the All method or with no method at all still gets its
    // list read.
    if (method != DBOperationMethodValue_Multi && !allowAnyList)
        return {};

    if (params.typeId() == qMetaTypeId<QList<NDTaskInfo>>())
        return params.value<QList<NDTaskInfo>>();
    QList<NDTaskInfo> records;
    if (params.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : params.toList()) {
            // Items of another type are skipped silently: two records and a string give two
            // records.
            if (item.typeId() == qMetaTypeId<NDTaskInfo>())
                records << item.value<NDTaskInfo>();
        }
    }
    return records;
}
