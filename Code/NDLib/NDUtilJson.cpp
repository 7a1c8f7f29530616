/*
 * Converts between JSON text and Qt variants, and reads or writes the small texts around them:
 * sizes, dates, versions, phone numbers and login names. Writing goes through one recursive
 * routine, appendValue, whose refusal of a single value makes the whole result empty. Reading is
 * left to QJsonDocument; where a few members are wanted, PlainJsonScan first cuts them out so that
 * the parser sees a shorter text. Qt objects become maps through getObjectInternal and
 * convertObjectToDictionary, which call each other. The remaining helpers keep no state between
 * calls apart from compiled patterns and a per-thread time text.
 */
#include "NDUtilJson.h"

#include "NDServerTime.h"
#include "NDUserInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QMetaProperty>
#include <QObject>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace {

// A strict scan of a JSON object that only finds where its members stand.
// It knows a plain part of JSON: no "\u" escape, no escape in a key, no
// exponent or long number, a well-formed UTF-8 text without control
// characters or noncharacters, little nesting, ASCII names. Within that
// part it accepts what the JSON parser accepts; outside it, it gives up and
// the caller parses the whole text.
class PlainJsonScan
{
public:
    // Keeps pointers into the caller's text, which must outlive the scan. The position only moves
    // forward, so one object serves one pass.
    explicit PlainJsonScan(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    // The text of an object holding only the named members of the top
    // object, in their order; nothing when the scan gives up.
    std::optional<QByteArray> pickMembers(std::initializer_list<QLatin1String> names)
    {
        // Keys are compared as they stand in the text, in UTF-8.
        const auto ascii = [](QLatin1String name) {
            // The cast matters where char is signed: a byte such as 0xC3 would be negative and
            // pass as ASCII.
            return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (!std::all_of(names.begin(), names.end(), ascii))
            return std::nullopt;
        QByteArray picked("{");
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                const char *keyStart = m_at;
                QByteArrayView key;
                if (!string(&key, true))
                    return std::nullopt;
                const char *keyEnd = m_at;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                // Key and value are copied as they stand, without the spaces around the colon:
                // {"a":1, "b" : [2]} asked for "b" gives {"b":[2]}.
                const char *valueStart = m_at;
                if (!value(0))
                    return std::nullopt;
                const bool wanted = std::any_of(names.begin(), names.end(),
                                                [key](QLatin1String name) { return QByteArrayView(name) == key; });
                // A repeated member is copied each time it occurs, so the parser decides which one
                // counts, just as it would with the whole text.
                if (wanted) {
                    // `picked` starts as a lone brace, so a size above 1 means that a member
                    // already stands there.
                    if (picked.size() > 1)
                        picked += ',';
                    picked.append(keyStart, keyEnd - keyStart);
                    picked += ':';
                    picked.append(valueStart, m_at - valueStart);
                }
                // After a comma the loop demands another key, so a trailing comma as in {"a":1,}
                // makes the scan give up.
                skipSpace();
                if (take(','))
                    skipSpace();
                else if (take('}'))
                    break;
                else
                    return std::nullopt;
            }
        }
        // Nothing but white space may follow the object; otherwise the text is not one plain
        // object and the scan gives no answer.
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        picked += '}';
        return picked;
    }

private:
    // Bounds the recursion between value() and container(). Members of the top object start at
    // depth 0, so 32 containers may nest below it and the next one is refused.
    static constexpr int MaxDepth = 32;
    // Counted over the whole number, sign and decimal point included.
    static constexpr qsizetype MaxNumberLength = 24;

