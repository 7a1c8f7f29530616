/*
 * Reads typed values out of string-keyed maps whose numbers and flags may arrive as numbers or as
 * text, and picks, removes or converts whole entries. The keyed getters for C++ number types go
 * through typedValue, which looks up the key, then typedOf, which sorts the value into null,
 * number, text or other, then numberAs, which casts it. Text passes through nd_numberFromValue on
 * the way. Nothing is kept between calls, and only the two pop functions change the map they are
 * given.
 */
#include "NDDictionaryHelper.h"

#include "NDPropertyList.h"
#include "NDXMLDictionaryParser.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The leading decimal number of a text, read the way the server's clients
// have always read numbers out of text: leading white space, an optional
// sign, digits; for a double also a fraction and an exponent.
qint64 leadingLongLong(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    quint64 magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < n && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i) {
        const unsigned digit = text.at(i).unicode() - '0';
        // Tests before multiplying, so the next line cannot pass the limit. For a positive number,
        // magnitude 922337203685477580 still takes a 7, but an 8 saturates because (limit - 8) /
        // 10 is 922337203685477579.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit; // saturate, as the platform readers do
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    // The negative limit has no positive qint64 counterpart, so it is returned as the minimum
    // instead of being cast and negated.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

double leadingDouble(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    auto isDigit = [&](qsizetype at) { return at < n && text.at(at).unicode() >= '0' && text.at(at).unicode() <= '9'; };
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    bool digits = false;
    while (isDigit(i)) { ++i; digits = true; }
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (isDigit(i)) { ++i; digits = true; }
    }
    if (!digits)
        return 0;
    // An exponent counts only when a digit follows it. In "1.5em" the e stays outside the slice
    // and the result is 1.5; in "1.5e3" the slice takes in the 3 and the result is 1500.
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype e = i + 1;
        if (e < n && (text.at(e) == u'+' || text.at(e) == u'-'))
            ++e;
        if (isDigit(e)) {
            while (isDigit(e))
                ++e;
            i = e;
        }
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}

// A number (never a text) converted toward T the way the platform's number
// conversions do: non-zero is true, doubles are truncated toward zero.
template<typename T>
T numberAs(const QVariant &number)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (number.typeId() == QMetaType::Double || number.typeId() == QMetaType::Float)
            return number.toDouble() != 0;
        return number.toBool();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(number.toDouble());
    } else {
        switch (number.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double value = std::trunc(number.toDouble());
            if (std::isnan(value))
                return 0;
            // From 2^63 up a double no longer fits qint64 but may fit an unsigned T, so such
            // values are cast here. Negative ones fall through to the signed cast and wrap: -1.0
            // becomes 2^64 - 1 for a 64-bit T.
            if constexpr (std::is_unsigned_v<T>) {
                if (value >= 18446744073709551616.0)
                    return std::numeric_limits<T>::max();
                if (value >= 0)
                    return static_cast<T>(static_cast<quint64>(value));
            }
            // The upper bound is the largest double below 2^63, since 2^63 itself would overflow
            // the cast to qint64. The cast to a narrower T then keeps only the low bits, so 300.0
            // read as std::int8_t gives 44.
            const double clamped = std::clamp(value, -9223372036854775808.0, 9223372036854774784.0);
            return static_cast<T>(static_cast<qint64>(clamped));
        }
        case QMetaType::ULongLong:
        case QMetaType::ULong:
        case QMetaType::UInt:
            return static_cast<T>(number.toULongLong());
        default:
            return static_cast<T>(number.toLongLong());
        }
    }
}

// The default covers absent values and kinds that cannot hold a number. A text that yields no
// number, such as "nil", gives 0 and not the default. For an integer T, "yes" gives 1 and "1.9" is
// truncated to 1.
template<typename T>
T typedOf(const QVariant &value, T defaultValue)
{
    if (nd_isNull(value))
        return defaultValue;
    if (nd_isNumber(value))
        return numberAs<T>(value);
    if (value.typeId() == QMetaType::QString) {
        const QVariant number = nd_numberFromValue(value);
        return number.isValid() ? numberAs<T>(number) : T(0);
    }
    return defaultValue;
}

