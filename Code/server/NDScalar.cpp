/*
 * Holds one JSON scalar in a QVariant and reads it back as text, truth or integer. The variant
 * keeps its type until a reader converts it, here or in the dictionary helpers. An invalid variant
 * means absent and one holding nullptr means the JSON null, so the two stay distinct.
 */
#include "NDScalar.h"

#include "NDDictionaryHelper.h"

NDScalar NDScalar::boolean(bool value)
{
    NDScalar scalar;
    scalar.m_value = value;
    return scalar;
}

NDScalar NDScalar::null()
{
    NDScalar scalar;
    scalar.m_value = QVariant::fromValue(nullptr);
    return scalar;
}

NDScalar NDScalar::fromVariant(const QVariant &value)
{
    if (!value.isValid())
        return {};
    if (nd_isNull(value))
        return null();
    if (value.typeId() == QMetaType::QString || nd_isNumber(value)) {
        NDScalar scalar;
        scalar.m_value = value;
        return scalar;
    }
    return {};
}

bool NDScalar::isNull() const
{
    return m_value.isValid() && nd_isNull(m_value);
}

bool NDScalar::isNumber() const
{
    return m_value.isValid() && nd_isNumber(m_value);
}

QString NDScalar::toText() const
{
    if (isText())
        return m_value.toString();
    if (isNumber())
        return nd_numberText(m_value);
    return {};
}

bool NDScalar::toBool() const
{
    if (isBoolean())
        return m_value.toBool();
    // The helper reads by key from a map, so the bare value is wrapped under a throwaway key.
    const QVariantMap holder{{QStringLiteral("v"), m_value}};
    return nd_boolValueForKey(holder, QStringLiteral("v"), false);
}

std::int64_t NDScalar::toLongLong() const
{
    const QVariantMap holder{{QStringLiteral("v"), m_value}};
    return nd_longlongValueForKey(holder, QStringLiteral("v"), 0);
}

bool NDScalar::isEmpty() const
{
    if (isNumber())
        return false;
    const QString text = toText();
    return text.isEmpty() || text == QLatin1String("(null)") || text == QLatin1String("<null>");
}

bool NDScalar::sameAs(const NDScalar &other) const
{
    if (isAbsent() || other.isAbsent())
        return isAbsent() == other.isAbsent();
    if (isNull() || other.isNull())
        return isNull() == other.isNull();
    // Only texts and numbers get here; they compare by text form, so the number 5 equals the text
    // "5".
    return toText() == other.toText();
}
