/*
 * Adds a single text field to the base cell and fits it to the current width on each layout, the
 * first of which the constructor starts itself.
 */
#include "FileListTableCellViewText.h"

#include "CellGeometry.h"
#include "CellTextField.h"

FileListTableCellViewText::FileListTableCellViewText(const QSize &frame, QWidget *parent)
    : KRTableViewCell(frame, parent), m_textField(new CellTextField(this))
{
    setObjectName(QStringLiteral("FileListTableCellViewText"));
    layoutParts();
}

void FileListTableCellViewText::layoutParts()
{
    KRTableViewCell::layoutParts();
    m_textField->setGeometry(CellGeometry::toWidget(CellGeometry::plainText(width()), size()));
}
