#include "MainTableView.h"

#include "LocalDrag.h"

#include <QDragEnterEvent>
#include <QMimeData>

MainTableView::MainTableView(QWidget *parent) : QTableView(parent)
{
}

void MainTableView::setModel(QAbstractItemModel *model)
{
    if (model == this->model())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QTableView::setModel(model);
    m_shownRowsChanged = true;
    if (!model)
        return;
    // Any other change may move what is on show.
    const auto onShow = [this] { m_shownRowsChanged = true; };
    m_modelConnections = {connect(model, &QAbstractItemModel::modelReset, this, onShow),
                          connect(model, &QAbstractItemModel::layoutChanged, this, onShow),
                          connect(model, &QAbstractItemModel::rowsRemoved, this, onShow),
                          connect(model, &QAbstractItemModel::rowsMoved, this, onShow),
                          connect(model, &QAbstractItemModel::columnsInserted, this, onShow),
                          connect(model, &QAbstractItemModel::columnsRemoved, this, onShow),
                          connect(model, &QAbstractItemModel::columnsMoved, this, onShow)};
}

void MainTableView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    // A large folder's later pages come while its first rows are on show:
    // painting those again for each page was most of the opening's work.
    const int lastShown = rowAt(viewport()->height() - 1);
    if (!parent.isValid() && lastShown >= 0 && start > lastShown)
        m_rowsCameOutOfSight = true;
    else
        m_shownRowsChanged = true;
}

void MainTableView::doItemsLayout()
{
    const bool onlyOutOfSight = std::exchange(m_rowsCameOutOfSight, false) && !m_shownRowsChanged;
    m_shownRowsChanged = false;
    if (onlyOutOfSight) {
        updateGeometries();
        return;
    }
    QTableView::doItemsLayout();
}

QStringList MainTableView::localFiles(const QMimeData *data)
{
    return NDUtil::localFilePaths(data);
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
