#include "NDUserInfo.h"

#include "NDDictionaryHelper.h"

NDBaseModelObject::AttributeMap NDUserInfo::attributeMapDictionary() const
{
    return {{QStringLiteral("accountId"), QStringLiteral("account_id")},
            {QStringLiteral("ctime"), QStringLiteral("ctime")},
            {QStringLiteral("email"), QStringLiteral("email")},
            {QStringLiteral("emailChk"), QStringLiteral("email_chk")},
            {QStringLiteral("location"), QStringLiteral("location")},
            {QStringLiteral("mobile"), QStringLiteral("mobile")},
            {QStringLiteral("mobileChk"), QStringLiteral("mobile_chk")},
            {QStringLiteral("passwordChangeable"), QStringLiteral("password_changeable")},
            {QStringLiteral("photo"), QStringLiteral("photo")},
            {QStringLiteral("quota"), QStringLiteral("quota")},
            {QStringLiteral("status"), QStringLiteral("status")},
            {QStringLiteral("uid"), QStringLiteral("user_id")},
            {QStringLiteral("role"), QStringLiteral("role")},
            {QStringLiteral("from_domain_account"), QStringLiteral("from_domain_account")},
            {QStringLiteral("used"), QStringLiteral("used")},
            {QStringLiteral("userName"), QStringLiteral("user_name")},
            {QStringLiteral("userSlug"), QStringLiteral("user_slug")},
            {QStringLiteral("second_auth"), QStringLiteral("second_auth")},
            {QStringLiteral("docs_online_edit"), QStringLiteral("docs_online_edit")},
            {QStringLiteral("isBinding"), QStringLiteral("isBinding")},
            {QStringLiteral("color"), QStringLiteral("color")},
            {QStringLiteral("use_local_quota"), QStringLiteral("use_local_quota")},
            // Mapped but the record has no such field, so it is never stored.
            {QStringLiteral("loginTime"), QStringLiteral("loginTime")}};
}

bool NDUserInfo::isAdministrator() const
{
    if (role == QLatin1String("admin"))
        return true;
    const QVariantMap holder{{QStringLiteral("role"), role}};
    return (nd_longlongValueForKey(holder, QStringLiteral("role"), 0) & 0x4) != 0;
}
