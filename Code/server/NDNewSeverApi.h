#pragma once

#include "HttpResponse.h"
#include "JumpDigest.h"
#include "NDGuarded.h"
#include "NDHttpClient.h"
#include "NDScalar.h"
#include "NDURLRequest.h"

#include <QByteArray>
#include <QUrl>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

// Every server operation, each an asynchronous call whose typed result
// reaches its callback on the main thread exactly once (a few have
// synchronous twins). One API object serves one caller: make it with
// std::make_shared, because a call keeps its object alive until its callback
// has run. The operations live in several source files by area:
//   NDNewSeverApi.cpp          the object, the session-expiry check
//   NDNewSeverApiParsers.cpp   answer parsers and batch path-list builders
//   NDNewSeverApiTransfer.cpp  chunked upload, ranged download, region, style
//   NDNewSeverApiAccount.cpp   sign-in, user record, second factor, password
//   NDNewSeverApiListing.cpp   listings, search, change feed, folder information
//   NDNewSeverApiFiles.cpp     create, delete, move, batch operations, jobs
//   NDNewSeverApiItems.cpp     locks, share links, mail links, revisions, configuration
//   NDNewSeverApiMore.cpp      online-edit jump, extra metadata, bookmarks, logout
//   NDNewSeverApiUpdate.cpp    update check, installer download, statistics beacon
class QNetworkReply;

class NDNewSeverApi : public std::enable_shared_from_this<NDNewSeverApi>
{
public:
    template<typename R>
    using Result = std::function<void(const R &)>;
    using SuccessBlock = std::function<void(const NDHttpClient::Ptr &, const QVariant &)>;
    using FailureBlock = std::function<void(const NDHttpClient::Ptr &, const NDNetworkError &)>;

    // The fixed end of the signed jump digest, shared with the service.
    static constexpr const char *JumpDigestSuffix = JumpDigest::Suffix;

    NDNewSeverApi(const QString &server, const QString &fileServer, const QString &session = QString());
    static std::shared_ptr<NDNewSeverApi> initWithServer(const QString &server, const QString &fileServer,
                                                         const QString &session = QString());

    // Set the hosts before the first call: calls read them unguarded.
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    QString fileHost() const { return m_fileHost; }
    void setFileHost(const QString &fileHost) { m_fileHost = fileHost; }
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
    // The same read from the answer's JSON itself.
    static std::optional<Entry> getEntry(const QJsonDocument &answer);
    std::optional<CommitResponse> parseCommit(const QVariant &answer);
    QList<ErrorInfo> getErrorInfoArr(const QVariant &answer);
    std::optional<DeltaResponse> getDeltaResponse(const QVariant &answer);
    std::optional<DeltaResponse> getDeltaResponse(const QJsonDocument &answer);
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

    // --- Listing, search and change feed ---------------------------------------
    // from, prefix_neid and neid are texts or numbers; a number is sent as its
    // decimal text.

