/*
 * A label that paints its text through CellGeometry::drawText() in place of QLabel's own painting,
 * so that widgets show it like other cell text.
 */
#include "CellTextField.h"

#include "CellGeometry.h"

#include <QPainter>

CellTextField::CellTextField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(CellGeometry::systemFont(12));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Clicks belong to the cell or the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CellTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    // Asks for the active colours by name, so the text does not change when its window loses
    // focus.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    CellGeometry::drawText(painter, contentsRect(), text(), alignment());
}
