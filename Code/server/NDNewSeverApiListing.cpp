// Folder listings, search, the change feed and the folder information.

#include "NDNewSeverApi.h"

#include "NDNewSeverApiForm.h"
#include "NDUtilJson.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace ApiForm;

namespace {

// Either the folder's path or, when a node id does the addressing, the literal "root" is joined
// onto this.
const QString MetadataPath = QStringLiteral("/metadata/databox");

// These four go out with each listing whatever their values are, so a false switch or a limit of 0
// is sent rather than left out.
QVariantMap listingSwitches(bool isIncludeDel, bool list, bool with_seed, long limit)
{
    return {{QStringLiteral("include_deleted"), flag(isIncludeDel)},
            {QStringLiteral("list"), flag(list)},
            {QStringLiteral("with_seed"), flag(with_seed)},
            {QStringLiteral("limit"), QString::number(limit)}};
}

// The parameters of a listing by path: those the two forms of the request
// share (the page's own, sorting or a revision, the caller adds).
QVariantMap pathListingParams(const QString &pathType, const QString &path, bool isIncludeDel,
                              const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                              const NDScalar &neid, bool with_seed, bool list, long limit, const QString &offset)
{
    QVariantMap params = listingSwitches(isIncludeDel, list, with_seed, limit);
    // content_type is inserted without a condition here, while nodeIdListing leaves it out for an
    // empty strType. The two builders are not interchangeable parameter by parameter.
    params.insert(QStringLiteral("content_type"), orDefault(strType, QStringLiteral("")));
    insertUnlessEmpty(params, QStringLiteral("prefix_neid"), prefix_neid);
    insertUnlessEmpty(params, QStringLiteral("neid"), neid);
    insertUnlessEmpty(params, QStringLiteral("from"), from);
    insertUnlessEmpty(params, QStringLiteral("offset"), offset);
    insertUnlessEmpty(params, QStringLiteral("path_type"), pathType);
    insertUnlessEmpty(params, QStringLiteral("path"), path);
    return params;
}

// A page of a listing, of the change feed or of search hits holds many
// entries: it may be far longer than the other answers.
NDHttpClient::Ptr asListing(NDHttpClient::Ptr http)
{
    // Changes the client it was given and returns the same pointer, so it can wrap a client(...)
    // call directly. The limit belongs to the request, and the callers set it before anything is
    // sent.
    http->request().answerLimit = NDHttpClient::ListingAnswerLimit;
    return http;
}

// Address and parameters are chosen together, because the choice of the URL decides whether "path"
// may stay among the parameters.
struct Listing
{
    QString url;
    QVariantMap params;
};

// The listing addressed by node id when one is given: the path then travels
// only as a parameter.
Listing nodeIdListing(const QString &pathType, const QString &path, const NDScalar &neid, bool isIncludeDel,
                      const QString &strType, const NDScalar &from, const NDScalar &prefix_neid, bool with_seed,
                      bool list, long limit, const QString &offset, const QString &sortBy, const QString &orderBy)
{
    Listing listing;
    listing.params = listingSwitches(isIncludeDel, list, with_seed, limit);
    // Sent even when empty, unlike in pathListingParams, which drops an empty prefix_neid.
    listing.params.insert(QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid));
    insertUnlessEmpty(listing.params, QStringLiteral("neid"), neid);
    insertUnlessEmpty(listing.params, QStringLiteral("offset"), offset);
    insertUnlessEmpty(listing.params, QStringLiteral("sort"), sortBy);
    insertUnlessEmpty(listing.params, QStringLiteral("orderby"), orderBy);
    insertUnlessEmpty(listing.params, QStringLiteral("path_type"), pathType);
    insertUnlessEmpty(listing.params, QStringLiteral("path"), path);
    insertUnlessEmpty(listing.params, QStringLiteral("content_type"), strType);
    // A from holding the text "null" counts as no value: "null" and an empty scalar both leave the
    // parameter out, while "12" goes out as from=12.
    if (!from.isEmpty() && from.toText() != QLatin1String("null"))
        listing.params.insert(QStringLiteral("from"), from.toText());