    void metaDatawithPathType(const QString &pathType, const QString &path, bool isIncludeDel,
                              const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                              const NDScalar &neid, bool with_seed, bool list, long limit, const QString &offset,
                              const QString &sortBy, const QString &orderBy, Result<EntryResponse> result);
    // The same without a node id.
    void metaDatawithPathType(const QString &pathType, const QString &path, bool isIncludeDel,
                              const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                              bool with_seed, bool list, long limit, const QString &offset, const QString &sortBy,
                              const QString &orderBy, Result<EntryResponse> result);
    // Addressed by node id when one is given ("/metadata/databox/root" with the
    // path as a parameter), else by path. No session-expiry check.
    void metaDatawithPathType(const QString &pathType, const QString &path, const NDScalar &neid, bool isIncludeDel,
                              const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                              bool with_seed, bool list, long limit, const QString &offset, const QString &sortBy,
                              const QString &orderBy, Result<EntryResponse> result);
    // The same request sent from the calling thread, which waits for the
    // answer at most waitMs.
    EntryResponse metaDataWithPathTypeAndWait(const QString &pathType, const QString &path, const NDScalar &neid,
                                              bool isIncludeDel, const QString &strType, const NDScalar &from,
                                              const NDScalar &prefix_neid, bool with_seed, bool list, long limit,
                                              const QString &offset, const QString &sortBy, const QString &orderBy,
                                              int waitMs);
    // Every child of a folder, asked for in pages of pageSize with "offset"
    // through the node-id listing until a page comes back short. Synchronous:
    // each page waits at most twice the request's time-out. The result is the
    // first page's folder entry holding all children, or the failing page's answer.
    EntryResponse metaDataAllChildren(const QString &pathType, const QString &path, const NDScalar &neid,
                                      const NDScalar &from, const NDScalar &prefix_neid, long pageSize = 1000,
                                      const QString &sortBy = QStringLiteral("asc"),
                                      const QString &orderBy = QStringLiteral("name"));
    // The same pages handed to onPage one by one as they arrive (the folder's
    // entry with that page's children), so callers can start on the first
    // children before the last page is in; onPage returns false to stop
    // asking. The result is the last page's answer, or the failing page's.
    // A firstPageSize above 0 asks for fewer children first, and each page
    // after it for twice as many as the one before, up to pageSize: the
    // caller starts on the first children at once and still has work while
    // the next page is made (a full page right after the first took longer
    // to list than the first page's children took to download).
    using PageHandler = std::function<bool(const Entry &page)>;
    EntryResponse metaDataChildPages(const QString &pathType, const QString &path, const NDScalar &neid,
                                     const NDScalar &from, const NDScalar &prefix_neid, const PageHandler &onPage,
                                     long pageSize = 1000, const QString &sortBy = QStringLiteral("asc"),
                                     const QString &orderBy = QStringLiteral("name"), long firstPageSize = 0);
    // The listing request of one item, built and not sent.
    NDURLRequest getmetaDataRequest(const QString &pathType, const QString &path, bool isIncludeDel,
                                    const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                                    const NDScalar &neid, const QString &rev, bool with_seed, bool list, long limit,
                                    const QString &offset);
    void deltaWithCursor(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                         const NDScalar &prefix_neid, const QString &path_type, const QString &path,
                         Result<DeltaResponse> result);
    // The feed from `cursor` read on the calling thread, which waits for it,
    // page after page: each page reaches `onPage` in order, with whether the
    // server has more after it (a failed page has none), and the reading goes
    // on to that page when `onPage` answers true. The next page is asked for
    // as soon as the cursor can be read off the answer's text, so the server
    // makes it while this thread reads the last one.
    using DeltaPageHandler = std::function<bool(const DeltaResponse &page, bool more)>;
    void deltaPagesAndWait(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                           const NDScalar &prefix_neid, const QString &path_type, const QString &path,
                           const DeltaPageHandler &onPage);
    void searchWithPathType(const QString &pathType, const QString &path, const QString &from,
                            const NDScalar &prefix_neid, const QString &orderBy, const QString &content,
                            Result<EntryResponse> result);
    // Synchronous folder information; nothing on any failure. No session-expiry check.
    std::optional<Folder_Info> getFolder(const QString &path, const QString &pathType, const QString &from,
                                         const NDScalar &prefix_neid, const NDScalar &neid);

    // --- File and batch operations -----------------------------------------------
    // Batch lists are parallel, indexed like `paths`; an empty list takes the
    // defaults ("self", ""). Values keep their JSON type inside the "json" field.

