#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The small images of the shared controls by name: a picture in the
// resource folder's "images" when there is one, else a plain drawing of
// its own, so a control never shows a hole. Known drawings: the
// breadcrumb's arrow "Transfer-start", the share-link badge
// "fileType-link", the lock "addLock", and the type icons named by
// NDUtil::getImageName (folders and files).
namespace ControlImages {

QPixmap image(const QString &name, const QSize &size);

} // namespace ControlImages
