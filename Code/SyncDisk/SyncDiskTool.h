#pragma once

#include "SyncDisk.h"
#include "NDUtilFile.h"
#include "SyncDiskFile.h"

#include <QDateTime>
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

    // The text a row keeps of a local modification date ("yyyy-MM-dd HH:mm:ss +0000").
    static QString localMTimeText(const QDateTime &date);
    // The instant a date text names, in whole seconds since the epoch:
    // "yyyy-MM-dd HH:mm:ss" or with "T", optional fraction, then "Z", an offset
    // such as "+0800", "+08:00", "-05" (a blank before it allowed) or nothing
    // (read as UTC). Nothing for any other text.
    static std::optional<qint64> instantSeconds(const QString &text);
    // A size as the server or the store gives it: a number, or digits as text.
    static std::optional<qint64> byteCount(const NDScalar &value);

    static std::optional<SyncDiskFile> syncDiskFileWithLocalPath(const QString &path, const SyncDisk &disk);
    static bool fileExistInDB(const QString &path, const SyncDisk &disk);
    static void insertFinishedFile(const SyncDiskFile &file, const SyncDisk &disk);
    // Records the current local state of a path (nothing when it is gone).
    // An existing row's stamp becomes unconfirmed: these bytes are not known
    // to be the server's.
    static void insertOrUpdateFileTODB(const QString &path, const SyncDisk &disk);
    // The row a local item gets when it is first seen: an upload, not in step.
    static SyncDiskFile newLocalRow(const QString &path, const NDUtil::FileAttributes &attributes);

    SyncDiskTool() = delete;
};
