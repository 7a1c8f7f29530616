/*
 * Fills the widget with a white rounded rectangle; at a height of 32 the radius of 16 gives
 * half-circle ends.
 */
#include "EllipseSearchView.h"

#include <QPainter>
#include <QPainterPath>

EllipseSearchView::EllipseSearchView(QWidget *parent) : QWidget(parent) {}

void EllipseSearchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), Radius, Radius);
    painter.fillPath(ground, Qt::white);
}
