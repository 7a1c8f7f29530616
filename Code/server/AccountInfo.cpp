/*
 * Fills an enterprise account record in two steps. The attribute map pairs the record's fields
 * with the answer's keys for the base class, while setDomain reads the nested domain object that
 * the flat map does not cover.
 */
#include "AccountInfo.h"

#include "NDDictionaryHelper.h"

NDBaseModelObject::AttributeMap AccountInfo::attributeMapDictionary() const
{
    // A bare name serves as both field and key; a pair gives the field first, so timeCreate is
    // read from "ctime".
    return attributeMap({"complete_trial_task", "_id", "contact", "company", {"timeCreate", "ctime"},
                         "default_user_quota", "description_en",
                         // The record has no field of that name, so it is never stored.
                         "description", {"timeExpire", "etime"}, "email", "mobile", "industry", {"timeModify", "mtime"},
                         "name", "phone", "name_en", "status", "scale", {"timeStart", "stime"}, "type", "website"});
}

void AccountInfo::setDomain(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant domain = answer.toMap().value(QStringLiteral("domain"));
    if (domain.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap levels = domain.toMap();
    // A level missing from the object becomes a null text, replacing any earlier value.
    first_level_domain = nd_stringValueForKey(levels, QStringLiteral("first_level"), QString());
    second_level_domain = nd_stringValueForKey(levels, QStringLiteral("second_level"), QString());
}
