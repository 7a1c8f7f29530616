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

} // namespace LegacyRecordText
