#pragma once

#include "HttpResponse.h"
#include "NDHttpClient.h"
#include "NDScalar.h"
#include "NDURLRequest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Every server operation, each an asynchronous call whose typed result
// reaches its callback on the main thread exactly once (a few have
// synchronous twins). One API object serves one caller: make it with
// std::make_shared, because a call keeps its object alive until its callback
// has run. The operations live in several source files by area:
//   NDNewSeverApi.cpp          the object, the session-expiry check
//   NDNewSeverApiParsers.cpp   answer parsers and batch path-list builders
//   NDNewSeverApiTransfer.cpp  chunked upload, ranged download, region, style
//   NDNewSeverApiAccount.cpp   sign-in, user record, second factor, password
class NDNewSeverApi : public std::enable_shared_from_this<NDNewSeverApi>
{
public:
    template<typename R>
    using Result = std::function<void(const R &)>;
    using SuccessBlock = std::function<void(const NDHttpClient::Ptr &, const QVariant &)>;
    using FailureBlock = std::function<void(const NDHttpClient::Ptr &, const NDNetworkError &)>;

    // The fixed end of the signed jump digest, shared with the service.
    static constexpr const char *JumpDigestSuffix = "ixouhnposp";

    NDNewSeverApi(const QString &server, const QString &fileServer, const QString &session = QString());
    static std::shared_ptr<NDNewSeverApi> initWithServer(const QString &server, const QString &fileServer,
                                                         const QString &session = QString());

    QString host() const { return m_host; }
    QString fileHost() const { return m_fileHost; }
    QString sessionid() const;
    void setSessionid(const QString &session);

    // --- Responses and the session-expiry check --------------------------------

    void checkSession(const HttpResponse &response, const NDHttpClient::Ptr &client = nullptr);
    static void postSessionExpiresNotification();
    // Sends synchronously, maps into the response, then checks the session.
    void sendRequest(const NDHttpClient::Ptr &client, HttpResponse &response);
    static ErrorInfo getErrorHttpResponse(const NDNetworkError &error);

    // --- Answer parsers --------------------------------------------------------

    std::optional<NDUserInfo> getUserInfo(const QVariant &answer);
    std::optional<Entry> getEntry(const QVariant &answer);
    std::optional<CommitResponse> parseCommit(const QVariant &answer);
    QList<ErrorInfo> getErrorInfoArr(const QVariant &answer);
    std::optional<DeltaResponse> getDeltaResponse(const QVariant &answer);
    std::optional<QList<Delivery>> getDelivery(const QVariant &answer);
    std::optional<Folder_Info> folderInfo(const QVariant &answer);
    std::optional<AccountInfo> parseAccountInfo(const QVariant &answer);
    QList<Revision> getRevisions(const QVariant &answer);
    // The manifest is read from the downloaded bytes, in memory.
    VersionResponse getVersionResponse(const GetFileResponse &response);
    std::optional<NDUserInfo> getDelta(const QVariant &answer);
    std::optional<ShareEntry> getShareEntry(const QVariant &answer);
    std::optional<Entry> getEntryFromSearchResult(const QVariant &answer);
    std::optional<CommitResponse> getCommitResponse(const QVariant &answer);
    std::optional<ErrorInfo> getErrorInfo(const QVariant &answer);
    QVariantList getEmailArray(const QVariant &answer);

    // --- Batch path-list builders ----------------------------------------------
    // Parallel lists indexed like `paths`; an empty list counts as not given.
    // Values keep their JSON type.

