#pragma once

#include "Entry.h"
#include "KRWindowController.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class PageBridge;
class QWebEngineNewWindowRequest;
class QWebEngineView;
class WebTransfers;

// A window showing one server page, normally the online preview of a file.
// The page may download the previewed files, open the next preview, open an
// outside link, copy text and close its window through page commands.
//
// The page is loaded with the shared web profile: the session travels as the
// profile's cookie of the server origin, so an address of any other origin
// gets neither the session nor the page commands.
//
//     auto *preview = KRWindowControl::open<PreviewWindowController>(
//         {.instance = KRWindowControl::Instance::New, .front = false});
//     preview->setUrlString(address);
//     KRWindowControl::front(preview);        // loads the address
//
// Main thread only.
class PreviewWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit PreviewWindowController(QWidget *parent = nullptr);
    ~PreviewWindowController() override;

    // The preview this one opened last; it keeps at most one.
    PreviewWindowController *previewWindowController() const { return m_previewWindowController; }

    // Set by the opener and only kept for it.
    bool isOnlineDocument() const { return m_isOnlineDocument; }
    void setOnlineDocument(bool online) { m_isOnlineDocument = online; }
    std::optional<Entry> boxData() const { return m_boxData; }
    void setBoxData(const Entry &entry) { m_boxData = entry; }
    QString metaDataOrderBy() const { return m_metaDataOrderBy; }
    void setMetaDataOrderBy(const QString &orderBy) { m_metaDataOrderBy = orderBy; }
    qint64 listCount() const { return m_listCount; }
    void setListCount(qint64 count) { m_listCount = count; }

    QWebEngineView *mWebView() const { return m_webView; }
    // Read when the window is first shown; an empty address leaves it blank.
    QString urlString() const { return m_urlString; }
    void setUrlString(const QString &address) { m_urlString = address; }

    // Replaces the preview this window opened before by one of the address.
    void OpenUrlInside(const QString &address);
    // Opens the address in a preview kept in the caller's reference,
    // replacing the one there. A non-web address is refused and logged, and
    // leaves the preview there is as it is: null then.
    static PreviewWindowController *openInto(QPointer<PreviewWindowController> &preview, const QString &address);

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showFileName();
    void addPageCommands();
    void openRequestedWindow(QWebEngineNewWindowRequest &request);
    void OpenUrlOutside(const QVariantMap &data);
    void SetClipboard(const QVariantMap &data);

    PageBridge *m_bridge = nullptr;
    QWebEngineView *m_webView = nullptr;
    WebTransfers *m_transfers = nullptr;
    QPointer<PreviewWindowController> m_previewWindowController;

    bool m_isOnlineDocument = false;
    std::optional<Entry> m_boxData;
    QString m_metaDataOrderBy;
    qint64 m_listCount = 0;
    QString m_urlString;
};
