#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <cstdint>

// One JSON scalar as the server sent it: a text, a number, a boolean, the JSON
// null, or nothing at all. Records keep server values in this form and every
// reader converts on reading, so a number still gives its exact integer value
// (node ids beyond 2^53 included) and a boolean its truth.
class NDScalar
{
public:
    NDScalar() = default;                                   // absent
    NDScalar(const QString &text) : m_value(text) {}        // NOLINT: texts assign naturally
    NDScalar(const char *text) : m_value(QString::fromUtf8(text)) {}
    NDScalar(int number) : m_value(qlonglong(number)) {}
    NDScalar(qlonglong number) : m_value(number) {}
    NDScalar(double number) : m_value(number) {}

    static NDScalar boolean(bool value);
    static NDScalar null();
    // A decoded JSON value (what QJsonValue::toVariant gives). Lists and
    // dictionaries are not scalars and count as absent.
    static NDScalar fromVariant(const QVariant &value);
    // The same read from the JSON value itself.
    static NDScalar fromJson(const QJsonValue &value) { return fromVariant(value.toVariant()); }

    bool isAbsent() const { return !m_value.isValid(); }
    bool isNull() const;      // the JSON null
    bool isText() const { return m_value.typeId() == QMetaType::QString; }
    bool isNumber() const;    // numbers and booleans
    bool isBoolean() const { return m_value.typeId() == QMetaType::Bool; }

    // Text form: a text as it is, a number as its decimal text (true and false
    // as 1 and 0), a null QString for the null and for nothing.
    QString toText() const;
    operator QString() const { return toText(); }           // NOLINT: readers treat fields as text
    // A true boolean, a non-zero number, or a text such as "1", "true", "yes".
    bool toBool() const;
    // The integer value; a text gives its leading decimal number, 0 otherwise.
    std::int64_t toLongLong() const;
    int toInt() const { return int(toLongLong()); }
    // Nothing, the null, an empty text, "(null)" or "<null>"; a number never is.
    bool isEmpty() const;
    // The value with its JSON type, for dictionary forms.
    const QVariant &toVariant() const { return m_value; }

    friend bool operator==(const NDScalar &a, const NDScalar &b) { return a.sameAs(b); }
    friend bool operator==(const NDScalar &a, const QString &b) { return a.toText() == b; }
    friend bool operator==(const QString &a, const NDScalar &b) { return a == b.toText(); }
    friend bool operator==(const NDScalar &a, const char *b) { return a.toText() == QString::fromUtf8(b); }

private:
    bool sameAs(const NDScalar &other) const;

    QVariant m_value;
};
