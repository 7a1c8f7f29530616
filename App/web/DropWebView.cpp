#include "DropWebView.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace {

// The page's content lives in a child widget that receives the drag events
// before the view does; the filter lets local files past the page there.
class LocalFileDropFilter : public QObject
{
public:
    LocalFileDropFilter(DropWebView *view) : QObject(view), m_view(view) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (DropWebView::localFiles(drag->mimeData()).isEmpty() || !m_view->delegate())
                return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QList<QUrl> files = DropWebView::localFiles(drop->mimeData());
            if (files.isEmpty() || !m_view->delegate())
                return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            m_view->delegate()->getDraggingArray(files);
            return true;
        }
        case QEvent::ChildAdded: {
            // The content widget is made anew when the page changes.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
            return false;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    DropWebView *m_view;
};

} // namespace

DropWebView::DropWebView(QWidget *parent) : QWebEngineView(parent)
{
    setAcceptDrops(true);
    auto *filter = new LocalFileDropFilter(this);
    installEventFilter(filter);
    for (QObject *child : children()) {
        if (child->isWidgetType())
            child->installEventFilter(filter);
    }
}

QList<QUrl> DropWebView::localFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        // Anything but a local file (a web link, a remote file manager's
        // item) is the page's to handle, and so is the whole drop then.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {};
        files << url;
    }
    return files;
}