template<typename T>
T typedValue(const QVariantMap &dict, const QString &key, T defaultValue)
{
    // QMap treats a null QString and an empty one as the same key, so without this test a null key
    // would find an entry stored under an empty key.
    if (key.isNull())
        return defaultValue;
    return typedOf<T>(dict.value(key), defaultValue);
}

} // namespace

bool nd_isNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool nd_isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
    case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Float: case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QString nd_numberText(const QVariant &number)
{
    switch (number.typeId()) {
    case QMetaType::Bool:
        return number.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Float:
    case QMetaType::Double: {
        const double value = number.toDouble();
        // JSON decoders hand whole numbers over as doubles; show them as integers.
        if (std::trunc(value) == value && std::fabs(value) < 1e15)
            return QString::number(qint64(value));
        // Reached by fractions, by whole values of 1e15 or more in size, and by infinity and NaN,
        // which a cast to qint64 could not hold.
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
        return QString::number(number.toULongLong());
    default:
        return nd_isNumber(number) ? QString::number(number.toLongLong()) : QString();
    }
}

QVariant nd_numberFromValue(const QVariant &value)
{
    if (nd_isNull(value))
        return {};
    if (nd_isNumber(value))
        return value;
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    const QString lower = text.toLower();
    // The words are compared whole and untrimmed, so " true" is not a flag word; it goes on to the
    // integer reader and gives 0.
    if (lower == u"true" || lower == u"yes")
        return true;
    if (lower == u"false" || lower == u"no")
        return false;
    if (lower == u"nil" || lower == u"null")
        return {};
    // The point picks the reader, an exponent does not: "1.0e3" gives the double 1000, while "1e3"
    // is read as an integer up to the e and gives 1. Integers stay out of double because it would
    // round large ones above 2^53.
    if (text.contains(u'.'))
        return leadingDouble(text);
    return QVariant::fromValue(qlonglong(leadingLongLong(text)));
}

bool nd_boolValue(const QVariant &value, bool defaultValue)
{
    return typedOf<bool>(value, defaultValue);
}

bool nd_boolValueForKey(const QVariantMap &dict, const QString &key, bool defaultValue)
{
    return typedValue<bool>(dict, key, defaultValue);
}

std::int8_t nd_charValueForKey(const QVariantMap &dict, const QString &key, std::int8_t defaultValue)
{
    return typedValue<std::int8_t>(dict, key, defaultValue);
}

std::int16_t nd_shortValueForKey(const QVariantMap &dict, const QString &key, std::int16_t defaultValue)
{
    return typedValue<std::int16_t>(dict, key, defaultValue);
}

std::int32_t nd_intValueForKey(const QVariantMap &dict, const QString &key, std::int32_t defaultValue)
{
    return typedValue<std::int32_t>(dict, key, defaultValue);
}

float nd_floatValueForKey(const QVariantMap &dict, const QString &key, float defaultValue)
{
    return typedValue<float>(dict, key, defaultValue);
}

double nd_doubleValueForKey(const QVariantMap &dict, const QString &key, double defaultValue)
{
    return typedValue<double>(dict, key, defaultValue);
}

std::int64_t nd_longValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue)
{
    return typedValue<std::int64_t>(dict, key, defaultValue);
}

std::int64_t nd_longlongValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue)
{
    return typedValue<std::int64_t>(dict, key, defaultValue);
}

std::int64_t nd_integerValueForKey(const QVariantMap &dict, const QString &key, std::int64_t defaultValue)
{
    return typedValue<std::int64_t>(dict, key, defaultValue);
}

std::uint64_t nd_unsignedIntegerValueForKey(const QVariantMap &dict, const QString &key, std::uint64_t defaultValue)
{
    return typedValue<std::uint64_t>(dict, key, defaultValue);
}

