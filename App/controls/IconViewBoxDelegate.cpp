/*
 * Paints the same item as IconViewBox without a widget, reading the entry from the model on each
 * paint. The order of drawing sets what lies on top: selection, icon, badge, name and last the
 * strike line.
 */
#include "IconViewBoxDelegate.h"

#include "CellGeometry.h"
#include "ControlImages.h"
#include "Entry.h"
#include "MainCollectionView.h"
#include "NDUtilInterface.h"

#include <QFileInfo>
#include <QPainter>

void IconViewBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using namespace CellGeometry;
    painter->save();
    // The box keeps its fixed size at the item's top left corner, even when the view hands over a
    // larger rectangle.
    const QRect box(option.rect.topLeft(), IconBoxSize);
    drawSelection(*painter, box, option.state & QStyle::State_Selected);
    const QVariant value = index.data(MainCollectionView::EntryRole);
    QString name = index.data(Qt::DisplayRole).toString();
    bool deleted = false;
    // An item without an entry gets no icon, badge or strike line, and its display text serves as
    // the name.
    if (value.canConvert<Entry>()) {
        const Entry entry = value.value<Entry>();
        const QRect image = toWidget(iconImage(), box);
        painter->drawPixmap(image, ControlImages::image(NDUtil::getImageName(entry), image.size()));
        if (!entry.deliveryCode.isEmpty()) {
            const QRect badge = toWidget(iconBadge(), box);
            painter->drawPixmap(badge, ControlImages::image(QStringLiteral("fileType-link"), badge.size()));
        }
        const QString path = entry.path.toText();
        // The whole path stands in when it has no file name, as with "/".
        name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
        deleted = entry.isDeleted.toLongLong() == 1;
    }
    painter->setFont(systemFont(12));
    painter->setPen(option.palette.color(QPalette::Text));
    m_texts.draw(*painter, toWidget(iconText(), box), name, Qt::AlignHCenter | Qt::AlignTop);
    if (deleted)
        painter->fillRect(toWidget(iconDeletedLine(), box), QColor(90, 90, 90));
    painter->restore();
}

QSize IconViewBoxDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The same size as the box in paint(), so neighbouring items don't overlap.
    return CellGeometry::IconBoxSize;
}
