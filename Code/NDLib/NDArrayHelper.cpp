/*
 * Hands property-list reading and writing for lists straight to NDPropertyList; the two readers
 * name QVariantList as the root type, which the top level must match.
 */
#include "NDArrayHelper.h"

#include "NDPropertyList.h"

std::optional<QVariantList> nd_arrayWithPlistData(const QByteArray &data)
{
    return NDPropertyList::readRoot<QVariantList>(data);
}

std::optional<QVariantList> nd_arrayWithPlistString(const QString &text)
{
    return NDPropertyList::readRoot<QVariantList>(text);
}

std::optional<QByteArray> nd_plistData(const QVariantList &list)
{
    return NDPropertyList::binaryData(list);
}

std::optional<QString> nd_plistString(const QVariantList &list)
{
    return NDPropertyList::xmlText(list);
}
