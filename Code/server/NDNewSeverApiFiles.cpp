// Operations that change the remote tree: folders, new documents, delete,
// move, the batch operations, restore from the recycle bin and job polls.

#include "NDNewSeverApi.h"

#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"
#include "NDNewSeverApiForm.h"
#include "NDUtilJson.h"

#include <QCoreApplication>
#include <QTimer>

using namespace ApiForm;

namespace {

// This is the "root" member of a move and of the batch move and batch copy destinations. The URL
// paths spell "databox" out in their own literals, so changing this constant alters those
// parameters but not the paths.
const QString Databox = QStringLiteral("databox");

// Trimming comes before joining, so spaces around a typed folder name do not reach the URL and a
// leading "/" is still recognised behind them. " /a/b " becomes
// "/fileops/create_folder/databox/a/b". Delete and undelete join their paths untrimmed.
QString createFolderPath(const QString &path)
{
    return joined(QStringLiteral("/fileops/create_folder/databox"), path.trimmed());
}

// Shared by the asynchronous and the blocking folder call, so both send the same form. The path
// type goes out as given, without the "self" fallback of itemAddress, and empty scalars are sent
// as "" instead of being left out.
QVariantMap createFolderParams(const QString &pathType, const NDScalar &from, const NDScalar &prefix_neid)
{
    return {{QStringLiteral("path_type"), pathType},
            {QStringLiteral("from"), textOrEmpty(from)},
            {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)}};
}

// Builds the part that both move overloads share. The source prefix_neid comes before the source
// neid here, and both have the same type, so the compiler will not notice if they are swapped.
// There is no "to_neid" in this map; the overload that knows the target's neid adds it afterwards.
QVariantMap moveParams(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                       const NDScalar &srcPrefix_neid, const NDScalar &srcNeid, const QString &dstPathType,
                       const QString &dstPath, const NDScalar &dstFrom, const NDScalar &dstPrefix_neid,
                       bool ignore_share)
{
    return {{QStringLiteral("root"), Databox},
            {QStringLiteral("from_path"), srcPath},
            {QStringLiteral("from_path_type"), srcPathType},
            {QStringLiteral("from_from"), textOrEmpty(srcFrom)},
            {QStringLiteral("from_prefix_neid"), textOrEmpty(srcPrefix_neid)},
            {QStringLiteral("from_neid"), textOrEmpty(srcNeid)},
            {QStringLiteral("to_path"), dstPath},
            {QStringLiteral("to_path_type"), dstPathType},
            {QStringLiteral("to_from"), textOrEmpty(dstFrom)},
            {QStringLiteral("to_prefix_neid"), textOrEmpty(dstPrefix_neid)},
            {QStringLiteral("ignore_share"), flag(ignore_share)}};
}

// The JSON text of one object whose members keep the given order: each
// member is written on its own by the JSON writer and the texts are joined.
QString orderedJsonObject(const QList<QPair<QString, QVariant>> &members)
{
    // A QVariantMap sorts its keys, so one map holding "pathes" and "ignore_share" would be
    // written with "ignore_share" first. Writing one single-member map at a time keeps the order
    // of the list. Maps nested inside a value are still sorted by key.
    QStringList parts;
    for (const auto &[key, value] : members) {
        const QString text = NDUtil::dictionaryToString(QVariantMap{{key, value}}).trimmed();
        // Cuts off the outer braces, which the trim above has made the first and last characters.
        // {"a":1} and {"b":2} become "a":1 and "b":2, and the return line joins them to
        // {"a":1,"b":2}. An empty member list gives {}.
        parts.append(text.mid(1, text.size() - 2));
    }
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Appends the member last, and only when it is true; for false the key is absent from the JSON.
// This differs from moveParams and the single delete, which send "true" or "false" either way. The
// value is the text "true", not a JSON boolean.
QList<QPair<QString, QVariant>> withIgnoreShare(QList<QPair<QString, QVariant>> members, bool ignore_share)
{
    if (ignore_share)
        members.append({QStringLiteral("ignore_share"), QStringLiteral("true")});
    return members;
}

} // namespace

