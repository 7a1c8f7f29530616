/*
 * Draws a horizontal bar in two strokes, a full-width track and over it the share held in
 * m_progress, with an optional tick at the end of the fill. setProgress() and setShowsTickMark()
 * store a value and ask for a repaint; paintEvent() works out the lengths from the current width,
 * so a resize needs no extra step.
 */
#include "MFSCustomProgressIndicator.h"

#include <QPainter>

namespace {

// The filled part turns red from this share on.
constexpr double WarningLevel = 0.9;
constexpr qreal LineWidth = 12;

} // namespace

MFSCustomProgressIndicator::MFSCustomProgressIndicator(QWidget *parent) : QWidget(parent) {}

QColor MFSCustomProgressIndicator::trackColor() { return QColor(211, 211, 211); }
QColor MFSCustomProgressIndicator::fillColor() { return QColor(65, 149, 238); }
QColor MFSCustomProgressIndicator::warningColor() { return QColor(255, 0, 0); }

void MFSCustomProgressIndicator::setProgress(double progress)
{
    if (progress < 0 || progress != progress)   // negative or not a number
        return;
    // Every listing sets it again, mostly to what it shows already.
    const double shown = qMin(progress, 1.0);
    // Compared after the cap: with 1 on show, a new value of 1.3 also becomes 1 and causes no
    // repaint.
    if (shown == m_progress)
        return;
    m_progress = shown;
    update();
}

void MFSCustomProgressIndicator::setShowsTickMark(bool shows)
{
    m_showsTickMark = shows;
    update();
}

// An unset colour is filled in on the first call and kept, so this getter changes the object and
// cannot be const.
QColor MFSCustomProgressIndicator::indicatorBackgroundColor()
{
    if (!m_backgroundColor.isValid())
        m_backgroundColor = trackColor();
    return m_backgroundColor;
}

QColor MFSCustomProgressIndicator::indicatorForegoundColor()
{
    if (!m_foregroundColor.isValid())
        m_foregroundColor = fillColor();
    return m_foregroundColor;
}

QColor MFSCustomProgressIndicator::tickMarkColor()
{
    if (!m_tickMarkColor.isValid())
        m_tickMarkColor = QColor(Qt::black);
    return m_tickMarkColor;
}

void MFSCustomProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal middle = height() / 2.0;
    painter.setPen(QPen(trackColor(), LineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(0, middle), QPointF(width(), middle));
    // At a width of 200 and a progress of 0.45 this is 90; the flat caps keep the stroke from
    // running past it.
    const qreal filled = indicatorProgress();
    if (filled > 0) {
        // Exactly 0.9 already draws red.
        painter.setPen(QPen(m_progress < WarningLevel ? fillColor() : warningColor(), LineWidth, Qt::SolidLine,
                            Qt::FlatCap));
        painter.drawLine(QPointF(0, middle), QPointF(filled, middle));
    }
    if (m_showsTickMark) {
        painter.setPen(QPen(tickMarkColor(), 0.5));
        painter.drawLine(QPointF(filled, middle - 3), QPointF(filled, middle + 3));
    }
}
