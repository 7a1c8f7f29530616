#pragma once

#include <QVariant>

// The proxy values and the proxy on/off switch kept in the user defaults.
// No network code reads them; the settings window writes them.
class KRProxySetting
{
public:
    // Stores all four keys (an invalid value removes its key).
    static void setProxy(const QVariant &address, const QVariant &port, const QVariant &username,
                         const QVariant &password);
    static QVariant ProxyAddress();
    static QVariant ProxyPort();
    static QVariant ProxyUsername();
    static QVariant ProxyPassword();
    static void setProxyAddress(const QVariant &value);
    static void setProxyPort(const QVariant &value);
    static void setProxyUsername(const QVariant &value);
    static void setProxyPassword(const QVariant &value);

    static void setProxyIsOn(bool on);
    static bool ProxyIsOn();
    static void TurnOnProxy() { setProxyIsOn(true); }
    static void TurnOffProxy() { setProxyIsOn(false); }
    static void ClearProxySettings();
};
