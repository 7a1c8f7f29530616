/*
 * Asks SessionParam for the login user on each call, keeping no copy; without one the answer is a
 * null QString.
 */
#include "NDDatabaseUser.h"

#include "SessionParam.h"

namespace NDDatabaseUser {

QString loginUserName()
{
    const std::optional<NDUserInfo> user = SessionParam::loginUser();
    return user ? user->userName : QString();
}

QString loginUserId()
{
    const std::optional<NDUserInfo> user = SessionParam::loginUser();
    return user ? user->uid : QString();
}

} // namespace NDDatabaseUser
