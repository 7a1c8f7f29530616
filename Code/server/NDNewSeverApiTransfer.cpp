// The chunked transfer wire: upload authorisation, zero-byte store, ranged
// download, block-hash query, chunk upload and commit; and the region and the
// enterprise style, which the session fetches beside them.

#include "NDNewSeverApi.h"
#include "NDNewSeverApiForm.h"

#include "NBLog.h"
#include "NDDictionaryHelper.h"
#include "NDServerTrust.h"
#include "NDStyleModel.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"

using ApiForm::joined;
using ApiForm::orDefault;
using ApiForm::textOrEmpty;

namespace {

// The download builders append the caller's path with a plain +, so nothing here supplies a slash
// between the two: "/a.txt" gives "/dl_router/databox/a.txt".
const QString DownloadPath = QStringLiteral("/dl_router/databox");
// Serves two exchanges: on its own it is the address that takes a query of hashes, and with the
// file's path joined on it is the address of the commit.
const QString CommitPath = QStringLiteral("/commit_chunked_upload/commit/databox");

// A block of a chunked upload: its parameters go in the address, the block
// is the body of a POST with the longer timeout.
QVariantMap chunkParams(const QString &uploadId, const QString &hash)
{
    // The offset is "0" for every block: a block is told apart by its hash, and its place in the
    // file is not sent with it.
    return {{QStringLiteral("upload_id"), uploadId}, {QStringLiteral("hash"), hash}, {QStringLiteral("offset"), QStringLiteral("0")}};
}

// Call this only on a client already built as a GET. The parameters are in the address by then, so
// changing the verb afterwards leaves the body free for the raw block.
void postChunk(const NDHttpClient::Ptr &http, const QByteArray &chunkData)
{
    http->setRequestMethod(QStringLiteral("POST"));
    http->setRequestPostBody(chunkData);
    http->request().setTimeoutInterval(NDHttpClient::PostTimeoutMs);
}

// Strips spaces and tabs from both ends only; blanks inside the text and other white space such as
// a newline stay. " \tab c " becomes "ab c".
QString trimmedRev(const QString &rev)
{
    qsizetype first = 0;
    qsizetype last = rev.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // Testing first < last before rev.at() keeps the index in range for an empty rev and for one
    // made of blanks alone.
    while (first < last && blank(rev.at(first)))
        ++first;
    while (last > first && blank(rev.at(last - 1)))
        --last;
    // For a rev of blanks alone, first has reached last, the second loop does not run, and the
    // length of 0 gives an empty string.
    return rev.mid(first, last - first);
}

// Gives each hash a map of its own, because a single QVariantMap holds one value per key and every
// hash uses the key "hashes[]". Order and duplicates are kept: two hashes give two items, and an
// empty list gives none.
QVariantList hashItems(const QStringList &hashes)
{
    QVariantList items;
    for (const QString &hash : hashes)
        items.append(QVariantMap{{QStringLiteral("hashes[]"), hash}});
    return items;
}

// Used in two ways: QVariantMap::insert() merges its one pair into a parameter map, while
// QVariantList::append() adds it as one more item of a list.
const QVariantMap SyncItem{{QStringLiteral("op_type"), QStringLiteral("sync")}};

} // namespace

// ---------------------------------------------------------------------------
// Request builders

NDURLRequest NDNewSeverApi::getdownloadFileRequest(const QString &path, const QString &rev, const QString &from,
                                                   const QString &path_type, const NDScalar &prefix_neid,
                                                   const NDScalar &neid, qint64 fileOffset, qint64 size, bool isSync)
{
    // Only builds the request; the caller sends it. An optional parameter with no value is left
    // out of the query altogether instead of being sent empty.
    QVariantMap params;
    if (!prefix_neid.isEmpty())
        params.insert(QStringLiteral("prefix_neid"), prefix_neid.toText());
    if (!neid.isEmpty())
        params.insert(QStringLiteral("neid"), neid.toText());
    // Trimmed before the test for emptiness, so that a rev of blanks alone counts as no rev and is
    // not sent.
    const QString revText = trimmedRev(rev);
    if (!NDUtil::IsEmpty(revText))
        params.insert(QStringLiteral("rev"), revText);
    if (!NDUtil::IsEmpty(path_type))
        params.insert(QStringLiteral("path_type"), path_type);
    if (!NDUtil::IsEmpty(from))
        params.insert(QStringLiteral("from"), from);
    if (isSync)
        params.insert(SyncItem);

    const NDHttpClient::Ptr http = client(m_host, DownloadPath + path, QStringLiteral("GET"), params);
    http->setRequestHeadersWithfileOffset(fileOffset, size);
    http->request().setTimeoutInterval(NDHttpClient::GetTimeoutMs);
    // No more than the block, or a refusal's few lines when the block is tinier.
    http->request().answerLimit = size > 0 ? qMax<qint64>(size, 64 * 1024) : NDURLRequest::DefaultAnswerLimit;
    // A ranged download only reads, so asking for the same range again changes nothing.
    // getCommitReuest does not set this mark on its request.
    http->request().resendable = true;
    return http->request();
}

