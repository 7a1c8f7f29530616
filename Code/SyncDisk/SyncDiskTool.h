#pragma once

#include "SyncDisk.h"
#include "NDUtilFile.h"
#include "SyncDiskFile.h"
#include "SyncDiskRules.h"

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
    static QString getRemotePath(const QString &localPath, const SyncDisk &disk)
    {
        return SyncDiskRules::getRemotePath(localPath, disk);
    }
    static QString getLocalPath(const QString &remotePath, const SyncDisk &disk)
    {
        return SyncDiskRules::getLocalPath(remotePath, disk);
    }

    // Why the sync may not write, replace or remove a local path below
    // `root`: the path does not lie below it by whole named components, or an
    // item from just below the root down to the path itself is a symbolic
    // link, which would carry the change outside the root, or cannot be
    // looked at. Nothing when the path is fit. Items not there yet are fit:
    // the sync makes them as real folders and files. The root itself may be
    // a link, as the user chose it. A link put in place after the look is not
    // seen, which is why the engine looks again before a download takes its
    // target. When the path is fit, `found` (if given) tells whether
    // anything stands at the path itself: the look for a name that is not
    // there waits for its folder's lock, which every file made or renamed in
    // that folder takes, so that answer is not asked for again.
    static std::optional<QString> linkRefusal(const QString &localPath, const QString &root, bool *found = nullptr)
    {
        return SyncDiskRules::linkRefusal(localPath, root, found);
    }
    // The same for a path of the folder, with a log line saying what was
    // refused and why; true when the path is fit.
    static bool isFreeOfLinks(const QString &localPath, const SyncDisk &disk, bool *found = nullptr);

    // The text a row keeps of a local modification date ("yyyy-MM-dd HH:mm:ss +0000").
    static QString localMTimeText(const QDateTime &date) { return SyncDiskRules::localMTimeText(date); }
    // The instant a date text names, in whole seconds since the epoch:
    // "yyyy-MM-dd HH:mm:ss" or with "T", optional fraction, then "Z", an offset
    // such as "+0800", "+08:00", "-05" (a blank before it allowed) or nothing
    // (read as UTC). Nothing for any other text.
    static std::optional<qint64> instantSeconds(const QString &text) { return SyncDiskRules::instantSeconds(text); }
    // A size as the server or the store gives it: a number, or digits as text.
    static std::optional<qint64> byteCount(const NDScalar &value) { return SyncDiskRules::byteCount(value); }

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
