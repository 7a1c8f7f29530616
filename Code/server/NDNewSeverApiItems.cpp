// Locks, share links, mail links, revisions, configuration values and the
// folder and account information.

#include "NDNewSeverApi.h"

#include "NDNewSeverApiForm.h"

using namespace ApiForm;

namespace {

// The mail link lies outside the "/v2" prefix.
NDHttpClient::Ptr mailClient(const QString &host, const QString &session, const QString &name, bool isfolder,
                             const QString &link, const QString &email, const QString &message)
{
    // The folder flag is sent as the text "true" or "false", because a bool would be dropped by
    // the form encoder.
    const QVariantMap params{{QStringLiteral("link"), link},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("message"), message},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("isfolder"), flag(isfolder)}};
    // A free function cannot reach the members, so both callers pass in the host and the session.
    return NDHttpClient::initWithHost(host, 0, QStringLiteral("/mail/sendlink"), QStringLiteral("POST"), params,
                                      session);
}

// Shared by the create, delete and get calls for deliveries. The shared pointer in the lambda
// keeps the api object alive until the answer is handled. When the body yields no deliveries, the
// response's list stays as it was.
std::function<void(DeliveryResponse &, const QVariant &)> deliveryFiller(const std::shared_ptr<NDNewSeverApi> &api)
{
    return [api](DeliveryResponse &response, const QVariant &body) {
        if (std::optional<QList<Delivery>> deliveries = api->getDelivery(body))
            response.deliveries = std::move(*deliveries);
    };
}

} // namespace

// A GET request although it changes the lock state. The neid is added only when there is one, so
// an item can be locked by path alone. The path type is sent as given, without a "self" fallback.
void NDNewSeverApi::lockWith(const QString &pathType, const QString &path, const NDScalar &neid, const QString &time,
                             Result<EntryResponse> result)
{
    QVariantMap params{{QStringLiteral("path_type"), pathType}, {QStringLiteral("time"), time}};
    insertUnlessEmpty(params, QStringLiteral("neid"), neid);
    call<EntryResponse>(client(m_host, joined(QStringLiteral("/lock/databox"), path), QStringLiteral("GET"), params),
                        Expiry::Check, entryFiller(), std::move(result));
}

void NDNewSeverApi::unlockWith(const QString &path, const NDScalar &neid, Result<EntryResponse> result)
{
    // The neid is always sent here and passes through a 64-bit integer: the value 42 arrives as
    // the text "42". lockWith sends the scalar's own text instead. No path type is sent.
    const QVariantMap params{{QStringLiteral("neid"), QString::number(neid.toLongLong())}};
    call<EntryResponse>(client(m_host, joined(QStringLiteral("/unlock/databox"), path), QStringLiteral("GET"), params),
                        Expiry::Check, entryFiller(), std::move(result));
}

// Asks about many entries in one request. Entries without a neid are skipped, so positions in the
// request need not match positions in the given list; for neids 12, none and 15 the parameter is
// "12,15". Duplicates are not removed.
void NDNewSeverApi::getFileLockStatus(const QList<Entry> &entries, std::function<void(const QVariant &)> result)
{
    QStringList neids;
    for (const Entry &entry : entries) {
        if (!entry.neid.isEmpty())
            neids.append(entry.neid.toText());
    }
    // Nothing to ask about: nothing is sent and the caller hears nothing.
    if (neids.isEmpty())
        return;
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/getFileLockStatus/databox"), QStringLiteral("GET"),
                                          QVariantMap{{QStringLiteral("neids"), neids.join(QLatin1Char(','))}});
    // The answer is not an entry, so no filler is passed and the raw text is parsed here for the
    // caller. A failed request does not reach the callback either, so a caller must not wait for
    // it to run.
    call<EntryResponse>(http, Expiry::Check, nullptr, [result](const EntryResponse &response) {
        if (response.succeeded() && result)
            result(NDHttpClient::getJsonData(response.response.toUtf8()));
    });
}

