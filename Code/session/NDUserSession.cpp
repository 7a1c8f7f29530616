/*
 * Holds the state of the process's one sign-in and gives other code access to it. The object is
 * made once and published through an atomic pointer. Its own fields are reached through read and
 * write, which copy under a single mutex, while the session id, CSRF token, user id and login user
 * are forwarded to SessionParam and do not use that mutex. The administrator check and the server
 * API object are worked out from this state on each call.
 */
#include "NDUserSession.h"

#include "NDConfig.h"
#include "NDNewSeverApi.h"
#include "SessionParam.h"

#include <mutex>

// Null from before any code runs until the first shareUserSession call, which is what
// getUserSession reports in that time.
std::atomic<NDUserSession *> NDUserSession::s_shared{nullptr};

NDUserSession *NDUserSession::shareUserSession()
{
    static std::once_flag once;
    // Threads that arrive together wait here until the one running the lambda is done, so they all
    // load the same finished object.
    std::call_once(once, [] {
        auto *session = new NDUserSession; // lives for the whole process
        session->initBrowePathParameter();
        // Stored last: getUserSession reads the pointer without the once flag and must not see a
        // session that is still being set up.
        s_shared.store(session);
    });
    return s_shared.load();
}

NDUserSession *NDUserSession::getUserSession()
{
    return s_shared.load();
}

QString NDUserSession::currentUserName() const { return read(m_currentUserName); }
void NDUserSession::setCurrentUserName(const QString &name) { write(m_currentUserName, name); }
QString NDUserSession::currentUserPassword() const { return read(m_currentUserPassword); }
void NDUserSession::setCurrentUserPassword(const QString &password) { write(m_currentUserPassword, password); }
bool NDUserSession::isEmailUser() const { return read(m_isEmailUser); }
void NDUserSession::setIsEmailUser(bool emailUser) { write(m_isEmailUser, emailUser); }

// The returned copy shares ownership, so a caller can go on using its manager even if another
// thread replaces the session's one meanwhile.
std::shared_ptr<NDTaskManager> NDUserSession::taskManager() const { return read(m_taskManager); }
void NDUserSession::setTaskManager(std::shared_ptr<NDTaskManager> manager) { write(m_taskManager, manager); }

QString NDUserSession::userUUID() const { return read(m_userUUID); }
void NDUserSession::setUserUUID(const QString &uuid) { write(m_userUUID, uuid); }

// The session id, token, user id and login user live where the layers below
// read them (SessionParam).
std::optional<NDUserInfo> NDUserSession::getLoginUserInfo() const { return SessionParam::loginUser(); }
void NDUserSession::setLoginUserinfo(const std::optional<NDUserInfo> &info) { SessionParam::setLoginUser(info); }
// A record separate from the login user above, kept in this object. isAdministrator reads this
// one, so replacing the login user does not change the administrator answer.
std::optional<NDUserInfo> NDUserSession::firstGetUserinfo() const { return read(m_firstGetUserinfo); }
void NDUserSession::setFirstGetUserinfo(const std::optional<NDUserInfo> &info) { write(m_firstGetUserinfo, info); }

QString NDUserSession::getLoginError() const { return read(m_loginErrorMessage); }
QString NDUserSession::getLoginErrorCode() const { return read(m_loginErrorCode); }

void NDUserSession::setLoginError(const QString &message, const QString &code)
{
    // One lock spans both assignments, so two failing sign-ins cannot leave the message of one
    // beside the code of the other. The mutex is not recursive: calling read, write or a getter
    // built on them while holding it would deadlock.
    std::lock_guard lock(m_mutex);
    m_loginErrorMessage = message;
    m_loginErrorCode = code;
}

qint32 NDUserSession::existTaskcount() const { return read(m_existTaskcount); }
void NDUserSession::setExistTaskcount(qint32 count) { write(m_existTaskcount, count); }
bool NDUserSession::isDomain() const { return read(m_isDomain); }
void NDUserSession::setIsDomain(bool domain) { write(m_isDomain, domain); }

QString NDUserSession::sessionid() const { return SessionParam::sessionId(); }
void NDUserSession::setSessionid(const QString &sessionId) { SessionParam::setSessionId(sessionId); }
QString NDUserSession::userName() const { return read(m_userName); }
void NDUserSession::setUserName(const QString &name) { write(m_userName, name); }
QString NDUserSession::csrfString() const { return SessionParam::csrfToken(); }
void NDUserSession::setCsrfString(const QString &token) { SessionParam::setCsrfToken(token); }
QString NDUserSession::userId() const { return SessionParam::userId(); }
void NDUserSession::setUserId(const QString &id) { SessionParam::setUserId(id); }
QString NDUserSession::disable_personal_space() const { return read(m_disable_personal_space); }
void NDUserSession::setDisable_personal_space(const QString &value) { write(m_disable_personal_space, value); }
QString NDUserSession::disable_delivery_send_email() const { return read(m_disable_delivery_send_email); }
void NDUserSession::setDisable_delivery_send_email(const QString &value) { write(m_disable_delivery_send_email, value); }
QString NDUserSession::uploadFolderPath() const { return read(m_uploadFolderPath); }
void NDUserSession::setUploadFolderPath(const QString &path) { write(m_uploadFolderPath, path); }
QString NDUserSession::uploadFolderPathType() const { return read(m_uploadFolderPathType); }
void NDUserSession::setUploadFolderPathType(const QString &pathType) { write(m_uploadFolderPathType, pathType); }

bool NDUserSession::isAdministrator() const
{
    // Works on a copy, so the role is examined after the lock has been released. With no record
    // stored the user counts as no administrator.
    const std::optional<NDUserInfo> first = firstGetUserinfo();
    return first && first->isAdministrator();
}

std::shared_ptr<NDNewSeverApi> NDUserSession::getNDNewServerApi() const
{
    const auto config = NDConfig::getInfoFromXMLConfig();
    // Without a configuration the host is an empty text, and the API object is still made. The
    // session id is taken at this moment, so an object kept across a new sign-in goes on with the
    // id it was made with.
    const QString host = config ? config->serverHost() : QString();
    return NDNewSeverApi::initWithServer(host, host, sessionid());
}
