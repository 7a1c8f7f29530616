#pragma once

#include "NDUserInfo.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class NDTaskManager;

// The one session of the process: who is signed in, with which session id and
// CSRF token, and the user records of the sign-in. Any thread may read or
// write it: every field is guarded by one lock and handed out as a copy.
class NDUserSession
{
public:
    // The shared session, made on first use.
    static NDUserSession *shareUserSession();
    // The shared session, or nullptr before the first shareUserSession().
    static NDUserSession *getUserSession();

    NDUserSession(const NDUserSession &) = delete;
    NDUserSession &operator=(const NDUserSession &) = delete;

    QString currentUserName() const;
    void setCurrentUserName(const QString &name);
    QString currentUserPassword() const;
    void setCurrentUserPassword(const QString &password);
    bool isEmailUser() const;
    void setIsEmailUser(bool emailUser);

    std::shared_ptr<NDTaskManager> taskManager() const;
    void setTaskManager(std::shared_ptr<NDTaskManager> manager);

    QString userUUID() const;
    void setUserUUID(const QString &uuid);

    std::optional<NDUserInfo> getLoginUserInfo() const;
    void setLoginUserinfo(const std::optional<NDUserInfo> &info);
    std::optional<NDUserInfo> firstGetUserinfo() const;
    void setFirstGetUserinfo(const std::optional<NDUserInfo> &info);

    QString getLoginError() const;
    QString getLoginErrorCode() const;
    void setLoginError(const QString &message, const QString &code);

    qint32 existTaskcount() const;
    void setExistTaskcount(qint32 count);
    bool isDomain() const;
    void setIsDomain(bool domain);

    QString sessionid() const;
    void setSessionid(const QString &sessionId);
    QString userName() const;
    void setUserName(const QString &name);
    QString csrfString() const;
    void setCsrfString(const QString &token);
    QString userId() const;
    void setUserId(const QString &id);
    QString disable_personal_space() const;
    void setDisable_personal_space(const QString &value);
    QString disable_delivery_send_email() const;
    void setDisable_delivery_send_email(const QString &value);
    QString uploadFolderPath() const;
    void setUploadFolderPath(const QString &path);
    QString uploadFolderPathType() const;
    void setUploadFolderPathType(const QString &pathType);

    // Bit 0x4 of the sign-in user record's role (or the role "admin").
    bool isAdministrator() const;
    bool isAdminAccount() const { return isAdministrator(); }

private:
    NDUserSession() = default;
    void initBrowePathParameter() {}

    template<typename T>
    T read(const T &field) const
    {
        std::lock_guard lock(m_mutex);
        return field;
    }
    template<typename T>
    void write(T &field, const T &value)
    {
        std::lock_guard lock(m_mutex);
        field = value;
    }

    mutable std::mutex m_mutex;
    QString m_currentUserName;
    QString m_currentUserPassword;
    bool m_isEmailUser = false;
    std::shared_ptr<NDTaskManager> m_taskManager;
    QString m_userUUID;
    std::optional<NDUserInfo> m_loginUserinfo;
    std::optional<NDUserInfo> m_firstGetUserinfo;
    QString m_loginErrorMessage;
    QString m_loginErrorCode;
    qint32 m_existTaskcount = 0;
    bool m_isDomain = false;
    QString m_sessionid;
    QString m_userName;
    QString m_csrfString;
    QString m_userId;
    QString m_disable_personal_space;
    QString m_disable_delivery_send_email;
    QString m_uploadFolderPath;
    QString m_uploadFolderPathType;

    static std::atomic<NDUserSession *> s_shared;
};
