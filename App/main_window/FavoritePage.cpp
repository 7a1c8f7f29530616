/*
 * Hosts a web page and turns its script calls into signals for the window. The view and its bridge
 * are made together on first use, before anything is loaded. A script call passes through the
 * bridge, waits until it has returned, and then has its description parsed into an Entry, which
 * leaves by jumpToPage or operationCalled. A refresh sets the cookies first and loads afterwards,
 * so that the page's request carries them.
 */
#include "FavoritePage.h"

#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "PageBridge.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

const QString ObjectScriptName = QStringLiteral("nimbra-favorites-object");

bool englishInterface()
{
    // Judged by the language file's name alone; any other file makes the page Chinese in
    // refreshFavoriteWebView().
    return NDUtil::languageFilePath().endsWith(QLatin1String("/en.json"));
}

} // namespace

FavoritePage::FavoritePage(QWidget *parent) : QWidget(parent)
{
    // The name sits on this widget, not on the web view inside it.
    setObjectName(QStringLiteral("favoriteWebView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

const QStringList &FavoritePage::methods()
{
    // Both sides are built from this list: a bridge command and a script function for each name. A
    // new name also needs its case in call(), which drops names it does not know.
    static const QStringList names = {QStringLiteral("addDownloadFile"),  QStringLiteral("previewDocumentOnline"),
                                      QStringLiteral("editDocumentOnline"), QStringLiteral("showFileHistory"),
                                      QStringLiteral("createDelivery"),   QStringLiteral("clickWebPageFolder"),
                                      QStringLiteral("showPropertyList")};
    return names;
}

// For example, "path=/a/b&isfolder=1" gives the attributes path "/a/b" and isfolder "1", and an
// entry whose isDir is "1". Nothing is percent-decoded, so a value cannot itself contain "&" or
// "=".
std::optional<Entry> FavoritePage::convertEntryByMeta(const QString &meta)
{
    if (NDUtil::IsEmpty(meta))
        return std::nullopt;
    QVariantMap attributes;
    QString folder = QStringLiteral("0");
    for (const QString &piece : meta.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        // value() answers with an empty text where a piece has no "=", so a bare key is kept with
        // an empty value.
        const QString key = parts.value(0);
        // Only what lies between the first and the second "=" is the value.
        const QString value = parts.value(1);
        // A key that comes twice keeps its last value.
        attributes.insert(key, value);
        if (key == QLatin1String("isfolder"))
            folder = value;
    }
    std::optional<Entry> entry = Entry::initWithAttributes(attributes);
    if (!entry)
        return std::nullopt;
    // Set after the entry is made, so "isfolder" has the last word; without that key the item
    // counts as a file.
    entry->isDir = folder;
    return entry;
}

QUrl FavoritePage::pageAddress()
{
    // Read from the session at each call, so a refresh follows a change of server.
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    return QUrl(QStringLiteral("%1/favorite/client/mac").arg(api->fileHost()));
}

QWebEngineView *FavoritePage::favoriteWebView()
{
    // Asking for the view creates it, whereas bridge() stays null until something has.
    ensureView();
    return m_view;
}

void FavoritePage::ensureView()
{
    // The view marks the whole setup as done, so commands and script are installed once.
    if (m_view)
        return;
    m_bridge = new PageBridge(this);
    for (const QString &method : methods()) {
        m_bridge->addCommand(method, [this, method](const QVariant &argument) -> PageBridge::Result {
            // Taken as text now, because the queued call runs after the argument's own lifetime.
            const QString meta = argument.toString();
            // The page's call has to return before the window acts (W3).
            m_bridge->afterReturn([this, method, meta] { call(method, meta); });
            return std::nullopt;
        });
    }
    m_view = new QWebEngineView(this);
    m_view->setPage(m_bridge->page());
    layout()->addWidget(m_view);
    installObjectScript();
}

void FavoritePage::installObjectScript()
{
    // The page's object forwards each method through the bridge, and only on
    // the pages that have the bridge at all.
    QJsonArray names;
    for (const QString &method : methods())
        names.append(method);
    // "%1" becomes the JSON array of names. A missing argument is sent as an empty text, and other
    // values as strings. If the bridge function is not there yet, the script tries again at each
    // change of the document's ready state.
    const QString source = QStringLiteral(R"JS((function () {
  var names = %1;
  var object = {};
  names.forEach(function (name) {
    object[name] = function (meta) {
      if (typeof window.jsToNative !== 'function')
        return;
      window.jsToNative(name, JSON.stringify(meta === undefined || meta === null ? '' : String(meta)));
    };
  });
  var install = function () {
    if (typeof window.jsToNative === 'function')
      window.pcForMacObject = object;
  };
  install();
  if (!window.pcForMacObject)
    document.addEventListener('readystatechange', install);
})();)JS")
                               .arg(QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)));
    installPageScript(m_bridge->page(), ObjectScriptName, source);
}

void FavoritePage::load(const QUrl &url)
{
    ensureView();
    Q_EMIT pageLoading(url);
    m_bridge->load(url);
}

void FavoritePage::refreshFavoriteWebView()
{
    ensureView();
    const QUrl server = PageBridge::serverOrigin();
    NDUserSession *session = NDUserSession::shareUserSession();
    // Without a session the session cookies are not touched, but the client and language cookies
    // are still set.
    if (!session->sessionid().isEmpty())
        PageBridge::setSessionCookies(server, session->sessionid(), session->csrfString());
    PageBridge::setServerCookie(server, QStringLiteral("Client-Agent"), NDNewSeverApi::clientAgent());
    PageBridge::replaceServerCookie(server, QStringLiteral("language"),
                                    englishInterface() ? QStringLiteral("en") : QStringLiteral("zh"));
    Q_EMIT pageLoading(QUrl());
    m_bridge->page()->setHtml(QStringLiteral(" "));
    load(pageAddress());
}

void FavoritePage::call(const QString &method, const QString &meta)
{
    // Parsed before the method is looked at, since each of them needs the item; a description that
    // yields none ends without a signal.
    const std::optional<Entry> entry = convertEntryByMeta(meta);
    if (method == QLatin1String("clickWebPageFolder")) {
        if (entry)
            Q_EMIT jumpToPage(*entry);
        return;
    }
    // Without an item there is nothing to show the properties of.
    if (!entry)
        return;
    if (method == QLatin1String("addDownloadFile")) {
        Q_EMIT operationCalled(QStringLiteral("downloadAction"), {*entry});
        return;
    }
    if (method == QLatin1String("previewDocumentOnline")) {
        const QString extension = QFileInfo(entry->path.toText()).suffix();
        // The picture chosen for the extension decides, so any extension sharing the drawing
        // picture opens in the CAD preview too.
        const bool drawing = NDUtil::getFileImageForExtension(extension) == QLatin1String("dwg");
        Q_EMIT operationCalled(drawing ? QStringLiteral("cadFilePreview") : QStringLiteral("OWAPreviewFile"),
                                         {*entry});
        return;
    }
    // The page's methods that each open one operation on the item.
    static const QHash<QString, QString> operations = {
        {QStringLiteral("editDocumentOnline"), QStringLiteral("OWAPreviewFileIBMDocs")},
        {QStringLiteral("showFileHistory"), QStringLiteral("showFileHistory")},
        {QStringLiteral("createDelivery"), QStringLiteral("showDeliveryWC")},
        {QStringLiteral("showPropertyList"), QStringLiteral("showPropertyList")},
    };
    const auto operation = operations.constFind(method);
    if (operation != operations.cend())
        Q_EMIT operationCalled(*operation, {*entry});
}