    void newFolderWithPathType(const QString &pathType, const QString &path, const NDScalar &from,
                               const NDScalar &prefix_neid, Result<EntryResponse> result);
    // The new folder's entry, or nothing unless the answer was status 200.
    std::optional<Entry> newFolderSynWithPathType(const QString &pathType, const QString &path,
                                                  const NDScalar &from, const NDScalar &prefix_neid);
    void createNewFile(const QString &pathType, const QString &path, const QString &file_type, const NDScalar &from,
                       const NDScalar &prefix_neid, Result<HttpResponse> result);
    void deleteFilePathType(const QString &pathType, const QString &path, const QString &from,
                            const NDScalar &prefix_neid, const NDScalar &neid, bool ignore_share,
                            Result<EntryResponse> result);
    // Move or rename with a destination neid; the entry's path_type becomes the source's.
    void moveWithSrcPathType(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                             const NDScalar &srcPrefix_neid, const NDScalar &src_neid, const QString &dstPathType,
                             const QString &dstPath, const NDScalar &dstFrom, const NDScalar &dstPrefix_neid,
                             const NDScalar &dst_neid, bool ignore_share, Result<EntryResponse> result);
    // Without a destination neid; note the source neid comes before its prefix_neid.
    void moveWithSrcPathType(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                             const NDScalar &srcNeid, const NDScalar &srcPrefix_neid, const QString &dstPathType,
                             const QString &dstPath, const NDScalar &dstFrom, const NDScalar &dstPrefix_neid,
                             bool ignore_share, Result<EntryResponse> result);
    void batchDeletePathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                             const QVariantList &neids, const QVariantList &prefixNeids, bool ignore_share,
                             Result<BatchResponse> result);
    BatchResponse batchDeletePathType(const QVariantList &pathTypes, const QVariantList &paths,
                                      const QVariantList &froms, const QVariantList &neids,
                                      const QVariantList &prefixNeids, bool ignore_share);
    void batchMoveWithUrlsPathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                                   const QVariantList &prefixNeids, const QVariantList &neids,
                                   const QString &dstPathType, const QString &disPath, const NDScalar &disFrom,
                                   const NDScalar &disPrefix_neid, const NDScalar &dis_neid, bool ignore_share,
                                   Result<BatchResponse> result);
    // Items with neid and rev.
    void batchCopyWithSrcPathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                                  const QVariantList &prefixNeids, const QVariantList &neids, const QVariantList &revs,
                                  const QString &dstPathType, const QString &disPath, const NDScalar &disFrom,
                                  const NDScalar &disPrefix_neid, Result<BatchResponse> result);
    // Items with rev, no neid.
    void batchCopyWithSrcPathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                                  const QVariantList &prefixNeids, const QVariantList &revs,
                                  const QString &dstPathType, const QString &disPath, const NDScalar &disFrom,
                                  const NDScalar &disPrefix_neid, Result<BatchResponse> result);
    void batchPurgeWithPathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                                const QVariantList &prefixNeids, Result<BatchResponse> result);
    void batchPurgeWithPathType(const QVariantList &pathTypes, const QVariantList &paths, const QVariantList &froms,
                                const QVariantList &prefixNeids, const QVariantList &neids,
                                Result<BatchResponse> result);
    void unDeleteFolderPathType(const QString &pathType, const QString &path, const QString &from,
                                const NDScalar &prefix_neid, Result<EntryResponse> result);
    // One poll of a server job; the answer text holds "is_finish", "progress", "total".
    void asyncQuery(const NDScalar &taskId, Result<EntryResponse> result);
    // Polls the job every half second (through Clock) until it reports
    // "is_finish" or a poll fails, and calls back once with the last answer.
    // After maxPolls unfinished answers it gives up with a time-out error.
    void waitForJob(const NDScalar &taskId, Result<EntryResponse> result, int maxPolls = 1200);
    // "is_finish" of a job answer, as the text "true" or a boolean.
    static bool isJobFinished(const HttpResponse &answer);

    // --- Locks, share links, mail links, revisions, configuration ------------------

    void lockWith(const QString &pathType, const QString &path, const NDScalar &neid, const QString &time,
                  Result<EntryResponse> result);
    void unlockWith(const QString &path, const NDScalar &neid, Result<EntryResponse> result);
    // Calls back with the decoded answer only when the call succeeded; sends
    // nothing (and never calls back) when no entry has a neid.
    void getFileLockStatus(const QList<Entry> &entries, std::function<void(const QVariant &)> result);
    void docsLock(const QString &path, const QString &pathType, const NDScalar &from, const NDScalar &prefix_neid,
                  const NDScalar &neid, const QString &time, Result<EntryResponse> result);
    void previewCADWithNeid(const NDScalar &neid, Result<EntryResponse> result);
    void configGet(const QString &config_type, const QString &config_id, const QString &name,
                   Result<EntryResponse> result);
    void createDeliveryPathType(const QString &pathType, const QString &path, const QString &from,
                                const NDScalar &prefix_neid, const QString &expired, const QString &description,
                                const QString &mode, const QString &password, const NDScalar &neid,
                                Result<DeliveryResponse> result);
    void deleteDeliveryPathType(const QString &pathType, const QString &path, const QString &from,
                                const NDScalar &prefix_neid, Result<DeliveryResponse> result);
    void getDeliveryInfo(const QString &path, const QString &pathType, const QString &from,
                         const NDScalar &prefix_neid, Result<DeliveryResponse> result);
    // No session-expiry check.
    void sendMailWithPathName(const QString &name, bool isfolder, const QString &link, const QString &email,
                              const QString &message, Result<HttpResponse> result);
    // Synchronous, with the session-expiry check.
    HttpResponse sendMailWithPathName(const QString &name, bool isfolder, const QString &link, const QString &email,
                                      const QString &message);
    void revisionList(const QString &path, const QString &pathType, const NDScalar &from,
                      const NDScalar &prefix_neid, const QString &limit, Result<RevisionResponse> result);
    // The answer itself: on failure its text holds "type":"error" and "message".
    void restore(const QString &path, const QString &pathType, const QString &from, const NDScalar &prefix_neid,
                 const NDScalar &neid, const QString &rev, Result<HttpResponse> result);
    void getFolderInfo(const QString &path, const QString &pathType, const QString &from,
                       const NDScalar &prefix_neid, Result<FolderInfoResponse> result);
    void getAccountInforesult(Result<AccountInfoResponse> result);

    // --- Further operations ------------------------------------------------------

    // The answer's `response` is the signed online-edit URL when the server
    // handed out a token, else the first answer unchanged.
    void editOnLine_ServerJump(const QString &url, Result<HttpResponse> result);
    void extraMetadataWithEntryArray(const QList<Entry> &entries, Result<HttpResponse> completion);
    void extra_meta(const QString &neids, Result<EntryResponse> result);
    void bookmarkCreate(const NDScalar &neid, Result<EntryResponse> result);
    void bookmarkDelete(const QString &bookmarkId, Result<EntryResponse> result);
    void funsGetResult(Result<EntryResponse> result);
    void userLogout(Result<SessionResponse> result);
    void getSecurity(Result<SessionResponse> result);

    // --- Update check, installer download, statistics beacon -----------------------

    void checkVersionWithTip(bool tip);
    // The manifest comes from this object's host; the host argument is not used.
    void versionUpdateWithHost(const QString &host, const QString &url, bool isTip);
    NDHttpClient::Ptr downloadNimbraboxApp(const QString &host, const QString &url,
                                           NDHttpClient::ProgressBlock progress,
                                           std::function<void(const NDHttpClient::Ptr &, const QByteArray &)> success,
                                           FailureBlock failure);
    // Fire and forget; never carries the session cookie or "S".
    static void recordAction(const QString &action, const QString &category, const QString &content);
    // The statistics image address (path "/st.gif"), a deployment value.
    static QString statisticsEndpoint();
    static void setStatisticsEndpoint(const QString &url);
    // What the client calls itself to the service, in requests and in the
    // pages it loads.
    static QString clientAgent();
    // A GET of a file the service offers outside the API (the update
    // package), always from the network, with the session's cookie only for
    // the service's own origin. The caller owns the reply and reads it as it
    // arrives.
    static QNetworkReply *openDownload(const QUrl &url);

