/*
 * Ties the user record's fields to the keys of the server's answer and works out administrator
 * rights from the role text.
 */
#include "NDUserInfo.h"

#include "NDDictionaryHelper.h"

NDBaseModelObject::AttributeMap NDUserInfo::attributeMapDictionary() const
{
    return attributeMap({{"accountId", "account_id"}, "ctime", "email", {"emailChk", "email_chk"}, "location", "mobile",
                         {"mobileChk", "mobile_chk"}, {"passwordChangeable", "password_changeable"}, "photo", "quota",
                         "status", {"uid", "user_id"}, "role", "from_domain_account", "used", {"userName", "user_name"},
                         {"userSlug", "user_slug"}, "second_auth", "docs_online_edit", "isBinding", "color",
                         "use_local_quota",
                         // Mapped but the record has no such field, so it is never stored.
                         "loginTime"});
}

bool NDUserInfo::isAdministrator() const
{
    if (role == QLatin1String("admin"))
        return true;
    // The helper reads numbers out of a map by key, so the role is wrapped in one. A role of "6"
    // (binary 110) has bit 0x4 set, "3" (011) has not.
    const QVariantMap holder{{QStringLiteral("role"), role}};
    return (nd_longlongValueForKey(holder, QStringLiteral("role"), 0) & 0x4) != 0;
}
