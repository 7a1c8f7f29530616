#pragma once

#include "SyncDisk.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The sync folders' rules that need no store: path mapping, the link check
// and the reading of the times and sizes that rows and the server give. They
// sit below the databases and the engine, which apply them too (the file
// table's scan reads row times; a sync download checks its target for links
// before it takes it). SyncDiskTool offers the same calls to the sync code.
namespace SyncDiskRules {

// By whole path components both ways; a path outside the root, or one
// with an empty, ".", ".." or NUL component, maps to the null string.
QString getRemotePath(const QString &localPath, const SyncDisk &disk);
QString getLocalPath(const QString &remotePath, const SyncDisk &disk);

// Why the sync may not write, replace or remove a local path below `root`
// (see SyncDiskTool::linkRefusal); nothing when the path is fit. When fit,
// `found` (if given) tells whether anything stands at the path itself.
std::optional<QString> linkRefusal(const QString &localPath, const QString &root, bool *found = nullptr);

// The text a row keeps of a local modification date ("yyyy-MM-dd HH:mm:ss +0000").
QString localMTimeText(const QDateTime &date);
// The instant a date text names, in whole seconds since the epoch (see
// SyncDiskTool::instantSeconds).
std::optional<qint64> instantSeconds(const QString &text);
// A size as the server or the store gives it: a number, or digits as text.
std::optional<qint64> byteCount(const NDScalar &value);

} // namespace SyncDiskRules
