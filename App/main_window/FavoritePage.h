#pragma once

#include "Entry.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class PageBridge;
class QWebEngineView;

// The favourites space: the server's favourites page in a web view, which
// calls the window through "pcForMacObject". Each of its seven methods takes
// one item description ("k=v&k=v", values as they stand) and answers
// nothing; the window's work runs once the page's call has returned. Only
// the configured server's pages get the object.
class FavoritePage : public QWidget
{
    Q_OBJECT

public:
    explicit FavoritePage(QWidget *parent = nullptr);

    // The methods the page may call, by their page names.
    static const QStringList &methods();
    // The item a description names; none for an empty text.
    static std::optional<Entry> convertEntryByMeta(const QString &meta);
    // "%1/favorite/client/mac" on the file server of the current session.
    static QUrl pageAddress();

    // Clears the old page, then loads the page afresh with the session's,
    // the language's and the client's cookies.
    void refreshFavoriteWebView();
    // Any page, for the bridge's origin rule.
    void load(const QUrl &url);
    QWebEngineView *favoriteWebView();
    PageBridge *bridge() const { return m_bridge; }

Q_SIGNALS:
    // Each load as it starts: the empty address for the blank that clears
    // the old page.
    void pageLoading(const QUrl &url);
    // The page's calls, for the window to carry out: a folder to open in
    // its space, and every other operation with the item it names.
    void jumpToPage(const Entry &entry);
    void operationCalled(const QString &operation, const QList<Entry> &entries);

private:
    void ensureView();
    void installObjectScript();
    void call(const QString &method, const QString &meta);

    PageBridge *m_bridge = nullptr;
    QWebEngineView *m_view = nullptr;
};
