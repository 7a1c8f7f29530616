#include "NDServerTrust.h"

#include "NDConfig.h"
#include "NDLastMade.h"
#include "UserDefaults.h"

#include <mutex>

namespace {

std::mutex s_mutex;
QString s_regionFileServer;
// The configured server that announced the region: the file server of
// another service is no part of this one.
QString s_regionAnnouncedBy;

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QString &baseText)
{
    if (baseText.isEmpty())
        return false;
    // Every request compares its address with the configured server: the
    // last server parsed on this thread is kept.
    static thread_local NDLastMade<QString, QUrl> servers;
    const QUrl &b = servers.get(baseText, [&] { return QUrl(baseText, QUrl::TolerantMode); });
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

} // namespace

namespace NDServerTrust {

QString configuredServer()
{
    return configuredServer(NDConfig::getInfoFromXMLConfig());
}

QString configuredServer(const std::optional<NDConfigInfoModel> &config)
{
    if (!config)
        return {};
    if (config->serverHost() == QLatin1String("1"))
        return config->defaultServerUrl();
    return config->serverHost();
}

void setRegionFileServer(const QString &fileServer)
{
    const QString server = configuredServer();
    std::lock_guard lock(s_mutex);
    s_regionFileServer = fileServer;
    s_regionAnnouncedBy = server;
}

void forgetRegionFileServer()
{
    std::lock_guard lock(s_mutex);
    s_regionFileServer.clear();
    s_regionAnnouncedBy.clear();
}

QString regionFileServer()
{
    const QString server = configuredServer();
    std::lock_guard lock(s_mutex);
    return server == s_regionAnnouncedBy ? s_regionFileServer : QString();
}

bool isServerOrigin(const QUrl &url)
{
    // Every request asks: one reading of the configuration serves both
    // comparisons.
    return isServerOrigin(url, configuredServer());
}

bool isServerOrigin(const QUrl &url, const QString &server)
{
    QString region;
    {
        std::lock_guard lock(s_mutex);
        if (server == s_regionAnnouncedBy)
            region = s_regionFileServer;
    }
    return sameOrigin(url, server) || sameOrigin(url, region);
}

bool allowsUntrustedCertificate(const QUrl &url)
{
    return UserDefaults::standard().boolValue(QStringLiteral("AllowUntrustedCertificates")) && isServerOrigin(url);
}

} // namespace NDServerTrust