    // Leaves the position alone when the character differs, so callers can try one mark after
    // another.
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }
    // On success the position stands just behind the value, which is what pickMembers relies on to
    // cut it out. Any unexpected character ends up in number(), which refuses it for lack of
    // digits.
    bool value(int depth)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '"':
            return string(nullptr, false);
        case '{':
            return container('}', depth);
        case '[':
            return container(']', depth);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }
    // An object or array below the top, from its opening bracket.
    bool container(char close, int depth)
    {
        if (depth >= MaxDepth)
            return false;
        // value() has already seen the opening bracket here, so it is stepped over without a test.
        ++m_at;
        skipSpace();
        if (take(close))
            return true;
        for (;;) {
            if (close == '}') {
                if (!string(nullptr, true))
                    return false;
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
            }
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (take(close))
                return true;
            if (!take(','))
                return false;
            skipSpace();
        }
    }
    bool word(std::string_view text)
    {
        // The length is compared first so that the view never reaches past the end. What follows
        // the word is left to the caller: in "trueX" the X is neither a comma nor a closing mark
        // and fails there.
        if (m_end - m_at < qsizetype(text.size()) || std::string_view(m_at, text.size()) != text)
            return false;
        m_at += text.size();
        return true;
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?, and not long.
    bool number()
    {
        const char *start = m_at;
        take('-');
        const auto digits = [this] {
            const char *first = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - first;
        };
        const char *integer = m_at;
        const qsizetype whole = digits();
        // "0" and "0.5" pass, "05" and a lone "-" do not.
        if (whole == 0 || (whole > 1 && *integer == '0'))
            return false;
        if (take('.') && digits() == 0)
            return false;
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E'))
            return false;
        return m_at - start <= MaxNumberLength;
    }
    // From the opening quote; `content` gets what stands between the quotes.
    bool string(QByteArrayView *content, bool isKey)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        while (m_at != m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                // The view points into the scanned text and includes no quotes.
                if (content)
                    *content = QByteArrayView(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c == '\\') {
                // The first size test keeps the look at the next character inside the text. Keys
                // may hold no escape at all because they are compared byte by byte with the wanted
                // names.
                if (isKey || m_end - m_at < 2 || std::string_view("\"\\/bfnrt").find(m_at[1]) == std::string_view::npos)
                    return false;
                m_at += 2;
                continue;
            }
            if (c < 0x20 || c == 0x7F)
                return false;
            if (c < 0x80) {
                ++m_at;
                continue;
            }
            if (!utf8Character())
                return false;
        }
        return false;
    }
    // One well-formed multi-byte UTF-8 character that is not a noncharacter.
    bool utf8Character()
    {
        const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(m_at[i]); };
        const unsigned char lead = byte(0);
        // C0, C1, F5 and above, and stray continuation bytes all get length 0, as none of them can
        // start a well-formed character.
        const qsizetype length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                                : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                                               : 0;
        if (length == 0 || m_end - m_at < length)
            return false;
        // The mask keeps the lead byte's payload, and each further byte adds six bits: E4 B8 AD
        // goes from 0x4 to 0x138 to 0x4E2D.
        char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (qsizetype i = 1; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (byte(i) & 0x3F);
        }
        // The smallest code that needs this many bytes; anything below is an overlong form. E0 81
        // 81 decodes to 0x41 and is refused.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)
            || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        m_at += length;
        return true;
    }

    const char *m_at;
    const char *m_end;
};

// What a character of a text becomes inside the quotes; null when it stands as it is.
const char16_t *escapeOf(char16_t c)
{
    switch (c) {
    case u'"': return u"\\\"";
    case u'\\': return u"\\\\";
    // JSON permits this escape without requiring it, so a parser reads a\/b and a/b as the same
    // text.
    case u'/': return u"\\/";
    case u'\b': return u"\\b";
    case u'\f': return u"\\f";
    case u'\n': return u"\\n";
    case u'\r': return u"\\r";
    case u'\t': return u"\\t";
    default: return nullptr;
    }
}

void appendQuoted(QString &out, QStringView text)
{
    NDUtil::appendJsonQuoted(out, text);
}

// Declared ahead because maps and lists recurse into it for their items.
bool appendValue(QString &out, const QVariant &value, int depth);

void appendIndent(QString &out, int depth)
{
    // Grown in place: a string of spaces made for each line cost an
    // allocation per member of every record written.
    out.resize(out.size() + depth * 2, u' ');
}

// A map's members or a list's items, one a line at depth + 1, between the
// open and close marks; member writes the one at the iterator.
template<typename Iterator, typename Member>
bool appendMembers(QString &out, char16_t open, char16_t close, Iterator first, Iterator last, int depth,
                   Member member)
{
    out += open;
    // Written even when there are no members, so an empty map at depth 0 becomes two lines with
    // one brace each.
    out += u'\n';
    for (Iterator it = first; it != last; ++it) {
        appendIndent(out, depth + 1);
        // A refusal leaves half-written text in `out`; dictionaryToString and membersToString then
        // discard it all.
        if (!member(it))
            return false;
        if (std::next(it) != last)
            out += u',';
        out += u'\n';
    }
    appendIndent(out, depth);
    out += close;
    return true;
}