// Builds the same query as queryHash, but hands it back unsent, with its own timeout and marked as
// resendable; reading the answer is left to the caller.
NDURLRequest NDNewSeverApi::getQueryHashRequest(const QStringList &hashes, const QString &serverPath, bool isSync)
{
    QVariantList params = hashItems(hashes);
    if (isSync)
        params.append(SyncItem);
    const NDHttpClient::Ptr http = client(serverPath, CommitPath, QStringLiteral("POST"), params);
    http->request().setTimeoutInterval(NDHttpClient::PostTimeoutMs);
    // The answer names the blocks still wanted: as many as a huge file has.
    http->request().answerLimit = NDHttpClient::ListingAnswerLimit;
    http->request().resendable = true;
    NBLogDebug(QStringLiteral("query hash: %1").arg(hashes.join(QStringLiteral(","))));
    return http->request();
}

// Counterpart of uploadWithUploadId for a caller that sends the request itself. The optional must
// be tested before use, since unusable arguments give no request at all.
std::optional<NDURLRequest> NDNewSeverApi::getUploadDataRequest(const QString &uploadId, const QString &hash,
                                                                const QByteArray &chunkData,
                                                                const QString &serverPath)
{
    // The block is tested with isNull(), not isEmpty(): a default-constructed QByteArray is
    // refused, while a block that exists but has zero bytes goes through.
    if (uploadId.isEmpty() || hash.isEmpty() || chunkData.isNull())
        return std::nullopt;
    const NDHttpClient::Ptr http =
        client(serverPath, QStringLiteral("/chunked_upload"), QStringLiteral("GET"), chunkParams(uploadId, hash));
    postChunk(http, chunkData);
    // The service keeps one copy of a block however often it arrives.
    http->request().resendable = true;
    return http->request();
}

// Builds the commit without sending it. Unlike commitWithFileName, it also sends the language, and
// it takes from and parent_rev as NDScalar values.
NDURLRequest NDNewSeverApi::getCommitReuest(const QString &path, const QString &path_type, const NDScalar &from,
                                            const NDScalar &prefix_neid, qint64 fileSize, bool isOverwrite,
                                            const NDScalar &parent_rev, const QStringList &hashArr,
                                            const QString &serverPath, bool isSync)
{
    QVariantList params;
    // These fields go in as one map, the first item of the list, and their keys are present in
    // every commit whatever the arguments hold. The hashes cannot join them there, as their key
    // repeats.
    params.append(QVariantMap{
        {QStringLiteral("overwrite"), isOverwrite ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("parent_rev"), textOrEmpty(parent_rev)},
        {QStringLiteral("is_file_commit"), QStringLiteral("true")},
        {QStringLiteral("path_type"), orDefault(path_type, QStringLiteral(""))},
        {QStringLiteral("from"), textOrEmpty(from)},
        {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)},
        {QStringLiteral("bytes"), QString::number(fileSize)},
        {QStringLiteral("language"),
         NDUtil::currentLanguageIsEnglish() ? QStringLiteral("en") : QStringLiteral("zh")},
    });
    // QList's append() for a list adds its elements, so params stays flat: one map of fields and
    // three hashes make four items. The hashes keep the order the caller gave them.
    params.append(hashItems(hashArr));
    if (isSync)
        params.append(SyncItem);
    const NDHttpClient::Ptr http = client(serverPath, joined(CommitPath, path), QStringLiteral("POST"), params);
    http->request().setTimeoutInterval(NDHttpClient::PostTimeoutMs);
    // A commit that misses blocks names them, as the query of hashes does.
    http->request().answerLimit = NDHttpClient::ListingAnswerLimit;
    return http->request();
}

