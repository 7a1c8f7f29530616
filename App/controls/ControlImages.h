#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QRectF;

// The small images of the shared controls by name: a picture in the
// resource folder's "images" when there is one, else a plain drawing of
// its own, so a control never shows a hole. Known drawings: the
// breadcrumb's arrow "Transfer-start", the share-link badge
// "fileType-link", the lock "addLock", and the type icons named by
// NDUtil::getImageName (folders and files).
namespace ControlImages {

QPixmap image(const QString &name, const QSize &size);

// What makes the picture of a name that has no file.
using Maker = QPixmap (*)(const QString &name, const QSize &size);
// Paints the drawing of a name into the area.
using Painter = void (*)(QPainter &painter, const QRectF &area, const QString &name);

// The picture of a name at a size, made once per maker for the process: the
// file in the resource folder's "images", scaled to fit, else what the maker
// makes.
QPixmap picture(const QString &name, const QSize &size, Maker make);
// A clear picture of the size with the name's drawing, smoothed.
QPixmap drawing(const QString &name, const QSize &size, Painter paint);

} // namespace ControlImages
