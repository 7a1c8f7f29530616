#pragma once

#include "controls/FileListCellDelegate.h"

// The list's cells: the shared cells' drawing, with the strike line through
// the name of a deleted item.
class MainListCellDelegate : public FileListCellDelegate
{
    Q_OBJECT

public:
    using FileListCellDelegate::FileListCellDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
