/*
 * Supplies pictures by name and size, from a stored file when one loads and otherwise drawn in
 * code. image() asks picture(), which looks in its cache, then for a file, and last calls the
 * maker. The maker used here, loaded(), passes paint() to drawing(), which sets up the pixmap, and
 * paint() picks the shape by name. The shapes are laid out in fractions of their area, so they
 * follow the size asked for. Calls belong on the GUI thread, as pixmaps do.
 */
#include "ControlImages.h"

#include "NDUtilText.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

void drawArrow(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(120, 120, 120), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An open angle pointing right; in a square of 100 it runs (30, 15), (70, 50), (30, 85).
    const QPointF points[] = {{r.left() + r.width() * 0.3, r.top() + r.height() * 0.15},
                              {r.left() + r.width() * 0.7, r.center().y()},
                              {r.left() + r.width() * 0.3, r.bottom() - r.height() * 0.15}};
    p.drawPolyline(points, 3);
}

void drawLinkBadge(QPainter &p, const QRectF &r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(65, 149, 238));
    // The half-pixel inset keeps the smoothed edge inside the area.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(Qt::white, qMax(1.0, r.width() / 10)));
    p.setBrush(Qt::NoBrush);
    // Two links of a chain: in a badge 100 wide each ring is 38 wide and their centres are 24
    // apart, so they overlap by 14.
    const QRectF ring(0, 0, r.width() * 0.38, r.height() * 0.24);
    QRectF first = ring, second = ring;
    first.moveCenter(r.center() + QPointF(-r.width() * 0.12, r.height() * 0.08));
    second.moveCenter(r.center() + QPointF(r.width() * 0.12, -r.height() * 0.08));
    // A radius of half the height makes the ends full half circles.
    p.drawRoundedRect(first, ring.height() / 2, ring.height() / 2);
    p.drawRoundedRect(second, ring.height() / 2, ring.height() / 2);
}