// QVariantMap iterates in key order, so equal maps give equal text whatever order they were filled
// in.
bool appendMap(QString &out, const QVariantMap &map, int depth)
{
    return appendMembers(out, u'{', u'}', map.cbegin(), map.cend(), depth, [&](QVariantMap::const_iterator it) {
        appendQuoted(out, it.key());
        out += u" : ";
        return appendValue(out, it.value(), depth + 1);
    });
}

bool appendList(QString &out, const QVariantList &list, int depth)
{
    return appendMembers(out, u'[', u']', list.cbegin(), list.cend(), depth,
                         [&](QVariantList::const_iterator it) { return appendValue(out, *it, depth + 1); });
}

// Decides by the exact type id and does not try conversions. A type not listed, such as QDateTime
// or QByteArray, returns false and with it fails the whole document.
bool appendValue(QString &out, const QVariant &value, int depth)
{
    switch (value.typeId()) {
    // An invalid variant has the unknown type. A null QString does not come here: it keeps its
    // string type and is written as a pair of quotes.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += u"null";
        return true;
    case QMetaType::Bool:
        out += value.toBool() ? u"true" : u"false";
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        out += QString::number(value.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        out += QString::number(value.toULongLong());
        return true;
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no form for infinity or NaN.
        if (!std::isfinite(d))
            return false;
        // The shortest digits that read back as the same double, so 0.1 stays 0.1. A float is
        // widened first and shows its real value: 0.1f gives 0.10000000149011612.
        out += QString::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    case QMetaType::QString:
        appendQuoted(out, value.toString());
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return appendList(out, value.toList(), depth);
    case QMetaType::QVariantMap:
        return appendMap(out, value.toMap(), depth);
    // A hash has no fixed order, so it goes through a map to keep the written text steady.
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return appendMap(out, map, depth);
    }
    default:
        return false;
    }
}

} // namespace

namespace NDUtil {

void appendJsonQuoted(QString &out, QStringView text)
{
    out += u'"';
    // Runs of characters that need no escape go in at once.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t *escape = escapeOf(c);
        if (!escape && c >= 0x20)
            continue;
        // `plain` marks the first character not yet written. For a"b the quote at index 1 flushes
        // a, writes the escape and sets `plain` to 2; the b goes out after the loop.
        out += text.sliced(plain, i - plain);
        plain = i + 1;
        if (escape)
            out += QStringView(escape);
        else
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
    }
    out += text.sliced(plain);
    out += u'"';
}

// Only containers are accepted at the top: a bare string or number gives the empty text, as does a
// value that cannot be written at any depth.
QString dictionaryToString(const QVariant &object)
{
    const int type = object.typeId();
    if (type != QMetaType::QVariantMap && type != QMetaType::QVariantHash
        && type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return {};
    QString out;
    if (!appendValue(out, object, 0))
        return {};
    return out;
}

QString dictionaryToString(const QVariantMap &dictionary)
{
    return dictionaryToString(QVariant(dictionary));
}

// Keeps the members in the order given, where a QVariantMap would sort them by key. Otherwise the
// layout is that of dictionaryToString.
QString membersToString(const QList<std::pair<QString, QVariant>> &members)
{
    using Iterator = QList<std::pair<QString, QVariant>>::const_iterator;
    QString out;
    // A stored record's text: grown piece by piece it was copied several times.
    out.reserve(members.size() * 40);
    const bool written = appendMembers(out, u'{', u'}', members.cbegin(), members.cend(), 0, [&](Iterator it) {
        appendQuoted(out, it->first);
        out += u" : ";
        return appendValue(out, it->second, 1);
    });
    return written ? out : QString();
}

std::optional<QVariantMap> stringToDictionary(const QString &jsonText)
{
    return utf8ToDictionary(jsonText.toUtf8());
}

// A text whose very first byte opens an array is wrapped, so [1,2] becomes {"data":[1,2]} and a
// list still comes back as a map. With white space before the bracket it is not wrapped and gives
// nothing.
std::optional<QVariantMap> utf8ToDictionary(QByteArrayView jsonText)
{
    if (jsonText.isEmpty())
        return std::nullopt;
    // Parsed in place: the text is not copied unless it must be wrapped.
    const QByteArray text = jsonText.startsWith('[')
                                ? QByteArrayLiteral("{\"data\":") + jsonText.toByteArray() + '}'
                                : QByteArray::fromRawData(jsonText.data(), jsonText.size());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

std::optional<QVariantMap> jsonMembers(QByteArrayView jsonText, std::initializer_list<QLatin1String> names)
{
    // The named members' own text, when the plain scan can tell; the whole
    // text otherwise. Either is parsed in full, so the values and the
    // verdict on the text are the parser's.
    const std::optional<QByteArray> picked = PlainJsonScan(jsonText).pickMembers(names);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        picked ? *picked : QByteArray::fromRawData(jsonText.data(), jsonText.size()), &error);
    // Arrays are not wrapped here, so unlike in utf8ToDictionary a top-level array gives nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    QVariantMap members;
    for (const QLatin1String name : names) {
        // A name that does not occur gets no entry, which keeps it apart from a member whose value
        // is null.
        const auto member = json.constFind(name);
        if (member != json.constEnd())
            members.insert(QString(name), member->toVariant());
    }
    return members;
}

// Has no fallback to the whole text. An empty result can mean merely that the scan gave up, so the
// caller must not take it as proof of a malformed text.
std::optional<QJsonObject> scannedMembers(QByteArrayView jsonText, std::initializer_list<QLatin1String> names)
{
    const std::optional<QByteArray> picked = PlainJsonScan(jsonText).pickMembers(names);
    if (!picked)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*picked, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Accepts a top-level array as well and returns it as a list; a text that does not parse gives an
// invalid variant.
QVariant dictionaryWithJsonString(const QString &jsonText)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    return document.toVariant();
}

} // namespace NDUtil

