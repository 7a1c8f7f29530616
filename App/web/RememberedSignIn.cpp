/*
 * Splits one remembered sign-in over three stores: the user name in the XML configuration,
 * password and kind of sign-in in a database row, the automatic flag in the user defaults. The
 * name is the link, since read() looks the row up by the name that save() put into the
 * configuration. Reading is not free of side effects, as it may rewrite the stored flag.
 */
#include "RememberedSignIn.h"

#include "NBLog.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "UserDefaults.h"

RememberedSignIn RememberedSignIn::read()
{
    RememberedSignIn remembered;
    const QString key = QLatin1String(AutoLoginKey);
    remembered.autoLogin = !NDUserSession::shareUserSession()->getLoginUserInfo()
                           && UserDefaults::standard().boolValue(key);

    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    const QString userId = config ? config->autoLoginUserId() : QString();
    if (!NDUtil::IsEmpty(userId)) {
        remembered.name = userId;
        if (const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(userId)) {
            remembered.password = row->password;
            remembered.authenType = row->reserved;
        }
    }
    // Also reached when the configuration, its user or the database row is missing, since the
    // password then keeps its empty default.
    if (remembered.password.isEmpty()) {
        UserDefaults::standard().setValue(key, false);
        remembered.autoLogin = false;
    }
    return remembered;
}

void RememberedSignIn::save(const QString &name, const QString &password, const QString &authenType,
                            const QVariant &autoLogin)
{
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        if (config)
            config->setAutoLoginUserId(trimmed);
        // A failure here is only logged, and the row below is still written.
        if (!config || !NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the remembered user could not be saved"));
        // Under the name it is looked up by: a row under the name as typed
        // (" alice") would never be found again and its password lost.
        const std::optional<QString> row = NDDatabase().insertUserWithUserSlug(trimmed, password, authenType);
        if (!row || row->isEmpty())
            NBLogError(QStringLiteral("the remembered sign-in could not be stored"));
    }
    const QString key = QLatin1String(AutoLoginKey);
    // A JSON null arrives as a valid but null variant, so both tests are needed to treat it like a
    // missing flag.
    if (autoLogin.isValid() && !autoLogin.isNull())
        UserDefaults::standard().setValue(key, autoLogin.toBool());
    else
        UserDefaults::standard().remove(key);
}

void RememberedSignIn::clearAutoLogin()
{
    UserDefaults::standard().setValue(QLatin1String(AutoLoginKey), false);
}
