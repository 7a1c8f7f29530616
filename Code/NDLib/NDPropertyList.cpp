/*
 * Converts between QVariant trees and property lists in the binary and the XML form. BinaryWriter
 * flattens a tree into numbered objects and then encodes them; BinaryReader checks the trailer and
 * follows object indexes down from the top one. writeXmlValue walks the tree into a stream writer,
 * and XmlReader pulls elements recursively. Both writers classify values with kindOf, and one
 * unsupported value anywhere fails the whole write; the readers likewise give a complete tree or
 * nothing. Each call builds its own reader or writer, so no progress or result is shared between
 * calls.
 */
#include "NDPropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The root is at depth 0, and depth 256 is still accepted. Readers and writers recurse once a
// level, so this bounds their use of the stack; in the binary reader it is also what ends a
// container that refers back to itself.
constexpr int MaxDepth = 256;                 // nesting deeper than this is refused
constexpr quint64 MaxDecodedObjects = 1 << 22; // shared references may not blow up the result
// What a binary list may decode to, as a multiple of its own size (plus a
// little): an object referenced many times counts each time, although the
// reader shares it, since whoever walks the result walks every reference.
constexpr quint64 DecodedFactor = 8;
// Leaves short lists room to reuse objects: a list of 1,000 bytes may weigh 8 * 1,000 + 65,536 =
// 73,536.
constexpr quint64 DecodedAllowance = 64 * 1024;
// What one slot of an array or dictionary counts.
constexpr quint64 SlotWeight = 8;

// Dates are stored as seconds from 2001-01-01 00:00:00 UTC.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

enum class Kind { Unsupported, Dictionary, Array, String, Boolean, Integer, Unsigned, Real, Date, Data };

// A JSON null, held as a Nullptr QVariant, ends in Unsupported, so a tree containing one cannot be
// written. Signed and unsigned types stay apart because the writers read them with toLongLong and
// toULongLong, and a large unsigned value needs its own encoding.
Kind kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: return Kind::Dictionary;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return Kind::Array;
    case QMetaType::QString: return Kind::String;
    case QMetaType::Bool: return Kind::Boolean;
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::Short: case QMetaType::Int:
    case QMetaType::Long: case QMetaType::LongLong: return Kind::Integer;
    case QMetaType::UChar: case QMetaType::UShort: case QMetaType::UInt:
    case QMetaType::ULong: case QMetaType::ULongLong: return Kind::Unsigned;
    case QMetaType::Float: case QMetaType::Double: return Kind::Real;
    case QMetaType::QDateTime: return Kind::Date;
    case QMetaType::QByteArray: return Kind::Data;
    default: return Kind::Unsupported;
    }
}

