#include "LegacyRecordText.h"

#include "NDDictionaryHelper.h"
#include "NDUtilJson.h"

namespace LegacyRecordText {

QString toText(const OrderedDictionary &pairs)
{
    // Each pair is printed as a map of its own and its member line kept, so
    // escaping and number forms stay exactly those of dictionaryToString.
    QStringList members;
    for (const auto &[key, value] : pairs) {
        const QString single = NDUtil::dictionaryToString(QVariantMap{{key, value}});
        if (single.isNull())
            continue;
        const qsizetype open = single.indexOf(u'\n');
        const qsizetype close = single.lastIndexOf(u'\n');
        if (open < 0 || close <= open)
            continue;
        members << single.mid(open + 1, close - open - 1);
    }
    if (members.isEmpty())
        return QStringLiteral("{\n}");
    return QStringLiteral("{\n") + members.join(QStringLiteral(",\n")) + QStringLiteral("\n}");
}

QVariantMap toMap(const OrderedDictionary &pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs)
        map.insert(key, value);
    return map;
}

QString textOf(const QVariantMap &dict, const QString &key)
{
    if (!dict.contains(key))
        return QString();
    const QString text = nd_stringValueForKey(dict, key, QString());
    return text == QLatin1String("(null)") ? QString() : text;
}

void addWhenSet(OrderedDictionary &pairs, const char *key, const QString &value)
{
    addWhenSet(pairs, QString::fromLatin1(key), value);
}

void addWhenSet(OrderedDictionary &pairs, const QString &key, const QString &value)
{
    if (!value.isNull())
        pairs.append({key, value});
}

namespace {

// Both ends carry the same four fields, stored under "src_" and "dst_".
struct EndField
{
    QLatin1StringView name;
    QString LegacyTransferEnds::*source;
    QString LegacyTransferEnds::*destination;
};

constexpr EndField kEndFields[] = {
    {QLatin1StringView("path"), &LegacyTransferEnds::src_path, &LegacyTransferEnds::dst_path},
    {QLatin1StringView("path_type"), &LegacyTransferEnds::src_path_type, &LegacyTransferEnds::dst_path_type},
    {QLatin1StringView("from"), &LegacyTransferEnds::src_from, &LegacyTransferEnds::dst_from},
    {QLatin1StringView("prefix_neid"), &LegacyTransferEnds::src_prefix_neid, &LegacyTransferEnds::dst_prefix_neid},
};

// Calls visit(key, field) for every end field in the stored order: the
// source's four, then the destination's.
template<typename Visit>
void forEachEndField(Visit visit)
{
    for (const EndField &end : kEndFields)
        visit(QStringLiteral("src_") + end.name, end.source);
    for (const EndField &end : kEndFields)
        visit(QStringLiteral("dst_") + end.name, end.destination);
}

} // namespace

void readEnds(LegacyTransferEnds &record, const QVariantMap &dict)
{
    forEachEndField([&](const QString &key, QString LegacyTransferEnds::*field) { record.*field = textOf(dict, key); });
}

void addEnds(OrderedDictionary &pairs, const LegacyTransferEnds &record)
{
    forEachEndField([&](const QString &key, QString LegacyTransferEnds::*field) { addWhenSet(pairs, key, record.*field); });
}

} // namespace LegacyRecordText
