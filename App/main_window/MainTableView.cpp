#include "MainTableView.h"

#include <QDragEnterEvent>
#include <QMimeData>

MainTableView::MainTableView(QWidget *parent) : QTableView(parent)
{
}

QStringList MainTableView::localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

void MainTableView::startDrag(Qt::DropActions)
{
    if (m_dragStarter)
        m_dragStarter();
}

void MainTableView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() == this || localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() == this || localFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainTableView::dropEvent(QDropEvent *event)
{
    const QStringList paths = event->source() == this ? QStringList() : localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (m_dropHandler)
        m_dropHandler(paths);
}
