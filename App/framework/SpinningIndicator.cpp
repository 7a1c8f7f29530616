#include "SpinningIndicator.h"

#include "Clock.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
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
    // Every busy overlay brings a new indicator, and each shows the same few
    // pictures: they are drawn once and kept in the application's pixmap
    // cache, as the styles keep theirs. Stroking the spokes cost about as
    // much as the rest of the overlay's coming and going.
    const qreal ratio = devicePixelRatioF();
    const QColor colour = palette().color(QPalette::WindowText);
    const QString key = QStringLiteral("nimbra-spinner-%1x%2-%3-%4-%5")
                            .arg(width())
                            .arg(height())
                            .arg(m_step)
                            .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(ratio);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = drawn(size(), m_step, colour, ratio);
        QPixmapCache::insert(key, picture);
    }
    QPainter(this).drawPixmap(0, 0, picture);
}

QPixmap SpinningIndicator::drawn(const QSize &size, int step, QColor colour, qreal ratio)
{
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = std::min(size.width(), size.height()) / 2.0;
    const qreal spokeWidth = std::max(1.5, radius / 6);
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    for (int i = 0; i < Spokes; ++i) {
        // The darkest spoke leads; those behind it fade, the rest stay faint.
        const int behind = (step - i + Spokes) % Spokes;
        colour.setAlphaF(std::max(0.15f, 1.0f - behind * 0.12f));
        painter.setPen(QPen(colour, spokeWidth, Qt::SolidLine, Qt::RoundCap));
        const qreal angle = i * 2 * std::numbers::pi / Spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * (radius * 0.5), direction * (radius - spokeWidth / 2));
    }
    return picture;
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
