/*
 * Paints only the style's item panel, stripping text and icon from a by-value copy so that the
 * delegate's own option keeps them.
 */
#include "ItemBackground.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

QStyle *drawItemBackground(QPainter *painter, QStyleOptionViewItem item)
{
    item.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    item.text.clear();
    item.icon = QIcon();
    const QWidget *widget = item.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
    return style;
}
