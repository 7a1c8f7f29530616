/*
 * Hands an address or path to the shared Workspace and shows one alert for a failure, whether it
 * comes back as false or through the callback.
 */
#include "DesktopOpen.h"

#include "AlertPresenter.h"
#include "NDUtilText.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QUrl>

namespace {

using NDUtil::localized;

} // namespace

bool DesktopOpen::page(const QString &address)
{
    if (Workspace::shared().openUrl(QUrl(address, QUrl::TolerantMode), &DesktopOpen::tellPageFailed))
        return true;
    tellPageFailed();
    return false;
}

bool DesktopOpen::item(const QString &path)
{
    // The lambda keeps its own copy of the path, so the callback does not depend on the caller's
    // string.
    if (Workspace::shared().openFile(path, [path] { tellItemFailed(path); }))
        return true;
    tellItemFailed(path);
    return false;
}

void DesktopOpen::tellPageFailed()
{
    AlertPresenter::shared().present({localized("Alert"), localized("No browser could open the page"),
                                      {localized("OK")}, AlertRequest::Informational});
}

void DesktopOpen::tellItemFailed(const QString &path)
{
    // A path ending in a slash has an empty fileName(): "/home/x/" is named whole, "/home/x/a.txt"
    // as "a.txt".
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    AlertPresenter::shared().present({localized("Alert"), localized("No program could open the item").arg(name),
                                      {localized("OK")}, AlertRequest::Informational});
}
