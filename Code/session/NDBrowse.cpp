/*
 * Makes navigation steps and compares them by location. A copy is a new object, so the history,
 * which finds steps by pointer, does not take it for the original. Both comparisons need equal
 * path types.
 */
#include "NDBrowse.h"

#include "NBLog.h"

NDBrowsePtr NDBrowse::browseWithStyle(qint64 style)
{
    return std::make_shared<NDBrowse>(style);
}

NDBrowsePtr NDBrowse::browseWithAnBrowse(const NDBrowsePtr &browse)
{
    // A null source gives a plain listing step, so the result is never null.
    if (!browse)
        return browseWithStyle(List);
    NDBrowsePtr copy = browseWithStyle(browse->browseStyle);
    // The search words are not among the copied fields, so a copied search step starts without
    // them.
    copy->browseParamates.path = browse->browseParamates.path;
    copy->browseParamates.pathType = browse->browseParamates.pathType;
    copy->browseParamates.from = browse->browseParamates.from;
    copy->browseParamates.prefixNeid = browse->browseParamates.prefixNeid;
    return copy;
}

bool NDBrowse::isEqualToBrowse(const NDBrowsePtr &browse) const
{
    // A step without a location equals nothing, not even another one.
    if (!browse || browseParamates.path.isNull() || browseParamates.pathType.isNull())
        return false;
    if (browseParamates.pathType != browse->browseParamates.pathType || browseParamates.path != browse->browseParamates.path)
        return false;
    NBLogDebug(QStringLiteral("the same browse step: path_type:%1, path:%2")
                   .arg(browse->browseParamates.pathType, browse->browseParamates.path));
    return true;
}

bool NDBrowse::isEqualOrContainsBrowse(const NDBrowsePtr &browse) const
{
    if (!browse || browseParamates.path.isNull() || browse->browseParamates.path.isNull())
        return false;
    if (browseParamates.pathType != browse->browseParamates.pathType)
        return false;
    const QString &mine = browseParamates.path;
    QString folder = browse->browseParamates.path;
    if (mine == folder)
        return true;
    // The closing slash limits the prefix test to whole folder names: /a becomes /a/, which
    // matches /a/b but not /ab.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return mine.startsWith(folder);
}

QString NDBrowse::description() const
{
    return QStringLiteral("path: -> %1  pathType: -> %2").arg(browseParamates.path, browseParamates.pathType);
}
