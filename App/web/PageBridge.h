#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWebEnginePage>

#include <functional>
#include <optional>
#include <vector>

class QWebEngineProfile;
class PageBridge;

// The page of a hosting window: it carries the bridge's prompts to the bridge
// and refuses every other prompt without a dialog (a dialog would spin a
// nested loop inside the page's call).
class BridgePage : public QWebEnginePage
{
    Q_OBJECT

public:
    BridgePage(QWebEngineProfile *profile, PageBridge *bridge);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    PageBridge *m_bridge;
};

// How a server page and the native window that hosts it talk to each other.
//
// The page calls window.jsToNative(name, argumentText); the command runs the
// first handler of that exact name with the argument parsed from JSON (no
// value when it is no valid JSON text) and the page gets the handler's map as
// pretty-printed JSON text, or undefined. Native code calls a global function
// of the page with one JSON text. Only the configured server's pages and the
// bundled pages get the object and the calls: anything else a window may end
// up showing (a link followed, an iframe) must not read the remembered
// password or hand over a session.
//
//     PageBridge bridge;
//     bridge.addCommand("GetVersion", [](const QVariant &) { return QVariantMap{{"version", "1"}}; });
//     view->setPage(bridge.page());
//     bridge.load(url);
//     bridge.callPageFunction("RefreshFolder", {{"path", "/a"}});
//
// Handlers run inside the page's call, with the page's renderer waiting:
// anything that may spin an event loop (an alert, a chooser, a reload, closing
// the window) goes through afterReturn().
class PageBridge : public QObject
{
    Q_OBJECT

public:
    using Result = std::optional<QVariantMap>;
    using Handler = std::function<Result(const QVariant &argument)>;

    explicit PageBridge(QObject *parent = nullptr);
    ~PageBridge() override;

    QWebEnginePage *page() const;

    // Dispatch is in the order added; the first equal name wins.
    void addCommand(const QString &name, Handler handler);

    // Loads with the allowed origins of this moment (the server host may have
    // changed since the last load).
    void load(const QUrl &url);
    // The same with extra headers on the first request only (e.g. the
    // client's own "User-Agent"); the page's later requests are its own.
    void load(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers);

    // Runs name(<data as JSON text>) in the page, an empty map giving "{}";
    // nothing when the page shown is not an allowed one or the name is no
    // plain function name. The page's answer is not waited for.
    void callPageFunction(const QString &name, const QVariantMap &data = {});
    // The one call that passes no argument at all.
    void callPageFunctionWithoutArgument(const QString &name);

    // Runs work once the page's current call has returned.
    void afterReturn(std::function<void()> work);

    // The bundled pages (scheme "qrc", no host, in the pages' folder) and
    // those of the server origin.
    static bool isAllowedOrigin(const QUrl &url, const QUrl &server);
    static bool isBundledPage(const QUrl &url);
    // The configured server's origin; empty when none is configured.
    static QUrl serverOrigin();
    static QUrl bundledPage(const QString &name);

    // The one profile of the application, shared by every hosting window.
    // Its cookies and its cache live in memory only: nothing of a session
    // outlives the run.
    static QWebEngineProfile *profile();

    // Cookies for the server origin only (host-only, path "/"; the profile
    // uses no cookies at all with other ports or the other scheme of the
    // server's host, where a host's cookies would otherwise go too). Those of
    // an https server are Secure; the session id is HttpOnly. A cookie lives
    // until logout or the end of the run.
    static void setServerCookie(const QUrl &server, const QString &name, const QString &value);
    // Removes every cookie of that name first, whatever its domain, also
    // those of earlier runs the store reports only later.
    static void replaceServerCookie(const QUrl &server, const QString &name, const QString &value);
    // The session id and the token the server pages need on every request.
    static void setSessionCookies(const QUrl &server, const QString &sessionId, const QString &csrf);
    // At logout: nothing of the session may stay in the store.
    static void removeSessionCookies();
    // What a sign-out forgets before the session posts "Logout": the
    // automatic sign-in and the session cookies, so that a sign-in window
    // loaded on "Logout" never signs the user in again.
    static void forgetAtSignOut();
    // Every stored cookie of that name, whatever its domain.
    static QList<QNetworkCookie> cookiesNamed(const QString &name);
    static void removeCookiesNamed(const QString &name);

    static QString promptTag();
    static QString sessionCookieName();

private:
    friend class BridgePage;
    std::optional<QString> dispatch(const QUrl &origin, const QString &message, const QString &argumentText);
    bool isAllowedCaller(const QUrl &origin) const;
    void installScript();
    bool showsAllowedPage() const;

    struct Command
    {
        QString name;
        Handler handler;
    };
    std::vector<Command> m_commands;
    BridgePage *m_page = nullptr;
    // Read from the configuration at each load, not at each call.
    QUrl m_server;
};

// Runs `source` in the main world of `page`'s top frame as each document is
// created, before the page's own scripts, in place of any earlier script
// under the same name (a reload must not run two versions side by side).
void installPageScript(QWebEnginePage *page, const QString &name, const QString &source);
