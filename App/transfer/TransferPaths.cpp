/*
 * Plain string cuts for showing a path; lastComponent works on what trimmed leaves.
 */
#include "TransferPaths.h"

namespace TransferPaths {

QString trimmed(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed;
}

QString lastComponent(const QString &path)
{
    const QString name = trimmed(path);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
    return name == QLatin1String("/") ? name : name.mid(name.lastIndexOf(u'/') + 1);
}

} // namespace TransferPaths