// ---------------------------------------------------------------- binary form

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Gives only widths that are powers of two, since an integer marker stores the width as an
// exponent. 255 fits one byte, 256 takes two.
int bytesFor(quint64 value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

class BinaryWriter
{
public:
    // The order is fixed: flatten numbers the objects, their count sets the reference width, and
    // encoding records where each one starts. For {"a": 1} the dictionary lies at offset 8 (D1 01
    // 02), the key at 11 (51 61) and the number at 13 (10 01), so the table starts at 15 and the
    // whole takes 50 bytes. m_objects is not emptied, so use one writer for one list.
    std::optional<QByteArray> write(const QVariant &root)
    {
        if (flatten(root, 0) < 0)
            return std::nullopt;
        m_refSize = bytesFor(quint64(m_objects.size()));

        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            encode(out, object);
        }
        const quint64 tableOffset = quint64(out.size());
        // Every object starts before the table, so a width that holds the table's offset holds all
        // the others.
        const int offsetSize = bytesFor(tableOffset);
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);

        // Starts the 32-byte trailer: six zero bytes, the two widths, then the object count, the
        // root's index and the table offset, 8 bytes each. The root's index is 0 because flatten
        // numbers it first.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(m_refSize));
        appendBigEndian(out, quint64(m_objects.size()), 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    struct Object { QVariant value; std::vector<qint64> refs; };

    // Lays the values out in pre-order; containers refer to their members by
    // index. Returns the value's index, or -1 for a value that cannot be written.
    qint64 flatten(const QVariant &value, int depth)
    {
        const Kind kind = kindOf(value);
        if (kind == Kind::Unsupported || depth > MaxDepth)
            return -1;
        // The slot is taken before the members are flattened, so a container comes before its
        // members. Equal values are not merged; each gets an object of its own.
        const qint64 index = qint64(m_objects.size());
        m_objects.push_back({value, {}});
        // Collected apart from the object, because m_objects may move its elements while the
        // recursion appends to it. The slot is found again by index afterwards.
        std::vector<qint64> refs;
        if (kind == Kind::Dictionary) {
            // All keys go before all values, which is the layout BinaryReader expects in a
            // dictionary's references.
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                refs.push_back(flatten(it.key(), depth + 1));
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                refs.push_back(flatten(it.value(), depth + 1));
        } else if (kind == Kind::Array) {
            const QVariantList list = value.toList();
            for (const QVariant &member : list)
                refs.push_back(flatten(member, depth + 1));
        }
        for (qint64 ref : refs) {
            if (ref < 0)
                return -1;
        }
        m_objects[size_t(index)].refs = std::move(refs);
        return index;
    }

    // A count below 15 sits in the marker's low nibble. From 15 on the nibble is 0xF and an
    // integer object follows: 300 bytes of data start with 4F 11 01 2C, where 11 stands for a
    // width of 2^1 bytes.
    static void appendMarker(QByteArray &out, quint8 type, quint64 count)
    {
        if (count < 15) {
            out.append(char(type | count));
            return;
        }
        out.append(char(type | 0x0F));
        const int size = bytesFor(count);
        out.append(char(0x10 | std::countr_zero(unsigned(size))));
        appendBigEndian(out, count, size);
    }

    void encode(QByteArray &out, const Object &object) const
    {
        const QVariant &value = object.value;
        switch (kindOf(value)) {
        case Kind::Boolean:
            out.append(char(value.toBool() ? 0x09 : 0x08));
            break;
        case Kind::Integer: {
            const qint64 number = value.toLongLong();
            // Negative numbers take all 8 bytes, because shorter integers are read as unsigned: -1
            // written as the single byte FF would come back as 255.
            if (number < 0) {
                out.append(char(0x13));
                appendBigEndian(out, quint64(number), 8);
            } else {
                const int size = bytesFor(quint64(number));
                out.append(char(0x10 | std::countr_zero(unsigned(size))));
                appendBigEndian(out, quint64(number), size);
            }
            break;
        }
        case Kind::Unsigned: {
            const quint64 number = value.toULongLong();
            // An 8-byte integer is read as signed, so a value above the qint64 maximum would come
            // back negative; hence the wider form.
            if (number > quint64(std::numeric_limits<qint64>::max())) {
                out.append(char(0x14)); // 16 bytes: the high half stays zero
                appendBigEndian(out, 0, 8);
                appendBigEndian(out, number, 8);
            } else {
                const int size = bytesFor(number);
                out.append(char(0x10 | std::countr_zero(unsigned(size))));
                appendBigEndian(out, number, size);
            }
            break;
        }
        case Kind::Real:
            out.append(char(0x23));
            appendBigEndian(out, std::bit_cast<quint64>(value.toDouble()), 8);
            break;
        case Kind::Date: {
            const double seconds = referenceDate().msecsTo(value.toDateTime()) / 1000.0;
            out.append(char(0x33));
            appendBigEndian(out, std::bit_cast<quint64>(seconds), 8);
            break;
        }
        case Kind::Data: {
            const QByteArray bytes = value.toByteArray();
            appendMarker(out, 0x40, quint64(bytes.size()));
            out.append(bytes);
            break;
        }
        case Kind::String: {
            const QString text = value.toString();
            const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
            if (ascii) {
                appendMarker(out, 0x50, quint64(text.size()));
                out.append(text.toLatin1());
            } else {
                // The count is in UTF-16 units, not bytes, so a character stored as a surrogate
                // pair counts twice.
                appendMarker(out, 0x60, quint64(text.size()));
                for (QChar c : text)
                    appendBigEndian(out, c.unicode(), 2);
            }
            break;
        }
        case Kind::Array:
        case Kind::Dictionary: {
            const bool dictionary = kindOf(value) == Kind::Dictionary;
            // refs holds a key and a value for each dictionary entry, while the marker counts
            // entries.
            appendMarker(out, dictionary ? 0xD0 : 0xA0, quint64(object.refs.size() / (dictionary ? 2 : 1)));
            for (qint64 ref : object.refs)
                appendBigEndian(out, quint64(ref), m_refSize);
            break;
        }
        case Kind::Unsupported:
            break;
        }
    }

    std::vector<Object> m_objects;
    int m_refSize = 1;
};

class BinaryReader
{
public:
    // Keeps a reference to the data and not a copy, so the bytes must outlive the reader.
    explicit BinaryReader(const QByteArray &data)
        : m_data(data)
        , m_cap(quint64(data.size()) * DecodedFactor + DecodedAllowance)
    {
    }

    std::optional<QVariant> read()
    {
        const qsizetype size = m_data.size();
        // 40 bytes are the least that hold the 8-byte header and the 32-byte trailer; with fewer,
        // the trailer reads below would leave the data.
        if (size < 8 + 32 || !m_data.startsWith("bplist0"))
            return std::nullopt;
        const qsizetype trailer = size - 32;
        m_offsetSize = quint8(m_data.at(trailer + 6));
        m_refSize = quint8(m_data.at(trailer + 7));
        m_count = number(trailer + 8, 8);
        const quint64 top = number(trailer + 16, 8);
        m_tableOffset = number(trailer + 24, 8);
        // The checks build on each other: the offset width is a divisor below, and a table
        // starting past the trailer would make the subtraction wrap. Dividing the room by the
        // width, instead of multiplying the count, avoids overflow with a huge count. After them,
        // any index below m_count has its table entry inside the data.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return std::nullopt;
        if (m_count == 0 || top >= m_count || m_tableOffset < 8 || m_tableOffset > quint64(trailer))
            return std::nullopt;
        if (m_count > (quint64(trailer) - m_tableOffset) / m_offsetSize)
            return std::nullopt;
        quint64 weight = 0;
        return object(top, 0, weight);
    }

private:
    // Does no bounds check of its own; the caller must already have checked the range, with fits
    // or against the trailer.
    quint64 number(quint64 at, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_data.at(qsizetype(at) + i));
        return value;
    }

    // Whether `size` bytes from `at` lie within the object area.
    bool fits(quint64 at, quint64 size) const
    {
        // The first test keeps the subtraction from wrapping, where adding at and size could
        // overflow.
        return at <= m_tableOffset && size <= m_tableOffset - at;
    }

    // The count that follows a marker: the low nibble, or an integer object
    // after it when the nibble is 0xF. Moves `at` past it.
    std::optional<quint64> count(quint8 marker, quint64 &at) const
    {
        const quint64 low = marker & 0x0F;
        if (low != 0x0F)
            return low;
        if (!fits(at, 1))
            return std::nullopt;
        const quint8 intMarker = quint8(m_data.at(qsizetype(at)));
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return std::nullopt;
        const int size = 1 << (intMarker & 0x0F);
        if (!fits(at + 1, quint64(size)))
            return std::nullopt;
        // The value may be anything up to 2^64 - 1 and has not been compared with the data yet;
        // decode does that before using it.
        const quint64 value = number(at + 1, size);
        at += 1 + quint64(size);
        return value;
    }

    // The object at `index`, decoded once and then shared; weight is what it
    // counts against the cap.
    std::optional<QVariant> object(quint64 index, int depth, quint64 &weight)
    {
        // m_decoded goes up before the lookup below, so a shared object counts at each reference
        // to it, not just the first.
        if (index >= m_count || depth > MaxDepth || ++m_decoded > MaxDecodedObjects)
            return std::nullopt;
        if (const auto known = m_decodedObjects.constFind(index); known != m_decodedObjects.constEnd()) {
            weight = known->second;
            return known->first;
        }
        std::optional<QVariant> value = decode(index, depth, weight);
        // Stored only once complete, so a container met again inside itself is not found in the
        // table and recurses until the depth limit fails the read.
        if (value)
            m_decodedObjects.insert(index, {*value, weight});
        return value;
    }

    // The weight starts at one slot and grows by the length of a text or data, or by the weights
    // of the members. Arrays that each hold the one below twice weigh 8, 24, 56 and so on, nearly
    // doubling a level, so even a tiny list meets the cap after a dozen or so levels, although
    // each array is decoded once.
    std::optional<QVariant> decode(quint64 index, int depth, quint64 &weight)
    {
        weight = SlotWeight;
        quint64 at = number(m_tableOffset + index * m_offsetSize, m_offsetSize);
        if (at < 8 || !fits(at, 1))
            return std::nullopt;
        const quint8 marker = quint8(m_data.at(qsizetype(at++)));
        const quint8 type = marker & 0xF0;

        switch (type) {
        case 0x00:
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            return std::nullopt;
        case 0x10: {
            const int power = marker & 0x0F;
            if (power > 4 || !fits(at, quint64(1) << power))
                return std::nullopt;
            // This is the form encode gives to numbers above the qint64 maximum: high half zero,
            // low half unsigned. In other cases the low half alone is taken as a signed number, so
            // sixteen FF bytes give -1.
            if (power == 4) {
                const quint64 high = number(at, 8);
                const quint64 low = number(at + 8, 8);
                if (high == 0 && low > quint64(std::numeric_limits<qint64>::max()))
                    return QVariant::fromValue(qulonglong(low));
                return QVariant::fromValue(qlonglong(low));
            }
            const quint64 value = number(at, 1 << power);
            return QVariant::fromValue(qlonglong(value)); // 8-byte values are signed
        }
        case 0x20: {
            const int power = marker & 0x0F;
            if (power == 2 && fits(at, 4))
                return double(std::bit_cast<float>(quint32(number(at, 4))));
            if (power == 3 && fits(at, 8))
                return std::bit_cast<double>(number(at, 8));
            return std::nullopt;
        }
        case 0x30: {
            if (marker != 0x33 || !fits(at, 8))
                return std::nullopt;
            const double seconds = std::bit_cast<double>(number(at, 8));
            // Written as a negated range so that NaN fails it too. The bound also keeps seconds *
            // 1000 within qint64.
            if (!(seconds > -1e12 && seconds < 1e12))
                return std::nullopt;
            return referenceDate().addMSecs(qint64(seconds * 1000));
        }
        case 0x40:
        case 0x50:
        case 0x60: {
            const std::optional<quint64> length = count(marker, at);
            const quint64 unit = type == 0x60 ? 2 : 1;
            // The division comes first, because *length * unit could wrap around to a small number
            // and then pass fits.
            if (!length || *length > m_tableOffset / unit || !fits(at, *length * unit))
                return std::nullopt;
            weight += *length;
            const char *bytes = m_data.constData() + at;
            if (type == 0x40)
                return QByteArray(bytes, qsizetype(*length));
            if (type == 0x50)
                return QString::fromLatin1(bytes, qsizetype(*length));
            QString text(qsizetype(*length), Qt::Uninitialized);
            for (quint64 i = 0; i < *length; ++i)
                text[qsizetype(i)] = QChar(char16_t(number(at + 2 * i, 2)));
            return text;
        }
        case 0xA0:
        case 0xD0: {
            const std::optional<quint64> length = count(marker, at);
            const quint64 refs = type == 0xD0 ? 2 : 1;
            if (!length || *length > m_tableOffset / (refs * m_refSize) || !fits(at, *length * refs * m_refSize))
                return std::nullopt;
            // Adds a member's weight; false once the whole passes the cap.
            const auto counted = [this, &weight](quint64 member) {
                weight += member;
                return weight <= m_cap;
            };
            if (type == 0xA0) {
                QVariantList list;
                // The cap is tested after each member, so an oversized array stops there instead
                // of being built in full.
                for (quint64 i = 0; i < *length; ++i) {
                    quint64 memberWeight = 0;
                    std::optional<QVariant> member =
                        object(number(at + i * m_refSize, m_refSize), depth + 1, memberWeight);
                    if (!member || !counted(memberWeight))
                        return std::nullopt;
                    list.append(*member);
                }
                return list;
            }
            QVariantMap map;
            // Key references fill the first *length places and value references the rest: with two
            // entries and 1-byte references, the value for i = 1 is read from at + 3. A repeated
            // key keeps its last value.
            for (quint64 i = 0; i < *length; ++i) {
                quint64 keyWeight = 0;
                std::optional<QVariant> key = object(number(at + i * m_refSize, m_refSize), depth + 1, keyWeight);
                if (!key || key->typeId() != QMetaType::QString || !counted(keyWeight))
                    return std::nullopt;
                quint64 valueWeight = 0;
                std::optional<QVariant> value =
                    object(number(at + (*length + i) * m_refSize, m_refSize), depth + 1, valueWeight);
                if (!value || !counted(valueWeight))
                    return std::nullopt;
                map.insert(key->toString(), *value);
            }
            return map;
        }
        default:
            return std::nullopt;
        }
    }

    const QByteArray &m_data;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_tableOffset = 0;
    quint64 m_decoded = 0;
    const quint64 m_cap;
    // Finished values with their weights, by object index. The weight is kept because a shared
    // object counts again in each container that refers to it.
    QHash<quint64, std::pair<QVariant, quint64>> m_decodedObjects;
};

