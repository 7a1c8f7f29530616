#pragma once

#include "CellGeometry.h"

#include <QStyledItemDelegate>

// Paints IconViewBox items for long icon lists from the same measurements,
// with the tile's selection plate behind a selected item. The entry comes
// from MainCollectionView::EntryRole; a row without one shows its
// Qt::DisplayRole text only.
class IconViewBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable CellGeometry::TextCache m_texts;
};
