// The guard the main window's actions ask before they touch a file another
// user has locked.
#include "MainWindowController.h"

#include "NDUserSession.h"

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
    showLockOwnerMessage(item);
    return true;
}