    // With neid "42" and path "/docs", the URL ends in "root" and the parameters carry neid=42 and
    // path=/docs. With no neid, "/docs" is joined onto the URL instead.
    if (!neid.isEmpty()) {
        listing.url = joined(MetadataPath, QStringLiteral("root"));
    } else {
        listing.url = joined(MetadataPath, path);
        // The path is already in the URL in this branch, so the copy inserted above is taken out
        // again and the folder is not named twice.
        listing.params.remove(QStringLiteral("path"));
    }
    return listing;
}

} // namespace

// The returned function captures nothing, so it may outlive the call that made it. When getEntry
// refuses the body, response.entry keeps the value it had and the rest of the response is
// untouched; a caller cannot take a successful status alone as proof that an entry was read.
std::function<void(EntryResponse &, const NDHttpClient &)> NDNewSeverApi::entryFiller()
{
    return [](EntryResponse &response, const NDHttpClient &http) {
        if (std::optional<Entry> entry = getEntry(http.parseResponseJson()))
            response.entry = std::move(*entry);
    };
}

// The form addressed by path: the path is joined onto the URL and also sent as a parameter, and a
// neid is only one more parameter that leaves the URL alone. The overload with neid as its third
// argument goes to "root" instead, and asks for no expiry check where this one does.
void NDNewSeverApi::metaDatawithPathType(const QString &pathType, const QString &path, bool isIncludeDel,
                                         const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                                         const NDScalar &neid, bool with_seed, bool list, long limit,
                                         const QString &offset, const QString &sortBy, const QString &orderBy,
                                         Result<EntryResponse> result)
{
    QVariantMap params =
        pathListingParams(pathType, path, isIncludeDel, strType, from, prefix_neid, neid, with_seed, list, limit, offset);
    insertUnlessEmpty(params, QStringLiteral("sort"), sortBy);
    insertUnlessEmpty(params, QStringLiteral("orderby"), orderBy);
    callReadingAway<EntryResponse>(asListing(client(m_host, joined(MetadataPath, path), QStringLiteral("GET"), params)),
                                   Expiry::Check, entryFiller(), std::move(result));
}

// Passes an empty node id, which insertUnlessEmpty then leaves out. Both longer overloads take
// fourteen arguments, so it is the place of the empty NDScalar, right after prefix_neid, that
// selects the form addressed by path; moving it would select the other one.
void NDNewSeverApi::metaDatawithPathType(const QString &pathType, const QString &path, bool isIncludeDel,
                                         const QString &strType, const NDScalar &from, const NDScalar &prefix_neid,
                                         bool with_seed, bool list, long limit, const QString &offset,
                                         const QString &sortBy, const QString &orderBy, Result<EntryResponse> result)
{
    metaDatawithPathType(pathType, path, isIncludeDel, strType, from, prefix_neid, NDScalar(), with_seed, list, limit,
                         offset, sortBy, orderBy, std::move(result));
}

// The form addressed by node id. It builds its request through nodeIdListing, as
// metaDataWithPathTypeAndWait does, so a change to the parameters there reaches both, and the
// paging of metaDataChildPages as well.
void NDNewSeverApi::metaDatawithPathType(const QString &pathType, const QString &path, const NDScalar &neid,
                                         bool isIncludeDel, const QString &strType, const NDScalar &from,
                                         const NDScalar &prefix_neid, bool with_seed, bool list, long limit,
                                         const QString &offset, const QString &sortBy, const QString &orderBy,
                                         Result<EntryResponse> result)
{
    const Listing listing = nodeIdListing(pathType, path, neid, isIncludeDel, strType, from, prefix_neid, with_seed,
                                          list, limit, offset, sortBy, orderBy);
    callReadingAway<EntryResponse>(asListing(client(m_host, listing.url, QStringLiteral("GET"), listing.params)),
                                   Expiry::NoCheck, entryFiller(), std::move(result));
}

// The blocking twin of the overload addressed by node id: the same request and the same filler,
// but the answer is the return value instead of going to a callback.
EntryResponse NDNewSeverApi::metaDataWithPathTypeAndWait(const QString &pathType, const QString &path,
                                                         const NDScalar &neid, bool isIncludeDel,
                                                         const QString &strType, const NDScalar &from,
                                                         const NDScalar &prefix_neid, bool with_seed, bool list,
                                                         long limit, const QString &offset, const QString &sortBy,
                                                         const QString &orderBy, int waitMs)
{
    const Listing listing = nodeIdListing(pathType, path, neid, isIncludeDel, strType, from, prefix_neid, with_seed,
                                          list, limit, offset, sortBy, orderBy);
    const NDHttpClient::Ptr http = asListing(client(m_host, listing.url, QStringLiteral("GET"), listing.params));
    // The deadline is part of the request, so it has to be set before callAndWait sends it.
    http->request().deadline = waitMs;
    return callAndWait<EntryResponse>(http, Expiry::NoCheck, entryFiller());
}

