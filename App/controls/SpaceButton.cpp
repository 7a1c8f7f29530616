#include "SpaceButton.h"

#include "CellGeometry.h"

#include <QLabel>

SpaceButton::SpaceButton(QWidget *parent) : QPushButton(parent), m_imageView(new QLabel(this)),
    m_textField(new QLabel(this))
{
    setFlat(true);
    m_imageView->setScaledContents(true);
    m_textField->setTextFormat(Qt::PlainText);
    m_textField->setFont(CellGeometry::systemFont(13));
    m_textField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label is two lines high: a long space name wraps instead of being cut.
    m_textField->setWordWrap(true);
    // Inside a button a label would draw in the button-text colour; the
    // highlight is given as the window-text colour.
    m_textField->setForegroundRole(QPalette::WindowText);
    for (QLabel *part : {m_imageView, m_textField})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button measures its parts from the top, as controls draw: the label's
    // first line then sits level with the image.
    m_imageView->setGeometry(0, 9, 20, 20);
    m_textField->setGeometry(25, 11, 110, 38);
}

void SpaceButton::setImage(const std::optional<QPixmap> &image, const std::optional<QString> &text,
                           const std::optional<QColor> &textColor)
{
    if (image)
        m_imageView->setPixmap(*image);
    if (text)
        m_textField->setText(*text);
    if (textColor) {
        QPalette palette = m_textField->palette();
        palette.setColor(QPalette::WindowText, *textColor);
        m_textField->setPalette(palette);
    }
}