// Common to the batch operations: the arguments travel as one form field named "json" whose value
// is the whole object as text. Nested lists and maps could not be form values themselves, because
// the encoder keeps only text.
NDHttpClient::Ptr NDNewSeverApi::batchClient(const QString &operation,
                                             const QList<QPair<QString, QVariant>> &members) const
{
    return client(m_host, QStringLiteral("/fileops/") + operation, QStringLiteral("POST"),
                  QVariantMap{{QStringLiteral("json"), orderedJsonObject(members)}});
}

// The filler holds a shared pointer to this object, so the object stays alive until the answer has
// been handled, even if the caller lets go of it. This requires the object to be owned by a
// shared_ptr already, because shared_from_this throws otherwise.
std::function<void(BatchResponse &, const QVariant &)> NDNewSeverApi::batchFiller()
{
    return [self = shared_from_this()](BatchResponse &response, const QVariant &body) {
        response.errorInfos = self->getErrorInfoArr(body);
    };
}

void NDNewSeverApi::newFolderWithPathType(const QString &pathType, const QString &path, const NDScalar &from,
                                          const NDScalar &prefix_neid, Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, createFolderPath(path), QStringLiteral("POST"),
                               createFolderParams(pathType, from, prefix_neid)),
                        Expiry::Check, entryFiller(), std::move(result));
}

// The blocking counterpart of newFolderWithPathType: the answer is read right after sendRequest
// returns. It does not go through call, so there is no Expiry argument and no filler, and the
// entry is parsed here. The caller gets no error detail, just an empty optional.
std::optional<Entry> NDNewSeverApi::newFolderSynWithPathType(const QString &pathType, const QString &path,
                                                             const NDScalar &from, const NDScalar &prefix_neid)
{
    const NDHttpClient::Ptr http =
        client(m_host, createFolderPath(path), QStringLiteral("POST"), createFolderParams(pathType, from, prefix_neid));
    EntryResponse response;
    sendRequest(http, response);
    // Both tests must pass before the body is parsed, and the status is compared as text. A body
    // that yields no entry falls through to the same log line and empty result as a failed
    // request.
    if (response.succeeded() && response.status_code == QLatin1String("200")) {
        if (std::optional<Entry> entry = getEntry(http->parseResponseDic()))
            return entry;
    }
    NBLogError(QStringLiteral("createNewFolderError: %1").arg(path));
    return std::nullopt;
}

// The path is sent twice, in the URL and as the "path" parameter. No filler is passed, so the
// caller receives the plain response without a parsed entry.
void NDNewSeverApi::createNewFile(const QString &pathType, const QString &path, const QString &file_type,
                                  const NDScalar &from, const NDScalar &prefix_neid, Result<HttpResponse> result)
{
    const QVariantMap params{{QStringLiteral("path"), path},
                             {QStringLiteral("file_type"), file_type},
                             {QStringLiteral("path_type"), pathType},
                             {QStringLiteral("from"), textOrEmpty(from)},
                             {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)}};
    // The full path follows the operation path as it is ("databox//a/b.docx").
    call<HttpResponse>(client(m_host, QStringLiteral("/fileops/create_file/databox/") + path, QStringLiteral("POST"),
                              params),
                       Expiry::Check, nullptr, std::move(result));
}

// An empty path type is sent as "" here, not as "self" as in itemAddress, so the two are not
// interchangeable. An empty neid is still sent as "", while an empty prefix_neid is left out
// altogether.
void NDNewSeverApi::deleteFilePathType(const QString &pathType, const QString &path, const QString &from,
                                       const NDScalar &prefix_neid, const NDScalar &neid, bool ignore_share,
                                       Result<EntryResponse> result)
{
    QVariantMap params{{QStringLiteral("path_type"), orDefault(pathType, QStringLiteral(""))},
                       {QStringLiteral("from"), orDefault(from, QStringLiteral(""))},
                       {QStringLiteral("ignore_share"), flag(ignore_share)},
                       {QStringLiteral("op_type"), QStringLiteral("sync")},
                       {QStringLiteral("neid"), textOrEmpty(neid)}};
    insertUnlessEmpty(params, QStringLiteral("prefix_neid"), prefix_neid);
    call<EntryResponse>(client(m_host, joined(QStringLiteral("/fileops/delete/databox"), path), QStringLiteral("POST"),
                               params),
                        Expiry::Check, entryFiller(), std::move(result));
}

