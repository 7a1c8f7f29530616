#include "SyncDiskDatabaseManager.h"

// Placeholder bodies until the store is written over BoxSystemDatabase.

SyncDiskDatabaseManager &SyncDiskDatabaseManager::sharedManager()
{
    static SyncDiskDatabaseManager manager;
    return manager;
}

SyncDiskDatabaseManager::SyncDiskDatabaseManager() = default;

void SyncDiskDatabaseManager::insertSyncDisk(const SyncDisk &) {}
void SyncDiskDatabaseManager::deleteSyncDisk(const SyncDisk &) {}
void SyncDiskDatabaseManager::updateSyncDisk(const SyncDisk &) {}
QList<SyncDisk> SyncDiskDatabaseManager::seleteAllSyncDiskSql() { return {}; }
std::optional<SyncDisk> SyncDiskDatabaseManager::selectSyncDiskWithPath(const QString &) { return std::nullopt; }
std::optional<SyncDisk> SyncDiskDatabaseManager::slelectSyncDisk(const QString &) { return std::nullopt; }
void SyncDiskDatabaseManager::insertSyncDiskFile(const SyncDisk &, const Entry &, SyncDiskFile, const QString &, bool) {}
void SyncDiskDatabaseManager::updateSyncDiskFile(const SyncDisk &, const Entry &, SyncDiskFile, bool) {}
void SyncDiskDatabaseManager::deleteSyncDiskFile(const SyncDisk &, const QString &, bool) {}
void SyncDiskDatabaseManager::deleteSyncDiskFile(const SyncDisk &) {}
void SyncDiskDatabaseManager::deleteSyncDiskFilesByParentPath(const QString &, const SyncDisk &) {}
void SyncDiskDatabaseManager::deleteSyncDiskFileWithTaskId(const SyncDisk &, const QString &) {}
std::optional<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFile(const SyncDisk &, const QString &) { return std::nullopt; }
std::optional<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFileWithTaskId(const SyncDisk &, const QString &) { return std::nullopt; }
QList<SyncDiskFile> SyncDiskDatabaseManager::subFilesWithLocalPath(const QString &, const SyncDisk &) { return {}; }
QList<SyncDiskFile> SyncDiskDatabaseManager::selectSubSyncFilesWithParentPath(const QString &, const SyncDisk &, qint32, qint32) { return {}; }
QList<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFinishedFiles(const SyncDisk &) { return {}; }
void SyncDiskDatabaseManager::batchInsertSynsDiskFileExecute(const QStringList &, const SyncDisk &) {}
void SyncDiskDatabaseManager::insertSyncDiskFinishedTable(SyncDiskFile, const SyncDisk &) {}
QList<SyncDiskFile> SyncDiskDatabaseManager::selectSyncDiskFilesFromFinishedTable(const SyncDisk *) { return {}; }
void SyncDiskDatabaseManager::deleteMoreThan500FromFinishedTable(const SyncDisk &) {}
void SyncDiskDatabaseManager::deleteAllSyncDiskFileFinishedItems(const SyncDisk *) {}
