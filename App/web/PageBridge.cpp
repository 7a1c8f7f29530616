#include "PageBridge.h"

#include "NBLog.h"
#include "NDConfig.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "RememberedSignIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace {

const QString BridgeScriptName = QStringLiteral("nimbra-page-bridge");
const QString SessionCookie = QStringLiteral("X-NIMBRA-SESS-ID");
const QString CsrfCookie = QStringLiteral("S");

// Every cookie the profile holds, as the store reports them. The store itself
// answers no questions, yet a cookie of earlier runs (under whatever domain)
// must be found to be removed.
class CookieMirror : public QObject
{
public:
    explicit CookieMirror(QWebEngineCookieStore *store) : QObject(store), m_store(store)
    {
        connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
            forget(cookie);
            // The store reports what it holds from earlier runs only some
            // time after it was asked to: one that comes after its name was
            // cleared goes too, unless it is the one put in its place.
            const QString name = QString::fromUtf8(cookie.name());
            const auto replacement = m_replacements.constFind(name);
            if (replacement != m_replacements.constEnd() && !sameCookie(replacement->cookie, cookie)) {
                // The store deletes by name and host: the one that stays
                // goes with it and is put back.
                m_store->deleteCookie(cookie);
                if (!replacement->cookie.name().isEmpty())
                    m_store->setCookie(replacement->cookie, replacement->origin);
                return;
            }
            m_cookies.append(cookie);
        });
        connect(store, &QWebEngineCookieStore::cookieRemoved, this,
                [this](const QNetworkCookie &cookie) { forget(cookie); });
        store->loadAllCookies();
        // Every road out of a session posts it: no page may go on using the
        // session after that, whichever window logged out.
        NotificationCenter::defaultCenter().addObserver(Notice::logout(), this, [this](const Notification &) {
            QMetaObject::invokeMethod(this, [this] {
                remove(SessionCookie);
                remove(CsrfCookie);
            });
        });
    }

    ~CookieMirror() override { NotificationCenter::defaultCenter().removeObserver(this); }

    QList<QNetworkCookie> named(const QString &name) const
    {
        QList<QNetworkCookie> found;
        for (const QNetworkCookie &cookie : m_cookies) {
            if (QString::fromUtf8(cookie.name()) == name)
                found.append(cookie);
        }
        return found;
    }

    void set(const QNetworkCookie &cookie, const QUrl &origin)
    {
        // Known at once: the store confirms asynchronously, and a removal
        // right after must already find it.
        QNetworkCookie known = cookie;
        if (known.domain().isEmpty())
            known.setDomain(origin.host());
        forget(known);
        m_cookies.append(known);
        const QString name = QString::fromUtf8(cookie.name());
        if (m_replacements.contains(name))
            m_replacements.insert(name, {known, origin});
        m_store->setCookie(cookie, origin);
    }

    void remove(const QString &name)
    {
        for (const QNetworkCookie &cookie : named(name)) {
            forget(cookie);
            m_store->deleteCookie(cookie);
        }
    }

    // Every cookie of that name goes, also those the store has yet to
    // report from earlier runs; this one alone stays.
    void replace(const QNetworkCookie &cookie, const QUrl &origin)
    {
        const QString name = QString::fromUtf8(cookie.name());
        remove(name);
        m_replacements.insert(name, Replacement());
        set(cookie, origin);
    }

private:
    void forget(const QNetworkCookie &cookie)
    {
        m_cookies.removeIf([&cookie](const QNetworkCookie &known) {
            return known.name() == cookie.name() && known.path() == cookie.path()
                   && bareDomain(known.domain()) == bareDomain(cookie.domain());
        });
    }

    static bool sameCookie(const QNetworkCookie &a, const QNetworkCookie &b)
    {
        return a.name() == b.name() && a.value() == b.value() && a.path() == b.path()
               && bareDomain(a.domain()) == bareDomain(b.domain());
    }

    static QString bareDomain(const QString &domain)
    {
        return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    }

    QWebEngineCookieStore *m_store;
    QList<QNetworkCookie> m_cookies;
    struct Replacement
    {
        QNetworkCookie cookie;
        QUrl origin;
    };
    QHash<QString, Replacement> m_replacements;
};

