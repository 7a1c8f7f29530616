/*
 * Measures the parts of the list cells and draws their text and selection. Frames count from the
 * lower left and pass through toWidget() before anything is drawn. Text has two ways to the
 * screen: drawText() cuts and lays it out on each call, while TextCache::draw() keeps the layout
 * and places it to the same rules, so a change to one needs the same change in the other.
 */
#include "CellGeometry.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace CellGeometry {

QRect toWidget(const Frame &frame, const QSize &container)
{
    // Turns the vertical axis over: in a row 54 high, a frame with y 0 and height 30 gets its top
    // at 24.
    const qreal top = container.height() - frame.y - frame.height;
    return QRect(int(std::lround(frame.x)), int(std::lround(top)), int(std::lround(frame.width)),
                 int(std::lround(frame.height)));
}

QRect toWidget(const Frame &frame, const QRect &container)
{
    return toWidget(frame, container.size()).translated(container.topLeft());
}

Frame imageView(qreal m) { return {m + 2, 6, 42, 42}; }

// Ends 10 short of the cell's right edge: with w 300 and m 12 it starts at 62 and is 228 wide, up
// to 290.
Frame nameText(qreal w, qreal m) { return {50 + m, 0, w - 50 - m - 10, 30}; }

Frame nameSeparator(qreal w, qreal m) { return {3 + m, 17, w - m, 3}; }

Frame lockImage(qreal m, qreal imageRight) { return {imageRight + 25 + m, 7, 15, 15}; }

// Sits 5 behind the name, which starts at m + 50: a name 100 wide with m 12 puts it at 167.
Frame addedLockImage(qreal nameWidth, qreal m) { return {m + 50 + nameWidth + 5, 11, 16, 20}; }

Frame statusLogo() { return {5, 8, 26, 26}; }

Frame statusText() { return {40, 13, 68, 17}; }

Frame statusDetailButton() { return {103, 10, 51, 25}; }

Frame plainText(qreal w) { return {2, 0, w, 30}; }

Frame iconImage() { return {23, 44, 64, 64}; }

Frame iconBadge() { return {23, 44, 20, 20}; }

Frame iconText() { return {5, 16, 100, 20}; }

Frame iconDeletedLine() { return {5, 29, 100, 1}; }

QFont systemFont(int points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Every measure here is in device-independent pixels, fonts included: a
    // font sized in typographic points would outgrow the fixed frames on a
    // 96 dpi screen.
    font.setPixelSize(points);
    return font;
}

void drawText(QPainter &painter, const QRect &field, const QString &text, Qt::Alignment alignment)
{
    // Measured in the painter's current font, which the caller has to set first.
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, field.width());
    painter.drawText(field, int(alignment | Qt::TextSingleLine), shown);
}

void TextCache::draw(QPainter &painter, const QRect &field, const QString &text, Qt::Alignment alignment)
{
    // The key holds what the cut and the layout depend on. Alignment and pen colour are left out,
    // as they are applied at each draw.
    Key key{text, field.width(), painter.font()};
    auto found = m_texts.find(key);
    if (found == m_texts.end()) {
        // The whole cache is emptied at once, before the insert, so it never holds more than Limit
        // entries.
        if (m_texts.size() >= Limit)
            m_texts.clear();
        QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, field.width());
        // One line, as QPainter::drawText makes it of a single-line text:
        // breaks and tabs read as spaces.
        for (QChar &c : shown) {
            if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator)
                c = u' ';
        }
        Laid laid{QStaticText(shown), QFontMetricsF(painter.font()).height(), std::nullopt};
        // The default format guesses, and would read a name such as "<b>x</b>" as markup.
        laid.text.setTextFormat(Qt::PlainText);
        // Lays the text out now, for this font and no transform, instead of at the first draw.
        laid.text.prepare(QTransform(), painter.font());
        found = m_texts.insert(std::move(key), std::move(laid));
    }
    // Placed as QPainter::drawText places one line in a rectangle: by the
    // line's advance and its ascent and descent. The kept layout's own size
    // is rounded up and counts the font's leading.
    const qreal height = found->height;
    // Left-aligned text needs no exact advance, so the measuring is saved until a right or centred
    // draw asks for it.
    const bool across = alignment & (Qt::AlignRight | Qt::AlignHCenter);
    if (across && !found->advance)
        found->advance = QFontMetricsF(painter.font()).horizontalAdvance(found->text.text());
    // For a text 60 wide in a field of 100, centring gives dx 20 and right alignment 40.
    const qreal width = across ? *found->advance : found->text.size().width();
    qreal dx = 0;
    qreal dy = 0;
    if (alignment & Qt::AlignRight)
        dx = field.width() - width;
    else if (alignment & Qt::AlignHCenter)
        dx = (field.width() - width) / 2;
    if (alignment & Qt::AlignBottom)
        dy = field.height() - height;
    else if (alignment & Qt::AlignVCenter)
        dy = (field.height() - height) / 2;
    const bool overflows = width > field.width() || height > field.height();
    // Saving and clipping are done only for text that would leave the field. The clip is
    // intersected, so one already set on the painter still holds.
    if (overflows) {
        painter.save();
        painter.setClipRect(field, Qt::IntersectClip);
    }
    painter.drawStaticText(QPointF(field.x() + dx, field.y() + dy), found->text);
    if (overflows)
        painter.restore();
}

void drawSelection(QPainter &painter, const QRect &tile, bool selected)
{
    if (!selected)
        return;
    // A tile of 110 by 120 gives a background of 100 by 110.
    const QRectF inner = QRectF(tile).adjusted(SelectionInset, SelectionInset, -SelectionInset, -SelectionInset);
    QPainterPath path;
    path.addRoundedRect(inner, SelectionRadius, SelectionRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, QColor(SelectionGrey, SelectionGrey, SelectionGrey));
    painter.restore();
}

} // namespace CellGeometry