// ------------------------------------------------------------------- XML form

bool writeXmlValue(QXmlStreamWriter &writer, const QVariant &value, int depth)
{
    // A false result leaves the output half written, so the caller must discard it.
    if (depth > MaxDepth)
        return false;
    switch (kindOf(value)) {
    case Kind::Dictionary: {
        writer.writeStartElement(QStringLiteral("dict"));
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writer.writeTextElement(QStringLiteral("key"), it.key());
            if (!writeXmlValue(writer, it.value(), depth + 1))
                return false;
        }
        writer.writeEndElement();
        return true;
    }
    case Kind::Array: {
        writer.writeStartElement(QStringLiteral("array"));
        const QVariantList list = value.toList();
        for (const QVariant &member : list) {
            if (!writeXmlValue(writer, member, depth + 1))
                return false;
        }
        writer.writeEndElement();
        return true;
    }
    case Kind::String:
        writer.writeTextElement(QStringLiteral("string"), value.toString());
        return true;
    case Kind::Boolean:
        writer.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return true;
    case Kind::Integer:
        writer.writeTextElement(QStringLiteral("integer"), QString::number(value.toLongLong()));
        return true;
    case Kind::Unsigned:
        writer.writeTextElement(QStringLiteral("integer"), QString::number(value.toULongLong()));
        return true;
    case Kind::Real:
        writer.writeTextElement(QStringLiteral("real"),
                                QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
        return true;
    case Kind::Date:
        // Converted to UTC because the text ends in a literal Z. It holds whole seconds, so the
        // milliseconds that the binary form keeps are dropped here.
        writer.writeTextElement(QStringLiteral("date"),
                                value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
        return true;
    case Kind::Data:
        writer.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
        return true;
    case Kind::Unsupported:
        break;
    }
    return false;
}

// Works on a cursor that only moves forward. value() expects it on a start element and, on
// success, leaves it at that element's end, which is what lets the dict and array loops go on to
// the next sibling.
class XmlReader
{
public:
    explicit XmlReader(const QByteArray &data) : m_xml(data) {}

    std::optional<QVariant> read()
    {
        if (!nextElement())
            return std::nullopt;
        std::optional<QVariant> root;
        if (m_xml.name() == u"plist") {
            if (!nextElement())
                return std::nullopt;
            root = value(0);
        } else {
            root = value(0);
        }
        if (!root)
            return std::nullopt;
        // The value can end before the document does, so the rest is read too; an error further
        // on, such as a missing end tag, then still refuses the whole.
        while (!m_xml.atEnd())
            m_xml.readNext();
        if (m_xml.hasError())
            return std::nullopt;
        return root;
    }

private:
    // Moves to the next start element inside the current one; false at its end.
    bool nextElement() { return m_xml.readNextStartElement(); }

    std::optional<QVariant> value(int depth)
    {
        if (depth > MaxDepth)
            return std::nullopt;
        const QStringView name = m_xml.name();
        if (name == u"dict") {
            QVariantMap map;
            while (nextElement()) {
                // Entries must alternate between a key and a value. A key with no element after it
                // fails the read, and a repeated key keeps its last value.
                if (m_xml.name() != u"key")
                    return std::nullopt;
                const QString key = m_xml.readElementText();
                if (!nextElement())
                    return std::nullopt;
                std::optional<QVariant> member = value(depth + 1);
                if (!member)
                    return std::nullopt;
                map.insert(key, *member);
            }
            // nextElement returns false at the end of the element but also on a parse error;
            // hasError tells the two apart.
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(map);
        }
        if (name == u"array") {
            QVariantList list;
            while (nextElement()) {
                std::optional<QVariant> member = value(depth + 1);
                if (!member)
                    return std::nullopt;
                list.append(*member);
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
        }
        if (name == u"true" || name == u"false") {
            // Worked out before skipping, because name is a view into the reader and must not be
            // used once the cursor has moved.
            const bool flag = name == u"true";
            m_xml.skipCurrentElement();
            return QVariant(flag);
        }
        // Copied because readElementText moves the cursor, which ends the life of the view. That
        // call also raises an error when it meets a child element.
        const QString kind = name.toString();
        const QString text = m_xml.readElementText();
        if (m_xml.hasError())
            return std::nullopt;
        if (kind == u"string")
            return text;
        if (kind == u"integer") {
            bool ok = false;
            // Signed is tried first, so unsigned results come only from values above the qint64
            // maximum: "5" gives a qlonglong, "18446744073709551615" a qulonglong.
            const qlonglong signedValue = text.trimmed().toLongLong(&ok);
            if (ok)
                return QVariant::fromValue(signedValue);
            const qulonglong unsignedValue = text.trimmed().toULongLong(&ok);
            return ok ? std::optional<QVariant>(QVariant::fromValue(unsignedValue)) : std::nullopt;
        }
        if (kind == u"real") {
            bool ok = false;
            const double number = text.trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(number) : std::nullopt;
        }
        if (kind == u"date") {
            const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            return date.isValid() ? std::optional<QVariant>(date) : std::nullopt;
        }
        if (kind == u"data") {
            // The text may be broken over indented lines, and the strict option fails on white
            // space, so all of it is removed first.
            const auto decoded = QByteArray::fromBase64Encoding(text.simplified().remove(u' ').toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? std::optional<QVariant>(*decoded) : std::nullopt;
        }
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
};

} // namespace

std::optional<QVariant> NDPropertyList::read(const QByteArray &data)
{
    // The prefix alone decides: data that begins with it but is not a valid binary list fails and
    // is not tried as XML.
    if (data.startsWith("bplist"))
        return BinaryReader(data).read();
    return XmlReader(data).read();
}

std::optional<QVariant> NDPropertyList::readXml(const QByteArray &data)
{
    if (data.startsWith("bplist"))
        return std::nullopt;
    return XmlReader(data).read();
}

std::optional<QByteArray> NDPropertyList::binaryData(const QVariant &root)
{
    return BinaryWriter().write(root);
}

std::optional<QByteArray> NDPropertyList::xmlData(const QVariant &root)
{
    QByteArray data;
    QXmlStreamWriter writer(&data);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(-1); // one tab a level
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("plist"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    // Returning here drops the partly written data.
    if (!writeXmlValue(writer, root, 0))
        return std::nullopt;
    writer.writeEndElement();
    writer.writeEndDocument();
    return data;
}

std::optional<QString> NDPropertyList::xmlText(const QVariant &root)
{
    const std::optional<QByteArray> data = xmlData(root);
    if (!data || data->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*data);
}