CookieMirror *s_cookies = nullptr;

// Cookies belong to a host, whatever its port: another service on the
// server's host would be handed the session. The origin the server's cookies
// were last set for; the engine asks about it from its own thread.
QMutex s_cookieOriginLock;
QUrl s_cookieOrigin;

bool isSecureScheme(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
}

int effectivePort(const QUrl &url)
{
    return url.port(isSecureScheme(url) ? 443 : 80);
}

// Nothing of the store goes to, or comes from, the server's host on another
// port, nor over plain http when the server is https: the session would
// travel in clear.
bool mayUseCookies(const QUrl &url)
{
    QMutexLocker lock(&s_cookieOriginLock);
    if (s_cookieOrigin.isEmpty() || url.host().compare(s_cookieOrigin.host(), Qt::CaseInsensitive) != 0)
        return true;
    return isSecureScheme(url) == isSecureScheme(s_cookieOrigin) && effectivePort(url) == effectivePort(s_cookieOrigin);
}

void rememberCookieOrigin(const QUrl &origin)
{
    QMutexLocker lock(&s_cookieOriginLock);
    s_cookieOrigin = origin;
}

// The session id and "S" live as long as the run, and the API's answers
// (listings, addresses carrying "S") are not written down either: another
// user of the disk, or a later copy of it, must find no session there. The
// profile's other storage stays on disk for the server's pages.
void keepSessionOffDisk(QWebEngineProfile *profile)
{
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // What earlier versions wrote there is read no more, yet still holds
    // their sessions.
    const QDir storage(profile->persistentStoragePath());
    for (const QString &name : {QStringLiteral("Cookies"), QStringLiteral("Cookies-journal")})
        QFile::remove(storage.filePath(name));
    QDir(profile->cachePath()).removeRecursively();
}

QWebEngineProfile *sharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // Parented to the application: it must outlive every page of it.
        profile = new QWebEngineProfile(QStringLiteral("NimbraBox"), QCoreApplication::instance());
        keepSessionOffDisk(profile);
        // A page read from a file must neither read other files nor hand
        // what it read to any host.
        profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s_cookies = new CookieMirror(profile->cookieStore());
        profile->cookieStore()->setCookieFilter(
            [](const QWebEngineCookieStore::FilterRequest &request) { return mayUseCookies(request.origin); });
    }
    return profile;
}

const QString BundledPagesFolder = QStringLiteral("/pages/");

QString originText(const QUrl &url)
{
    if (url.scheme() == QLatin1String("qrc") && url.host().isEmpty())
        return QStringLiteral("qrc:");
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && !a.host().isEmpty()
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
                  == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// No value for what is no JSON text at all; any JSON value otherwise.
QVariant parseArgument(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return {};
    return wrapped.array().at(0).toVariant();
}

bool isFunctionName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return plain.match(name).hasMatch();
}

// No domain: the cookie goes back to its host only, not to sub-domains. An
// https server's cookies never travel over plain http, and no page script
// reads the session id (the pages read "S" and the language only).
QNetworkCookie serverCookie(const QUrl &server, const QString &name, const QString &value)
{
    QNetworkCookie cookie(name.toUtf8(), value.toUtf8());
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(isSecureScheme(server));
    cookie.setHttpOnly(name == SessionCookie);
    return cookie;
}

QUrl serverOriginOf(const QUrl &server)
{
    return server.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

bool isLocalScheme(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") || url.scheme() == QLatin1String("qrc");
}

// A page read from a file or from the bundle reaches no host. The profile's
// setting holds back its requests, yet not its WebSockets.
class LocalContentGuard : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // A main frame's load is the application's own, or a navigation
        // the page is allowed (acceptNavigationRequest).
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (isLocalScheme(info.firstPartyUrl()) && !isLocalScheme(info.requestUrl()))
            info.block(true);
    }
};

// The cookie mirror, for a cookie of the server's origin, which becomes the
// origin the cookies belong to; none for a server without a host.
CookieMirror *serverCookieMirror(const QUrl &server)
{
    if (server.host().isEmpty())
        return nullptr;
    sharedProfile();
    rememberCookieOrigin(serverOriginOf(server));
    return s_cookies;
}

} // namespace

