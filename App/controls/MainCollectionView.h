#pragma once

#include "CollectionEvent.h"

#include <QListView>
#include <QPointer>

class MainCollectionViewDragDelegate;
class QMimeData;

// The icon and tile view of the file windows. It takes dropped local files
// for its drag delegate, and reports keys and clicks by notification, each
// carrying this view:
// - "KeyDownCollection" (a CollectionEvent) for every key going down and
//   for the first click on an item;
// - "deleteBackward" for Backspace;
// - "KeyAcceptsFirstResponder" when it takes the keyboard focus.
// Typed characters are swallowed: they neither search nor select. A double
// click on an item drawn by the delegate opens its entry (EntryRole) through
// the window's MainWindowOperations, as a double click on an IconViewBox does.
class MainCollectionView : public QListView
{
    Q_OBJECT

public:
    enum Role { EntryRole = Qt::UserRole + 41 };

    explicit MainCollectionView(QWidget *parent = nullptr);

    // Not owned; when the delegate is a QObject, its deletion is noticed.
    void setDragDelegate(MainCollectionViewDragDelegate *delegate);
    MainCollectionViewDragDelegate *dragDelegate() const;
    // A drag is over the view and may be dropped.
    bool dragIn() const { return m_dragIn; }

    // The data of a drag starting in this view: the model's data for the
    // items, marked as this view's own so that dropping it back here
    // uploads nothing.
    QMimeData *mimeDataForDrag(const QModelIndexList &indexes) const;
    void keyboardSearch(const QString &search) override;

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isOwnDrag(const QDropEvent *event) const;
    bool acceptsDrag(const QDropEvent *event) const;
    void setDragIn(bool in);
    // Accepts a drag it can take as a copy and tints for it; refuses any other.
    void takeDrag(QDragMoveEvent *event);
    void itemPressed(QMouseEvent *event);
    QByteArray dragToken() const;

    bool m_dragIn = false;
    MainCollectionViewDragDelegate *m_dragDelegate = nullptr;
    QPointer<QObject> m_dragDelegateObject;
    bool m_dragDelegateIsObject = false;
    ClickCounter m_clicks;
};
