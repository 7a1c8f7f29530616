/*
 * Repaints a tile's background whenever its selection state is set, leaving the look of the plate
 * to CellGeometry::drawSelection().
 */
#include "TorvNSCollectionViewItemView.h"

#include "CellGeometry.h"

#include <QPainter>

TorvNSCollectionViewItemView::TorvNSCollectionViewItemView(QWidget *parent) : QWidget(parent) {}

void TorvNSCollectionViewItemView::setIsSelected(bool selected)
{
    m_selected = selected;
    update();
}

void TorvNSCollectionViewItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CellGeometry::drawSelection(painter, rect(), m_selected);
}