namespace {

// Used for reading in convertDateUTC and for writing elsewhere. dateTimeText spells out the same
// layout by hand, so the two have to change together.
const QString DateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// QChar::isDigit would also accept digits of other scripts, and the arithmetic in leadingInteger
// would then go wrong.
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// The leading integer of a text (after white space, with an optional sign),
// saturating at the 64-bit limits; 0 when there is none.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    quint64 value = 0;
    // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size() && isAsciiDigit(text.at(i)); ++i) {
        const unsigned digit = text.at(i).unicode() - u'0';
        // Tested before multiplying, so the sum cannot overflow. With 922337203685477580 read so
        // far, a 7 still gives the exact positive maximum and an 8 saturates; once at the limit,
        // further digits leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    // Negated while unsigned, because the magnitude of the smallest qint64 has no positive signed
    // counterpart.
    return negative ? qint64(0 - value) : qint64(value);
}

// The leading decimal number of a text as a single-precision value; 0 when
// there is none.
float leadingFloat(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    QByteArray digits = match.captured(1).toLatin1();
    // std::from_chars does not accept a leading plus sign.
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    // from_chars leaves this untouched for a number out of range, so a text like 1e99 yields 0.
    float value = 0;
    std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    return value;
}

// Converting a float outside the target's range is undefined in C++, so such values are pinned to
// the limits first. NaN, the one value unequal to itself, becomes 0.
qint64 truncatedToInt64(float value)
{
    if (!(value == value))
        return 0;
    // This is 2 to the power 63, which a float holds exactly. The qint64 maximum is one less and
    // has no float of its own, hence the test for equality too.
    if (value >= 9.2233720368547758e18f)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18f)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// A string is read leniently: "12abc" counts as 12, where the variant's own conversion would give
// 0.
qint64 int64FromValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return leadingInteger(value.toString());
    return value.toLongLong();
}

bool wholeMatch(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

// The C locale is fixed so that the user's regional settings do not change the digits.
QString localText(const QDateTime &time, const QString &format)
{
    return QLocale::c().toString(time, format);
}

} // namespace

