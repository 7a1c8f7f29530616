#include "BoxSystemDatabase.h"

#include "NBLog.h"
#include "NDDatabaseUser.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

const QString kSyncDiskTable = QStringLiteral("\"SyncDiskTable\"");

} // namespace

BoxSystemDatabase &BoxSystemDatabase::sharedBoxSystemDatabase()
{
    static BoxSystemDatabase *database = new BoxSystemDatabase;
    return *database;
}

BoxSystemDatabase::BoxSystemDatabase()
    : m_dbPath(NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra/nimbraBox/system/boxsystem.db"))
    // Rows carry about 1.3 KB of entry text: large pages keep batch inserts fast.
    , m_queue(NDDatabaseQueue::queueForPath(m_dbPath, 16384))
{
    executeData(createSyncDiskTableSql());
    upgradeFileTables();
}

bool BoxSystemDatabase::executeData(const NDSqlStatement &sql)
{
    if (!sql.isValid()) {
        NBLogError(QStringLiteral("refused a statement on the sync database"));
        return false;
    }
    bool done = false;
    inDatabase([&](SQLite::Database *db) {
        if (db)
            done = NDSql::execute(*db, sql);
    });
    return done;
}

bool BoxSystemDatabase::insertExcuteData(const NDSqlStatement &insert, const NDSqlStatement &exist)
{
    if (!insert.isValid() || !exist.isValid())
        return false;
    bool inserted = false;
    inDatabase([&](SQLite::Database *db) {
        if (!db || isExistDataFromDB(*db, exist))
            return;
        for (int attempt = 1; attempt <= 4 && !inserted; ++attempt) {
            inserted = NDSql::execute(*db, insert);
            if (!inserted && attempt < 4)
                NBLogError(QStringLiteral("insert failed"));
        }
    });
    return inserted;
}

bool BoxSystemDatabase::isExistDataFromDB(SQLite::Database &db, const NDSqlStatement &query)
{
    return NDSql::hasRow(db, query);
}

std::optional<QList<QVariantMap>> BoxSystemDatabase::queryData(const NDSqlStatement &select)
{
    std::optional<QList<QVariantMap>> rows;
    if (!select.isValid())
        return rows;
    inDatabase([&](SQLite::Database *db) {
        if (!db)
            return;
        rows.emplace();
        NDSql::read(*db, select, [&](SQLite::Statement &query) {
            while (query.executeStep()) {
                const auto dict =
                    NDUtil::stringToDictionary(QString::fromStdString(query.getColumn("otherParam").getString()));
                if (dict)
                    rows->append(*dict);
            }
        });
    });
    return rows;
}

NDSqlStatement BoxSystemDatabase::createSyncDiskTableSql()
{
    return NDSqlStatement(QStringLiteral("create table if not exists '%1'(diskId text,userId text not null,otherParam text)")
                              .arg(syncDiskTableName()));
}

NDSqlStatement BoxSystemDatabase::insertSyncDiskSql(const SyncDisk &disk) const
{
    // A folder whose id cannot name its file table is not stored at all.
    if (!disk.diskId.isEmpty() && !NDSqlStatement::isSafeTableName(disk.diskId))
        return {};
    // Values are bound, so the paths stay as they are in the stored JSON.
    return {QStringLiteral("insert into %1 (diskId,userId,otherParam) values (?,?,?)").arg(kSyncDiskTable),
            {disk.diskId, NDDatabaseUser::loginUserId(), NDUtil::dictionaryToString(disk.objectToDictionary())}};
}

NDSqlStatement BoxSystemDatabase::updateSyncDiskSql(const SyncDisk &disk) const
{
    return {QStringLiteral("update %1 set otherParam = ? where diskId = ?").arg(kSyncDiskTable),
            {NDUtil::dictionaryToString(disk.objectToDictionary()), disk.diskId}};
}

NDSqlStatement BoxSystemDatabase::deleteSyncDiskSql(const SyncDisk &disk) const
{
    return {QStringLiteral("delete from %1 where diskId = ?").arg(kSyncDiskTable), {disk.diskId}};
}

NDSqlStatement BoxSystemDatabase::dropSyncDiskSql(const SyncDisk &disk) const
{
    return fileTableStatement(disk, QStringLiteral("drop table if exists %1"), {});
}

NDSqlStatement BoxSystemDatabase::seleteAllSyncDiskSql() const
{
    return {QStringLiteral("select * from %1 where userId = ?").arg(kSyncDiskTable), {NDDatabaseUser::loginUserId()}};
}

NDSqlStatement BoxSystemDatabase::fileTableStatement(const SyncDisk &disk, const QString &format,
                                                     const QVariantList &values) const
{
    if (!NDSqlStatement::isSafeTableName(disk.diskId)) {
        NBLogError(QStringLiteral("refused the sync folder id %1 as a table name").arg(disk.diskId));
        return {};
    }
    return {format.arg(NDSqlStatement::quotedIdentifier(disk.diskId)), values};
}
