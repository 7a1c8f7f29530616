/*
 * Finds or draws the list's icons by name. image() passes the name and size to the shared
 * ControlImages with drawn() as the maker; drawn() sends the type icons on to the shared drawings
 * and the rest to paint(), which looks the name up in a table of small drawing functions. These
 * lay out their symbols in fractions of the area, so one drawing serves every size.
 */
#include "TransferImages.h"

#include "controls/ControlImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Fills the disc and leaves a white round-ended pen set for the symbol, so it has to run before
// the strokes. The pen is a tenth of the width but at least 1.5: 2 for a 20-wide icon, 1.5 for a
// 10-wide one.
void drawBadge(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    p.setPen(QPen(Qt::white, std::max(1.5, r.width() / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

// Fractions run from the top left, y downwards: in a 20 by 20 area at the origin, (0.5, 0.25) is
// the point (10, 5).
QPointF at(const QRectF &r, qreal x, qreal y)
{
    return {r.left() + r.width() * x, r.top() + r.height() * y};
}

// Idle: a clock face, waiting for its turn.
void drawIdle(QPainter &p, const QRectF &r)
{
    drawBadge(p, r, QColor(150, 150, 150));
    p.drawLine(at(r, 0.5, 0.5), at(r, 0.5, 0.25));
    p.drawLine(at(r, 0.5, 0.5), at(r, 0.7, 0.6));
}

// Transferring: an arrow on its way, down into this machine or up to the
// service.
void drawRunning(QPainter &p, const QRectF &r, bool upward)
{
    drawBadge(p, r, QColor(52, 140, 230));
    const qreal tip = upward ? 0.25 : 0.75;
    const qreal tail = upward ? 0.78 : 0.22;
    const qreal barbs = upward ? 0.45 : 0.55;
    p.drawLine(at(r, 0.5, tail), at(r, 0.5, tip));
    const QPointF head[] = {at(r, 0.3, barbs), at(r, 0.5, tip), at(r, 0.7, barbs)};
    p.drawPolyline(head, 3);
}

void drawPaused(QPainter &p, const QRectF &r)
{
    drawBadge(p, r, QColor(240, 160, 40));
    p.drawLine(at(r, 0.4, 0.3), at(r, 0.4, 0.7));
    p.drawLine(at(r, 0.6, 0.3), at(r, 0.6, 0.7));
}

void drawError(QPainter &p, const QRectF &r)
{
    drawBadge(p, r, QColor(220, 60, 50));
    p.drawLine(at(r, 0.5, 0.24), at(r, 0.5, 0.58));
    // A single point shows as a round dot because the badge's pen has round caps.
    p.drawPoint(at(r, 0.5, 0.75));
}

void drawComplete(QPainter &p, const QRectF &r)
{
    drawBadge(p, r, QColor(60, 170, 90));
    const QPointF tick[] = {at(r, 0.28, 0.52), at(r, 0.45, 0.68), at(r, 0.73, 0.35)};
    p.drawPolyline(tick, 3);
}

void drawDownloading(QPainter &p, const QRectF &r)
{
    drawRunning(p, r, false);
}

void drawUploading(QPainter &p, const QRectF &r)
{
    drawRunning(p, r, true);
}

// A name that is not in the table draws nothing.
void paint(QPainter &painter, const QRectF &area, const QString &name)
{
    struct Drawing
    {
        const char *name;
        void (*draw)(QPainter &, const QRectF &);
    };
    static constexpr Drawing drawings[] = {
        {"Transfer-state-icon", drawIdle},
        {"Transfer-start-button", drawDownloading},
        {"Transfer-start-button-upload", drawUploading},
        {"Transfer-pause-button", drawPaused},
        {"Transfer-error-icon", drawError},
        {"Transfer-complete-icon", drawComplete},
    };
    for (const Drawing &drawing : drawings) {
        if (name == QLatin1String(drawing.name))
            return drawing.draw(painter, area);
    }
}

QPixmap drawn(const QString &name, const QSize &size)
{
    // The type icons are the shared controls' drawings.
    if (name == QLatin1String("folder_16.png"))
        return ControlImages::image(QStringLiteral("文件夹.png"), size);
    // The folder's name has this ending too, so it must be tested before.
    if (name.endsWith(QLatin1String("_16.png")))
        return ControlImages::image(name, size);
    return ControlImages::drawing(name, size, paint);
}

} // namespace

namespace TransferImages {

QPixmap image(const QString &name, const QSize &size)
{
    return ControlImages::picture(name, size, drawn);
}

} // namespace TransferImages
