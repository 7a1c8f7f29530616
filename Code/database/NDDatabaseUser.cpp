#include "NDDatabaseUser.h"

#include "NDUserSession.h"

namespace NDDatabaseUser {

QString loginUserName()
{
    const std::optional<NDUserInfo> user = NDUserSession::shareUserSession()->getLoginUserInfo();
    return user ? user->userName : QString();
}

QString loginUserId()
{
    const std::optional<NDUserInfo> user = NDUserSession::shareUserSession()->getLoginUserInfo();
    return user ? user->uid : QString();
}

} // namespace NDDatabaseUser
