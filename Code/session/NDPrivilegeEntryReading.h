#pragma once

#include "Entry.h"

#include <QString>

// How the rights checks read an item's fields. Shared by the access-right
// classes only.
namespace NDPrivilegeEntryReading {

// A flag: a boolean as it is, a number when non-zero, a text when, after
// leading blanks, an optional sign and leading zeros, it begins with a digit
// 1-9 or with Y, y, T or t; nothing is false.
inline bool flag(const NDScalar &value)
{
    if (value.isNumber())
        return value.toBool();
    if (!value.isText())
        return false;
    const QString text = value.toText();
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return (c >= u'1' && c <= u'9') || c == u'Y' || c == u'y' || c == u'T' || c == u't';
}

inline bool isDir(const Entry &entry) { return flag(entry.isDir); }
inline bool hasDirValue(const Entry &entry) { return !entry.isDir.isAbsent() && !entry.isDir.isNull(); }
inline bool isDeleted(const Entry &entry) { return flag(entry.isDeleted); }
inline bool isTeam(const Entry &entry) { return flag(NDScalar(entry.teamId)); }
inline bool isLocked(const Entry &entry)
{
    return !entry.lock_uid.isAbsent() && !entry.lock_uid.isNull() && entry.lock_uid.toLongLong() != 0;
}
inline bool isPendingTask(const Entry &entry) { return entry.task_id == QLatin1String("1"); }

// The parent of a slash-separated path, the way a path's last component is
// dropped: "/a" and "/a/" give "/", "/" stays "/", "a" gives "".
inline QString parentPath(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral("");
    if (slash == 0)
        return QStringLiteral("/");
    path.truncate(slash);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace NDPrivilegeEntryReading
