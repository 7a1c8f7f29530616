/*
 * Builds the name cell and places its parts from the CellGeometry measurements each time
 * layoutParts() runs. addLockImageWith() sets the name and adds a second lock, whose place depends
 * on how wide that name is, so the text must be set before the layout is done.
 */
#include "FileListTableCellView01.h"

#include "CellGeometry.h"
#include "CellTextField.h"
#include "ControlImages.h"
#include "NDUtilInterface.h"

#include <QFrame>

FileListTableCellView01::FileListTableCellView01(const QSize &frame, QWidget *parent)
    : KRTableViewCell(frame, parent), m_isLockedImage(new QLabel(this)), m_textField(new CellTextField(this)),
      m_boxLine(new QFrame(this))
{
    setObjectName(QStringLiteral("FileListTableCellView"));
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    m_textField->setPalette(palette);
    m_boxLine->setFrameShape(QFrame::HLine);
    m_boxLine->hide();
    m_isLockedImage->setScaledContents(true);
    m_isLockedImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A virtual call made while the base constructor runs can't reach this override, so the first
    // full layout has to start here.
    layoutParts();
}

void FileListTableCellView01::layoutParts()
{
    KRTableViewCell::layoutParts();
    const qreal w = width();
    m_textField->setGeometry(CellGeometry::toWidget(CellGeometry::nameText(w, m_moveToRight), size()));
    m_boxLine->setGeometry(CellGeometry::toWidget(CellGeometry::nameSeparator(w, m_moveToRight), size()));
    m_isLockedImage->setGeometry(CellGeometry::toWidget(CellGeometry::lockImage(m_moveToRight), size()));
    // This label exists only once addLockImageWith() has been called; until then there is no name
    // width to measure.
    if (m_addLockImage) {
        const qreal nameWidth = NDUtil::widthForString(m_textField->text(), m_textField->font(), 20);
        m_addLockImage->setGeometry(
            CellGeometry::toWidget(CellGeometry::addedLockImage(nameWidth, m_moveToRight), size()));
    }
}

void FileListTableCellView01::addLockImageWith(const QString &name)
{
    m_textField->setText(name);
    // Later calls reuse the label and only change the text and the position.
    if (!m_addLockImage) {
        m_addLockImage = new QLabel(this);
        m_addLockImage->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_addLockImage->setPixmap(ControlImages::image(QStringLiteral("addLock"), QSize(16, 20)));
        // A child added to a parent that is already visible stays hidden until it is shown itself.
        m_addLockImage->show();
    }
    layoutParts();
}
