/*
 * Turns a drag's URLs into local paths, keeping their order and duplicates.
 */
#include "LocalDrag.h"

#include <QMimeData>
#include <QUrl>

namespace NDUtil {

QStringList localFilePaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        // A file URL can still carry an empty path.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace NDUtil
