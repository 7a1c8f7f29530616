#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The stored form of a legacy record: its keys in the order the table's
// readers have always seen them, which a plain map (sorted by key) loses.
using OrderedDictionary = QList<QPair<QString, QVariant>>;

namespace LegacyRecordText {

// The pretty-printed JSON text of the pairs, in their order, in the same form
// as NDUtil::dictionaryToString gives a map.
QString toText(const OrderedDictionary &pairs);
QVariantMap toMap(const OrderedDictionary &pairs);

// A text field read back from a stored dictionary: "(null)", which older rows
// hold for an absent value, and a missing key both give a null text.
QString textOf(const QVariantMap &dict, const QString &key);

// A text field stored only when it is set.
void addWhenSet(OrderedDictionary &pairs, const char *key, const QString &value);

// The two ends of a transfer, which a task's parameters and its stats both
// carry under the same keys: read from a stored dictionary, and stored in
// their order (source, then destination: path, path type, from, prefix).
template <typename Record>
void readEnds(Record &record, const QVariantMap &dict)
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

template <typename Record>
void addEnds(OrderedDictionary &pairs, const Record &record)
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
