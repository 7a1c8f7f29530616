// The guard the main window's actions ask before they touch a file another
// user has locked.
#include "MainWindowController.h"

#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"

bool MainWindowController::unlockMessage(const QList<Entry> &entries)
{
    if (entries.isEmpty() || entries.first().isDir.toBool())
        return false;
    const Entry &item = entries.first();
    // The window's record comes with its first user-information answer; the
    // sign-in's record stands in until then.
    const std::optional<NDUserInfo> user =
        m_userInfo ? m_userInfo : NDUserSession::shareUserSession()->getLoginUserInfo();
    if (user && item.lock_uid.toText() == user->uid)
        return false;
    if (item.lock_uid.toLongLong() == 0)
        return false;
    NDUserSession::shareUserSession()->getNDNewServerApi()->getFolderInfo(
        item.path.toText(), item.path_type.toText(), item.from.toText(), item.prefix_neid,
        [](const FolderInfoResponse &answer) {
            // A failed request names nobody.
            const QString owner = answer.folderInfo ? answer.folderInfo->lock_username : QString();
            NDUtil::showAlert(NDUtil::localized(QStringLiteral("The file has been locked by")) + owner
                              + NDUtil::localized(QStringLiteral("Please contact to unlock and try again")));
        });
    return true;
}
