#pragma once

// Small helpers that the operation files share to build their parameters.
// Every parameter value is text: the form encoder drops anything else.

#include "NDScalar.h"
#include "NDUtilText.h"

#include <QString>
#include <QVariantMap>

namespace ApiForm {

// "base" and "path" with exactly one "/" between them.
inline QString joined(const QString &base, const QString &path)
{
    QString head = base;
    while (head.endsWith(QLatin1Char('/')))
        head.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return head + QLatin1Char('/') + tail;
}

inline QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The text of a value (a number as decimal digits), or "" when it is empty.
inline QString textOrEmpty(const NDScalar &value)
{
    return value.isEmpty() ? QStringLiteral("") : value.toText();
}

inline QString orDefault(const QString &value, const QString &fallback)
{
    return NDUtil::IsEmpty(value) ? fallback : value;
}

// Where an item lies, as the item operations send it: the space ("self"
// unless given), the sharer and the share's top folder.
inline QVariantMap itemAddress(const QString &pathType, const QString &from, const NDScalar &prefix_neid)
{
    return {{QStringLiteral("path_type"), orDefault(pathType, QStringLiteral("self"))},
            {QStringLiteral("from"), orDefault(from, QStringLiteral(""))},
            {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)}};
}

inline void insertUnlessEmpty(QVariantMap &params, const QString &key, const NDScalar &value)
{
    if (!value.isEmpty())
        params.insert(key, value.toText());
}

inline void insertUnlessEmpty(QVariantMap &params, const QString &key, const QString &value)
{
    if (!NDUtil::IsEmpty(value))
        params.insert(key, value);
}

} // namespace ApiForm
