#include "AccountInfo.h"

#include "NDDictionaryHelper.h"

NDBaseModelObject::AttributeMap AccountInfo::attributeMapDictionary() const
{
    return {{QStringLiteral("complete_trial_task"), QStringLiteral("complete_trial_task")},
            {QStringLiteral("_id"), QStringLiteral("_id")},
            {QStringLiteral("contact"), QStringLiteral("contact")},
            {QStringLiteral("company"), QStringLiteral("company")},
            {QStringLiteral("timeCreate"), QStringLiteral("ctime")},
            {QStringLiteral("default_user_quota"), QStringLiteral("default_user_quota")},
            {QStringLiteral("description_en"), QStringLiteral("description_en")},
            // The record has no field of that name, so it is never stored.
            {QStringLiteral("description"), QStringLiteral("description")},
            {QStringLiteral("timeExpire"), QStringLiteral("etime")},
            {QStringLiteral("email"), QStringLiteral("email")},
            {QStringLiteral("mobile"), QStringLiteral("mobile")},
            {QStringLiteral("industry"), QStringLiteral("industry")},
            {QStringLiteral("timeModify"), QStringLiteral("mtime")},
            {QStringLiteral("name"), QStringLiteral("name")},
            {QStringLiteral("phone"), QStringLiteral("phone")},
            {QStringLiteral("name_en"), QStringLiteral("name_en")},
            {QStringLiteral("status"), QStringLiteral("status")},
            {QStringLiteral("scale"), QStringLiteral("scale")},
            {QStringLiteral("timeStart"), QStringLiteral("stime")},
            {QStringLiteral("type"), QStringLiteral("type")},
            {QStringLiteral("website"), QStringLiteral("website")}};
}

void AccountInfo::setDomain(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant domain = answer.toMap().value(QStringLiteral("domain"));
    if (domain.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap levels = domain.toMap();
    first_level_domain = nd_stringValueForKey(levels, QStringLiteral("first_level"), QString());
    second_level_domain = nd_stringValueForKey(levels, QStringLiteral("second_level"), QString());
}
