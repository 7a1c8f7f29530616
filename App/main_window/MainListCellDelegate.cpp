/*
 * Paints in two layers: the base class draws the cell, then the status image or a deleted name's
 * strike line goes over it.
 */
#include "MainListCellDelegate.h"

#include "MainEntryModel.h"

#include <QPainter>

void MainListCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    FileListCellDelegate::paint(painter, option, index);
    if (index.data(MainEntryModel::ColumnRole).toInt() == MainEntryModel::Status) {
        const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!image.isNull()) {
            // In a row spanning y 0 to 39 the centre is 19, so the image covers 9 to 28.
            const QRect place(option.rect.left() + 8, option.rect.center().y() - 10, 20, 20);
            painter->drawPixmap(place, image);
        }
        return;
    }
    if (kind() != Name || !index.data(MainEntryModel::DeletedRole).toBool())
        return;
    const QRect text = textRect(option.rect);
    const int y = option.rect.center().y();
    // The view paints other cells with this painter, so the pen must not leak.
    painter->save();
    painter->setPen(QPen(QColor(90, 90, 90), 1));
    painter->drawLine(text.left(), y, text.right(), y);
    painter->restore();
}
