#pragma once

#include <QList>
#include <QStringList>
#include <QTableView>

#include <functional>

// The main window's list: local files dropped on it go to the drop handler
// (anything else is refused), and a drag of its rows is started by the
// window, which knows where the rows go.
class MainTableView : public QTableView
{
    Q_OBJECT

public:
    using DropHandler = std::function<void(const QStringList &localPaths)>;
    using DragStarter = std::function<void()>;

    explicit MainTableView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void doItemsLayout() override;
    void reset() override;

    void setDropHandler(DropHandler handler) { m_dropHandler = std::move(handler); }
    void setDragStarter(DragStarter starter) { m_dragStarter = std::move(starter); }

protected:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Accepts a drag of local files from elsewhere as a copy; refuses the
    // rest, the list's own rows included.
    void acceptLocalFiles(QDragMoveEvent *event);
    // Only the scroll bar's range follows rows added below the last row on
    // show; false when the view must be laid out again for them.
    bool extendScrollRange();

    DropHandler m_dropHandler;
    DragStarter m_dragStarter;
    // Since the last layout, rows came below the last row shown, and
    // nothing else changed what the rows on show are: only the scroll
    // bar's range changed.
    bool m_rowsCameOutOfSight = false;
    bool m_shownRowsChanged = true;
    QList<QMetaObject::Connection> m_modelConnections;
    // Set while a new listing is laid out, after which the whole list is
    // painted anyway: a column's new width needs no painting of its own.
    bool m_wholePaintPending = false;
};
