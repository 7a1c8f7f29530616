/*
 * Fetches the user record asynchronously and drops a late or failed answer.
 */
#include "UserInfoRefresh.h"

#include "HttpResponse.h"
#include "NDUserSession.h"

#include <QPointer>

void refreshUserInfo(QObject *window, std::function<void(const NDUserInfo &)> fresh)
{
    // Turns null once the window is destroyed, so a late answer can tell.
    const QPointer<QObject> self(window);
    NDUserSession::shareUserSession()->getUserInfo([self, fresh = std::move(fresh)](const SessionResponse &answer) {
        if (!self || answer.errorInfo || !answer.userInfo)
            return;
        fresh(*answer.userInfo);
    });
}