    // neid only for "share_in" and "share_out" items.
    QVariantList dictofWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                    const QVariantList &froms, const QVariantList &prefixNeids,
                                    const QVariantList &neids, const QVariantList &revs);
    // No neid.
    QVariantList dictofWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                    const QVariantList &froms, const QVariantList &prefixNeids,
                                    const QVariantList &revs);
    // neid always.
    QVariantList dictionaryWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                        const QVariantList &froms, const QVariantList &prefixNeids,
                                        const QVariantList &revs, const QVariantList &neids);

    // --- Chunked transfer: request builders (nothing is sent) ------------------

    NDURLRequest getdownloadFileRequest(const QString &path, const QString &rev, const QString &from,
                                        const QString &path_type, const NDScalar &prefix_neid,
                                        const NDScalar &neid, qint64 fileOffset, qint64 size, bool isSync);
    NDURLRequest getQueryHashRequest(const QStringList &hashes, const QString &serverPath, bool isSync);
    // Nothing without an upload id, a hash or the block.
    std::optional<NDURLRequest> getUploadDataRequest(const QString &uploadId, const QString &hash,
                                                     const QByteArray &chunkData, const QString &serverPath);
    NDURLRequest getCommitReuest(const QString &path, const QString &path_type, const NDScalar &from,
                                 const NDScalar &prefix_neid, qint64 fileSize, bool isOverwrite,
                                 const NDScalar &parent_rev, const QStringList &hashArr,
                                 const QString &serverPath, bool isSync);
    NDURLRequest getRegionGetRequest();

    // --- Chunked transfer: calling operations ----------------------------------

    void authUpload(const QString &path, const QString &pathType, const QString &from,
                    const NDScalar &prefix_neid, qint64 size, const NDScalar &neid, Result<EntryResponse> result);
    void putZeroFileWithFileName(const QString &path, const QString &path_type, const QString &from,
                                 const QString &prefix_neid, const QByteArray &fileContent, const QString &rev,
                                 const QString &serverPath, bool isSync, Result<EntryResponse> result);
    void putFileWithFileName(const QString &path, const QString &path_type, const QString &from,
                             const QString &prefix_neid, const QByteArray &fileContent, const QString &rev,
                             Result<EntryResponse> result);
    NDHttpClient::Ptr getFileWithFileName(const QString &path, const QString &rev, const NDScalar &from,
                                          const QString &path_type, const NDScalar &prefix_neid,
                                          qint64 fileOffset, qint64 size, SuccessBlock success, FailureBlock failure);
    NDHttpClient::Ptr uploadWithUploadId(const QString &uploadId, const QString &hash, const QByteArray &chunkData,
                                         const QString &serverPath, NDHttpClient::ProgressBlock progress,
                                         SuccessBlock success, FailureBlock failure);
    void queryHash(const QStringList &hashes, const QString &serverPath, bool isSync, Result<CommitResponse> result);
    void commitWithFileName(const QString &path, const QString &path_type, const QString &from,
                            const NDScalar &prefix_neid, qint64 fileSize, bool isOverwrite, const QString &parent_rev,
                            const QStringList &hashArr, const QString &serverPath, bool isSync,
                            Result<CommitResponse> result);
    void regionGet(Result<RegionResponse> result);
    // Fills the shared NDStyleModel; the callback runs once, whatever happened.
    void getPersonStyle(std::function<void()> result);
    // Posts "KRegionAddressChanged" {"region": ...} when the answer names a region.
    void checkRegionAddress(const QVariant &answer);

    // --- Sign-in and account ---------------------------------------------------

    void loginWithUserName(const QString &userName, const QString &password, Result<SessionResponse> resp);
    SessionResponse loginWithUserName(const QString &userName, const QString &password);
    SessionResponse entLoginWithUserName(const QString &userName, const QString &password);
    void getUserInfoByUserInformationResult(Result<SessionResponse> result);
    SessionResponse getUserInfoByUserName();
    void serverJump(Result<SessionResponse> result);
    void serverJumpUrl(const QString &url, std::function<void(const QString &)> result);
    // The one-time code of the second factor, sent with the second factor's own
    // cookie; the answer's session id replaces this object's.
    void tfa_otp(const QString &otp, const QString &cookie, Result<HttpResponse> second_auth_result);
    // Starting the push confirmation, its state and the QR code.
    void tfa_push(const QString &cookie, Result<HttpResponse> second_auth_result);
    void tfa_stat_get(const QString &cookie, Result<HttpResponse> result);
    void tfa_qrcode_get(Result<HttpResponse> second_auth_result);
    // Synchronous: the callback runs before the call returns.
    void modifyPasswordWithUser(const QString &user, const QString &password, const QString &oldPassword,
                                Result<SessionResponse> result);

private:
    NDHttpClient::Ptr client(const QString &host, const QString &path, const QString &method,
                             const QVariant &params = {}) const;

    QString m_host;
    QString m_fileHost;
    mutable std::mutex m_mutex;
    QString m_sessionid;
};
