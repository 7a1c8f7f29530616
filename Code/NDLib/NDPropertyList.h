#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists in their XML form and their binary form ("bplist00").
//
// Values: QVariantMap (dict, text keys), QVariantList and QStringList (array),
// QString (string), bool, signed and unsigned integers (integer), double and
// float (real), QDateTime (date), QByteArray (data). Anything else (a JSON
// null, for instance) cannot be written: the writers then give nothing.
class NDPropertyList
{
public:
    // Reads either form (told apart by the binary header). Nothing for data
    // that holds no well-formed property list.
    static std::optional<QVariant> read(const QByteArray &data);
    // The XML form only: for lists that come from the network, where the
    // binary form is never sent.
    static std::optional<QVariant> readXml(const QByteArray &data);

    static std::optional<QByteArray> binaryData(const QVariant &root);
    static std::optional<QByteArray> xmlData(const QVariant &root);
    // The XML form as text; nothing also when it would be empty.
    static std::optional<QString> xmlText(const QVariant &root);

    // The root of a list in either form when it is a Root (QVariantList or
    // QVariantMap); a null text holds no list.
    template<typename Root>
    static std::optional<Root> readRoot(const QByteArray &data)
    {
        const std::optional<QVariant> root = read(data);
        if (!root || root->typeId() != qMetaTypeId<Root>())
            return std::nullopt;
        return root->value<Root>();
    }
    template<typename Root>
    static std::optional<Root> readRoot(const QString &text)
    {
        if (text.isNull())
            return std::nullopt;
        return readRoot<Root>(text.toUtf8());
    }
};