// Unlike lockWith, the URL has no "databox" part: "/a/b.docx" gives "/docsLock/a/b.docx". The path
// also comes before the path type in this signature, and both are QString, so the compiler accepts
// swapped arguments. The sharer, prefix_neid and neid are sent only when they are not empty.
void NDNewSeverApi::docsLock(const QString &path, const QString &pathType, const NDScalar &from,
                             const NDScalar &prefix_neid, const NDScalar &neid, const QString &time,
                             Result<EntryResponse> result)
{
    QVariantMap params{{QStringLiteral("path_type"), pathType}, {QStringLiteral("time"), time}};
    insertUnlessEmpty(params, QStringLiteral("neid"), neid);
    insertUnlessEmpty(params, QStringLiteral("from"), from);
    insertUnlessEmpty(params, QStringLiteral("prefix_neid"), prefix_neid);
    call<EntryResponse>(client(m_host, joined(QStringLiteral("/docsLock"), path), QStringLiteral("GET"), params),
                        Expiry::Check, entryFiller(), std::move(result));
}

void NDNewSeverApi::previewCADWithNeid(const NDScalar &neid, Result<EntryResponse> result)
{
    // The path is given whole, with its own "/v2" in the middle, so the request is built with
    // initWithHost instead of client. The session therefore has to be passed explicitly.
    const NDHttpClient::Ptr http =
        NDHttpClient::initWithHost(m_host, 0, QStringLiteral("/view/preview/v2/preview_router_cad"),
                                   QStringLiteral("GET"), QVariantMap{{QStringLiteral("neid"), textOrEmpty(neid)}},
                                   sessionid());
    call<EntryResponse>(http, Expiry::Check, entryFiller(), std::move(result));
}

// The three values are sent as they are, so an empty one still appears in the request.
void NDNewSeverApi::configGet(const QString &config_type, const QString &config_id, const QString &name,
                              Result<EntryResponse> result)
{
    const QVariantMap params{{QStringLiteral("config_type"), config_type},
                             {QStringLiteral("config_id"), config_id},
                             {QStringLiteral("name"), name}};
    // The answer is a list: callers read "value" from the answer text.
    call<EntryResponse>(client(m_host, QStringLiteral("/config/get"), QStringLiteral("GET"), params), Expiry::Check,
                        entryFiller(), std::move(result));
}

void NDNewSeverApi::createDeliveryPathType(const QString &pathType, const QString &path, const QString &from,
                                           const NDScalar &prefix_neid, const QString &expired,
                                           const QString &description, const QString &mode, const QString &password,
                                           const NDScalar &neid, Result<DeliveryResponse> result)
{
    // itemAddress supplies the path type with its "self" fallback, the sharer and the prefix_neid;
    // the rest is added to that map. Password and description are always present, as "" when not
    // given.
    QVariantMap params = itemAddress(pathType, from, prefix_neid);
    params.insert(QStringLiteral("mode"), mode);
    params.insert(QStringLiteral("password"), orDefault(password, QStringLiteral("")));
    params.insert(QStringLiteral("description"), orDefault(description, QStringLiteral("")));
    // Optional values are left out rather than sent empty: with expired "" the request has no
    // "expiration" key at all.
    insertUnlessEmpty(params, QStringLiteral("expiration"), expired);
    insertUnlessEmpty(params, QStringLiteral("neid"), neid);
    call<DeliveryResponse>(client(m_host, joined(QStringLiteral("/delivery/create/databox"), path),
                                  QStringLiteral("POST"), params),
                           Expiry::Check, deliveryFiller(shared_from_this()), std::move(result));
}

// Names the item by its address alone; no delivery identifier is sent. The answer goes through the
// same filler as the create call.
void NDNewSeverApi::deleteDeliveryPathType(const QString &pathType, const QString &path, const QString &from,
                                           const NDScalar &prefix_neid, Result<DeliveryResponse> result)
{
    call<DeliveryResponse>(client(m_host, joined(QStringLiteral("/delivery/delete/databox"), path),
                                  QStringLiteral("POST"), itemAddress(pathType, from, prefix_neid)),
                           Expiry::Check, deliveryFiller(shared_from_this()), std::move(result));
}

// The read-only counterpart, sent as GET. It takes the path before the path type, while create and
// delete take the path type first. All of these are QString, so a swap would go unnoticed.
void NDNewSeverApi::getDeliveryInfo(const QString &path, const QString &pathType, const QString &from,
                                    const NDScalar &prefix_neid, Result<DeliveryResponse> result)
{
    call<DeliveryResponse>(client(m_host, joined(QStringLiteral("/delivery/get/databox"), path),
                                  QStringLiteral("GET"), itemAddress(pathType, from, prefix_neid)),
                           Expiry::Check, deliveryFiller(shared_from_this()), std::move(result));
}

