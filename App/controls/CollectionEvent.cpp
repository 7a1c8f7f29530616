/*
 * Counts the presses of a multiple click, and posts an item's first click on the default
 * notification centre with the view it happened in.
 */
#include "CollectionEvent.h"

#include "NotificationCenter.h"

#include <QGuiApplication>
#include <QStyleHints>

int ClickCounter::press(const QMouseEvent *event, quintptr key)
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    const quint64 time = event->timestamp();
    const QPointF moved = event->globalPosition() - m_lastPosition;
    // Measured from the press before, not from the first: with an interval of 400 ms, presses at
    // 0, 300 and 600 ms count 1, 2, 3. An earlier timestamp starts over.
    const bool continues = m_count > 0 && key == m_lastKey && time >= m_lastTime
                           && time - m_lastTime <= quint64(hints->mouseDoubleClickInterval())
                           && moved.manhattanLength() <= hints->mouseDoubleClickDistance();
    m_count = continues ? m_count + 1 : 1;
    m_lastTime = time;
    m_lastPosition = event->globalPosition();
    m_lastKey = key;
    return m_count;
}

void postCollectionClick(QWidget *view, Qt::KeyboardModifiers modifiers)
{
    CollectionEvent click;
    click.view = view;
    click.modifiers = modifiers;
    click.clickCount = 1;
    NotificationCenter::defaultCenter().post(KeyDownCollectionNotification, QVariant::fromValue(click));
}
