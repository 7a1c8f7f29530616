#pragma once

#include "CellGeometry.h"

#include <QStyledItemDelegate>

// Paints the list cells for long lists, from the same measurements as the
// cell widgets. The row's data: Qt::DisplayRole the text,
// Qt::DecorationRole the icon (name cell) or logo (status cell), LockRole
// the name cell's lock image. A click on a status cell's "Detail" title
// emits detailClicked().
class FileListCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum Kind { Name, Status, Text };
    enum Role { LockRole = Qt::UserRole + 40 };

    explicit FileListCellDelegate(Kind kind, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The text's field in a cell drawn at that rectangle.
    QRect textRect(const QRect &cell) const;
    QRect detailRect(const QRect &cell) const;

Q_SIGNALS:
    void detailClicked(const QModelIndex &index);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    Kind m_kind;
    QString m_detailTitle;
    // A column's texts repeat (types, dates, sizes), and a scroll paints
    // rows painted a moment before.
    mutable CellGeometry::TextCache m_texts;
};
