#pragma once

#include "Entry.h"
#include "NDUtilJson.h"

#include <QString>

// What the file and folder properties windows both show of an entry's path
// and time.
namespace ItemPropertyTexts {

// The last component; empty for the root "/".
inline QString nameOf(const Entry &entry)
{
    return entry.path.toText().section(u'/', -1);
}

// The path without its last component: "/" for an item directly under the
// root of its space.
inline QString parentOf(const Entry &entry)
{
    const QString parent = entry.path.toText().section(u'/', 0, -2);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

// The local time the server's `modified` names; empty when there is none or
// it cannot be read as an instant.
inline QString modifiedOf(const Entry &entry)
{
    return NDUtil::dateFromServerDate(entry.modified.toText());
}

} // namespace ItemPropertyTexts