// Only builds the request. Whoever sends it gets the bare answer, without the step in which
// regionGet hands the region's file server to NDServerTrust.
NDURLRequest NDNewSeverApi::getRegionGetRequest()
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/region/get"), QStringLiteral("GET"));
    // Takes the POST timeout although the request is a GET; regionGet sends the same address
    // without setting a timeout.
    http->request().setTimeoutInterval(NDHttpClient::PostTimeoutMs);
    return http->request();
}

// ---------------------------------------------------------------------------
// Calling operations

void NDNewSeverApi::authUpload(const QString &path, const QString &pathType, const QString &from,
                               const NDScalar &prefix_neid, qint64 size, const NDScalar &, Result<EntryResponse> result)
{
    // The size travels as decimal text, so 1048576 is sent as "1048576". The unnamed NDScalar
    // argument has no effect on the request.
    const QVariantMap params{{QStringLiteral("bytes"), QString::number(size)},
                             {QStringLiteral("path_type"), pathType},
                             {QStringLiteral("from"), from},
                             {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)}};
    const NDHttpClient::Ptr http =
        client(m_host, joined(QStringLiteral("/fileops/auth_upload/databox"), path), QStringLiteral("GET"), params);
    // The callback holds shared references to this object and to the client, because both are used
    // after this method has returned. shared_from_this() requires that the object is already owned
    // by a shared_ptr.
    http->sendRequest([self = shared_from_this(), http, result](const HttpResponse &answer) {
        EntryResponse response;
        response.setHttpResponse(answer);
        if (response.succeeded()) {
            // Done before result is called, so the region notice has been posted by the time the
            // caller acts on the authorisation.
            self->checkRegionAddress(http->parseResponseDic());
            // An answer that yields no entry leaves response.entry at its default while the
            // response still counts as succeeded. Success alone does not prove that an entry was
            // read.
            if (std::optional<Entry> entry = self->getEntry(http->parseResponseDic()))
                response.entry = *entry;
        }
        if (result)
            result(response);
    });
}

// Posts the notice whenever the answer names a region, without comparing it with an earlier one,
// so observers may receive the same region repeatedly. An answer that is not a map converts to an
// empty one and posts nothing.
void NDNewSeverApi::checkRegionAddress(const QVariant &answer)
{
    const QString region = answer.toMap().value(QStringLiteral("region")).toString();
    if (region.isEmpty())
        return;
    NotificationCenter::defaultCenter().post(Notice::regionAddressChanged(), {},
                                             QVariantMap{{QStringLiteral("region"), region}});
}

void NDNewSeverApi::putZeroFileWithFileName(const QString &path, const QString &path_type, const QString &from,
                                            const QString &prefix_neid, const QByteArray &fileContent,
                                            const QString &rev, const QString &serverPath, bool isSync,
                                            Result<EntryResponse> result)
{
    // An unset path_type falls back to "self" here, whereas the commit falls back to empty text.
    QVariantMap params{{QStringLiteral("path_type"), orDefault(path_type, QStringLiteral("self"))},
                       {QStringLiteral("from"), orDefault(from, QStringLiteral(""))},
                       {QStringLiteral("prefix_neid"), orDefault(prefix_neid, QStringLiteral(""))}};
    // parent_rev is left out when there is no rev; commitWithFileName, by contrast, sends the key
    // in every case.
    if (!NDUtil::IsEmpty(rev))
        params.insert(QStringLiteral("parent_rev"), rev);
    if (isSync)
        params.insert(SyncItem);

    // Built as a GET so the parameters stay in the query; the POST carries no body.
    const NDHttpClient::Ptr http =
        client(serverPath, joined(QStringLiteral("/files/databox/"), path), QStringLiteral("GET"), params);
    // This has to follow the construction above: a client built as a POST from the start would not
    // keep the parameters in the query.
    http->setRequestMethod(QStringLiteral("POST"));
    http->setZeroSizeRequestPostBody(fileContent);
    http->sendRequest([self = shared_from_this(), http, result](const HttpResponse &answer) {
        EntryResponse response;
        response.setHttpResponse(answer);
        // Runs on every answer, failed ones included, and before result, so the session has been
        // looked at when the caller learns the outcome.
        self->checkSession(response, http);
        if (response.succeeded()) {
            if (std::optional<Entry> entry = self->getEntry(http->parseResponseDic()))
                response.entry = *entry;
        }
        if (result)
            result(response);
    });
}