void drawLock(QPainter &p, const QRectF &r)
{
    const QRectF body(r.left() + r.width() * 0.15, r.top() + r.height() * 0.45, r.width() * 0.7, r.height() * 0.5);
    p.setPen(QPen(QColor(110, 110, 110), qMax(1.0, r.width() / 8)));
    p.setBrush(Qt::NoBrush);
    // The shackle. Qt counts arc angles in sixteenths of a degree, anticlockwise from the right,
    // so 0 to 180 * 16 is the upper half; its ends lie at 40 % of the height, just above the body
    // at 45 %.
    p.drawArc(QRectF(r.left() + r.width() * 0.28, r.top() + r.height() * 0.1, r.width() * 0.44, r.height() * 0.6),
              0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    p.drawRoundedRect(body, 1.5, 1.5);
}

// A pencil: the file is open in the browser's document editor.
void drawPencil(QPainter &p, const QRectF &r)
{
    const double w = r.width();
    const double h = r.height();
    // A slanted bar from the upper right to the lower left; the last point, at 14 % and 86 %,
    // draws the lower end out into the tip.
    QPainterPath body;
    body.moveTo(r.left() + w * 0.18, r.top() + h * 0.70);
    body.lineTo(r.left() + w * 0.66, r.top() + h * 0.22);
    body.lineTo(r.left() + w * 0.78, r.top() + h * 0.34);
    body.lineTo(r.left() + w * 0.30, r.top() + h * 0.82);
    body.lineTo(r.left() + w * 0.14, r.top() + h * 0.86);
    body.closeSubpath();
    p.setPen(QPen(QColor(32, 110, 220), qMax(1.0, w / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(226, 238, 253));
    p.drawPath(body);
}

void drawFolder(QPainter &p, const QRectF &r)
{
    const QRectF back = r.adjusted(r.width() * 0.06, r.height() * 0.16, -r.width() * 0.06, -r.height() * 0.12);
    QPainterPath tab;
    // The tab starts 8 % above the back and is 20 % high, so its lower rounded corners disappear
    // behind the back in the same colour.
    tab.addRoundedRect(QRectF(back.left(), back.top() - r.height() * 0.08, back.width() * 0.4, r.height() * 0.2), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(93, 160, 226));
    p.drawPath(tab);
    p.drawRoundedRect(back, 3, 3);
    p.setBrush(QColor(129, 189, 245));
    // The lighter front starts 18 % down the back, which leaves a darker strip on top.
    p.drawRoundedRect(back.adjusted(0, back.height() * 0.18, 0, 0), 3, 3);
}

QColor typeColour(const QString &type)
{
    if (type == QLatin1String("word")) return QColor(47, 110, 200);
    if (type == QLatin1String("excel")) return QColor(35, 150, 80);
    if (type == QLatin1String("ppt")) return QColor(222, 100, 50);
    if (type == QLatin1String("pdf")) return QColor(210, 50, 50);
    if (type == QLatin1String("pic")) return QColor(150, 90, 200);
    // Any other type, the empty one included, is grey; the comparisons are exact, so "PDF" is grey
    // too.
    return QColor(140, 140, 140);
}

void drawFile(QPainter &p, const QRectF &r, const QString &type)
{
    const QRectF page = r.adjusted(r.width() * 0.18, r.height() * 0.06, -r.width() * 0.18, -r.height() * 0.06);
    // The upper right corner is cut off by 30 % of the page's width.
    const qreal fold = page.width() * 0.3;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(QPen(QColor(170, 170, 170), 1));
    p.setBrush(Qt::white);
    p.drawPath(outline);
    const QColor colour = typeColour(type);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The band in the type's colour covers the lowest 30 % of the page and is drawn over its
    // outline.
    p.drawRect(QRectF(page.left(), page.bottom() - page.height() * 0.3, page.width(), page.height() * 0.3));
}

// The drawing of a name, for a name without a file.
void paint(QPainter &painter, const QRectF &area, const QString &name)
{
    // Whole names are compared first, then the folder prefix. Whatever is left becomes a page
    // whose type is the text before the first underscore: "pdf_big" gives "pdf", and a name
    // without an underscore counts whole.
    if (name == QLatin1String("Transfer-start"))
        drawArrow(painter, area);
    else if (name == QLatin1String("fileType-link"))
        drawLinkBadge(painter, area);
    else if (name == QLatin1String("addLock"))
        drawLock(painter, area);
    else if (name == QLatin1String("editing_online"))
        drawPencil(painter, area);
    else if (name.startsWith(QStringLiteral("文件夹")))
        drawFolder(painter, area);
    else
        drawFile(painter, area, name.section(u'_', 0, 0));
}

QPixmap loaded(const QString &name, const QSize &size)
{
    return ControlImages::drawing(name, size, paint);
}

} // namespace

namespace ControlImages {

QPixmap image(const QString &name, const QSize &size)
{
    return picture(name, size, loaded);
}

QPixmap picture(const QString &name, const QSize &size, Maker make)
{
    // Lists paint an image per cell and per paint: finding the file and
    // drawing the picture again each time was most of a list's paint. The
    // names are a few dozen, so the images stay for the process. The maker
    // is part of the key: two sets of drawings may know the same name.
    using Key = std::pair<std::pair<QString, quintptr>, std::pair<int, int>>;
    static QHash<Key, QPixmap> images;
    // The size is part of the key, so each size of a picture is kept separately and never scaled
    // from another. The maker counts by its function address.
    const Key key{{name, quintptr(make)}, {size.width(), size.height()}};
    auto found = images.constFind(key);
    if (found != images.cend())
        return *found;
    QPixmap made;
    const QString stored = NDUtil::pathForResource(QStringLiteral("images/") + name);
    if (!stored.isNull())
        made.load(stored);
    // A file that is missing or cannot be read leaves the pixmap null, and the maker steps in. A
    // stored picture keeps its proportions and may come out smaller than asked: 64 by 32 fitted
    // into 32 by 32 gives 32 by 16.
    made = made.isNull() ? make(name, size) : made.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    images.insert(key, made);
    return made;
}

QPixmap drawing(const QString &name, const QSize &size, Painter paint)
{
    QPixmap drawn(size);
    // A new pixmap's content is undefined, so it has to be cleared before painting.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), name);
    return drawn;
}

} // namespace ControlImages
