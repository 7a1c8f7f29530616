#pragma once

#include "DBUserInfo.h"
#include "NDUserInfo.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Entry;
class EntryResponse;
class ErrorInfo;
class HttpResponse;
class NDBrowse;
class NDNewSeverApi;
class NDTask;
class NDTaskManager;
class NetworkParam;
class QTimer;
class SessionResponse;
class SyncDisk;
struct TaskInfo;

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

    // A new API object on every call: the configured server host (read afresh)
    // as server and file server, and the current session id.
    std::shared_ptr<NDNewSeverApi> getNDNewServerApi() const;

    // Sign-in roads (NDUserSessionLogin.cpp).
    // Every road reports on the main thread, where the server answers arrive.
    using LoginResult = std::function<void(bool)>;
    using UserInfoResult = std::function<void(const SessionResponse &)>;
    using SecondAuthResult = std::function<void(const HttpResponse &)>;
    // Shows the signed-in user in the application's status menu; the
    // application installs it, the session calls it after each sign-in.
    using TitleBarRefresh = std::function<void(const std::optional<NDUserInfo> &)>;

    // On a server host that contains this name, sign-in names are sent with
    // their kind: "email:<name>" or "mobile:<name>".
    static constexpr const char *PublicServiceHost = "box.nimbra.example";
    // Between two checks of the network watch (shortened through Clock in tests).
    static constexpr int NetworkWatchIntervalMs = 60000;

    // What a password sign-in of a second-factor account leaves for the
    // windows that finish it: the challenge id (sent back as the cookie
    // "X-NIMBRA-TFA-ID") and the sign-in answer's "second_auth" and "isBinding".
    struct SecondFactorStart
    {
        QString tfaCookie;
        QString secondAuth;
        QString isBinding;
    };
    // getLoginErrorCode() of a password sign-in that stopped for a second factor.
    static constexpr const char *SecondAuthCode = "second_auth";
    // The status a second-factor answer is passed on with when it says "ok"
    // but brings no session id and user record: it signs nobody in, and the
    // windows treat it as any refused answer.
    static constexpr const char *NoSignInStatus = "502";

    // Password road: reports true once the user is remembered, the region has
    // arrived and the engines have started. A second-factor account stops at
    // the sign-in answer: the typed name becomes currentUserName() and is
    // remembered, no session id or user record is kept, and the road reports
    // false with SecondAuthCode; secondFactorStart() then holds the challenge.
    void loginWithUsername(const QString &name, const QString &password, bool isAutoLogin, bool isSavePassword,
                           LoginResult resuilt);
    // Web road, after the login page has handed over the session id and the
    // CSRF token: reports true as soon as the user record is stored.
    void getLoginUserInfoUserName(const QString &name, const QString &password, LoginResult result);
    // Completes a sign-in from the raw answer of a sign-in call.
    void successLogin(const HttpResponse &response, const QString &userName, const QString &password,
                      bool isAutoLogin, bool isSavePassword);
    // The challenge of the latest password sign-in when it stopped for a
    // second factor; nothing after any other outcome.
    std::optional<SecondFactorStart> secondFactorStart() const;
    // Second factor. The one-time code and the state request sign the user in
    // when the service answers 200 with a user name and a session id, and
    // then hand the user to the status menu; every answer is passed on, one
    // that says "ok" without signing in as NoSignInStatus. The push answer is
    // logged here, its id masked.
    void tfa_push(const QString &cookie, SecondAuthResult second_auth_result);
    void tfa_stat_get(const QString &cookie, SecondAuthResult result);
    void tfa_otp(const QString &otp, const QString &cookie, SecondAuthResult second_auth_result);
    // The argument is not sent: the service's code needs no parameter.
    void tfa_qrcode_get(double, SecondAuthResult second_auth_result);
    // The latest user record; a record in the answer replaces getLoginUserInfo().
    void getUserInfo(UserInfoResult result);
    void isAutoLogin(LoginResult result);
    // Remembered users of the task database, the latest sign-in first.
    std::optional<QList<DBUserInfo>> getAllUser();
    std::optional<DBUserInfo> getUserWithUserName(const QString &name);
    void setTitleBarRefresh(TitleBarRefresh refresh);

    // Engine start, network watch, logout (NDUserSessionEngine.cpp). Main thread.
    // Arms the next check of the network watch (one timer, restarted).
    void testDispatch_after();
    // One check: the first failed check of a run raises one alert; the first
    // good check restarts the failed legacy tasks.
    void isConnectNetwork();
    bool hasConnectFailTask() const;
    void startConnectFailTask();
    // Resumes the stored uploads and downloads, once per sign-in.
    void loadTask();
    void logout();
    // Stops every transfer before the application quits; the session stays.
    void stopTransmission();

    // Listings and transfers (NDUserSessionFacade.cpp). Listings: each call makes a fresh API object; callbacks receive the
    // server's answer unchanged, on the main thread. The synchronous forms
    // work from any thread and end, at the latest after twice the request's
    // time-out, with a transport error ("networkeError", -1001).
    using EntryResult = std::function<void(const EntryResponse &)>;
    using HttpResult = std::function<void(const HttpResponse &)>;
    // The value under "comments", or an invalid QVariant for none.
    using ExtraMetaDataResult = std::function<void(const QVariant &)>;

    EntryResponse browsePath(const QString &pathType, const QString &path, const QString &from,
                             const QString &prefix_neid, const QString &neid, const QString &contentType);
    void browsePath(const QString &pathType, const QString &path, const QString &from, const QString &prefix_neid,
                    const QString &neid, const QString &contentType, EntryResult result);
    void browseWithBrowse(const std::shared_ptr<NDBrowse> &browse, EntryResult respose);
    // One entry's own metadata.
    void metaDataWithPathASync(const QString &pathType, const QString &path, const QString &from,
                               const QString &prefix_neid, const QString &neid, EntryResult result);
    EntryResponse metaDataWithPathSync(const QString &pathType, const QString &path, const QString &from,
                                       const QString &prefix_neid, const QString &neid);
    std::optional<Entry> newFolderSynWithPathType(const QString &pathType, const QString &path, const QString &from,
                                                  const QString &prefix_neid);
    void editOnLine_ServerJump(const QString &url, HttpResult result);
    // Only the files of the list are asked about; without any the answer is
    // nothing, at once and without a request.
    void extraMetaDataWithEntryArray(const QList<Entry> &entries, ExtraMetaDataResult completion);
    QString selectPathType(const QString &pathType) const { return pathType; }

    // Transfer engine. Direction 1 uploads the local path into the entry (a
    // folder); any other direction downloads the entry into the local folder.
    // The empty text when nothing was added (a download target made from a
    // server name that would leave the folder is refused).
    QString addTask(const Entry &entry, qint32 direction, const QString &localPath);
    void addTaskArray(const QList<Entry> &entries, qint32 direction, const QString &localPath);
    // Returns at once; the uploads are added from a worker thread.
    void addUploadTaskArray(const QStringList &localPaths, const Entry &remoteEntry);
    // Sync folders: direction 6 uploads, any other downloads to localPath itself.
    QString addTask(const Entry &entry, qint32 direction, const QString &localPath,
                    const std::shared_ptr<SyncDisk> &syncDisk);
    QString addUploadTask(const QString &localPath, const std::shared_ptr<SyncDisk> &syncDisk,
                          const Entry &remoteEntry);

    // Legacy engine: counts and forwarders to the sign-in's task manager
    // (nothing happens without one).
    qint64 getAllTaskCount() const;
    qint64 getCompleteTaskCount() const;
    qint32 getRunningTaskCount() const;
    void startTask(const QString &taskId);
    void pauseTask(const QString &taskId);
    void removeTask(const QString &taskId, bool isDeleteFile);
    void deleteTask(const QString &taskId);
    QList<std::shared_ptr<NDTask>> getAllTask() const;
    void startAllTasks();
    bool pauseAllTask();
    bool hasStopTask() const;
    // The stored tasks of the signed-in user.
    QList<TaskInfo> loadAllTask() const;
    // Forgets every stored task whose source or destination is the path; always true.
    bool removeTransferTask(const QString &localPath);

    // Legacy transfers: the task id, the empty text without a task manager,
    // "EXIST" for a download that is already queued.
    QString uploadFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                       const QString &remoteFrom, const QString &remotePrefix_neid, const QString &password,
                       bool isDir, const QString &rev, qint64 priv, const QString &syncId);
    // remotePath is the file's own remote path (an edited file going back);
    // rev, when given, is the revision the content is based on, and the
    // service refuses to replace a newer one. Without overwrite the service
    // keeps what is there and stores the upload under a free name beside it.
    QString uploadFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                       const QString &remoteFrom, const QString &remotePrefix_neid, const QString &password,
                       bool isDir, const QString &rev, qint64 priv, const QString &syncId, qint32 userOperType,
                       bool overwrite = true);
    QString downloadFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                         const QString &remoteFrom, const QString &remotePrefix_neid, const QString &password,
                         bool isDir, const QString &rev, qint64 priv, const QString &syncId, qint32 userOperType);
    // Walkers: the entries into a local folder (one alert counts the ones
    // already queued), local paths into a remote folder, and one item each way.
    void downloadFile(const QList<Entry> &entries, const QString &localPath);
    void uploadFile(const QStringList &localPaths, const Entry &remoteEntry);
    void searchLocalChildFile(const QString &localPath, const QString &remotePath, const QString &remotePathType,
                              const QString &remoteFrom, const QString &remotePrefix_neid);
    void searchRemoteChildFile(const QString &remotePath, const QString &localPath, const QString &pathType,
                               const QString &from, const QString &prefix_neid);

    // Local helpers.
    static void creatFloder(const QString &path);
    // The entries whose local counterpart in the folder exists.
    static QList<Entry> isExistFileWithFilePath(const QString &folder, const QList<Entry> &entries);
    // The local path of a remote item in the folder (a ".lock" extension
    // dropped); a null text when the remote name is not a safe file name.
    static QString filePathWithBoxDataPath(const QString &remotePath, const QString &folder);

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
    std::optional<NDUserInfo> m_firstGetUserinfo;
    QString m_loginErrorMessage;
    QString m_loginErrorCode;
    qint32 m_existTaskcount = 0;
    bool m_isDomain = false;
    QString m_userName;
    QString m_disable_personal_space;
    QString m_disable_delivery_send_email;
    QString m_uploadFolderPath;
    QString m_uploadFolderPathType;
    std::optional<SecondFactorStart> m_secondFactorStart;

    static std::atomic<NDUserSession *> s_shared;

    // Sign-in roads and engine start.
    void failLogin(const ErrorInfo &error, const LoginResult &result);
    void rememberSignIn(const QString &name, const QString &password, bool isAutoLogin, bool isSavePassword);
    void rememberUser(const QString &name, const QString &password, bool isAutoLogin, bool isSavePassword);
    void refreshTitleBar();
    // Takes a sign-in's session id and user as the session's own, with the
    // latest CSRF token when one came.
    void adoptSignIn(const QString &session, const NDUserInfo &user);
    void awaitSecondFactor(const SessionResponse &signIn, const QString &name, const QString &password,
                           bool isAutoLogin, bool isSavePassword, const LoginResult &result);
    // The answer as the windows are to see it (see NoSignInStatus).
    HttpResponse completeSecondFactor(const std::shared_ptr<NDNewSeverApi> &api, const HttpResponse &answer);
    // Starts the second-factor form once the region has arrived, unless
    // the engines already run.
    void startEnginesAfterSecondFactor(const std::shared_ptr<NDNewSeverApi> &api);
    void startEngines(const NetworkParam &param, bool resumeStoredTransfers);
    void stopNetworkWatch();
    void stopLegacyEngine();
    void pauseSyncFolderTransfers(const QList<std::shared_ptr<SyncDisk>> &folders);

    TitleBarRefresh m_titleBarRefresh;            // under m_mutex
    QPointer<QTimer> m_networkWatch;              // main thread
    std::atomic<quint32> m_networkFailCount{0};   // failed checks in a row
    std::atomic<bool> m_tasksLoaded{false};       // stored transfers resumed for this sign-in
};