void NDNewSeverApi::putFileWithFileName(const QString &path, const QString &path_type, const QString &from,
                                        const QString &prefix_neid, const QByteArray &fileContent, const QString &rev,
                                        Result<EntryResponse> result)
{
    // Forwards to the general form with this object's own file host as the server and without the
    // sync mark.
    putZeroFileWithFileName(path, path_type, from, prefix_neid, fileContent, rev, m_fileHost, false, std::move(result));
}

NDHttpClient::Ptr NDNewSeverApi::getFileWithFileName(const QString &path, const QString &rev, const NDScalar &from,
                                                     const QString &path_type, const NDScalar &prefix_neid,
                                                     qint64 fileOffset, qint64 size, SuccessBlock success,
                                                     FailureBlock failure)
{
    QVariantMap params;
    // The rev decides whether any parameter is sent. Without one the query is empty, and from,
    // prefix_neid and path_type are dropped even if the caller supplied them.
    if (!NDUtil::IsEmpty(rev)) {
        // Tests for absent and null, where getdownloadFileRequest tests isEmpty(); keep the
        // difference in mind when moving code between the two.
        if (!from.isAbsent() && !from.isNull())
            params.insert(QStringLiteral("from"), from.toText());
        if (!prefix_neid.isAbsent() && !prefix_neid.isNull())
            params.insert(QStringLiteral("prefix_neid"), prefix_neid.toText());
        // Sent exactly as given; only getdownloadFileRequest trims the rev.
        params.insert(QStringLiteral("rev"), rev);
        params.insert(QStringLiteral("path_type"), path_type);
    }
    const NDHttpClient::Ptr http = client(m_host, DownloadPath + path, QStringLiteral("GET"), params);
    http->setRequestHeadersWithfileOffset(fileOffset, size);
    // A size of 1000 gives a limit of 65536, a size of 4194304 gives 4194304, and a size of 0 or
    // less gives the default limit.
    http->request().answerLimit = size > 0 ? qMax<qint64>(size, 64 * 1024) : NDURLRequest::DefaultAnswerLimit;
    // The sending call takes a progress callback, but this method offers its caller none, so an
    // empty one fills the place.
    http->sendAsyncRequestProgress([](qint64, qint64, qint64) {}, std::move(success), std::move(failure));
    return http;
}

NDHttpClient::Ptr NDNewSeverApi::uploadWithUploadId(const QString &uploadId, const QString &hash,
                                                    const QByteArray &chunkData, const QString &serverPath,
                                                    NDHttpClient::ProgressBlock progress, SuccessBlock success,
                                                    FailureBlock failure)
{
    // On this early return neither success nor failure is called. The caller must check for
    // nullptr, or it will wait for a completion that does not come.
    if (uploadId.isEmpty() || hash.isEmpty() || chunkData.isNull())
        return nullptr;
    const NDHttpClient::Ptr http =
        client(serverPath, QStringLiteral("/chunked_upload"), QStringLiteral("GET"), chunkParams(uploadId, hash));
    // Must come before the send below, which would otherwise go out as a GET without the block.
    postChunk(http, chunkData);
    http->sendAsyncRequestProgress(std::move(progress), std::move(success), std::move(failure));
    return http;
}

// Asks the server about a list of block hashes; the answer supplies the upload id and needed
// blocks that the chunk uploads work from.
void NDNewSeverApi::queryHash(const QStringList &hashes, const QString &serverPath, bool isSync,
                              Result<CommitResponse> result)
{
    QVariantList params = hashItems(hashes);
    if (isSync)
        params.append(SyncItem);
    const NDHttpClient::Ptr http = client(serverPath, CommitPath, QStringLiteral("POST"), params);
    http->request().answerLimit = NDHttpClient::ListingAnswerLimit;
    http->sendRequest([self = shared_from_this(), http, result](const HttpResponse &answer) {
        CommitResponse response;
        response.setHttpResponse(answer);
        if (response.succeeded()) {
            // The parsed fields are copied one by one because response already holds the HTTP
            // outcome from setHttpResponse(); assigning the whole parsed object would replace that
            // outcome.
            if (const std::optional<CommitResponse> commit = self->parseCommit(http->parseResponseDic())) {
                response.neededBlock = commit->neededBlock;
                response.uploadId = commit->uploadId;
                response.entry = commit->entry;
            }
        }
        if (result)
            result(response);
    });
}

