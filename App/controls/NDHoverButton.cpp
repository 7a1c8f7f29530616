/*
 * Shows a flat push button as a bare picture stretched over its whole area, and passes pointer
 * entry and exit on to optional callbacks.
 */
#include "NDHoverButton.h"

#include <QPainter>

NDHoverButton::NDHoverButton(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

void NDHoverButton::setContentImage(const QPixmap &image)
{
    m_contentImage = image;
    update();
}

void NDHoverButton::paintEvent(QPaintEvent *)
{
    if (m_contentImage.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_contentImage);
}

void NDHoverButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // The button is still used after the callback, so a callback must not delete it directly;
    // deleteLater() is fine.
    if (m_mouseIn)
        m_mouseIn(this);
    update();
}

void NDHoverButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    if (m_mouseOut)
        m_mouseOut(this);
    update();
}