namespace NDUtil {

namespace {

// The properties the meta-object declares itself (not its bases'), each as
// read gives it; a missing value becomes a JSON null.
template<typename Read>
QVariantMap ownProperties(const QMetaObject *metaObject, Read read)
{
    QVariantMap dictionary;
    // Starting at the offset skips inherited properties, for example objectName of QObject.
    for (int i = metaObject->propertyOffset(); i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        const QVariant value = read(property);
        // Every property gets a key, even without a value. The extra string test is needed because
        // a Qt 6 variant holding a null QString does not itself count as null; an empty but
        // non-null string stays a string.
        const bool missing = !value.isValid() || value.isNull()
            || (value.typeId() == QMetaType::QString && value.toString().isNull());
        dictionary.insert(QString::fromLatin1(property.name()),
                          missing ? QVariant::fromValue(nullptr) : getObjectInternal(value));
    }
    return dictionary;
}

} // namespace

// `gadget` must point to an object of exactly the type that `metaObject` describes; the void
// pointer leaves no way to check it here.
QVariantMap convertObjectToDictionary(const QMetaObject *metaObject, const void *gadget)
{
    if (!metaObject || !gadget)
        return {};
    return ownProperties(metaObject, [gadget](const QMetaProperty &property) { return property.readOnGadget(gadget); });
}

// Uses the object's run-time class, so a pointer to a base still gives the properties that the
// derived class declares.
QVariantMap convertObjectToDictionary(const QObject *object)
{
    if (!object)
        return {};
    return ownProperties(object->metaObject(), [object](const QMetaProperty &property) { return property.read(object); });
}

// Rebuilds containers item by item, so objects nested in them are converted too; string lists come
// out as variant lists and hashes as maps. Objects go to convertObjectToDictionary, which calls
// back here for each property that has a value.
QVariant getObjectInternal(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList converted;
        for (const QVariant &element : value.toList())
            converted << getObjectInternal(element);
        return converted;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap converted;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            converted.insert(it.key(), getObjectInternal(it.value()));
        return converted;
    }
    default:
        break;
    }
    // Reached by types that are not containers. Whatever is neither a QObject pointer nor a gadget
    // is returned unchanged.
    const QMetaType type = value.metaType();
    if (type.flags().testFlag(QMetaType::PointerToQObject))
        return convertObjectToDictionary(value.value<QObject *>());
    if (type.flags().testFlag(QMetaType::IsGadget) && type.metaObject())
        return convertObjectToDictionary(type.metaObject(), value.constData());
    return value;
}

QString resultSizeForBytes(qint64 bytes)
{
    const char *unit = "KB";
    float scale = 1.0f / 1024;
    // The unit follows from the exact byte count, before rounding: 1048576 gives "1.00 MB", while
    // 1048575 is still written as "1024.00 KB". There is no unit below KB, so 512 gives "0.50 KB".
    if (bytes >= 1048576LL) {
        if (bytes < 1073741824LL) {
            unit = "MB";
            scale = 1.0f / 1048576;
        } else if (bytes < (1LL << 40)) {
            unit = "GB";
            scale = 1.0f / 1073741824;
        } else if (bytes < (1LL << 50)) {
            unit = "TB";
            scale = 1.0f / 1099511627776.0f;
        } else {
            unit = "PB";
            scale = 1.0f / 1125899906842624.0f;
        }
    }
    const float product = float(bytes) * scale;
    // printf's own rounding, as the size texts have always been written.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", double(product), unit);
    return QString::fromLatin1(text);
}

// The text puts the used size first, the reverse of the arguments: 2 GB in total with 512 MB used
// gives "512.00 MB/2.00 GB". A negative used size is shown as a bare 0.
QString capacityWithAll(const QVariant &total, const QVariant &used)
{
    const qint64 usedBytes = int64FromValue(used);
    const QString usedText = usedBytes < 0 ? QStringLiteral("0") : resultSizeForBytes(usedBytes);
    return usedText + u'/' + resultSizeForBytes(int64FromValue(total));
}

// Reads back what resultSizeForBytes writes, to the precision shown: "1.50 MB" gives 1572864.
// Suffixes are matched with their case, and a text without one is taken as a plain count of bytes.
qint64 resultLengh(const QString &sizeText)
{
    struct Unit { const char *suffix; float factor; };
    static constexpr Unit units[] = {
        {"bytes", 1.0f}, {"KB", 1024.0f}, {"MB", 1048576.0f}, {"GB", 1073741824.0f},
        {"TB", 1099511627776.0f}, {"PB", 1125899906842624.0f},
    };
    for (const Unit &unit : units) {
        const QLatin1String suffix(unit.suffix);
        if (!sizeText.endsWith(suffix))
            continue;
        QString number = sizeText.chopped(suffix.size());
        number.remove(u' ');
        return truncatedToInt64(leadingFloat(number) * unit.factor);
    }
    return leadingInteger(sizeText);
}

