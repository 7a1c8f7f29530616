#include "NDArrayHelper.h"

#include "NDPropertyList.h"

std::optional<QVariantList> nd_arrayWithPlistData(const QByteArray &data)
{
    const std::optional<QVariant> root = NDPropertyList::read(data);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return root->toList();
}

std::optional<QVariantList> nd_arrayWithPlistString(const QString &text)
{
    if (text.isNull())
        return std::nullopt;
    return nd_arrayWithPlistData(text.toUtf8());
}

std::optional<QByteArray> nd_plistData(const QVariantList &list)
{
    return NDPropertyList::binaryData(list);
}

std::optional<QString> nd_plistString(const QVariantList &list)
{
    const std::optional<QByteArray> data = NDPropertyList::xmlData(list);
    if (!data || data->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*data);
}