// The overload for callers that know the target folder's neid. It takes the source prefix_neid
// before the source neid, the reverse of the other overload. Both are NDScalar, so a call moved
// from one overload to the other compiles even with the two values swapped.
void NDNewSeverApi::moveWithSrcPathType(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                                        const NDScalar &srcPrefix_neid, const NDScalar &src_neid,
                                        const QString &dstPathType, const QString &dstPath, const NDScalar &dstFrom,
                                        const NDScalar &dstPrefix_neid, const NDScalar &dst_neid, bool ignore_share,
                                        Result<EntryResponse> result)
{
    QVariantMap params = moveParams(srcPathType, srcPath, srcFrom, srcPrefix_neid, src_neid, dstPathType, dstPath,
                                    dstFrom, dstPrefix_neid, ignore_share);
    params.insert(QStringLiteral("to_neid"), textOrEmpty(dst_neid));
    // Used instead of entryFiller because the entry must carry the path type of the source. That
    // field is set after the move assignment, which would otherwise overwrite it. If the body
    // yields no entry, response.entry is left untouched.
    const auto fill = [self = shared_from_this(), srcPathType](EntryResponse &response, const QVariant &body) {
        if (std::optional<Entry> entry = self->getEntry(body)) {
            response.entry = std::move(*entry);
            response.entry.path_type = srcPathType;
        }
    };
    call<EntryResponse>(client(m_host, QStringLiteral("/fileops/move"), QStringLiteral("POST"), params), Expiry::Check,
                        fill, std::move(result));
}

// Sends no "to_neid" key at all. The source neid comes before the source prefix_neid in this
// signature, so the two change places in the call to moveParams.
void NDNewSeverApi::moveWithSrcPathType(const QString &srcPathType, const QString &srcPath, const NDScalar &srcFrom,
                                        const NDScalar &srcNeid, const NDScalar &srcPrefix_neid,
                                        const QString &dstPathType, const QString &dstPath, const NDScalar &dstFrom,
                                        const NDScalar &dstPrefix_neid, bool ignore_share,
                                        Result<EntryResponse> result)
{
    const QVariantMap params = moveParams(srcPathType, srcPath, srcFrom, srcPrefix_neid, srcNeid, dstPathType, dstPath,
                                          dstFrom, dstPrefix_neid, ignore_share);
    call<EntryResponse>(client(m_host, QStringLiteral("/fileops/move"), QStringLiteral("POST"), params), Expiry::Check,
                        entryFiller(), std::move(result));
}

// The lists are parallel, one position per item. Callers pass neids before prefixNeids, but
// dictofWithPathType takes them the other way round, so the swap in the call is needed. The types
// are equal and the compiler would not report a mistake.
void NDNewSeverApi::batchDeletePathType(const QVariantList &pathTypes, const QVariantList &paths,
                                        const QVariantList &froms, const QVariantList &neids,
                                        const QVariantList &prefixNeids, bool ignore_share,
                                        Result<BatchResponse> result)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, neids, {});
    call<BatchResponse>(batchClient(QStringLiteral("batch_delete"),
                                    withIgnoreShare({{QStringLiteral("pathes"), items}}, ignore_share)),
                        Expiry::Check, batchFiller(), std::move(result));
}

// The blocking overload, chosen by leaving out the result callback. It builds the same request as
// the asynchronous one, so a change to the members of one belongs in the other too.
BatchResponse NDNewSeverApi::batchDeletePathType(const QVariantList &pathTypes, const QVariantList &paths,
                                                 const QVariantList &froms, const QVariantList &neids,
                                                 const QVariantList &prefixNeids, bool ignore_share)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, neids, {});
    const NDHttpClient::Ptr http =
        batchClient(QStringLiteral("batch_delete"), withIgnoreShare({{QStringLiteral("pathes"), items}}, ignore_share));
    BatchResponse response;
    sendRequest(http, response);
    // The item errors are read only from a successful answer. A caller has to test succeeded()
    // first, because after a failed request errorInfos says nothing about the items.
    if (response.succeeded())
        response.errorInfos = getErrorInfoArr(http->parseResponseDic());
    return response;
}

