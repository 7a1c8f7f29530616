#pragma once

#include "KRWindowController.h"

#include <QString>

class QWebEngineView;

// A window showing one server page, normally the online preview of a file.
// It loads its address when it is first shown.
class PreviewWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit PreviewWindowController(QWidget *parent = nullptr);

    QString urlString() const { return m_urlString; }
    void setUrlString(const QString &address) { m_urlString = address; }
    QWebEngineView *mWebView() const { return m_webView; }

protected:
    void windowDidLoad() override;

private:
    QString m_urlString;
    QWebEngineView *m_webView = nullptr;
};
