/*
 * Keeps a cell's icon at its place whatever height the row takes, by laying the parts out again
 * when the size changes.
 */
#include "KRTableViewCell.h"

#include "CellGeometry.h"

KRTableViewCell::KRTableViewCell(const QSize &frame, QWidget *parent)
    : QWidget(parent), m_imageLogo(new QLabel(this)), m_imageView(new QLabel(this))
{
    m_moveToRight = CellGeometry::MoveToRight;
    // Only the subclasses that show the logo place it.
    m_imageLogo->hide();
    for (QLabel *image : {m_imageLogo, m_imageView}) {
        image->setScaledContents(true);
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    resize(frame);
    // A virtual call from the constructor reaches this class's layoutParts() only, so a subclass
    // has to place its own parts itself.
    layoutParts();
}

void KRTableViewCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void KRTableViewCell::layoutParts()
{
    m_imageView->setGeometry(CellGeometry::toWidget(CellGeometry::imageView(m_moveToRight), size()));
}