QVariant nd_numberValueForKey(const QVariantMap &dict, const QString &key, const QVariant &defaultValue)
{
    if (key.isNull())
        return defaultValue;
    const QVariant value = dict.value(key);
    // Kinds that cannot hold a number are caught here, because nd_numberFromValue returns the same
    // invalid QVariant for them as for the text "nil", and only the former are to give the
    // default.
    if (nd_isNull(value) || (!nd_isNumber(value) && value.typeId() != QMetaType::QString))
        return defaultValue;
    return nd_numberFromValue(value);
}

QString nd_stringValueForKey(const QVariantMap &dict, const QString &key, const QString &defaultValue)
{
    if (key.isNull())
        return defaultValue;
    const QVariant value = dict.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (nd_isNumber(value))
        return nd_numberText(value);
    return defaultValue;
}

QVariant nd_arrayValueForKey(const QVariantMap &dict, const QString &key)
{
    if (key.isNull())
        return {};
    const QVariant value = dict.value(key);
    return nd_isNull(value) ? QVariant() : value;
}

QVariant nd_dictionaryValueForKey(const QVariantMap &dict, const QString &key)
{
    return nd_arrayValueForKey(dict, key);
}

std::optional<QVariantMap> nd_dictionaryWithPlistData(const QByteArray &data)
{
    return NDPropertyList::readRoot<QVariantMap>(data);
}

std::optional<QVariantMap> nd_dictionaryWithPlistString(const QString &text)
{
    return NDPropertyList::readRoot<QVariantMap>(text);
}

std::optional<QByteArray> nd_plistData(const QVariantMap &dict)
{
    return NDPropertyList::binaryData(dict);
}

std::optional<QString> nd_plistString(const QVariantMap &dict)
{
    return NDPropertyList::xmlText(dict);
}

std::optional<QVariantMap> nd_dictionaryWithXML(const QVariant &xml)
{
    if (xml.typeId() == QMetaType::QString)
        return NDXMLDictionaryParser(xml.toString()).result();
    if (xml.typeId() == QMetaType::QByteArray)
        return NDXMLDictionaryParser(xml.toByteArray()).result();
    return std::nullopt;
}

// Keys that differ only in case, such as "Id" and "ID", compare as equal, and std::sort promises
// no order between them.
QStringList nd_allKeysSorted(const QVariantMap &dict)
{
    QStringList keys = dict.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return keys;
}

QVariantList nd_allValuesSortedByKeys(const QVariantMap &dict)
{
    QVariantList values;
    const QStringList keys = nd_allKeysSorted(dict);
    values.reserve(keys.size());
    for (const QString &key : keys)
        values.append(dict.value(key));
    return values;
}

// Looks at the key only: an entry holding a JSON null counts as present, although the typed
// getters return their default for it.
bool nd_containsObjectForKey(const QVariantMap &dict, const QString &key)
{
    return !key.isNull() && dict.contains(key);
}

QVariantMap nd_entriesForKeys(const QVariantMap &dict, const QStringList &keys)
{
    QVariantMap entries;
    for (const QString &key : keys) {
        // A find instead of value() tells an entry that holds an invalid QVariant from a missing
        // one, so the first is copied and the second left out.
        const auto it = dict.constFind(key);
        if (it != dict.constEnd())
            entries.insert(key, it.value());
    }
    return entries;
}

QVariant nd_popObjectForKey(QVariantMap &dict, const QString &key)
{
    if (key.isNull())
        return {};
    return dict.take(key);
}

QVariantMap nd_popEntriesForKeys(QVariantMap &dict, const QStringList &keys)
{
    QVariantMap popped;
    for (const QString &key : keys) {
        const auto it = dict.find(key);
        if (it == dict.end())
            continue;
        // Copied before the erase, which invalidates the iterator. A key listed twice is not found
        // the second time, so the entry already in popped stays as it is.
        popped.insert(key, it.value());
        dict.erase(it);
    }
    return popped;
}