// Gathers the pages of metaDataChildPages into one entry. The first page supplies the folder's own
// fields, and later pages add only their children: pages of 1000, 1000 and 300 children end as one
// folder with 2300. The whole listing is held in memory; a caller that can work page by page
// should use metaDataChildPages itself.
EntryResponse NDNewSeverApi::metaDataAllChildren(const QString &pathType, const QString &path, const NDScalar &neid,
                                                 const NDScalar &from, const NDScalar &prefix_neid, long pageSize,
                                                 const QString &sortBy, const QString &orderBy)
{
    std::optional<Entry> folder;
    EntryResponse last = metaDataChildPages(
        pathType, path, neid, from, prefix_neid,
        [&folder](const Entry &page) {
            if (!folder)
                folder = page;
            else
                folder->entryArray.append(page.entryArray);
            // The collector never stops the paging, so it ends only on a short page, a failed
            // request or an answer that is no entry.
            return true;
        },
        pageSize, sortBy, orderBy);
    // last holds only the children of the final page, so the merged folder takes their place.
    // After a failed page the children gathered so far are dropped and the caller gets the failed
    // answer, never a partial folder that looks complete.
    if (last.succeeded() && folder)
        last.entry = std::move(*folder);
    return last;
}

// Asks for one page after another and hands each to onPage before the next is requested, so the
// handler's work delays the next request. It stops on a failed answer, on an answer that is no
// entry, when onPage returns false, or after a page shorter than its limit. The response of the
// last page asked for is returned, which is how a failure reaches the caller.
EntryResponse NDNewSeverApi::metaDataChildPages(const QString &pathType, const QString &path, const NDScalar &neid,
                                                const NDScalar &from, const NDScalar &prefix_neid,
                                                const PageHandler &onPage, long pageSize, const QString &sortBy,
                                                const QString &orderBy, long firstPageSize)
{
    // The limit must be at least 1 for the loop to end: with a limit of 0 an empty page would not
    // count as short, and the offset would never move.
    if (pageSize < 1)
        pageSize = 1000;
    // A positive firstPageSize starts small and the limit then doubles up to pageSize. With 100
    // and 1000 the limits run 100, 200, 400, 800, 1000 and the offsets 0, 100, 300, 700, 1500.
    // Zero or less starts at pageSize at once.
    long limit = firstPageSize > 0 ? qMin(firstPageSize, pageSize) : pageSize;
    // The limit grows only after the body has run, so the test for a short page still compares
    // with the limit that page was asked with.
    for (qint64 offset = 0;; limit = qMin(pageSize, limit * 2)) {
        // The bare flags mean: no deleted entries, no seed, and list the children. The empty
        // QString leaves content_type out.
        const Listing listing = nodeIdListing(pathType, path, neid, false, QString(), from, prefix_neid, false, true,
                                              limit, QString::number(offset), sortBy, orderBy);
        const NDHttpClient::Ptr http = asListing(client(m_host, listing.url, QStringLiteral("GET"), listing.params));
        http->sendRequest();
        EntryResponse page;
        http->getHttpResponse(page);
        if (!page.succeeded())
            return page;
        // A page of a thousand children is read from the JSON itself: decoding
        // it into dictionaries first took longer than everything else the
        // listing does per child.
        std::optional<Entry> folder = getEntry(http->parseResponseJson());
        // An answer that succeeded but holds no entry ends the paging without a call to onPage;
        // the response goes back with its entry unfilled.
        if (!folder)
            return page;
        page.entry = std::move(*folder);
        // The handler runs before the test for a short page, so it also sees the last page, even
        // an empty one.
        if (!onPage(page.entry))
            return page;
        // Restricted children are left out of the entry, so the page's own
        // list tells whether more may follow.
        const qsizetype sent =
            http->parseResponseJson().object().value(QLatin1String("content")).toArray().size();
        // With a limit of 1000, a page of 1000 children of which 10 are restricted gives an entry
        // of 990, yet sent is 1000 and the paging goes on. A folder of exactly 2000 children costs
        // a third request, whose empty page ends the loop.
        if (sent < limit)
            return page;
        // Moves by what the server sent, not by what the entry kept, or the next page would
        // overlap this one by the children left out.
        offset += sent;
    }
}

