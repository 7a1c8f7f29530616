#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The stored form of a legacy record: its keys in the order the table's
// readers have always seen them, which a plain map (sorted by key) loses.
using OrderedDictionary = QList<QPair<QString, QVariant>>;

// The two ends of a legacy transfer, which a task's parameters and its stats
// both carry under the same keys.
struct LegacyTransferEnds
{
    QString src_path;
    QString src_path_type;
    QString src_from;
    QString src_prefix_neid;
    QString dst_path;
    QString dst_path_type;
    QString dst_from;
    QString dst_prefix_neid;

    bool operator==(const LegacyTransferEnds &) const = default;
};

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
void addWhenSet(OrderedDictionary &pairs, const QString &key, const QString &value);

// The ends read from a stored dictionary, and stored in their order (source,
// then destination: path, path type, from, prefix).
void readEnds(LegacyTransferEnds &record, const QVariantMap &dict);
void addEnds(OrderedDictionary &pairs, const LegacyTransferEnds &record);

} // namespace LegacyRecordText
