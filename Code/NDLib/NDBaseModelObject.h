#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>

// Base of the records that are filled from server dictionaries and from the
// configuration. A subclass declares its fields as Q_PROPERTY members of a
// Q_GADGET and names, once, which dictionary key feeds which property; the
// base then fills, describes, archives and restores every mapped field by
// reflection.
//
//     class LoginUser : public NDBaseModelObject
//     {
//         Q_GADGET
//         ND_MODEL_OBJECT
//         Q_PROPERTY(QString _id MEMBER _id)
//         Q_PROPERTY(QString name MEMBER name)
//     public:
//         QString _id;
//         QString name;
//         AttributeMap attributeMapDictionary() const override
//         { return attributeMap({{"_id", "id"}, "name"}); }
//     };
//
//     auto user = NDBaseModelObject::initWithDataDic<LoginUser>(serverDictionary);
//
// Filling runs synchronously on the calling thread: the record is complete
// when the call returns, whatever the thread.
//
// Field types and how a value reaches them:
//   QString   a text as it is; a number as its decimal text (42, 1.5; JSON true
//             and false as 1 and 0). A null QString means "no value". A list or
//             dictionary cannot be held and leaves no value.
//   QVariant  the same conversion for numbers, any other value (text, list,
//             dictionary) stored unchanged; an invalid QVariant means "no value".
//             Use it for fields that may carry lists or dictionaries.
//   bool, integers, floating point
//             the value goes through the typed getters' text-to-number rule
//             (NDDictionaryHelper.h): numbers as they are, texts "YES"/"true" -> 1,
//             "NO"/"false" -> 0, other texts by their leading decimal number,
//             integers truncated toward zero. Anything that gives no number
//             (missing key, JSON null, "null", a list) stores 0 / false.
//             Such a field always has a value: description shows it as its
//             decimal text (booleans as 1 or 0) and archiving always writes it.
//   anything else
//             QVariant's own conversion to the property's type, or the type's
//             default value when there is none.
// A missing key or a JSON null clears the field (no value, or zero).
class NDBaseModelObject
{
    Q_GADGET

public:
    // (property name, source key) pairs, in the order description() lists them.
    using AttributeMap = QList<QPair<QString, QString>>;

    // One entry of a map: a property fed by the key of its own name, or by
    // another key ({"requestId", "request_id"}).
    struct Attribute
    {
        Attribute(const char *name) : Attribute(name, name) {}
        Attribute(const char *name, const char *sourceKey)
            : property(QString::fromLatin1(name)), key(QString::fromLatin1(sourceKey))
        {
        }
        QString property;
        QString key;
    };
    // The map of the entries, in their order.
    static AttributeMap attributeMap(std::initializer_list<Attribute> attributes);

    NDBaseModelObject() = default;
    NDBaseModelObject(const NDBaseModelObject &) = default;
    NDBaseModelObject &operator=(const NDBaseModelObject &) = default;
    NDBaseModelObject(NDBaseModelObject &&) = default;
    NDBaseModelObject &operator=(NDBaseModelObject &&) = default;
    virtual ~NDBaseModelObject() = default;

    // A new record of type T filled from the argument (any value is accepted;
    // one that is not a dictionary leaves the record empty).
    template<typename T>
    static T initWithDataDic(const QVariant &dataDic)
    {
        T record;
        record.setAttributes(dataDic);
        return record;
    }

    // The map of the subclass; the base has none, which makes every reflective
    // operation below do nothing.
    virtual AttributeMap attributeMapDictionary() const { return {}; }
    // Extra text appended to description(); a null or empty text adds nothing.
    virtual QString customDescription() const { return {}; }

    // Fills every mapped field from a dictionary (QVariantMap, or a QJsonObject
    // wrapped in a QVariant). Map entries naming no writable property are
    // skipped. Anything that is not a dictionary changes nothing.
    void setAttributes(const QVariant &dataDic);

    // "Class:{ [name=value]  [other=nil] }", or "Class:{items,custom}" when
    // customDescription() gives a non-empty text.
    QString description() const;

    // Keyed coding: every mapped field that has a value, keyed by the property
    // name (not the source key). initWithCoder sets every mapped field from the
    // coder; a name missing from it clears the field.
    QVariantMap encodeWithCoder() const;
    void initWithCoder(const QVariantMap &coder);

    // encodeWithCoder() as bytes, and back. Restoring from bytes that hold no
    // archive returns false and leaves the record unchanged.
    QByteArray getArchivedData() const;
    bool initWithArchivedData(const QByteArray &data);

    // "set" + the name with its first character upper-cased: requestId gives
    // "setRequestId", _id gives "set_id".
    static QByteArray getSetterSelWithAttibuteName(const QString &attributeName);

    // The meta-object of the most derived record (ND_MODEL_OBJECT overrides it).
    virtual const QMetaObject *modelMetaObject() const { return &staticMetaObject; }

protected:
    // The address the most derived gadget's properties are read and written at.
    virtual const void *modelGadget() const { return this; }
    virtual void *modelGadget() { return this; }

private:
    bool setPropertyValue(const QString &name, const QVariant &value);
    // (property name, value) of every mapped readable property, in map order;
    // an invalid value where the field has none.
    QList<QPair<QString, QVariant>> mappedValues() const;
};

// Put right after Q_GADGET in every subclass: exposes the subclass's meta-object
// and address to the base.
#define ND_MODEL_OBJECT                                                              \
public:                                                                              \
    const QMetaObject *modelMetaObject() const override { return &staticMetaObject; } \
                                                                                     \
protected:                                                                           \
    const void *modelGadget() const override { return this; }                       \
    void *modelGadget() override { return this; }                                   \
                                                                                     \
private:
