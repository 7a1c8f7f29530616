#include "SyncPairRules.h"

#include "NDPrivilege.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString SelectLocalFolder = QStringLiteral("Please select local folder");
const QString SelectCloudPath = QStringLiteral("Please select cloud path");

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString cleanRemote(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// Whole components: "/a/b" holds "/a/b/c" but not "/a/bc".
bool insideOrSame(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    return path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// "Holds or lies inside": the data folder must never become (part of) a sync folder.
bool touchesDataFolder(const QString &local)
{
    const QString data = SyncPairRules::normalizedLocalPath(NDUtil::getDocumentFilePath() + QStringLiteral("/nimbra"));
    return insideOrSame(local, data) || insideOrSame(data, local);
}

// A trailing "/" names the same folder; an empty, "." or ".." component
// anywhere else would make the pair name another folder than it says.
bool hasUnsafeComponent(QString remote)
{
    if (!remote.startsWith(QLatin1Char('/')))
        return true;
    if (remote.size() > 1 && remote.endsWith(QLatin1Char('/')))
        remote.chop(1);
    const QStringList parts = remote.mid(1).split(QLatin1Char('/'));
    if (parts.size() == 1 && parts.first().isEmpty())
        return false;   // the space's root
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return true;
    }
    return false;
}

// How a stored folder meets the chosen one, by text prefix.
enum class Relation { Same, StoredBelow, StoredAbove };

bool anyStored(const QStringList &roots, const QString &chosen, Relation relation)
{
    return std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) {
        switch (relation) {
        case Relation::Same:
            return root == chosen;
        case Relation::StoredBelow:
            return root.startsWith(chosen);
        case Relation::StoredAbove:
            return !root.isEmpty() && chosen.startsWith(root);
        }
        return false;
    });
}

ErrorInfo refusal(const QString &key)
{
    const QString text = NDUtil::getLocalizedStringBy(key);
    return ErrorInfo::errorInfoWithType(QStringLiteral("error"), key, text.isEmpty() ? key : text);
}

} // namespace

QString SyncPairRules::normalizedLocalPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Resolve links through the nearest existing folder, so that a path not
    // made yet compares like the folder it will be made in.
    QString existing = clean;
    QStringList tail;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        tail.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : std::as_const(tail))
        resolved = joined(resolved, part);
    return QDir::cleanPath(resolved);
}

std::optional<QString> SyncPairRules::refusalFor(int mode, const QString &localPath, const QString &remotePath,
                                                 const QList<SyncDisk> &stored, const QString &desktop)
{
    const QString local = normalizedLocalPath(localPath);
    const QString remote = cleanRemote(remotePath);
    if (local.isEmpty() || (mode == NewCloudFolder && local == normalizedLocalPath(desktop)) || touchesDataFolder(local))
        return SelectLocalFolder;

    QStringList remotes;
    QStringList locals;
    for (const SyncDisk &folder : stored) {
        remotes << cleanRemote(folder.romteEntry.path.toText());
        locals << normalizedLocalPath(folder.diskPath);
    }
    // The plain text prefixes refuse a little more than whole components
    // would ("/a/b" against "/a/bc"); that is how these checks always read.
    // The cloud folders are checked first, each way in this order.
    const struct
    {
        const QStringList &roots;
        const QString &chosen;
        Relation relation;
        bool applies;
        const char *refusal;
    } overlaps[] = {
        {remotes, remote, Relation::Same, true, "Sub folder of the cloud folder exists as synchronization disk"},
        {remotes, remote, Relation::StoredBelow, mode == ExistingCloudFolder, "This file folder has been synchronized"},
        {remotes, remote, Relation::StoredAbove, true, "Parent folder of the cloud folder exists as synchronization disk"},
        {locals, local, Relation::Same, true, "The local folder you selected or itssubfolders has been set"},
        {locals, local, Relation::StoredBelow, true, "Sub folder of the local folder exists as synchronization disk"},
        {locals, local, Relation::StoredAbove, true, "Parent folder of the local folder exists as synchronization disk"},
    };
    for (const auto &overlap : overlaps) {
        if (overlap.applies && anyStored(overlap.roots, overlap.chosen, overlap.relation))
            return QString::fromLatin1(overlap.refusal);
    }
    if (mode != NewCloudFolder && QFileInfo::exists(local))
        return QStringLiteral("Folder with same name exists in local, please select another path.");
    return std::nullopt;
}

std::optional<ErrorInfo> SyncPairRules::refusalOfPair(const SyncDisk &candidate, const QList<SyncDisk> &stored)
{
    const QString local = normalizedLocalPath(candidate.diskPath);
    if (local.isEmpty() || local == QLatin1String("/") || touchesDataFolder(local))
        return refusal(SelectLocalFolder);
    const QString rawRemote = candidate.romteEntry.path.toText();
    if (hasUnsafeComponent(rawRemote))
        return refusal(SelectCloudPath);
    const QString remote = cleanRemote(rawRemote);
    const QString space = candidate.romteEntry.path_type.toText();

    for (const SyncDisk &folder : stored) {
        if (!candidate.diskId.isEmpty() && folder.diskId == candidate.diskId)
            continue;
        const QString root = normalizedLocalPath(folder.diskPath);
        if (!root.isEmpty()) {
            if (root == local)
                return refusal(QStringLiteral("The local folder you selected or itssubfolders has been set"));
            if (insideOrSame(root, local))
                return refusal(QStringLiteral("Sub folder of the local folder exists as synchronization disk"));
            if (insideOrSame(local, root))
                return refusal(QStringLiteral("Parent folder of the local folder exists as synchronization disk"));
        }
        // Cloud folders of different spaces never hold each other.
        if (folder.romteEntry.path_type.toText() != space)
            continue;
        const QString cloud = cleanRemote(folder.romteEntry.path.toText());
        if (cloud.isEmpty())
            continue;
        if (cloud == remote || insideOrSame(cloud, remote))
            return refusal(QStringLiteral("Sub folder of the cloud folder exists as synchronization disk"));
        if (insideOrSame(remote, cloud))
            return refusal(QStringLiteral("Parent folder of the cloud folder exists as synchronization disk"));
    }
    return std::nullopt;
}

SyncPairRules::Allowed SyncPairRules::allowedSyncType(int mode, const std::optional<Entry> &entry,
                                                      bool isAdministrator)
{
    Allowed answer;
    if (!entry)
        return answer;
    const qint32 rights = entry->accessMode.toInt();
    const QString space = entry->path_type.toText();
    // In mode 1 the new folder is made inside the private or company root,
    // so those roots need no administrator.
    const bool rootRule = !(mode == NewCloudFolder && (space == QLatin1String("self") || space == QLatin1String("ent")));
    const bool spaceRoot = entry->path.toText().size() < 2;
    if (!rootRule || !spaceRoot || isAdministrator) {
        if (NDPrivilege::canSync_Bilateral(rights)) {
            answer = {true, SyncDiskTypeBothWays, QStringLiteral("BothWay")};
        } else if (NDPrivilege::canSync_Download(rights)) {
            answer = {true, SyncDiskTypeDownloadOnly, QStringLiteral("Sync_Download")};
        } else if (NDPrivilege::canUploader(rights)) {
            answer = {true, SyncDiskTypeUploadOnly, QStringLiteral("Sync_Upload")};
        }
    }
    if (mode == NewCloudFolder && !NDPrivilege::canCreateFolder(rights))
        answer.allowed = false;
    return answer;
}
