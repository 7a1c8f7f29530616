#pragma once

#include <QStringList>

class QMimeData;

namespace NDUtil {

// The paths of the local files a drag carries; links and remote items are
// passed over.
QStringList localFilePaths(const QMimeData *data);

} // namespace NDUtil
