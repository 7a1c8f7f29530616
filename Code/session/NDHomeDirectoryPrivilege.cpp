/*
 * Works out which actions are forbidden on a folder directly under the root of its space. The
 * folder kind, the administrator flag and the space index form a text key, and a fixed table maps
 * that key to a mask of forbidden actions. Each permission method tests one bit of the mask.
 * Entries outside this rule get mask 0, so a yes means only that the table does not forbid the
 * action.
 */
#include "NDHomeDirectoryPrivilege.h"

#include "NDDictionaryHelper.h"
#include "NDPrivilegeEntryReading.h"

#include <QVariantMap>

namespace {

// Key: folder kind, "1" for an administrator or "0", space index.
const QVariantMap &topLevelFolderTable()
{
    // Built once, on first use; the language guarantees a single initialization even when several
    // threads arrive together.
    static const QVariantMap table = [] {
        const quint64 moveDeleteRename = NDHomeDirectoryPrivilege::ForbidMove | NDHomeDirectoryPrivilege::ForbidDelete
            | NDHomeDirectoryPrivilege::ForbidRename;
        const quint64 moveCopy = NDHomeDirectoryPrivilege::ForbidMove | NDHomeDirectoryPrivilege::ForbidCopy;
        const quint64 moveCopyDeleteRename = moveCopy | NDHomeDirectoryPrivilege::ForbidDelete
            | NDHomeDirectoryPrivilege::ForbidRename;
        // A row with mask 0 acts like a missing row, because the lookup falls back to 0.
        const std::pair<const char *, quint64> rows[] = {
            // company space; kinds 4 and 8 have rows for administrators only
            {"110", moveDeleteRename}, {"100", moveDeleteRename},
            {"210", moveCopy}, {"200", moveCopy},
            {"410", moveCopy},
            {"610", 0}, {"600", 0},
            {"810", 0},
            // private files
            {"211", moveCopy}, {"201", moveCopy},
            {"411", moveCopy}, {"401", moveCopy},
            {"611", 0}, {"601", 0},
            {"811", 0}, {"801", 0},
            // my shares
            {"212", moveCopyDeleteRename}, {"202", moveCopyDeleteRename},
            {"612", moveDeleteRename}, {"602", moveDeleteRename},
            // received shares
            {"213", moveCopyDeleteRename}, {"203", moveCopyDeleteRename},
            {"613", moveDeleteRename}, {"603", moveDeleteRename},
        };
        QVariantMap map;
        for (const auto &[key, mask] : rows)
            map.insert(QString::fromLatin1(key), mask);
        return map;
    }();
    return table;
}

bool allowed(const Entry *entry, bool isAdmin, quint64 bit)
{
    return (NDHomeDirectoryPrivilege::forbidPriviligeWithEntry(entry, isAdmin) & bit) == 0;
}

} // namespace

bool NDHomeDirectoryPrivilege::isAtRootDirectoryWithEntry(const Entry *entry)
{
    // An entry without a usable path counts as not at the root, so nothing is forbidden for it.
    if (!entry || entry->path.isAbsent() || entry->path.isNull())
        return false;
    return NDPrivilegeEntryReading::parentPath(entry->path.toText()) == QLatin1String("/");
}

bool NDHomeDirectoryPrivilege::isRootDirectoryWithDirectoryEntry(const Entry *entry)
{
    // Asks about the root folder itself, whereas isAtRootDirectoryWithEntry asks about the entries
    // directly inside it.
    return entry && NDPrivilegeEntryReading::isDir(*entry) && entry->path.toText() == QLatin1String("/");
}

quint64 NDHomeDirectoryPrivilege::directoryTypeWithEntry(const Entry *entry)
{
    // No table key starts with 0, so kind 0 never matches a row.
    if (!entry || !NDPrivilegeEntryReading::hasDirValue(*entry))
        return 0;
    return quint64(entry->dir_type.toLongLong());
}

quint64 NDHomeDirectoryPrivilege::filePathTypeWithEntry(const Entry *entry)
{
    if (!entry)
        return 0;
    const QString pathType = entry->path_type.toText();
    if (pathType == QLatin1String("self"))
        return 1;
    if (pathType == QLatin1String("share_out"))
        return 2;
    if (pathType == QLatin1String("share_in"))
        return 3;
    // A missing or unknown path type falls under index 0, so the company space rows apply to it.
    return 0;
}

QString NDHomeDirectoryPrivilege::keyStringWithDirType(quint64 dirType, bool isAdmin, quint64 dirPathType)
{
    // Kind 2, an administrator and share_in give "213". No separator is needed while the index has
    // one digit: the last two characters are then the flag and the index.
    return QString::number(dirType) + (isAdmin ? u'1' : u'0') + QString::number(dirPathType);
}

quint64 NDHomeDirectoryPrivilege::forbidPriviligeWithEntry(const Entry *entry, bool isAdmin)
{
    if (!entry || !NDPrivilegeEntryReading::hasDirValue(*entry))
        return 0;
    // A deeper folder of the same kind stops here and is not looked up.
    if (!isAtRootDirectoryWithEntry(entry))
        return 0;
    const QString key = keyStringWithDirType(directoryTypeWithEntry(entry), isAdmin, filePathTypeWithEntry(entry));
    return nd_unsignedIntegerValueForKey(topLevelFolderTable(), key, 0);
}

bool NDHomeDirectoryPrivilege::canMoveWithEntry(const Entry *entry, bool isAdmin)
{
    return allowed(entry, isAdmin, ForbidMove);
}

bool NDHomeDirectoryPrivilege::canCopyWithEntry(const Entry *entry, bool isAdmin)
{
    return allowed(entry, isAdmin, ForbidCopy);
}

bool NDHomeDirectoryPrivilege::canDeleteWithEntry(const Entry *entry, bool isAdmin)
{
    return allowed(entry, isAdmin, ForbidDelete);
}

bool NDHomeDirectoryPrivilege::canRenameWithEntry(const Entry *entry, bool isAdmin)
{
    return allowed(entry, isAdmin, ForbidRename);
}

bool NDHomeDirectoryPrivilege::canCollectWithEntry(const Entry *entry, bool isAdmin)
{
    // No row names ForbidCollect; a folder kind that must not be collected needs that bit in its
    // row.
    return allowed(entry, isAdmin, ForbidCollect);
}
