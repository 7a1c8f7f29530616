/*
 * Moves values between string-keyed dictionaries and a record's properties through Qt's
 * meta-object system, and turns the record into text or bytes. Server dictionaries pass through
 * convertedValue and then setPropertyValue; restored archives go straight to setPropertyValue,
 * which fits each value to the property's type before writing it. On the way out, mappedValues
 * feeds both description and encodeWithCoder, and getArchivedData puts a header before the encoded
 * map. The subclass's attribute map drives all of these, and modelMetaObject must describe the
 * same object modelGadget points to, or reads and writes hit the wrong memory.
 */
#include "NDBaseModelObject.h"

#include "NDDictionaryHelper.h"

#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

namespace {

constexpr quint32 ArchiveMagic = 0x4E444D4F; // "NDMO"
// Compared for equality on restore, so raising it makes archives written with the old number be
// refused.
constexpr quint32 ArchiveVersion = 1;

bool isTextType(const QMetaType &type) { return type.id() == QMetaType::QString; }
bool isVariantType(const QMetaType &type) { return type.id() == QMetaType::QVariant; }

// What a dictionary value becomes before it reaches a field: a number turns
// into its text, a JSON null into no value, anything else stays as it is.
QVariant convertedValue(const QVariant &raw)
{
    if (nd_isNull(raw))
        return {};
    // Numbers become text even when bound for a numeric property, which parses them back: 42 turns
    // into "42", and an int field ends up with 42 again.
    if (nd_isNumber(raw))
        return nd_numberText(raw);
    return raw;
}

// The converted value in the form the property of the given type holds.
QVariant valueForProperty(const QMetaType &type, const QVariant &value)
{
    if (isVariantType(type))
        return value;
    // A null text, unlike an empty one, stands for no value. A number arriving here unconverted,
    // as it can from initWithCoder, also ends as null.
    if (isTextType(type))
        return value.typeId() == QMetaType::QString ? value : QVariant(QString());
    if (nd_isNumber(QVariant(type))) {
        // The typed getters hold the one text-to-number rule; go through them.
        const QVariantMap holder{{QStringLiteral("v"), value}};
        const QString key = QStringLiteral("v");
        switch (type.id()) {
        case QMetaType::Bool:
            return nd_boolValueForKey(holder, key, false);
        case QMetaType::Float:
        case QMetaType::Double:
            return nd_doubleValueForKey(holder, key, 0);
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return QVariant::fromValue(static_cast<qulonglong>(nd_unsignedIntegerValueForKey(holder, key, 0)));
        default: {
            // Other numeric types are read at 64 bits, then converted to the property's own type.
            QVariant integer = QVariant::fromValue(static_cast<qlonglong>(nd_longlongValueForKey(holder, key, 0)));
            integer.convert(type);
            return integer;
        }
        }
    }
    QVariant converted = value;
    if (converted.isValid() && converted.convert(type))
        return converted;
    return QVariant(type);
}

bool holdsValue(const QMetaType &type, const QVariant &value)
{
    // An empty text still counts as a value and is archived; only a null one does not.
    if (isTextType(type))
        return !value.toString().isNull();
    return !nd_isNull(value);
}

QString describedValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        if (nd_isNumber(value))
            return nd_numberText(value);
        return value.toString();
    }
}

} // namespace

NDBaseModelObject::AttributeMap NDBaseModelObject::attributeMap(std::initializer_list<Attribute> attributes)
{
    AttributeMap map;
    map.reserve(qsizetype(attributes.size()));
    for (const Attribute &attribute : attributes)
        map.append({attribute.property, attribute.key});
    return map;
}

QByteArray NDBaseModelObject::getSetterSelWithAttibuteName(const QString &attributeName)
{
    if (attributeName.isEmpty())
        return {};
    return "set" + attributeName.left(1).toUpper().toUtf8() + attributeName.mid(1).toUtf8();
}

