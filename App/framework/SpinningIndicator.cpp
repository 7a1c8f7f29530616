#include "SpinningIndicator.h"

#include "Clock.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// One turn a second.
constexpr int StepMs = 1000 / SpinningIndicator::Spokes;

} // namespace

SpinningIndicator::SpinningIndicator(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpinningIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = std::min(width(), height()) / 2.0;
    const qreal spokeWidth = std::max(1.5, radius / 6);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < Spokes; ++i) {
        // The darkest spoke leads; those behind it fade, the rest stay faint.
        const int behind = (m_step - i + Spokes) % Spokes;
        colour.setAlphaF(std::max(0.15f, 1.0f - behind * 0.12f));
        painter.setPen(QPen(colour, spokeWidth, Qt::SolidLine, Qt::RoundCap));
        const qreal angle = i * 2 * std::numbers::pi / Spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * (radius * 0.5), direction * (radius - spokeWidth / 2));
    }
}

void SpinningIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(Clock::intervalMs(StepMs), this);
}

void SpinningIndicator::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void SpinningIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % Spokes;
    update();
}
