/*
 * Paints the button as a link: grey ground, centred title and a line under it. Entering and
 * leaving set m_underlined, a count of characters, which underlineRect() turns into a width in
 * pixels.
 */
#include "HyperLinkButton.h"

#include <QFontMetrics>
#include <QPainter>

HyperLinkButton::HyperLinkButton(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void HyperLinkButton::setTitleWithUnderLine(const QString &title, bool underline)
{
    // Only the length of the given title matters: with "Open" shown, "abcdef" underlines 4
    // characters and "ab" the first 2.
    m_underlined = underline ? int(qMin(title.size(), text().size())) : 0;
    update();
}

QRect HyperLinkButton::titleRect() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text());
    // In a button 100 wide, a title of 120 starts at -10, so it is cut equally at both ends.
    return QRect((this->width() - width) / 2, (height() - metrics.height()) / 2, width, metrics.height());
}

QRect HyperLinkButton::underlineRect() const
{
    if (m_underlined == 0)
        return {};
    const QFontMetrics metrics(font());
    const QRect title = titleRect();
    const int baseline = title.top() + metrics.ascent();
    // With the baseline at 20 and an underline position of 2, the line covers rows 21 and 22.
    // qMax() keeps a font that reports 0 from pulling it further up.
    return QRect(title.left(), baseline + qMax(1, metrics.underlinePos()) - UnderlineThickness / 2,
                 metrics.horizontalAdvance(text().left(m_underlined)), UnderlineThickness);
}

void HyperLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(BackgroundGrey, BackgroundGrey, BackgroundGrey));
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link);
    painter.setFont(font());
    painter.setPen(ink);
    const QRect title = titleRect();
    // drawText() with a point expects the baseline, hence the added ascent.
    painter.drawText(QPoint(title.left(), title.top() + QFontMetrics(font()).ascent()), text());
    if (m_underlined > 0)
        painter.fillRect(underlineRect(), ink);
}

void HyperLinkButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    setTitleWithUnderLine(text(), true);
}

void HyperLinkButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    setTitleWithUnderLine(text(), false);
}