bool NDBaseModelObject::setPropertyValue(const QString &name, const QVariant &value)
{
    const QMetaObject *meta = modelMetaObject();
    const int index = meta->indexOfProperty(name.toUtf8().constData());
    if (index < 0)
        return false;
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable())
        return false;
    const QVariant converted = valueForProperty(property.metaType(), value);
    // A MEMBER property only assigns a value that compares unequal to the one
    // it holds, and an empty text compares equal to no text: step over a
    // placeholder so that "" and "no value" replace each other.
    if (isTextType(property.metaType()) && converted.toString().isEmpty())
        property.writeOnGadget(modelGadget(), QStringLiteral("-"));
    // A field already holding "-" ignores the placeholder write, but this one then differs from
    // what it holds and still assigns.
    return property.writeOnGadget(modelGadget(), converted);
}

void NDBaseModelObject::setAttributes(const QVariant &dataDic)
{
    // An empty dictionary still runs the loop below and clears the mapped fields; a value of
    // another type returns before touching any.
    QVariantMap dictionary;
    if (dataDic.typeId() == QMetaType::QVariantMap)
        dictionary = dataDic.toMap();
    else if (dataDic.typeId() == QMetaType::QJsonObject)
        dictionary = dataDic.toJsonObject().toVariantMap();
    else
        return;

    const AttributeMap map = attributeMapDictionary();
    for (const auto &[name, key] : map)
        setPropertyValue(name, convertedValue(dictionary.value(key))); // skips names without a writable property
}

QList<QPair<QString, QVariant>> NDBaseModelObject::mappedValues() const
{
    const QMetaObject *meta = modelMetaObject();
    QList<QPair<QString, QVariant>> values;
    const AttributeMap map = attributeMapDictionary();
    for (const auto &pair : map) {
        const int index = meta->indexOfProperty(pair.first.toUtf8().constData());
        if (index < 0 || !meta->property(index).isReadable())
            continue;
        const QMetaProperty property = meta->property(index);
        const QVariant value = property.readOnGadget(modelGadget());
        // A QVariant around a null QString is itself valid, so it is swapped for an invalid one
        // here; callers then need only isValid().
        values.append({pair.first, holdsValue(property.metaType(), value) ? value : QVariant()});
    }
    return values;
}

QString NDBaseModelObject::description() const
{
    QString items;
    items.reserve(100);
    for (const auto &[name, value] : mappedValues()) {
        // The two-argument arg() fills both places in one pass, so a value containing "%1" is not
        // substituted again.
        if (value.isValid())
            items += QStringLiteral(" [%1=%2] ").arg(name, describedValue(value));
        else
            items += QStringLiteral(" [%1=nil] ").arg(name);
    }

    const QString className = QString::fromLatin1(modelMetaObject()->className());
    const QString custom = customDescription();
    if (!custom.isEmpty())
        return QStringLiteral("%1:{%2,%3}").arg(className, items, custom);
    return QStringLiteral("%1:{%2}").arg(className, items);
}

QVariantMap NDBaseModelObject::encodeWithCoder() const
{
    QVariantMap coder;
    for (const auto &[name, value] : mappedValues()) {
        if (value.isValid())
            coder.insert(name, value);
    }
    return coder;
}

void NDBaseModelObject::initWithCoder(const QVariantMap &coder)
{
    const AttributeMap map = attributeMapDictionary();
    // A missing name yields an invalid QVariant, which clears the field; this mirrors
    // encodeWithCoder, which leaves out fields without a value.
    for (const auto &pair : map)
        setPropertyValue(pair.first, coder.value(pair.first));
}

QByteArray NDBaseModelObject::getArchivedData() const
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    // Pins the encoding whichever Qt library runs; initWithArchivedData must set the same version,
    // or the map may not decode.
    stream.setVersion(QDataStream::Qt_6_4);
    stream << ArchiveMagic << ArchiveVersion << encodeWithCoder();
    return data;
}

bool NDBaseModelObject::initWithArchivedData(const QByteArray &data)
{
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 version = 0;
    // Decoded into a local first: the record is touched only after header and map have both been
    // read without error.
    QVariantMap coder;
    stream >> magic >> version;
    if (stream.status() != QDataStream::Ok || magic != ArchiveMagic || version != ArchiveVersion)
        return false;
    stream >> coder;
    if (stream.status() != QDataStream::Ok)
        return false;
    initWithCoder(coder);
    return true;
}
