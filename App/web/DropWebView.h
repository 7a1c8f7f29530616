#pragma once

#include <QList>
#include <QUrl>
#include <QWebEngineView>

class QMimeData;

// Told which local files were dropped on the page.
class DropWebViewDelegate
{
public:
    virtual ~DropWebViewDelegate() = default;
    virtual void getDraggingArray(const QList<QUrl> &urls) = 0;
};

// The page's view. A drop of local files is the user's upload and goes to
// the delegate, never to the page, which could not read the files anyway;
// any other drop (text, web links, images) is the page's own.
class DropWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit DropWebView(QWidget *parent = nullptr);

    // Not owned; it must outlive the view or be cleared.
    void setDelegate(DropWebViewDelegate *delegate) { m_delegate = delegate; }
    DropWebViewDelegate *delegate() const { return m_delegate; }

    // The local files the data carries; empty when it carries anything else
    // as well, so that a mixed drop is left to the page.
    static QList<QUrl> localFiles(const QMimeData *data);

private:
    DropWebViewDelegate *m_delegate = nullptr;
};
