/*
 * Draws a cell in two layers: the style's background, then the content chosen by column from what
 * the model answers. The static rectangle functions place the parts, counting up from the cell's
 * lower left and leaving the conversion to toWidget(). The model decides through its roles whether
 * a bar, a percent text or an icon appears; nothing about a task is kept here except the cache of
 * drawn texts.
 */
#include "TransferListDelegate.h"

#include "ItemBackground.h"
#include "controls/CellGeometry.h"
#include "TransferImages.h"
#include "TransferListModel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

using CellGeometry::toWidget;

QRect TransferListDelegate::stateIconRect(const QRect &cell)
{
    return toWidget({28, 10, 20, 20}, cell);
}

QRect TransferListDelegate::nameImageRect(const QRect &cell)
{
    return toWidget({0, 10, 23, 22}, cell);
}

QRect TransferListDelegate::nameTextRect(const QRect &cell)
{
    return toWidget({25, 10, qreal(cell.width()) - 25, 20}, cell);
}

QRect TransferListDelegate::barRect(const QRect &cell)
{
    return toWidget({3, 0, qreal(cell.width()) - 6, 12}, cell);
}

// Sits above the bar: the bar takes heights 0 to 12 from the bottom, this text 15 to 25.
QRect TransferListDelegate::progressTextRect(const QRect &cell)
{
    return toWidget({3, 15, qreal(cell.width()) - 6, 10}, cell);
}

QRect TransferListDelegate::plainTextRect(const QRect &cell)
{
    return toWidget(CellGeometry::plainText(cell.width()), cell);
}

QSize TransferListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), RowHeight};
}

void TransferListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    // Only the background: the content is drawn below from the record.
    QStyle *style = drawItemBackground(painter, option);
    const QWidget *widget = option.widget;

    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // Font and pen are changed for this cell alone. Each case leaves by break, not return, so that
    // the restore at the end is reached.
    painter->save();
    painter->setFont(CellGeometry::systemFont(12));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));

    switch (index.column()) {
    case TransferListModel::StateIcon: {
        const QString image = index.data(TransferListModel::ImageRole).toString();
        // A state without an image leaves the cell empty.
        if (!image.isEmpty()) {
            const QRect frame = stateIconRect(cell);
            painter->drawPixmap(frame, TransferImages::image(image, frame.size()));
        }
        break;
    }
    case TransferListModel::Name: {
        const QRect frame = nameImageRect(cell);
        // The icon keeps its 16 by 16 size, centred in the larger frame instead of stretched to
        // it.
        QRect icon(0, 0, 16, 16);
        icon.moveCenter(frame.center());
        painter->drawPixmap(icon, TransferImages::image(index.data(TransferListModel::ImageRole).toString(), icon.size()));
        m_texts.draw(*painter, nameTextRect(cell), index.data().toString());
        break;
    }
    case TransferListModel::Progress: {
        const QVariant fraction = index.data(TransferListModel::FractionRole);
        // Validity, not value, decides: an idle task answers 0.0 and gets an empty bar, while a
        // failed or completed one answers a null variant and gets none.
        if (fraction.isValid()) {
            QStyleOptionProgressBar bar;
            bar.initFrom(widget);
            // Replaces the state taken from the whole widget, so its focus or hover does not show
            // in each bar.
            bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
            bar.rect = barRect(cell);
            bar.minimum = 0;
            bar.maximum = 1000;
            // The bar counts in thousandths: a fraction of 0.256 becomes 256 of 1000.
            bar.progress = qRound(fraction.toDouble() * 1000);
            bar.textVisible = false;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
        }
        if (index.data(TransferListModel::TextVisibleRole).toBool()) {
            // The line is taller than its field: centred on it, not cut.
            const QRect field = progressTextRect(cell);
            const QString text = painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight,
                                                                   field.width());
            painter->drawText(field, int(Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip), text);
        }
        break;
    }
    default: {
        const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        QRect field = plainTextRect(cell);
        // A right-aligned figure keeps clear of the next column.
        if (alignment & Qt::AlignRight)
            field.setRight(cell.right() - 6);
        else
            field.setRight(cell.right() - 2);
        m_texts.draw(*painter, field, index.data().toString(), alignment);
        break;
    }
    }
    painter->restore();
}
