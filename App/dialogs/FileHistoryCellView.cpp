/*
 * Paints a version row's date cell and turns mouse releases on its painted buttons into signals.
 * The buttons are not widgets: paint() and editorEvent() both work out their places from the same
 * static rectangles and ask the model the same two roles. The two methods must stay in step, or a
 * click would miss the button the user sees.
 */
#include "FileHistoryCellView.h"

#include "FileHistoryModel.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

FileHistoryCellView::FileHistoryCellView(QObject *parent) : QStyledItemDelegate(parent)
{
    translateLanguage();
}

QRect FileHistoryCellView::dateRect(const QRect &cell)
{
    // The height is centred: in a cell 40 high the text starts (40 - 17) / 2 = 11 below the top.
    // It covers x offsets 1 to 150, which ends just before the restore button at 152.
    return {cell.left() + 1, cell.top() + (cell.height() - 17) / 2, 150, 17};
}

QRect FileHistoryCellView::recoverRect(const QRect &cell)
{
    return {cell.left() + 152, cell.top() + (cell.height() - 25) / 2, 55, 25};
}

QRect FileHistoryCellView::downloadRect(const QRect &cell)
{
    return {cell.left() + 209, cell.top() + (cell.height() - 25) / 2, 65, 25};
}

void FileHistoryCellView::translateLanguage()
{
    m_recoverTitle = NDUtil::localized(QStringLiteral("Restore"));
    m_downloadTitle = NDUtil::localized(QStringLiteral("Download"));
}

void FileHistoryCellView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // The style still draws the background and selection, but with no text; otherwise the date
    // would appear twice, once from the style and once from the drawText() below.
    base.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    // The painter is shared with the other cells, so the font and pen set here are put back
    // afterwards.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    const QRect date = dateRect(option.rect);
    painter->drawText(date, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, date.width()));
    painter->restore();

    if (index.data(FileHistoryModel::RecoverShownRole).toBool())
        paintButton(painter, option, recoverRect(option.rect), m_recoverTitle);
    if (index.data(FileHistoryModel::DownloadShownRole).toBool())
        paintButton(painter, option, downloadRect(option.rect), m_downloadTitle);
}

void FileHistoryCellView::paintButton(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                                      const QString &title) const
{
    // Borderless buttons whose titles read as links.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(NDUtil::setRGBColor(QStringLiteral("0x5CACEE")));
    painter->drawText(rect, Qt::AlignCenter, title);
    painter->restore();
}

QSize FileHistoryCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The download button ends at offset 209 + 65 = 274, so a width of 280 holds all three parts.
    Q_UNUSED(option)
    Q_UNUSED(index)
    return {280, 40};
}

bool FileHistoryCellView::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The position and option.rect are both in the view's viewport coordinates, so they
        // compare without conversion.
        const QPoint at = mouse->position().toPoint();
        if (mouse->button() == Qt::LeftButton) {
            // The role is tested as well as the place, so a release where a hidden button would be
            // falls through to the base class.
            if (index.data(FileHistoryModel::RecoverShownRole).toBool() && recoverRect(option.rect).contains(at)) {
                Q_EMIT goRecoverDatabox(index.row());
                return true;
            }
            if (index.data(FileHistoryModel::DownloadShownRole).toBool() && downloadRect(option.rect).contains(at)) {
                Q_EMIT goDownloadDatabox(index.row());
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
