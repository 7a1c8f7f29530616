#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QStaticText>
#include <QString>

#include <optional>

class QPainter;

// The one set of measurements the list cells are built from, shared by the
// cell widgets (short lists) and the item delegates (long lists), so both
// draw the same cell. Frames are measured from the cell's lower left, so a
// part keeps its distance from the row's lower edge; toWidget() turns them
// into Qt's top-left coordinates.
namespace CellGeometry {

// A frame with its origin at the lower left of its container.
struct Frame
{
    qreal x = 0;
    qreal y = 0;
    qreal width = 0;
    qreal height = 0;
};

// The frame's rectangle in a container of that size, measured from the top.
QRect toWidget(const Frame &frame, const QSize &container);
QRect toWidget(const Frame &frame, const QRect &container);

// The left inset of every cell's content.
constexpr qreal MoveToRight = 12.0;

// Cell base: the icon.
Frame imageView(qreal moveToRight = MoveToRight);

// Name cell.
Frame nameText(qreal cellWidth, qreal moveToRight = MoveToRight);
Frame nameSeparator(qreal cellWidth, qreal moveToRight = MoveToRight);
// imageRight: the right edge of an image placed beside the cell by its
// owner; 0 for cells built in code.
Frame lockImage(qreal moveToRight = MoveToRight, qreal imageRight = 0);
Frame addedLockImage(qreal nameWidth, qreal moveToRight = MoveToRight);

// Status cell.
Frame statusLogo();
Frame statusText();
Frame statusDetailButton();
constexpr int DetailTitleSize = 14;
inline constexpr const char *DetailTitleColor = "0x5eb5d9";

// Plain text cell.
Frame plainText(qreal cellWidth);

// Heights a delegate asks for: each cell's content fits.
constexpr int NameRowHeight = 54;
constexpr int StatusRowHeight = 45;
constexpr int TextRowHeight = 30;

// The icon-mode item of a remote entry: type icon, share-link badge on the
// icon's lower left, name below, strike line through the name.
constexpr QSize IconBoxSize(110, 120);
Frame iconImage();
Frame iconBadge();
Frame iconText();
Frame iconDeletedLine();

// The system font at a size in device-independent pixels.
QFont systemFont(int points);

// Cell text: one line at the top of its field, cut at the end with "…"
// when it is wider than the field.
void drawText(QPainter &painter, const QRect &field, const QString &text,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

// The same cell text, drawn from a layout kept from an earlier paint. A list
// repaints the same texts tick after tick, and laying each out again (once
// to cut it, once to draw it) was most of a row's paint. Owned by whoever
// paints the cells; it forgets everything when it grows past its limit.
class TextCache
{
public:
    void draw(QPainter &painter, const QRect &field, const QString &text,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

private:
    struct Key
    {
        QString text;
        int width = 0;
        QFont font;
        bool operator==(const Key &other) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.text, key.width, key.font); }

    struct Laid
    {
        QStaticText text;
        qreal height = 0;               // the line's ascent and descent in the key's font
        std::optional<qreal> advance;   // measured when first placed right or centred
    };

    static constexpr qsizetype Limit = 1024;
    QHash<Key, Laid> m_texts;
};

// The rounded selection background of a tile: grey, inset 5 points,
// corner radius 4; nothing at all when not selected.
constexpr int SelectionInset = 5;
constexpr qreal SelectionRadius = 4.0;
constexpr int SelectionGrey = 217;   // 0.851 of full
void drawSelection(QPainter &painter, const QRect &tile, bool selected);

} // namespace CellGeometry
