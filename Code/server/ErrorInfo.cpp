/*
 * Builds error records, either from a server's dictionary through the attribute map or from texts
 * given by the caller, and formats them as one line.
 */
#include "ErrorInfo.h"

NDBaseModelObject::AttributeMap ErrorInfo::attributeMapDictionary() const
{
    return attributeMap({"type", "state", "code", "message", {"requestId", "request_id"}});
}

ErrorInfo ErrorInfo::initWithAttributes(const QVariant &attributes)
{
    return NDBaseModelObject::initWithDataDic<ErrorInfo>(attributes);
}

ErrorInfo ErrorInfo::errorInfoWithType(const QString &type, const QString &code, const QString &message)
{
    // state and requestId stay null here.
    ErrorInfo info;
    info.type = type;
    info.code = code;
    info.message = message;
    return info;
}

QString ErrorInfo::errorDescription() const
{
    // Passing all three texts in one arg call keeps a "%1" inside a message from being replaced.
    return QStringLiteral("errorInfo : type = %1,code = %2, message = %3").arg(type, code, message);
}
