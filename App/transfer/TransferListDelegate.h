#pragma once

#include "controls/CellGeometry.h"

#include <QStyledItemDelegate>

// Paints every cell of the transfer list from the row's latest record, as
// the model answers it: the state icon, the type icon and name, the
// progress bar with its text, and the plain texts. No widget per cell: a
// list of thousands of tasks repaints its visible rows once a second.
// Frames are measured from the cell's lower left, as the other lists' cells.
class TransferListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 40;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the parts of a cell drawn at that rectangle go.
    static QRect stateIconRect(const QRect &cell);
    static QRect nameImageRect(const QRect &cell);
    static QRect nameTextRect(const QRect &cell);
    static QRect barRect(const QRect &cell);
    static QRect progressTextRect(const QRect &cell);
    static QRect plainTextRect(const QRect &cell);

private:
    // Names and most figures stay the same from one tick to the next.
    mutable CellGeometry::TextCache m_texts;
};
