#include "SyncDiskController.h"

#include "BoxSystemDatabase.h"
#include "NBLog.h"
#include "SyncDiskDatabaseManager.h"

SyncDiskController &SyncDiskController::sharedSyncDiskController()
{
    static SyncDiskController controller;
    return controller;
}

QList<std::shared_ptr<SyncDisk>> SyncDiskController::loadSyncDisk() const
{
    BoxSystemDatabase &database = BoxSystemDatabase::sharedBoxSystemDatabase();
    const std::optional<QList<QVariantMap>> rows = database.queryData(database.seleteAllSyncDiskSql());
    QList<std::shared_ptr<SyncDisk>> folders;
    for (const QVariantMap &row : rows.value_or(QList<QVariantMap>()))
        folders << std::make_shared<SyncDisk>(SyncDisk::initWithAttributes(row));
    return folders;
}

void SyncDiskController::loadSyncDiskQueue()
{
    NBLogInfo(QStringLiteral("sync folders of the user: %1").arg(loadSyncDisk().size()));
}

void SyncDiskController::updateSyncDisk(const SyncDisk &disk) const
{
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    SyncDisk record = disk;
    if (const std::optional<SyncDisk> stored = store.slelectSyncDisk(disk.diskId))
        record.deltaCursor = stored->deltaCursor;
    store.updateSyncDisk(record);
}
