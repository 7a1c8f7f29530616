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
        if (const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(userId))
            remembered.password = row->password;
    }
    if (remembered.password.isEmpty()) {
        UserDefaults::standard().setValue(key, false);
        remembered.autoLogin = false;
    }
    return remembered;
}

void RememberedSignIn::save(const QString &name, bool autoLogin)
{
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        // Read just before saving: the sign-in itself has written it meanwhile.
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        if (config)
            config->setAutoLoginUserId(trimmed);
        if (!config || !NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the remembered user could not be saved"));
    }
    UserDefaults::standard().setValue(QLatin1String(AutoLoginKey), autoLogin);
}

void RememberedSignIn::clearAutoLogin()
{
    UserDefaults::standard().setValue(QLatin1String(AutoLoginKey), false);
}
