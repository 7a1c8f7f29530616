#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The transfer list's images by name: the state icons
// ("Transfer-state-icon", "Transfer-start-button" and, for uploads,
// "Transfer-start-button-upload", "Transfer-pause-button",
// "Transfer-error-icon", "Transfer-complete-icon") and the 16-point type
// icons ("folder_16.png", "<type>_16.png"). A picture in the resource
// folder's "images" wins; otherwise a plain drawing, so no cell shows a
// hole. Each is made once per size: the list repaints every second.
namespace TransferImages {

QPixmap image(const QString &name, const QSize &size);

} // namespace TransferImages
