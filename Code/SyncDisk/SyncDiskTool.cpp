#include "SyncDiskTool.h"

// Placeholder bodies until the mapping and the store operations are written.

QString SyncDiskTool::getRemotePath(const QString &, const SyncDisk &) { return {}; }
QString SyncDiskTool::getLocalPath(const QString &, const SyncDisk &) { return {}; }
std::optional<SyncDiskFile> SyncDiskTool::syncDiskFileWithLocalPath(const QString &, const SyncDisk &) { return std::nullopt; }
bool SyncDiskTool::fileExistInDB(const QString &, const SyncDisk &) { return false; }
void SyncDiskTool::insertFinishedFile(const SyncDiskFile &, const SyncDisk &) {}
void SyncDiskTool::insertOrUpdateFileTODB(const QString &, const SyncDisk &) {}
