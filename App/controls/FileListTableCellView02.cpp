/*
 * Shows a status text with a logo and a button that runs the callback set by the owner. Style,
 * font and signal are set up once in the constructor, and layoutParts() then only moves the parts.
 * A click passes this cell and its button to the callback, so one callback can serve many rows.
 */
#include "FileListTableCellView02.h"

#include "CellGeometry.h"
#include "CellTextField.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QPushButton>

FileListTableCellView02::FileListTableCellView02(const QSize &frame, QWidget *parent)
    : KRTableViewCell(frame, parent), m_textField01(new CellTextField(this)),
      m_buttonDetails(new QPushButton(NDUtil::getLocalizedStringBy(QStringLiteral("Detail")), this))
{
    setObjectName(QStringLiteral("FileListTableCellView02"));
    mImageLogo()->show();
    m_buttonDetails->setFlat(true);
    m_buttonDetails->setCursor(Qt::PointingHandCursor);
    // Styled once here rather than on every paint: restyling repaints.
    NDUtil::setButtonColor(m_buttonDetails, NDUtil::setRGBColor(QString::fromLatin1(CellGeometry::DetailTitleColor)),
                           CellGeometry::DetailTitleSize, 1);
    m_buttonDetails->setFont(CellGeometry::systemFont(CellGeometry::DetailTitleSize));
    // setStyleSheet() replaces the whole sheet, so the existing text is put in front to keep
    // whatever setButtonColor() may have written there.
    m_buttonDetails->setStyleSheet(m_buttonDetails->styleSheet()
                                   + QStringLiteral("border: none; background: transparent; padding: 0px;"));
    connect(m_buttonDetails, &QPushButton::clicked, this, &FileListTableCellView02::goDetailButtonAction);
    // Run here because the base constructor can't reach this override.
    layoutParts();
}

void FileListTableCellView02::layoutParts()
{
    KRTableViewCell::layoutParts();
    mImageLogo()->setGeometry(CellGeometry::toWidget(CellGeometry::statusLogo(), size()));
    m_textField01->setGeometry(CellGeometry::toWidget(CellGeometry::statusText(), size()));
    m_buttonDetails->setGeometry(CellGeometry::toWidget(CellGeometry::statusDetailButton(), size()));
}

void FileListTableCellView02::goDetailButtonAction()
{
    // Without a callback a click does nothing; calling an empty std::function would throw.
    if (m_detailBlock)
        m_detailBlock(this, m_buttonDetails);
}
