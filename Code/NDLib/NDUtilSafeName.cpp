#include "NDUtilSafeName.h"

#include <QString>

namespace NDUtil {

namespace {

// A UTF-16 code unit takes at most three bytes in UTF-8 (a surrogate pair,
// two units, takes four), so short names need no encoding to be measured.
qsizetype maxBytesOf(QStringView name)
{
    return name.size() * 3;
}

} // namespace

bool isSafeName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    if (name.contains(u'/') || name.contains(QChar(0)))
        return false;
    if (maxBytesOf(name) > kMaxNameBytes && name.toUtf8().size() > kMaxNameBytes)
        return false;
    return true;
}

bool isSafeRelativePath(QStringView path)
{
    if (path.isEmpty())
        return false;
    for (const QStringView part : path.tokenize(u'/')) {
        if (!isSafeName(part))
            return false;
    }
    return true;
}

bool isSafeLocalPath(QStringView path)
{
    return path.startsWith(QLatin1Char('/')) && isSafeRelativePath(path.mid(1));
}

} // namespace NDUtil
