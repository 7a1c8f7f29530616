#pragma once

#include "NDUserInfo.h"

#include <QString>

#include <optional>

class QLineEdit;

// What the page's commands (WebPageCommands) ask of the window that shows the
// server's page: the signed-in user, the search field, and the refreshes and
// sign-out the page can ask for. The main window implements it, so that the
// commands need not know the window's class. Main thread only.
class WebPageHost
{
public:
    virtual std::optional<NDUserInfo> userInfo() const = 0;
    virtual QLineEdit *searchTextField() const = 0;
    // The user record of the session, the header and the page afresh.
    virtual void Refresh() = 0;
    virtual void RefreshFolder(const QString &path, const QString &pathType) = 0;
    virtual void LoginOut() = 0;
    // The latest user record from the server, into the header and the tray.
    virtual void getUserInfo() = 0;

protected:
    ~WebPageHost() = default;
};
