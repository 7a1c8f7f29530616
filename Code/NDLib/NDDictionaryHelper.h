#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// Typed access to decoded server dictionaries, whose values may be texts,
// numbers, JSON nulls or missing, and whose numbers and flags may arrive either
// as numbers or as texts.
//
// Values: a JSON null is QVariant::fromValue(nullptr) (what QJsonValue::toVariant
// gives); an invalid QVariant stands for "no value". A null key (QString())
// behaves like a missing key.

// True for an invalid QVariant and for a JSON null.
bool nd_isNull(const QVariant &value);
// True for a boolean or numeric value (not for a text).
bool nd_isNumber(const QVariant &value);
// The decimal text of a number: 42 for an integer (also for a whole double),
// 1 and 0 for true and false, 1.5 for a fraction. Null for a value that is not
// a number.
QString nd_numberText(const QVariant &number);

// The text-to-number rule shared by the typed getters: a number is returned
// unchanged; a text whose lower-case form is "true"/"yes" gives true,
// "false"/"no" gives false, "nil"/"null" gives no number; any other text gives
// its leading decimal number (a double when the text holds a ".", else a 64-bit
// integer; 0 when it starts with none: abc gives 0, 12kb gives 12). Any other
// value gives no number (an invalid QVariant).
QVariant nd_numberFromValue(const QVariant &value);

// Typed getters. Missing key or JSON null: the default. A number: converted to
// the result type (truncation toward zero for integers, non-zero is true). A
// text: through the text-to-number rule, and 0 (false) when that gives no
// number. Any other value (a list, a dictionary): the default. nd_boolValue
// reads a value already taken out of its dictionary by the same rule.
bool nd_boolValue(const QVariant &value, bool defaultValue);
bool nd_boolValueForKey(const QVariantMap &dict, const QString &key, bool defaultValue);
std::int8_t nd_charValueForKey(const QVariantMap &dict, const QString &key, std::int8_t defaultValue);
std::int16_t nd_shortValueForKey(const QVariantMap &dict, const QString &key, std::int16_t defaultValue);
std::int32_t nd_intValueForKey(const QVariantMap &dict, const QString &key, std::int32_t defaultValue);
float nd_floatValueForKey(const QVariantMap &dict, const QString &key, float defaultValue);
double nd_doubleValueForKey(const QVariantMap &dict, const QString &key, double defaultValue);
std::int64_t nd_longValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue);
std::int64_t nd_longlongValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue);
std::int64_t nd_integerValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue);
std::uint64_t nd_unsignedIntegerValueForKey(const QVariantMap &dict, const QString &key, std::uint64_t defaultValue);

// Missing key, JSON null or a value that is neither number nor text: the
// default. A number: itself. A text: the text-to-number rule (no number, an
// invalid QVariant, for "nil" and "null").
QVariant nd_numberValueForKey(const QVariantMap &dict, const QString &key, const QVariant &defaultValue);
// Missing key, JSON null or a value that is neither text nor number: the
// default. A text: itself. A number: its decimal text (12, 1 for true).
QString nd_stringValueForKey(const QVariantMap &dict, const QString &key, const QString &defaultValue);
// The value without a type check; an invalid QVariant for a missing key or a
// JSON null.
QVariant nd_arrayValueForKey(const QVariantMap &dict, const QString &key);
QVariant nd_dictionaryValueForKey(const QVariantMap &dict, const QString &key);

// Property lists. Reading accepts the XML and the binary format; the result
// is there only when the top level is of the asked kind.
std::optional<QVariantMap> nd_dictionaryWithPlistData(const QByteArray &data);
std::optional<QVariantMap> nd_dictionaryWithPlistString(const QString &text);
// Binary property list; nothing when a value cannot be written as one.
std::optional<QByteArray> nd_plistData(const QVariantMap &dict);
// XML property list as text; nothing when a value cannot be written as one.
std::optional<QString> nd_plistString(const QVariantMap &dict);

// XML to dictionary (NDXMLDictionaryParser): a QString (UTF-8) or QByteArray
// document. Nothing for any other argument and for input without an element.
std::optional<QVariantMap> nd_dictionaryWithXML(const QVariant &xml);

// All keys, sorted case-insensitively; the values in that key order.
QStringList nd_allKeysSorted(const QVariantMap &dict);
QVariantList nd_allValuesSortedByKeys(const QVariantMap &dict);
// False for a null key; otherwise whether a value is stored under the key.
bool nd_containsObjectForKey(const QVariantMap &dict, const QString &key);
// The entries whose keys are in the list; keys without a value are left out.
QVariantMap nd_entriesForKeys(const QVariantMap &dict, const QStringList &keys);

// Removes the key and returns its value (invalid when none, or for a null key).
QVariant nd_popObjectForKey(QVariantMap &dict, const QString &key);
// Removes each listed key that has a value and returns the removed entries.
QVariantMap nd_popEntriesForKeys(QVariantMap &dict, const QStringList &keys);