// The one asynchronous call in this file made with Expiry::NoCheck. No filler is passed, so the
// caller judges the outcome from the plain response.
void NDNewSeverApi::sendMailWithPathName(const QString &name, bool isfolder, const QString &link,
                                         const QString &email, const QString &message, Result<HttpResponse> result)
{
    call<HttpResponse>(mailClient(m_host, sessionid(), name, isfolder, link, email, message), Expiry::NoCheck, nullptr,
                       std::move(result));
}

// The blocking overload, chosen by leaving out the callback. Failures are neither logged nor
// turned into another value here; the caller has to inspect the returned response.
HttpResponse NDNewSeverApi::sendMailWithPathName(const QString &name, bool isfolder, const QString &link,
                                                 const QString &email, const QString &message)
{
    HttpResponse response;
    sendRequest(mailClient(m_host, sessionid(), name, isfolder, link, email, message), response);
    return response;
}

void NDNewSeverApi::revisionList(const QString &path, const QString &pathType, const NDScalar &from,
                                 const NDScalar &prefix_neid, const QString &limit, Result<RevisionResponse> result)
{
    // Built by hand instead of with itemAddress, which would send an empty sharer and prefix_neid
    // as "". Here those keys and the limit are left out when empty, and only the path type has a
    // fallback.
    QVariantMap params{{QStringLiteral("path_type"), orDefault(pathType, QStringLiteral("self"))}};
    insertUnlessEmpty(params, QStringLiteral("rev_limit"), limit);
    insertUnlessEmpty(params, QStringLiteral("from"), from);
    insertUnlessEmpty(params, QStringLiteral("prefix_neid"), prefix_neid);
    call<RevisionResponse>(client(m_host, joined(QStringLiteral("/revisions/databox"), path), QStringLiteral("GET"),
                                  params),
                           Expiry::Check,
                           [self = shared_from_this()](RevisionResponse &response, const QVariant &body) {
                               // The list is assigned, not appended to. The captured shared
                               // pointer keeps the api object alive until this runs.
                               response.revisions = self->getRevisions(body);
                           },
                           std::move(result));
}

// Goes back to the revision named by rev, which is sent as given. Since no filler is passed, the
// caller gets no parsed entry of the restored file.
void NDNewSeverApi::restore(const QString &path, const QString &pathType, const QString &from,
                            const NDScalar &prefix_neid, const NDScalar &neid, const QString &rev,
                            Result<HttpResponse> result)
{
    QVariantMap params = itemAddress(pathType, from, prefix_neid);
    params.insert(QStringLiteral("rev"), rev);
    // An empty neid is sent as "" here, whereas the lock and revision calls leave empty values
    // out.
    params.insert(QStringLiteral("neid"), textOrEmpty(neid));
    call<HttpResponse>(client(m_host, joined(QStringLiteral("/restore/databox"), path), QStringLiteral("POST"), params),
                       Expiry::Check, nullptr, std::move(result));
}

// Takes the path before the path type, like getDeliveryInfo, and sends the full item address even
// when the sharer and prefix_neid are empty.
void NDNewSeverApi::getFolderInfo(const QString &path, const QString &pathType, const QString &from,
                                  const NDScalar &prefix_neid, Result<FolderInfoResponse> result)
{
    const QVariantMap params = itemAddress(pathType, from, prefix_neid);
    call<FolderInfoResponse>(client(m_host, joined(QStringLiteral("/info/databox"), path), QStringLiteral("GET"),
                                    params),
                             Expiry::Check,
                             [self = shared_from_this()](FolderInfoResponse &response, const QVariant &body) {
                                 response.folderInfo = self->folderInfo(body);
                             },
                             std::move(result));
}

// Sends no parameters of its own.
void NDNewSeverApi::getAccountInforesult(Result<AccountInfoResponse> result)
{
    call<AccountInfoResponse>(client(m_host, QStringLiteral("/account/info/get"), QStringLiteral("GET")),
                              Expiry::Check,
                              [self = shared_from_this()](AccountInfoResponse &response, const QVariant &body) {
                                  response.accountInfo = self->parseAccountInfo(body);
                              },
                              std::move(result));
}