// The JSON members go out as "from", "to" and then, if set, "ignore_share". The destination always
// carries "prefix_neid" and "neid", with "" for empty values.
void NDNewSeverApi::batchMoveWithUrlsPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                              const QVariantList &froms, const QVariantList &prefixNeids,
                                              const QVariantList &neids, const QString &dstPathType,
                                              const QString &disPath, const NDScalar &disFrom,
                                              const NDScalar &disPrefix_neid, const NDScalar &dis_neid,
                                              bool ignore_share, Result<BatchResponse> result)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, neids, {});
    const QVariantMap to{{QStringLiteral("path"), disPath},
                         {QStringLiteral("path_type"), dstPathType},
                         {QStringLiteral("from"), textOrEmpty(disFrom)},
                         {QStringLiteral("root"), Databox},
                         {QStringLiteral("prefix_neid"), textOrEmpty(disPrefix_neid)},
                         {QStringLiteral("neid"), textOrEmpty(dis_neid)}};
    call<BatchResponse>(batchClient(QStringLiteral("batch_move"),
                                    withIgnoreShare({{QStringLiteral("from"), items}, {QStringLiteral("to"), to}},
                                                    ignore_share)),
                        Expiry::Check, batchFiller(), std::move(result));
}

// Both copy overloads end here and differ only in how they build the items. Unlike the batch move,
// the destination has no "neid", an empty "prefix_neid" is left out, and there is no
// "ignore_share" member.
NDHttpClient::Ptr NDNewSeverApi::batchCopyClient(const QVariantList &items, const QString &dstPathType,
                                                 const QString &disPath, const NDScalar &disFrom,
                                                 const NDScalar &disPrefix_neid) const
{
    QVariantMap to{{QStringLiteral("path"), disPath},
                   {QStringLiteral("path_type"), dstPathType},
                   {QStringLiteral("from"), textOrEmpty(disFrom)},
                   {QStringLiteral("root"), Databox}};
    insertUnlessEmpty(to, QStringLiteral("prefix_neid"), disPrefix_neid);
    return batchClient(QStringLiteral("batch_copy"), {{QStringLiteral("from"), items}, {QStringLiteral("to"), to}});
}

// This overload has neids as well as revisions, so it uses dictionaryWithPathType, which takes
// revs before neids, the reverse of this signature.
void NDNewSeverApi::batchCopyWithSrcPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                             const QVariantList &froms, const QVariantList &prefixNeids,
                                             const QVariantList &neids, const QVariantList &revs,
                                             const QString &dstPathType, const QString &disPath,
                                             const NDScalar &disFrom, const NDScalar &disPrefix_neid,
                                             Result<BatchResponse> result)
{
    const QVariantList items = dictionaryWithPathType(pathTypes, paths, froms, prefixNeids, revs, neids);
    call<BatchResponse>(batchCopyClient(items, dstPathType, disPath, disFrom, disPrefix_neid), Expiry::Check,
                        batchFiller(), std::move(result));
}

// The overload without neids. The fifth list given to the five-argument dictofWithPathType holds
// the revisions, whereas the six-argument calls in this file put the neids in that place.
void NDNewSeverApi::batchCopyWithSrcPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                             const QVariantList &froms, const QVariantList &prefixNeids,
                                             const QVariantList &revs, const QString &dstPathType,
                                             const QString &disPath, const NDScalar &disFrom,
                                             const NDScalar &disPrefix_neid, Result<BatchResponse> result)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, revs);
    call<BatchResponse>(batchCopyClient(items, dstPathType, disPath, disFrom, disPrefix_neid), Expiry::Check,
                        batchFiller(), std::move(result));
}

// Purges by path alone: with no revisions to name, an empty list fills the fifth place of
// dictofWithPathType. The overload below adds neids and so uses the six-argument form.
void NDNewSeverApi::batchPurgeWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                           const QVariantList &froms, const QVariantList &prefixNeids,
                                           Result<BatchResponse> result)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, QVariantList());
    call<BatchResponse>(batchClient(QStringLiteral("batch_purge"), {{QStringLiteral("pathes"), items}}),
                        Expiry::Check, batchFiller(), std::move(result));
}

void NDNewSeverApi::batchPurgeWithPathType(const QVariantList &pathTypes, const QVariantList &paths,
                                           const QVariantList &froms, const QVariantList &prefixNeids,
                                           const QVariantList &neids, Result<BatchResponse> result)
{
    const QVariantList items = dictofWithPathType(pathTypes, paths, froms, prefixNeids, neids, {});
    call<BatchResponse>(batchClient(QStringLiteral("batch_purge"), {{QStringLiteral("pathes"), items}}),
                        Expiry::Check, batchFiller(), std::move(result));
}

