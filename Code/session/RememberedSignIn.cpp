/*
 * Spreads one user's sign-in over three stores and puts it together again: the name in the XML
 * configuration, the password and kind of sign-in in a database row found by that name, and the
 * automatic flag with a map from name to server origin in the user defaults. save() writes to all
 * three; read() follows the name to its row once the saved origin equals the configured server's.
 * Both origins come from originOf(), so a change to its format would stop saved sign-ins from
 * matching.
 */
#include "RememberedSignIn.h"

#include "NBLog.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDServerTrust.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "UserDefaults.h"

#include <QUrl>

namespace {

QVariantMap savedOrigins()
{
    return UserDefaults::standard().value(QLatin1String(RememberedSignIn::OriginsKey)).toMap();
}

void saveOrigin(const QString &name, const QString &origin)
{
    // The map is stored as one value, so it is read, changed and written back whole to keep the
    // origins of other names.
    QVariantMap origins = savedOrigins();
    origins.insert(name, origin);
    UserDefaults::standard().setValue(QLatin1String(RememberedSignIn::OriginsKey), origins);
}

// Whether the name's sign-in may go to the server of this origin; a name
// without an origin of its own is given this one (see read()).
bool belongsTo(const QString &name, const QString &origin)
{
    // Without a host there is nothing to compare, and leaving here also keeps an empty origin from
    // being recorded for the name below.
    if (origin.isEmpty())
        return false;
    const QVariant saved = savedOrigins().value(name);
    if (!saved.isValid()) {
        saveOrigin(name, origin);
        return true;
    }
    return saved.toString() == origin;
}

} // namespace

QString RememberedSignIn::originOf(const QString &server)
{
    const QUrl url(server, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + u':' + QString::number(port);
}

RememberedSignIn RememberedSignIn::read()
{
    RememberedSignIn remembered;
    const QString key = QLatin1String(AutoLoginKey);
    remembered.autoLogin = !NDUserSession::shareUserSession()->getLoginUserInfo()
                           && UserDefaults::standard().boolValue(key);

    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    const QString userId = config ? config->autoLoginUserId() : QString();
    if (!NDUtil::IsEmpty(userId) && !belongsTo(userId, originOf(NDServerTrust::configuredServer(config)))) {
        NBLogInfo(QStringLiteral("the remembered sign-in belongs to another server: not offered"));
        // A fresh object drops the flag read above, and leaving before the password check keeps
        // the stored flag untouched.
        return {};
    }
    if (!NDUtil::IsEmpty(userId)) {
        remembered.name = userId;
        if (const std::optional<DBUserInfo> row = NDDatabase().getUserWithUserName(userId)) {
            remembered.password = row->password;
            remembered.authenType = row->reserved;
        }
    }
    // The password is also empty when no name is configured or the name has no row, so those cases
    // clear the stored flag too.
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
        // A failure is only logged; the origin, the row and the flag are still written.
        if (!config || !NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the remembered user could not be saved"));
        // The page that hands it over is the configured server's: the bridge
        // answers no other.
        saveOrigin(trimmed, originOf(NDServerTrust::configuredServer(config)));
        // Under the name it is looked up by: a row under the name as typed
        // (" alice") would never be found again and its password lost.
        const std::optional<QString> row = NDDatabase().insertUserWithUserSlug(trimmed, password, authenType);
        if (!row || row->isEmpty())
            NBLogError(QStringLiteral("the remembered sign-in could not be stored"));
    }
    const QString key = QLatin1String(AutoLoginKey);
    if (autoLogin.isValid() && !autoLogin.isNull())
        UserDefaults::standard().setValue(key, autoLogin.toBool());
    else
        UserDefaults::standard().remove(key);
}

void RememberedSignIn::clearAutoLogin()
{
    // The name and password stay stored, so read() can still offer them to the login page.
    UserDefaults::standard().setValue(QLatin1String(AutoLoginKey), false);
}

void RememberedSignIn::passwordChanged(const QString &oldPassword, const QString &newPassword)
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    const QString userId = config ? config->autoLoginUserId() : QString();
    if (NDUtil::IsEmpty(userId))
        return;
    NDDatabase database;
    const std::optional<DBUserInfo> row = database.getUserWithUserName(userId);
    if (!row || row->password.isEmpty() || row->password != oldPassword)
        return;
    // The row's kind of sign-in is handed back with the new password, so that the rewrite does not
    // lose it.
    const std::optional<QString> saved = database.insertUserWithUserSlug(userId, newPassword, row->reserved);
    if (!saved || saved->isEmpty())
        NBLogError(QStringLiteral("the remembered password could not be replaced after the change"));
}