// Only builds the request and sends nothing. It is returned by value, so it outlives the client
// made here, and it already carries the raised answer limit. It takes a revision where
// metaDatawithPathType takes the sorting.
NDURLRequest NDNewSeverApi::getmetaDataRequest(const QString &pathType, const QString &path, bool isIncludeDel,
                                               const QString &strType, const NDScalar &from,
                                               const NDScalar &prefix_neid, const NDScalar &neid, const QString &rev,
                                               bool with_seed, bool list, long limit, const QString &offset)
{
    QVariantMap params =
        pathListingParams(pathType, path, isIncludeDel, strType, from, prefix_neid, neid, with_seed, list, limit, offset);
    insertUnlessEmpty(params, QStringLiteral("rev"), rev);
    return asListing(client(m_host, joined(MetadataPath, path), QStringLiteral("GET"), params))->request();
}

// Builds a request for one page of the feed without sending it, so deltaWithCursor and
// deltaPagesAndWait can each send it in their own way.
NDHttpClient::Ptr NDNewSeverApi::deltaClient(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                                             const NDScalar &prefix_neid, const QString &path_type,
                                             const QString &path) const
{
    // These five are present even without a value: a null string is replaced by an empty one. Only
    // path is left out when empty.
    QVariantMap params{{QStringLiteral("cursor"), cursor.isNull() ? QStringLiteral("") : cursor},
                       {QStringLiteral("path_type"), path_type.isNull() ? QStringLiteral("") : path_type},
                       {QStringLiteral("from"), textOrEmpty(from)},
                       {QStringLiteral("neid"), textOrEmpty(neid)},
                       {QStringLiteral("prefix_neid"), textOrEmpty(prefix_neid)}};
    insertUnlessEmpty(params, QStringLiteral("path"), path);
    return asListing(client(m_host, joined(QStringLiteral("/delta/databox"), path), QStringLiteral("POST"), params));
}

// The returned function holds a shared pointer to this object and keeps it alive until the answer
// has been read. shared_from_this() needs the object to be owned by a shared_ptr already.
std::function<void(DeltaResponse &, const NDHttpClient &)> NDNewSeverApi::deltaFiller()
{
    // A successful page is the parsed record alone, with status "200". It is
    // read from the JSON itself: a page of hundreds of records decoded into
    // dictionaries first took as long again.
    return [self = shared_from_this()](DeltaResponse &response, const NDHttpClient &http) {
        // Replaces the whole response, not just some fields, so whatever it held before is gone.
        // When the page is refused, the response stays as it was.
        if (std::optional<DeltaResponse> page = self->getDeltaResponse(http.parseResponseJson()))
            response = std::move(*page);
    };
}

// Fetches a single page; going on with the returned cursor while has_more is set is left to the
// caller.
void NDNewSeverApi::deltaWithCursor(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                                    const NDScalar &prefix_neid, const QString &path_type, const QString &path,
                                    Result<DeltaResponse> result)
{
    call<DeltaResponse>(deltaClient(cursor, from, neid, prefix_neid, path_type, path), Expiry::Check, deltaFiller(),
                        std::move(result));
}