private:
    // Sends a built sign-in request, waits for it and adopts the session id it answers.
    SessionResponse signInAndWait(const NDHttpClient::Ptr &http);
    enum class Expiry { Check, NoCheck };

    // Sends asynchronously; the answer becomes an R that takes over the
    // exchange, the session-expiry check runs when asked, `fill` reads the
    // answer when nothing failed, and the callback gets the result once on
    // the main thread. `fill` takes the decoded body (a QVariant), or the
    // client itself to read the JSON without decoding it; nullptr reads
    // nothing.
    template<typename R, typename Fill>
    void call(const NDHttpClient::Ptr &http, Expiry expiry, Fill fill, Result<R> result)
    {
        http->sendRequest([self = shared_from_this(), http, expiry, fill = std::move(fill),
                           result = std::move(result)](const HttpResponse &answer) {
            R response;
            response.setHttpResponse(answer);
            if (expiry == Expiry::Check)
                self->checkSession(response, http);
            if (response.succeeded())
                fillFrom(response, *http, fill);
            if (result)
                result(response);
        });
    }
    // The same for an answer holding a page of entries: the answer is parsed
    // and filled on a worker, so the main thread only hands the result on.
    // The expiry check and the callback still run on the main thread, and
    // answers reach their callbacks in the order they arrived.
    template<typename R, typename Fill>
    void callReadingAway(const NDHttpClient::Ptr &http, Expiry expiry, Fill fill, Result<R> result)
    {
        auto response = std::make_shared<R>();
        http->sendRequestReadAway(
            [response, fill = std::move(fill)](NDHttpClient &answered) {
                answered.getHttpResponse(*response);
                if (response->succeeded())
                    fillFrom(*response, answered, fill);
            },
            [self = shared_from_this(), http, expiry, response, result = std::move(result)] {
                if (expiry == Expiry::Check)
                    self->checkSession(*response, http);
                if (result)
                    result(*response);
                // Records the caller kept are its own from here on: a share
                // left in the answer, which is freed off the main thread a
                // moment later, would turn the caller's next move of them
                // into a copy of every record. Records nobody kept stay, to
                // be freed with the answer.
                if constexpr (requires { response->entry.entryArray; }) {
                    if (!response->entry.entryArray.isDetached())
                        response->entry.entryArray = {};
                }
            });
    }
    // The same, sent from the calling thread, which waits for the answer.
    template<typename R, typename Fill>
    R callAndWait(const NDHttpClient::Ptr &http, Expiry expiry, const Fill &fill)
    {
        http->sendRequest();
        return answerOf<R>(http, expiry, fill);
    }
    // The response of an exchange that has ended, filled from its answer.
    template<typename R, typename Fill>
    R answerOf(const NDHttpClient::Ptr &http, Expiry expiry, const Fill &fill)
    {
        HttpResponse answer;
        http->getHttpResponse(answer);
        R response;
        response.setHttpResponse(answer);
        if (expiry == Expiry::Check)
            checkSession(response, http);
        if (response.succeeded())
            fillFrom(response, *http, fill);
        return response;
    }
    template<typename R, typename Fill>
    static void fillFrom(R &response, const NDHttpClient &http, const Fill &fill)
    {
        if constexpr (std::is_null_pointer_v<Fill>) {
            return;
        } else {
            if constexpr (std::is_constructible_v<bool, const Fill &>) {
                if (!fill)
                    return;
            }
            if constexpr (std::is_invocable_v<const Fill &, R &, const NDHttpClient &>)
                fill(response, http);
            else
                fill(response, http.parseResponseDic());
        }
    }
    // The change-feed request of one page, and the filling of its answer.
    NDHttpClient::Ptr deltaClient(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                                  const NDScalar &prefix_neid, const QString &path_type, const QString &path) const;
    std::function<void(DeltaResponse &, const NDHttpClient &)> deltaFiller();
    // Where a feed page leaves off, read off the answer's text before it is
    // parsed; nothing when the text is beyond the plain scan.
    struct FeedPosition
    {
        QString cursor;
        bool hasMore = false;
    };
    static std::optional<FeedPosition> feedPosition(const NDHttpOperation &answer);
    // Fills an EntryResponse's entry as getEntry would, from the answer's JSON.
    std::function<void(EntryResponse &, const NDHttpClient &)> entryFiller();
    // POST "/fileops/<operation>" whose one form field "json" holds the members in order.
    NDHttpClient::Ptr batchClient(const QString &operation, const QList<QPair<QString, QVariant>> &members) const;
    // The batch copy of the items into the destination folder.
    NDHttpClient::Ptr batchCopyClient(const QVariantList &items, const QString &dstPathType, const QString &disPath,
                                      const NDScalar &disFrom, const NDScalar &disPrefix_neid) const;
    // Fills a BatchResponse's per-item errors.
    std::function<void(BatchResponse &, const QVariant &)> batchFiller();
    NDHttpClient::Ptr client(const QString &host, const QString &path, const QString &method,
                             const QVariant &params = {}) const;

    QString m_host;
    QString m_fileHost;
    // Replaced by the session while requests of other threads read it.
    NDGuarded<QString> m_sessionid;
};