// An empty path type becomes "self" through itemAddress. The item is named by its path, the sharer
// and the prefix_neid; no neid is sent.
void NDNewSeverApi::unDeleteFolderPathType(const QString &pathType, const QString &path, const QString &from,
                                           const NDScalar &prefix_neid, Result<EntryResponse> result)
{
    const QVariantMap params = itemAddress(pathType, from, prefix_neid);
    call<EntryResponse>(client(m_host, joined(QStringLiteral("/fileops/undelete/databox"), path),
                               QStringLiteral("POST"), params),
                        Expiry::Check, entryFiller(), std::move(result));
}

// Asks once and reports whatever comes back, finished or not. waitForJob repeats this call; the
// finish flag is not handed over separately but has to be read with isJobFinished.
void NDNewSeverApi::asyncQuery(const NDScalar &taskId, Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, QStringLiteral("/async/query"), QStringLiteral("GET"),
                               QVariantMap{{QStringLiteral("task_id"), textOrEmpty(taskId)}}),
                        Expiry::Check, entryFiller(), std::move(result));
}

// Works on the raw answer text. A body that is not a JSON object converts to an empty map, so the
// value is invalid and the job counts as unfinished.
bool NDNewSeverApi::isJobFinished(const HttpResponse &answer)
{
    const QVariant finished =
        NDHttpClient::getJsonData(answer.response.toUtf8()).toMap().value(QStringLiteral("is_finish"));
    // Only a boolean true or the exact text "true" counts. Calling toBool on any type would be too
    // generous, since QVariant turns the number 1 and a text such as "no" into true.
    if (finished.typeId() == QMetaType::Bool)
        return finished.toBool();
    return finished.typeId() == QMetaType::QString && finished.toString() == QLatin1String("true");
}

namespace {

// One step of a chain: wait, query, then either report or start the next step. The next timer
// starts only after an answer has arrived, so queries of one job never overlap, and a slow answer
// lengthens the total time. With pollsLeft 3 there are at most three queries.
void pollJobLater(const std::shared_ptr<NDNewSeverApi> &api, const NDScalar &taskId,
                  const NDNewSeverApi::Result<EntryResponse> &result, int pollsLeft)
{
    // The application object as context makes the lambda run in its thread. The captures are
    // copies because the reference parameters may be gone when the timer fires; the copied shared
    // pointer keeps the api object alive between polls.
    QTimer::singleShot(Clock::intervalMs(500), Qt::PreciseTimer, QCoreApplication::instance(),
                       [api, taskId, result, pollsLeft] {
                           api->asyncQuery(taskId, [api, taskId, result, pollsLeft](const EntryResponse &answer) {
                               // A failed query ends the wait at once and its answer goes to the
                               // caller; it is not retried, even when polls are left.
                               if (!answer.succeeded() || NDNewSeverApi::isJobFinished(answer)) {
                                   if (result)
                                       result(answer);
                                   return;
                               }
                               // pollsLeft still includes the query just answered, so 1 means that
                               // this was the last one and the timeout below is reported.
                               if (pollsLeft > 1) {
                                   pollJobLater(api, taskId, result, pollsLeft - 1);
                                   return;
                               }
                               // Starts from a copy because the answer is const. The caller keeps
                               // the last answer's other fields, such as the response text, with
                               // only the error replaced.
                               EntryResponse timedOut = answer;
                               timedOut.errorInfo = ErrorInfo::errorInfoWithType(
                                   QStringLiteral("networkeError"), QStringLiteral("-1001"),
                                   QStringLiteral("The job did not finish in time."));
                               if (result)
                                   result(timedOut);
                           });
                       });
}

} // namespace

// The first query comes after one interval, not at once. A maxPolls of 0 or less is raised to 1,
// so at least one query is made.
void NDNewSeverApi::waitForJob(const NDScalar &taskId, Result<EntryResponse> result, int maxPolls)
{
    // A QTimer needs a thread with a running event loop, which a calling worker thread may not
    // have. The shared pointer is taken before the hand-over, so the object cannot vanish in
    // between.
    runOnMain([api = shared_from_this(), taskId, result = std::move(result), maxPolls] {
        pollJobLater(api, taskId, result, qMax(1, maxPolls));
    });
}
