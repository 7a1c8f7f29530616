#pragma once

#include "NDUserInfo.h"

#include <QString>

#include <optional>

// What the signed-in session hands down to the layers below it: the session
// id, the CSRF token "S", the user's server id and the login user's record
// (its quota included). The session owns these values and writes them here,
// as do the sign-in answers that bring a new token or id; the server calls,
// the databases (the owner of their rows) and the engine (its token and its
// quota check) read them here, so none of them reaches up to the session.
// Each read takes the lock once and copies the value: readers take what they
// need once per request, statement or task, never per block.
class SessionParam
{
public:
    static QString sessionId();
    static void setSessionId(const QString &value);
    static QString csrfToken();
    static void setCsrfToken(const QString &value);
    static QString userId();
    static void setUserId(const QString &value);
    static std::optional<NDUserInfo> loginUser();
    static void setLoginUser(const std::optional<NDUserInfo> &value);

    SessionParam() = delete;
};
