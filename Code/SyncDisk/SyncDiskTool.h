#pragma once

#include "SyncDisk.h"
#include "SyncDiskFile.h"

#include <QString>

#include <optional>

// Path mapping between a sync folder's local root and its remote root, and
// the few store operations the detectors and handlers share.
class SyncDiskTool
{
public:
    // By whole path components both ways; a path outside the root, or one
    // with an empty, ".", ".." or NUL component, maps to the null string.
    static QString getRemotePath(const QString &localPath, const SyncDisk &disk);
    static QString getLocalPath(const QString &remotePath, const SyncDisk &disk);

    static std::optional<SyncDiskFile> syncDiskFileWithLocalPath(const QString &path, const SyncDisk &disk);
    static bool fileExistInDB(const QString &path, const SyncDisk &disk);
    static void insertFinishedFile(const SyncDiskFile &file, const SyncDisk &disk);
    // Records the current local state of a path (nothing when it is gone).
    static void insertOrUpdateFileTODB(const QString &path, const SyncDisk &disk);

    SyncDiskTool() = delete;
};