BridgePage::BridgePage(QWebEngineProfile *profile, PageBridge *bridge) : QWebEnginePage(profile, bridge), m_bridge(bridge)
{
    setUrlRequestInterceptor(new LocalContentGuard(this));
}

bool BridgePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // The bundled pages get the bridge: only the application itself may
    // open them, never a page by a link, a script, a redirect or a frame.
    // A reload stays on the page it reloads.
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0) {
        const bool ownLoad = isMainFrame && (type == NavigationTypeTyped || (type == NavigationTypeReload && url == this->url()));
        if (!ownLoad) {
            NBLogWarning(QStringLiteral("navigation to a bundled page refused: %1").arg(url.path()));
            return false;
        }
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

bool BridgePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                  QString *result)
{
    const std::optional<QString> answer = m_bridge->dispatch(securityOrigin, msg, defaultValue);
    if (!answer)
        return false;   // the page's prompt() gives null, which the bridge turns into undefined
    *result = *answer;
    return true;
}

PageBridge::PageBridge(QObject *parent) : QObject(parent), m_page(new BridgePage(sharedProfile(), this))
{
    installScript();
}

PageBridge::~PageBridge()
{
    // The page goes before the profile in any case; deleting it here keeps
    // a view that still shows it from using it half torn down.
    delete m_page;
}

QWebEnginePage *PageBridge::page() const
{
    return m_page;
}

void PageBridge::addCommand(const QString &name, Handler handler)
{
    m_commands.push_back({name, std::move(handler)});
}

void PageBridge::load(const QUrl &url)
{
    installScript();
    m_page->load(url);
}

void PageBridge::load(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    installScript();
    QWebEngineHttpRequest request(url);
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);
    m_page->load(request);
}

void PageBridge::installScript()
{
    QJsonArray allowed{QStringLiteral("qrc:")};
    m_server = serverOrigin();
    if (m_server.isValid() && !m_server.host().isEmpty())
        allowed.append(originText(m_server));

    // The page's own scripts run after this one: they can neither see the
    // tag before the object exists nor replace prompt() under it.
    const QString source = QStringLiteral(R"JS((function () {
  var allowed = %1;
  var bundled = window.location.protocol === 'qrc:' && window.location.host === ''
      && window.location.pathname.indexOf(%3) === 0;
  var origin = window.location.protocol === 'qrc:' ? (bundled ? 'qrc:' : '') : window.location.origin;
  if (allowed.indexOf(origin) < 0)
    return;
  var ask = window.prompt.bind(window);
  var tag = %2;
  window.jsToNative = function (name, argumentText) {
    if (arguments.length < 2)
      return undefined;
    var answer = ask(tag + String(name), typeof argumentText === 'string' ? argumentText : '');
    return answer === null ? undefined : answer;
  };
})();)JS")
                               .arg(QString::fromUtf8(QJsonDocument(allowed).toJson(QJsonDocument::Compact)),
                                    QString::fromUtf8(QJsonDocument(QJsonArray{promptTag()}).toJson(QJsonDocument::Compact))
                                        .mid(1)
                                        .chopped(1),
                                    QString::fromUtf8(QJsonDocument(QJsonArray{BundledPagesFolder}).toJson(QJsonDocument::Compact))
                                        .mid(1)
                                        .chopped(1));

    installPageScript(m_page, BridgeScriptName, source);
}

void installPageScript(QWebEnginePage *page, const QString &name, const QString &source)
{
    QWebEngineScriptCollection &scripts = page->scripts();
    for (const QWebEngineScript &old : scripts.find(name))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    scripts.insert(script);
}

