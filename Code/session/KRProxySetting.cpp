/*
 * Keeps the proxy address, port, username, password and switch as separate keys in the standard
 * user defaults. The single setters write and synchronize at once, while setProxy writes its four
 * keys first and synchronizes once at the end. The getters read the defaults on each call, so
 * there is no cached copy to keep in step.
 */
#include "KRProxySetting.h"

#include "UserDefaults.h"

namespace {

void store(const char *key, const QVariant &value)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Only an invalid variant removes the key; a valid variant holding an empty string is still
    // passed on as a value.
    if (value.isValid())
        defaults.setValue(QLatin1String(key), value);
    else
        defaults.remove(QLatin1String(key));
}

void storeAndSync(const char *key, const QVariant &value)
{
    store(key, value);
    UserDefaults::standard().synchronize();
}

QVariant stored(const char *key)
{
    return UserDefaults::standard().value(QLatin1String(key));
}

} // namespace

void KRProxySetting::setProxy(const QVariant &address, const QVariant &port, const QVariant &username,
                              const QVariant &password)
{
    store("ProxyAddress", address);
    store("ProxyPort", port);
    store("ProxyUsername", username);
    store("ProxyPassword", password);
    UserDefaults::standard().synchronize();
}

QVariant KRProxySetting::ProxyAddress() { return stored("ProxyAddress"); }
QVariant KRProxySetting::ProxyPort() { return stored("ProxyPort"); }
QVariant KRProxySetting::ProxyUsername() { return stored("ProxyUsername"); }
QVariant KRProxySetting::ProxyPassword() { return stored("ProxyPassword"); }
void KRProxySetting::setProxyAddress(const QVariant &value) { storeAndSync("ProxyAddress", value); }
void KRProxySetting::setProxyPort(const QVariant &value) { storeAndSync("ProxyPort", value); }
void KRProxySetting::setProxyUsername(const QVariant &value) { storeAndSync("ProxyUsername", value); }
void KRProxySetting::setProxyPassword(const QVariant &value) { storeAndSync("ProxyPassword", value); }

void KRProxySetting::setProxyIsOn(bool on)
{
    storeAndSync("ProxyIsOn", on);
}

bool KRProxySetting::ProxyIsOn()
{
    return UserDefaults::standard().boolValue(QStringLiteral("ProxyIsOn"));
}

void KRProxySetting::ClearProxySettings()
{
    // Empty braces make invalid variants, so the four keys are removed. The switch keeps its key,
    // because a bool always makes a valid variant.
    setProxy({}, {}, {}, {});
    setProxyIsOn(false);
}
