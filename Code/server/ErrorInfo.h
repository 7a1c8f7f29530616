#pragma once

#include "NDBaseModelObject.h"

#include <QString>
#include <QVariant>

// The failure of one server call. Server errors have type "error"; transport
// failures type "networkeError" with the platform's (negative) error number as
// code; a body that cannot be read gives code "1001". Values that the server
// sends as numbers are held as their decimal text, so callers compare texts.
class ErrorInfo : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(QString code MEMBER code)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString requestId MEMBER requestId)

public:
    QString type;
    QString state;
    QString code;
    QString message;
    QString requestId;

    AttributeMap attributeMapDictionary() const override;

    // The five keys of an error dictionary; anything else gives an empty record.
    static ErrorInfo initWithAttributes(const QVariant &attributes);
    static ErrorInfo errorInfoWithType(const QString &type, const QString &code, const QString &message);

    // "errorInfo : type = %@,code = %@, message = %@"
    QString errorDescription() const;
};
