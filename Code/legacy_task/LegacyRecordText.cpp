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
    if (!value.isNull())
        pairs.append({QString::fromLatin1(key), value});
}

void readEnds(LegacyTransferEnds &record, const QVariantMap &dict)
{
    record.src_path = textOf(dict, QStringLiteral("src_path"));
    record.src_path_type = textOf(dict, QStringLiteral("src_path_type"));
    record.src_from = textOf(dict, QStringLiteral("src_from"));
    record.src_prefix_neid = textOf(dict, QStringLiteral("src_prefix_neid"));
    record.dst_path = textOf(dict, QStringLiteral("dst_path"));
    record.dst_path_type = textOf(dict, QStringLiteral("dst_path_type"));
    record.dst_from = textOf(dict, QStringLiteral("dst_from"));
    record.dst_prefix_neid = textOf(dict, QStringLiteral("dst_prefix_neid"));
}

void addEnds(OrderedDictionary &pairs, const LegacyTransferEnds &record)
{
    addWhenSet(pairs, "src_path", record.src_path);
    addWhenSet(pairs, "src_path_type", record.src_path_type);
    addWhenSet(pairs, "src_from", record.src_from);
    addWhenSet(pairs, "src_prefix_neid", record.src_prefix_neid);
    addWhenSet(pairs, "dst_path", record.dst_path);
    addWhenSet(pairs, "dst_path_type", record.dst_path_type);
    addWhenSet(pairs, "dst_from", record.dst_from);
    addWhenSet(pairs, "dst_prefix_neid", record.dst_prefix_neid);
}

} // namespace LegacyRecordText
