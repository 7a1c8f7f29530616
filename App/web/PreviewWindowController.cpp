#include "PreviewWindowController.h"

#include <QVBoxLayout>
#include <QUrl>
#include <QWebEngineView>

PreviewWindowController::PreviewWindowController(QWidget *parent) : KRWindowController(parent) {}

void PreviewWindowController::windowDidLoad()
{
    m_webView = new QWebEngineView(this);
    m_webView->setObjectName(QStringLiteral("mWebView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webView);
    resize(900, 640);
    KRWindowController::windowDidLoad();
    // A window without an address stays blank rather than loading "about:".
    if (!m_urlString.isEmpty())
        m_webView->load(QUrl(m_urlString));
}
