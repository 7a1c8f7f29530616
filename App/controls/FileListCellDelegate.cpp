/*
 * Draws one of three kinds of cell straight from model data, so a long list needs no widget per
 * row. The kind given to the constructor picks the text field, the row height and the extra parts:
 * icon and lock for a name, logo and detail title for a status. paint() and editorEvent() both
 * take the title's place from detailRect(), so the drawn area and the one that reacts to a click
 * stay the same.
 */
#include "FileListCellDelegate.h"

#include "CellGeometry.h"
#include "ItemBackground.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

void drawIcon(QPainter &painter, const QRect &field, const QVariant &value)
{
    // Takes an icon, a pixmap or an image. Anything else draws nothing, so a row without a lock
    // can simply return an empty variant. Pixmaps and images are stretched to the field.
    if (value.typeId() == QMetaType::QIcon)
        value.value<QIcon>().paint(&painter, field);
    else if (value.typeId() == QMetaType::QPixmap)
        painter.drawPixmap(field, value.value<QPixmap>());
    else if (value.typeId() == QMetaType::QImage)
        painter.drawImage(field, value.value<QImage>());
}

} // namespace

FileListCellDelegate::FileListCellDelegate(Kind kind, QObject *parent)
    : QStyledItemDelegate(parent), m_kind(kind),
      // Looked up once: every lookup reads the configuration.
      m_detailTitle(NDUtil::getLocalizedStringBy(QStringLiteral("Detail")))
{
}

QRect FileListCellDelegate::textRect(const QRect &cell) const
{
    using namespace CellGeometry;
    switch (m_kind) {
    case Name: return toWidget(nameText(cell.width()), cell);
    case Status: return toWidget(statusText(), cell);
    case Text: return toWidget(plainText(cell.width()), cell);
    }
    return {};
}

QRect FileListCellDelegate::detailRect(const QRect &cell) const
{
    // The other kinds get an empty rectangle.
    return m_kind == Status ? CellGeometry::toWidget(CellGeometry::statusDetailButton(), cell) : QRect();
}

void FileListCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using namespace CellGeometry;
    drawItemBackground(painter, option);

    // The view uses this painter for its other cells too, so the font and pen set below must be
    // undone at the end.
    painter->save();
    const QRect cell = option.rect;
    const QVariant icon = index.data(Qt::DecorationRole);
    if (m_kind == Name) {
        drawIcon(*painter, toWidget(imageView(), cell), icon);
        drawIcon(*painter, toWidget(lockImage(), cell), index.data(LockRole));
    }
    else if (m_kind == Status) {
        drawIcon(*painter, toWidget(statusLogo(), cell), icon);
    }
    painter->setFont(systemFont(12));
    const bool selected = option.state & QStyle::State_Selected;
    // An unselected name is black whatever the palette says; a selected cell of any kind takes the
    // highlighted text colour.
    painter->setPen(m_kind == Name && !selected ? QColor(Qt::black)
                                                : option.palette.color(selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
    m_texts.draw(*painter, textRect(cell), index.data(Qt::DisplayRole).toString());
    if (m_kind == Status) {
        painter->setFont(systemFont(DetailTitleSize));
        painter->setPen(NDUtil::setRGBColor(QString::fromLatin1(DetailTitleColor)));
        m_texts.draw(*painter, detailRect(cell), m_detailTitle, Qt::AlignRight | Qt::AlignVCenter);
    }
    painter->restore();
}

QSize FileListCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int height = m_kind == Name     ? CellGeometry::NameRowHeight
                       : m_kind == Status ? CellGeometry::StatusRowHeight
                                          : CellGeometry::TextRowHeight;
    // Only the height is fixed by the kind; the width is still the base class's measure of the
    // item.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height);
}

bool FileListCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (m_kind == Status && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The mouse position and option.rect are both in the viewport's coordinates, so they
        // compare without mapping.
        if (mouse->button() == Qt::LeftButton && detailRect(option.rect).contains(mouse->position().toPoint())) {
            Q_EMIT detailClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
