#pragma once

#include <QString>
#include <QtGlobal>

class Entry;

// The operations forbidden on the folders directly under the root of a space,
// whatever their access bits say. The forbid mask of such a folder depends on
// its folder kind (`dir_type`), on whether the user is an administrator and on
// the space. A null item is no item.
class NDHomeDirectoryPrivilege
{
public:
    enum ForbidBit : quint64 {
        ForbidMove = 1,
        ForbidCopy = 2,
        ForbidDelete = 4,
        ForbidRename = 8,
        ForbidCollect = 16,
    };

    // The item sits directly under the root of its space.
    static bool isAtRootDirectoryWithEntry(const Entry *entry);
    // The item is the root folder of its space.
    static bool isRootDirectoryWithDirectoryEntry(const Entry *entry);
    // The folder kind; 0 for an item without an `isDir` value.
    static quint64 directoryTypeWithEntry(const Entry *entry);
    // "ent" 0, "self" 1, "share_out" 2, "share_in" 3; anything else 0.
    static quint64 filePathTypeWithEntry(const Entry *entry);
    static QString keyStringWithDirType(quint64 dirType, bool isAdmin, quint64 dirPathType);
    static quint64 forbidPriviligeWithEntry(const Entry *entry, bool isAdmin);

    static bool canMoveWithEntry(const Entry *entry, bool isAdmin);
    static bool canCopyWithEntry(const Entry *entry, bool isAdmin);
    static bool canDeleteWithEntry(const Entry *entry, bool isAdmin);
    static bool canRenameWithEntry(const Entry *entry, bool isAdmin);
    static bool canCollectWithEntry(const Entry *entry, bool isAdmin);
};
