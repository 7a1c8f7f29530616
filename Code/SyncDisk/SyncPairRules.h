#pragma once

#include "Entry.h"
#include "ErrorInfo.h"
#include "SyncDisk.h"

#include <QList>
#include <QString>

#include <optional>

// Whether a local folder and a cloud folder may become a sync pair, and which
// sync type the cloud folder's rights allow. Two pairs that share a folder, or
// where one holds the other, would feed each other's changes back and forth
// without end; a pair over the application's own data folder would sync its
// databases. These rules are asked by every road that stores a pair (the
// create window, the quick create of the main window, and the controller's
// `addSyncDisk` itself), so that no caller can store a pair the rules refuse.
//
// Local paths are compared normalised (`normalizedLocalPath`): absolute,
// cleaned, links resolved, on both sides. Refusals are message keys of the
// string tables. Pure functions apart from reading the file system; any thread.
class SyncPairRules
{
public:
    // How the pair is made: 1 makes a new cloud folder inside the chosen one,
    // 2 syncs the chosen cloud folder into a new local folder of its name.
    enum Mode { NewCloudFolder = 1, ExistingCloudFolder = 2 };

    // The local path as the checks and the folder's identity see it:
    // absolute, cleaned, without a trailing "/", symbolic links resolved
    // (through the nearest existing parent when the path does not exist yet).
    static QString normalizedLocalPath(const QString &path);

    // The message key of the first check that refuses the pair the window is
    // about to make, or nothing. In mode 1 `remotePath` is the folder the new
    // cloud folder goes into.
    static std::optional<QString> refusalFor(int mode, const QString &local, const QString &remotePath,
                                             const QList<SyncDisk> &stored, const QString &desktop);

    // The checks that hold for a finished pair whoever stores it: a local
    // folder, away from the data folder, sharing no folder with a stored
    // pair (whole path components), with a cloud path without empty, "." or
    // ".." components. The stored record with the candidate's diskId is the
    // candidate itself and is not compared.
    static std::optional<ErrorInfo> refusalOfPair(const SyncDisk &candidate, const QList<SyncDisk> &stored);

    // The sync type that the rights of the cloud folder allow, with its
    // label key ("BothWay", "Sync_Download", "Sync_Upload", "No permission").
    struct Allowed
    {
        bool allowed = false;
        std::optional<qint32> syncType;   // nothing: the record keeps its type
        QString description = QStringLiteral("No permission");
    };
    static Allowed allowedSyncType(int mode, const std::optional<Entry> &entry, bool isAdministrator);
};
