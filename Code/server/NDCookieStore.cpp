#include "NDCookieStore.h"

#include <QUrl>

NDCookieStore &NDCookieStore::shared()
{
    static NDCookieStore store;
    return store;
}

void NDCookieStore::setCookies(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    std::lock_guard lock(m_mutex);
    for (QNetworkCookie cookie : cookies) {
        cookie.normalize(url);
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
    return !cookieList.isEmpty();
}
