#include "PreviewWindowController.h"

#include "DesktopOpen.h"
#include "KRWindowControl.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NamedWidget.h"
#include "PageBridge.h"
#include "WebTransfers.h"
#include "WebWindowSupport.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

PreviewWindowController::PreviewWindowController(QWidget *parent) : KRWindowController(parent) {}

PreviewWindowController::~PreviewWindowController() = default;

void PreviewWindowController::windowDidLoad()
{
    m_bridge = new PageBridge(this);
    m_webView = makeNamed<QWebEngineView>(this, QStringLiteral("mWebView"));
    m_webView->setPage(m_bridge->page());
    // The page hears "TransTaskAdded" from the transfers once its downloads are queued.
    m_transfers = new WebTransfers(this, [this](const QString &function, const QJsonObject &argument) {
        m_bridge->callPageFunction(function, argument.toVariantMap());
    });
    addPageCommands();
    connect(m_bridge->page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { openRequestedWindow(request); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webView);
    resize(900, 640);
    KRWindowController::windowDidLoad();
    showFileName();

    // A window without an address stays blank rather than loading "about:".
    if (m_urlString.isEmpty())
        return;
    // Every opener ends here, whoever chose the address.
    const QUrl address(m_urlString);
    if (!isWebAddress(address)) {
        NBLogWarning(QStringLiteral("preview refused for a non-web address (%1)").arg(address.scheme()));
        return;
    }
    // The session goes into the profile for the server origin rather than
    // into a header of this request: a header would hand it to whatever host
    // the address names. A preview may be opened without the web main window
    // having stored it.
    NDUserSession *session = NDUserSession::shareUserSession();
    const QUrl server = PageBridge::serverOrigin();
    if (!session->sessionid().isEmpty())
        PageBridge::setSessionCookies(server, session->sessionid(), session->csrfString());
    PageBridge::setServerCookie(server, QStringLiteral("Client-Agent"), NDNewSeverApi::clientAgent());
    m_bridge->load(address, {{QByteArrayLiteral("User-Agent"), NDNewSeverApi::clientAgent().toUtf8()}});
}

void PreviewWindowController::showFileName()
{
    // Named after its file, several previews are told apart in the task bar.
    if (m_boxData)
        setWindowTitle(QFileInfo(m_boxData->path.toText()).fileName());
    connect(m_webView, &QWebEngineView::titleChanged, this, [this](const QString &title) {
        // A page without a title of its own is named by its address, which names no file.
        if (m_boxData || title.isEmpty() || title.contains(QLatin1String("://")) || title.startsWith(QLatin1String("about:")))
            return;
        setWindowTitle(title);
    });
}

void PreviewWindowController::closeEvent(QCloseEvent *event)
{
    // Closing is never refused; a page left running would go on loading and
    // running its scripts in a window nobody sees.
    if (m_webView) {
        m_webView->page()->triggerAction(QWebEnginePage::Stop);
        m_webView->close();
    }
    event->accept();
}

void PreviewWindowController::addPageCommands()
{
    // Windows are opened and closed after the page's call has returned: the
    // page's renderer waits for the answer meanwhile.
    m_bridge->addCommand(QStringLiteral("OpenUrlInside"), [this](const QVariant &data) -> PageBridge::Result {
        const QString address = data.toMap().value(QStringLiteral("url")).toString();
        m_bridge->afterReturn([this, address] { OpenUrlInside(address); });
        return std::nullopt;
    });
    m_bridge->addCommand(QStringLiteral("DownloadFile"), [this](const QVariant &data) -> PageBridge::Result {
        m_transfers->downloadFile(data.toMap());
        return std::nullopt;
    });
    m_bridge->addCommand(QStringLiteral("OpenUrlOutside"), [this](const QVariant &data) -> PageBridge::Result {
        OpenUrlOutside(data.toMap());
        return std::nullopt;
    });
    m_bridge->addCommand(QStringLiteral("SetClipboard"), [this](const QVariant &data) -> PageBridge::Result {
        SetClipboard(data.toMap());
        return std::nullopt;
    });
    m_bridge->addCommand(QStringLiteral("CloseWindowInside"), [this](const QVariant &) -> PageBridge::Result {
        m_bridge->afterReturn([this] { close(); });
        return std::nullopt;
    });
}

void PreviewWindowController::OpenUrlInside(const QString &address)
{
    openInto(m_previewWindowController, address);
}

PreviewWindowController *PreviewWindowController::openInto(QPointer<PreviewWindowController> &preview,
                                                           const QString &address)
{
    if (!address.isEmpty() && !isWebAddress(QUrl(address))) {
        NBLogWarning(QStringLiteral("OpenUrlInside refused for a non-web address (%1)").arg(QUrl(address).scheme()));
        return nullptr;
    }
    PreviewWindowController *opened =
        KRWindowControl::open(preview, {.instance = KRWindowControl::Instance::Replace, .front = false});
    // The address only; the session cookie stays with the server's origin.
    opened->setUrlString(address);
    KRWindowControl::front(opened);
    return opened;
}

void PreviewWindowController::openRequestedWindow(QWebEngineNewWindowRequest &request)
{
    // Not accepted, the request opens nothing at all.
    if (!isWebAddress(request.requestedUrl())) {
        NBLogWarning(QStringLiteral("new window refused for a non-web address (%1)").arg(request.requestedUrl().scheme()));
        return;
    }
    // Nothing else holds the window a page asked for: it lives as long as
    // it is open, and is shown at once as the page expects.
    auto *window = KRWindowControl::open<PreviewWindowController>(
        {.instance = KRWindowControl::Instance::New, .front = false});
    window->loadWindow();
    WindowPlacement::cascade(*this, *window);
    request.openIn(window->m_bridge->page());
    window->show();
}

void PreviewWindowController::OpenUrlOutside(const QVariantMap &data)
{
    if (!data.contains(QStringLiteral("url")))
        return;
    const QString address = data.value(QStringLiteral("url")).toString();
    // The jump address goes out as answered: unlike the web main window's, a
    // preview's outside link carries no language of the client.
    NDUserSession::shareUserSession()->getNDNewServerApi()->serverJumpUrl(
        address, [](const QString &jump) { DesktopOpen::page(jump); });
}

void PreviewWindowController::SetClipboard(const QVariantMap &data)
{
    setClipboardFromPage(data);
}