// Sends the commit and reports through result, which may be empty. The hashes follow the fields in
// the caller's order, as in getCommitReuest.
void NDNewSeverApi::commitWithFileName(const QString &path, const QString &path_type, const QString &from,
                                       const NDScalar &prefix_neid, qint64 fileSize, bool isOverwrite,
                                       const QString &parent_rev, const QStringList &hashArr,
                                       const QString &serverPath, bool isSync, Result<CommitResponse> result)
{
    QVariantList params;
    params.append(QVariantMap{
        {QStringLiteral("overwrite"), isOverwrite ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("parent_rev"), parent_rev},
        {QStringLiteral("is_file_commit"), QStringLiteral("true")},
        {QStringLiteral("path_type"), orDefault(path_type, QStringLiteral(""))},
        {QStringLiteral("from"), orDefault(from, QStringLiteral(""))},
        {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)},
        {QStringLiteral("bytes"), QString::number(fileSize)},
    });
    params.append(hashItems(hashArr));
    if (isSync)
        params.append(SyncItem);
    const NDHttpClient::Ptr http = client(serverPath, joined(CommitPath, path), QStringLiteral("POST"), params);
    http->request().answerLimit = NDHttpClient::ListingAnswerLimit;
    http->sendRequest([self = shared_from_this(), http, result](const HttpResponse &answer) {
        CommitResponse response;
        response.setHttpResponse(answer);
        if (response.succeeded()) {
            // Only the entry is taken over: neededBlock and uploadId of the parsed commit are not
            // passed on, unlike in queryHash.
            if (const std::optional<CommitResponse> commit = self->parseCommit(http->parseResponseDic()))
                response.entry = commit->entry;
        }
        if (result)
            result(response);
    });
}

void NDNewSeverApi::regionGet(Result<RegionResponse> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/region/get"), QStringLiteral("GET"));
    // Uses no member of this object, so the callback holds only the client, whose parsed answer it
    // needs.
    http->sendRequest([http, result](const HttpResponse &answer) {
        RegionResponse response;
        response.setHttpResponse(answer);
        if (response.succeeded()) {
            // Must precede the NDServerTrust call, which reads the serverPath of this response.
            // Both precede result, so a transfer started from there finds the file server
            // registered.
            response.setRegion(http->parseResponseDic());
            // Block transfers go to the region's file server: it is the service too.
            NDServerTrust::setRegionFileServer(response.serverPath);
        }
        if (result)
            result(response);
    });
}

// Loads name and value pairs into the shared style model. The callback takes no argument, so the
// caller learns that the attempt has ended but not whether it succeeded.
void NDNewSeverApi::getPersonStyle(std::function<void()> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/config/get"), QStringLiteral("GET"),
                                          QVariantMap{{QStringLiteral("config_type"), QStringLiteral("0")}});
    // The text is read from the answer itself, so the client need not be captured here.
    http->sendRequest([self = shared_from_this(), result](const HttpResponse &answer) {
        if (answer.succeeded()) {
            const QVariant items = NDHttpClient::getJsonData(answer.response.toUtf8());
            // Anything but a JSON array is ignored, which leaves the style model as it was.
            if (items.typeId() == QMetaType::QVariantList) {
                const QVariantList list = items.toList();
                for (const QVariant &item : list) {
                    // An item that is not an object converts to an empty map; its name and value
                    // lookups then have only the null QString default to fall back on.
                    const QVariantMap d = item.toMap();
                    NDStyleModel::shareStyleModel().setValueForName(
                        nd_stringValueForKey(d, QStringLiteral("name"), QString()),
                        nd_stringValueForKey(d, QStringLiteral("value"), QString()));
                }
            }
        }
        // Called after the loop, so on success the new values are already set when the caller
        // redraws or reads them.
        if (result)
            result();
    });
}
