#pragma once

#include <QMetaType>
#include <QMouseEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

// Names of the notifications the collection view and its items post on the
// default centre. Each carries the posting collection view, so a window
// acts only on its own view.
inline const QString KeyDownCollectionNotification = QStringLiteral("KeyDownCollection");
inline const QString DeleteBackwardNotification = QStringLiteral("deleteBackward");
inline const QString KeyAcceptsFirstResponderNotification = QStringLiteral("KeyAcceptsFirstResponder");

// What "KeyDownCollection" carries: the view and the key or the click, in
// place of a platform event that would not outlive its delivery.
struct CollectionEvent
{
    QPointer<QWidget> view;
    int key = 0;                        // a Qt::Key; 0 for a click
    Qt::KeyboardModifiers modifiers;
    QString text;                       // what the key types, if anything
    int clickCount = 0;                 // 0 for a key
};
Q_DECLARE_METATYPE(CollectionEvent)

// Tells "KeyDownCollection" of the first click of a view's item.
void postCollectionClick(QWidget *view, Qt::KeyboardModifiers modifiers);

// Counts the clicks of a multiple click: a press within the double-click
// interval and distance of the one before counts one more, any other press
// starts again at 1. Qt reports a second press as a double click and a
// third as a plain press, so the count is taken from the presses' times.
class ClickCounter
{
public:
    // key: what was pressed (an item); a press on something else starts over.
    int press(const QMouseEvent *event, quintptr key = 0);

private:
    quint64 m_lastTime = 0;
    QPointF m_lastPosition;
    quintptr m_lastKey = 0;
    int m_count = 0;
};