std::optional<QString> PageBridge::dispatch(const QUrl &origin, const QString &message, const QString &argumentText)
{
    const QString tag = promptTag();
    if (!message.startsWith(tag))
        return std::nullopt;
    const QString name = message.mid(tag.size());
    if (!isAllowedCaller(origin)) {
        NBLogWarning(QStringLiteral("page command refused from %1: %2").arg(originText(origin), name));
        return std::nullopt;
    }
    // The argument may hold a password or a session: never logged.
    NBLogInfo(QStringLiteral("methodStr:%1").arg(name));
    for (const Command &command : m_commands) {
        if (command.name != name)
            continue;
        const Result result = command.handler(parseArgument(argumentText));
        if (!result)
            return std::nullopt;
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*result)).toJson(QJsonDocument::Indented));
    }
    return std::nullopt;
}

void PageBridge::callPageFunction(const QString &name, const QVariantMap &data)
{
    if (!isFunctionName(name) || !showsAllowedPage())
        return;
    const QString json = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Indented));
    // The text goes in as a JSON string literal: the page receives exactly the text.
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    m_page->runJavaScript(QStringLiteral("%1(%2);").arg(name, literal), QWebEngineScript::MainWorld);
}

void PageBridge::callPageFunctionWithoutArgument(const QString &name)
{
    if (!isFunctionName(name) || !showsAllowedPage())
        return;
    m_page->runJavaScript(QStringLiteral("%1();").arg(name), QWebEngineScript::MainWorld);
}

void PageBridge::afterReturn(std::function<void()> work)
{
    QTimer::singleShot(0, this, std::move(work));
}

bool PageBridge::showsAllowedPage() const
{
    return isAllowedOrigin(m_page->url(), m_server);
}

bool PageBridge::isAllowedCaller(const QUrl &origin) const
{
    // An origin carries no path: a bundled page's caller is known by the
    // page shown.
    if (origin.scheme() == QLatin1String("qrc"))
        return origin.host().isEmpty() && isBundledPage(m_page->url());
    return sameOrigin(origin, m_server);
}

bool PageBridge::isAllowedOrigin(const QUrl &url, const QUrl &server)
{
    if (url.scheme() == QLatin1String("qrc"))
        return isBundledPage(url);
    return sameOrigin(url, server);
}

bool PageBridge::isBundledPage(const QUrl &url)
{
    return url.scheme() == QLatin1String("qrc") && url.host().isEmpty()
           && url.adjusted(QUrl::NormalizePathSegments).path().startsWith(BundledPagesFolder);
}

QUrl PageBridge::serverOrigin()
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return {};
    const QUrl host = QUrl::fromUserInput(config->serverHost().trimmed());
    if (!host.isValid() || host.host().isEmpty())
        return {};
    return host.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QUrl PageBridge::bundledPage(const QString &name)
{
    return QUrl(QStringLiteral("qrc:%1%2.html").arg(BundledPagesFolder, name));
}

QWebEngineProfile *PageBridge::profile()
{
    return sharedProfile();
}

void PageBridge::setServerCookie(const QUrl &server, const QString &name, const QString &value)
{
    if (CookieMirror *cookies = serverCookieMirror(server))
        cookies->set(serverCookie(server, name, value), serverOriginOf(server));
}

void PageBridge::replaceServerCookie(const QUrl &server, const QString &name, const QString &value)
{
    if (CookieMirror *cookies = serverCookieMirror(server))
        cookies->replace(serverCookie(server, name, value), serverOriginOf(server));
}

void PageBridge::setSessionCookies(const QUrl &server, const QString &sessionId, const QString &csrf)
{
    setServerCookie(server, SessionCookie, sessionId);
    setServerCookie(server, CsrfCookie, csrf);
}

void PageBridge::removeSessionCookies()
{
    removeCookiesNamed(SessionCookie);
    removeCookiesNamed(CsrfCookie);
}

void PageBridge::forgetAtSignOut()
{
    RememberedSignIn::clearAutoLogin();
    removeSessionCookies();
}

QList<QNetworkCookie> PageBridge::cookiesNamed(const QString &name)
{
    sharedProfile();
    return s_cookies->named(name);
}

void PageBridge::removeCookiesNamed(const QString &name)
{
    sharedProfile();
    s_cookies->remove(name);
}

QString PageBridge::promptTag()
{
    return QStringLiteral("\u0001nimbra-page-command:");
}

QString PageBridge::sessionCookieName()
{
    return SessionCookie;
}
