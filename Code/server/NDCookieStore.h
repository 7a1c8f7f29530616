#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

#include <mutex>

// The process-wide store of cookies that answers of the service's own origins
// set (the CSRF token "S" of the sign-in answer among them); answers of any
// other origin set nothing. It never adds a cookie to a request: the only
// Cookie header that goes out is the one each request builds itself.
class NDCookieStore
{
public:
    static NDCookieStore &shared();

    void setCookies(const QList<QNetworkCookie> &cookies, const QUrl &url);
    QList<QNetworkCookie> cookies() const;
    QList<QNetworkCookie> cookiesNamed(const QString &name) const;
    void deleteCookiesNamed(const QString &name);

private:
    NDCookieStore() = default;

    mutable std::mutex m_mutex;
    QList<QNetworkCookie> m_cookies;
};

// The jar of every network access manager: stores what answers set into the
// shared store and offers nothing for requests.
class NDCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
};
