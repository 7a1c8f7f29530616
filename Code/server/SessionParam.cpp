/*
 * Keeps the session values in one process-wide record behind a single mutex, and routes the public
 * getters and setters through two templates that pick a field by member pointer. Two calls in a
 * row take the lock twice, so a session id and a token read together may come from different
 * sign-ins.
 */
#include "SessionParam.h"

#include <mutex>

namespace {

struct Values
{
    std::mutex mutex;
    QString sessionId;
    QString csrfToken;
    QString userId;
    std::optional<NDUserInfo> loginUser;
};

Values &values()
{
    static Values shared;
    return shared;
}

template <typename T>
T read(T Values::*member)
{
    Values &all = values();
    std::lock_guard lock(all.mutex);
    // The returned copy is made before the lock guard is destroyed, so no reference to the shared
    // field leaves the lock.
    return all.*member;
}

template <typename T>
void write(T Values::*member, const T &value)
{
    Values &all = values();
    std::lock_guard lock(all.mutex);
    all.*member = value;
}

} // namespace

QString SessionParam::sessionId() { return read(&Values::sessionId); }
void SessionParam::setSessionId(const QString &value) { write(&Values::sessionId, value); }
QString SessionParam::csrfToken() { return read(&Values::csrfToken); }
void SessionParam::setCsrfToken(const QString &value) { write(&Values::csrfToken, value); }
QString SessionParam::userId() { return read(&Values::userId); }
void SessionParam::setUserId(const QString &value) { write(&Values::userId, value); }
std::optional<NDUserInfo> SessionParam::loginUser() { return read(&Values::loginUser); }
void SessionParam::setLoginUser(const std::optional<NDUserInfo> &value) { write(&Values::loginUser, value); }