// Needs white space between number and unit: "2 kb" gives 2048 but "2kb" gives 0. The unit is the
// last part and its case does not matter.
qint64 getSizeByString(const QString &sizeText)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
    const QStringList parts = sizeText.split(whiteSpace);
    if (parts.size() < 2)
        return 0;
    const QString unit = parts.last().toLower();
    float factor = 1.0f;
    if (unit == QLatin1String("kb"))
        factor = 1024.0f;
    else if (unit == QLatin1String("mb"))
        factor = 1048576.0f;
    else if (unit == QLatin1String("gb"))
        factor = 1073741824.0f;
    return truncatedToInt64(leadingFloat(parts.first()) * factor);
}

// The result is in the machine's own time zone; a time that cannot be read gives an empty text.
QString dateFromServerDate(const QString &serverDate)
{
    const QDateTime instant = instantFromServerTime(serverDate);
    if (!instant.isValid())
        return u""_qs;
    return dateTimeText(instant.toLocalTime());
}

QString dateTimeText(const QDateTime &time)
{
    // Written by hand: a list paints one for every row it shows, and the
    // locale's formatting was most of a row's cost.
    const QDate day = time.date();
    const QTime clock = time.time();
    // Within these years the text is always 19 characters and fits the buffer. Anything else,
    // invalid times included, goes to the locale's formatting.
    if (!day.isValid() || !clock.isValid() || day.year() < 1 || day.year() > 9999)
        return localText(time, DateTimeFormat);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", day.year(), day.month(), day.day(),
                  clock.hour(), clock.minute(), clock.second());
    return QString::fromLatin1(text);
}

// The text names no zone, so QDateTime takes it as local time and nothing is shifted. Another
// layout gives an invalid date.
QDateTime convertDateUTC(const QString &dateText)
{
    return QDateTime::fromString(dateText, DateTimeFormat);
}

QString currentDateAndTime()
{
    return localText(QDateTime::currentDateTime(), DateTimeFormat);
}

QString currentDateTime()
{
    // Every row a sync writes is stamped with it: the text changes once a
    // second, and making it anew cost as much as the rest of a row's stamps.
    thread_local qint64 madeFor = -1;
    // One copy per thread, so no lock is needed. The starting second of -1 differs from the
    // clock's, which makes the first call build the text.
    thread_local QString made;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != madeFor) {
        made = dateTimeText(QDateTime::fromSecsSinceEpoch(now));
        madeFor = now;
    }
    return made;
}

QString currentDate()
{
    return localText(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd"));
}

QDateTime convertStringToDate(const QString &dateText)
{
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toDateTime(dateText, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// Takes milliseconds and drops the fraction: 1700000000999 is shown as second 1700000000, in local
// time.
QString stringWithDateSince1970NSNumber(qint64 milliseconds)
{
    return localText(QDateTime::fromSecsSinceEpoch(milliseconds / 1000), DateTimeFormat);
}

bool predicteEmail(const QString &text)
{
    return wholeMatch(QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}"), text);
}

// Eleven digits in all: a 1, two digits from the listed combinations, then eight more. Spaces or a
// country code make it fail.
bool predicteTel(const QString &text)
{
    return wholeMatch(QStringLiteral("^1(3[0-9]|4[57]|5[0-35-9]|8[0-9]|7[06-8])\\d{8}$"), text);
}

// A single character in the range is enough. Characters beyond the basic plane arrive as
// surrogates and do not count.
bool predicteChinese(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5;
    });
}

// True for a text made of ASCII digits only. The empty text is excluded by hand because all_of
// holds for an empty range.
bool is3DNumber(const QString &text)
{
    // Read for every row a folder paints: compiling a pattern each time cost
    // more than the rest of the row's icon lookup.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isAsciiDigit);
}

// Looks at the part before the last one: "wheel.prt.12" qualifies, while "wheel.prt" has only two
// parts and does not.
bool isSecondPath3DFile(const QString &name)
{
    const QStringList parts = name.split(u'.');
    if (parts.size() < 3)
        return false;
    const QString kind = parts.at(parts.size() - 2).toLower();
    return kind == QLatin1String("asm") || kind == QLatin1String("prt");
}

// QString counts the empty text as contained in any text, so an empty needle is ruled out first.
bool isContainsSting(const QString &needle, const QString &text)
{
    return !needle.isEmpty() && text.contains(needle);
}

bool isEqualwithFirstString(const QString &first, const QString &second)
{
    return first == second;
}

// Whatever does not look like an e-mail address gets the phone prefix; predicteTel is not
// consulted.
QString loginUserName(const QString &text)
{
    const bool email = predicteEmail(text.trimmed());
    return (email ? QStringLiteral("email:") : QStringLiteral("phone:")) + text;
}

// The first match in list order wins, and the comparison is case-sensitive.
QString predicteUserName(const QString &typed, const QList<NDUserInfo> &users)
{
    for (const NDUserInfo &user : users) {
        if (user.email.startsWith(typed))
            return user.email;
    }
    return {};
}

// Turns "2024-01-02 03:04:05" into "20240102030405", which sortArrayUsingComparatorArray uses as
// its sort key.
QString getResultSting(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (!c.isSpace() && c != u'-' && c != u':')
            result += c;
    }
    return result.trimmed();
}

