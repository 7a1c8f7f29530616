/*
 * Keeps one cookie list for the whole process: NDCookieJar passes what answers set to the shared
 * store and gives nothing back for requests. A mutex guards the list, and readers get copies of
 * it.
 */
#include "NDCookieStore.h"

#include "NBLog.h"
#include "NDServerTrust.h"

#include <QUrl>

NDCookieStore &NDCookieStore::shared()
{
    static NDCookieStore store;
    return store;
}

void NDCookieStore::setCookies(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    if (cookies.isEmpty())
        return;
    // Another origin (an update host, a page, the same host on another port)
    // must not plant a token that the service's own calls would then carry.
    if (!NDServerTrust::isServerOrigin(url)) {
        const QUrl origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
        NBLogInfo(QStringLiteral("cookies from %1 ignored: not the service").arg(origin.toString()));
        return;
    }
    std::lock_guard lock(m_mutex);
    // Each cookie is taken by value because normalize() changes it, filling in a missing domain
    // and path from the url; the comparison below needs both.
    for (QNetworkCookie cookie : cookies) {
        cookie.normalize(url);
        // Name, domain and path together identify a cookie, so a newer value replaces the stored
        // one instead of standing beside it.
        m_cookies.removeIf([&cookie](const QNetworkCookie &stored) { return stored.hasSameIdentifier(cookie); });
        m_cookies.append(cookie);
    }
}

QList<QNetworkCookie> NDCookieStore::cookies() const
{
    std::lock_guard lock(m_mutex);
    return m_cookies;
}

QList<QNetworkCookie> NDCookieStore::cookiesNamed(const QString &name) const
{
    const QByteArray wanted = name.toUtf8();
    QList<QNetworkCookie> found;
    std::lock_guard lock(m_mutex);
    for (const QNetworkCookie &cookie : m_cookies) {
        if (cookie.name() == wanted)
            found.append(cookie);
    }
    return found;
}

void NDCookieStore::deleteCookiesNamed(const QString &name)
{
    const QByteArray wanted = name.toUtf8();
    std::lock_guard lock(m_mutex);
    m_cookies.removeIf([&wanted](const QNetworkCookie &cookie) { return cookie.name() == wanted; });
}

QList<QNetworkCookie> NDCookieJar::cookiesForUrl(const QUrl &) const
{
    return {};
}

bool NDCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    NDCookieStore::shared().setCookies(cookieList, url);
    // True means only that the answer set cookies; the store may still have ignored them.
    return !cookieList.isEmpty();
}