// Follows the feed to its end on the calling thread, with at most one request ahead. Once a page
// has arrived, a quick look at its cursor lets the next request go out, so that one is under way
// while this page is parsed and handled. onPage still gets the pages one by one and in feed order.
void NDNewSeverApi::deltaPagesAndWait(const QString &cursor, const NDScalar &from, const NDScalar &neid,
                                      const NDScalar &prefix_neid, const QString &path_type, const QString &path,
                                      const DeltaPageHandler &onPage)
{
    const auto ask = [&](const QString &pageCursor) {
        const NDHttpClient::Ptr http = deltaClient(pageCursor, from, neid, prefix_neid, path_type, path);
        http->sendAhead();
        return http;
    };
    NDHttpClient::Ptr current = ask(cursor);
    for (;;) {
        current->waitForAnswer();
        NDHttpClient::Ptr next;
        QString nextCursor;
        const std::optional<FeedPosition> position = feedPosition(current->operation());
        if (position && position->hasMore) {
            nextCursor = position->cursor;
            next = ask(nextCursor);
        }
        // Comes after the next request has been sent; parsing first would make the server wait for
        // it and lose the overlap.
        current->parseLeftAnswer();
        const DeltaResponse page = answerOf<DeltaResponse>(current, Expiry::Check, deltaFiller());
        const bool more = page.succeeded() && page.hasMore.toBool();
        // The page as read in full decides: a look that read it otherwise
        // asked for the wrong page, which is asked for again.
        if (next && (!more || page.cursor.toText() != nextCursor)) {
            // Say the look found cursor "c2" but the full page says "c3": the request for "c2" is
            // cancelled and forgotten, and the end of the loop asks for "c3". The same happens
            // when the full page failed or says that nothing follows.
            next->cancel();
            next.reset();
        }
        // onPage stands first in the condition so that it also runs for the last page and for a
        // failed one, with more set to false. If the handler stops the feed early, the request
        // already under way is cancelled.
        if (!onPage(page, more) || !more) {
            if (next)
                next->cancel();
            return;
        }
        // next is null when the look found no position or a wrong one; the page's own cursor is
        // then used, at the cost of the head start.
        current = next ? next : ask(page.cursor.toText());
    }
}

// A cheap look at two members of the raw answer, before it is parsed. The result is only a hint:
// deltaPagesAndWait checks it against the full page, and nullopt just means that no request goes
// out early.
std::optional<NDNewSeverApi::FeedPosition> NDNewSeverApi::feedPosition(const NDHttpOperation &answer)
{
    if (!answer.hasResponse || answer.statusCode != 200 || answer.error.isError())
        return std::nullopt;
    const std::optional<QJsonObject> members =
        NDUtil::scannedMembers(answer.responseData, {QLatin1String("cursor"), QLatin1String("has_more")});
    if (!members)
        return std::nullopt;
    return FeedPosition{NDScalar::fromJson(members->value(QLatin1String("cursor"))).toText(),
                        NDScalar::fromJson(members->value(QLatin1String("has_more"))).toBool()};
}

// The path goes into the URL only, not into the parameters. Without an orderBy the hits are asked
// for by "name", and an empty content leaves "query" out.
void NDNewSeverApi::searchWithPathType(const QString &pathType, const QString &path, const QString &from,
                                       const NDScalar &prefix_neid, const QString &orderBy, const QString &content,
                                       Result<EntryResponse> result)
{
    QVariantMap params{{QStringLiteral("path_type"), orDefault(pathType, QStringLiteral(""))},
                       {QStringLiteral("orderby"), orDefault(orderBy, QStringLiteral("name"))},
                       {QStringLiteral("from"), orDefault(from, QStringLiteral(""))}};
    insertUnlessEmpty(params, QStringLiteral("query"), content);
    insertUnlessEmpty(params, QStringLiteral("prefix_neid"), prefix_neid);
    // The hits arrive as the children ("content") of an entry-like object.
    const NDHttpClient::Ptr http =
        asListing(client(m_host, joined(QStringLiteral("/search/databox"), path), QStringLiteral("GET"), params));
    callReadingAway<EntryResponse>(http, Expiry::Check, entryFiller(), std::move(result));
}

// Blocks until the answer is in. A failed request and an answer that folderInfo refuses both give
// nullopt, so the caller cannot tell them apart.
std::optional<Folder_Info> NDNewSeverApi::getFolder(const QString &path, const QString &pathType, const QString &from,
                                                    const NDScalar &prefix_neid, const NDScalar &)
{
    // The callers address the folder by path; the node id goes out empty.
    QVariantMap params = itemAddress(pathType, from, prefix_neid);
    // Inserted after itemAddress, so it replaces any neid that call may have put in.
    params.insert(QStringLiteral("neid"), QStringLiteral(""));
    const NDHttpClient::Ptr http =
        client(m_host, joined(QStringLiteral("/info/databox"), path), QStringLiteral("GET"), params);
    http->sendRequest();
    HttpResponse answer;
    http->getHttpResponse(answer);
    if (!answer.succeeded())
        return std::nullopt;
    return folderInfo(http->parseResponseDic());
}