// Sorts a copy, oldest first, and keeps the given order among equal times. The keys are compared
// as text, which follows time as long as the dates are padded to the same width.
QList<NDUserInfo> sortArrayUsingComparatorArray(const QList<NDUserInfo> &users)
{
    QList<NDUserInfo> sorted = users;
    std::stable_sort(sorted.begin(), sorted.end(), [](const NDUserInfo &a, const NDUserInfo &b) {
        return getResultSting(a.ctime) < getResultSting(b.ctime);
    });
    return sorted;
}

QString userPasswordForUsersArray(const QList<NDUserInfo> &, const QString &)
{
    return {};
}

// Reads the first two characters as a hex byte and ignores the rest: "1F" gives 1 * 16 + 15 = 31.
// Results run from 0 to 255, so -1 cannot be mistaken for a value.
int stringToInt(const QString &twoDigits)
{
    if (twoDigits.size() < 2)
        return -1;
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const char16_t c = twoDigits.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Gives a length in bytes, not in characters: one ASCII letter and one common Chinese character
// together make 3.
int wordsNumber(const QString &text)
{
    QStringEncoder encoder("GB18030");
    if (encoder.isValid())
        return int(QByteArray(encoder.encode(text)).size());
    // Without the converter: ASCII 1, other characters of the basic plane 2,
    // the rest 4, as GB 18030 mostly counts them.
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character, so both halves are consumed here; a lone surrogate
        // counts as 2 below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += c.unicode() < 0x80 ? 1 : 2;
        }
    }
    return bytes;
}

// True only when `version` is strictly newer. Runs of digits are compared as numbers, so "1.10" is
// above "1.9", and other characters by their code. The runs are never converted, so their length
// cannot overflow anything.
bool compareVersion(const QString &version, const QString &targetVersion)
{
    qsizetype i = 0, j = 0;
    while (i < version.size() && j < targetVersion.size()) {
        if (isAsciiDigit(version.at(i)) && isAsciiDigit(targetVersion.at(j))) {
            qsizetype endI = i, endJ = j;
            while (endI < version.size() && isAsciiDigit(version.at(endI)))
                ++endI;
            while (endJ < targetVersion.size() && isAsciiDigit(targetVersion.at(endJ)))
                ++endJ;
            // Numeric value of the runs: without leading zeros, the longer run
            // is the greater, else the first different digit decides.
            QStringView a = QStringView(version).mid(i, endI - i);
            QStringView b = QStringView(targetVersion).mid(j, endJ - j);
            // One digit always remains, so "00" and "0" compare as equal.
            while (a.size() > 1 && a.front() == u'0')
                a = a.mid(1);
            while (b.size() > 1 && b.front() == u'0')
                b = b.mid(1);
            if (a.size() != b.size())
                return a.size() > b.size();
            if (const int order = a.compare(b); order != 0)
                return order > 0;
            i = endI;
            j = endJ;
            continue;
        }
        if (version.at(i) != targetVersion.at(j))
            return version.at(i) > targetVersion.at(j);
        ++i;
        ++j;
    }
    // Everything shared was equal, so only leftover text makes `version` newer: "1.2.1" is above
    // "1.2", and equal versions give false.
    return i < version.size() && j >= targetVersion.size();
}

} // namespace NDUtil

// Only strings are judged by their content: an empty list or map, or the number 0, does not count
// as empty.
bool nd_isEmptyWithString(const QVariant &object)
{
    if (!object.isValid() || object.isNull())
        return true;
    return object.typeId() == QMetaType::QString && object.toString().isEmpty();
}
