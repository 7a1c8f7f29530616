// The online-edit jump, extra metadata, favourites, feature switches, logout
// and the security settings.

#include "NDNewSeverApi.h"

#include "NDNewSeverApiForm.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "NDUtilWeb.h"
#include "SessionParam.h"

using namespace ApiForm;

// Works in two steps: a request of type 0 fetches t_k, then a link of type 1 is built and signed
// with it. On success the link takes the place of the body in response.response; otherwise result
// gets the server's answer without a link, so callers must check the status before opening the
// text.
void NDNewSeverApi::editOnLine_ServerJump(const QString &url, Result<HttpResponse> result)
{
    // Escaped first and encoded second: decoding the Base64 gives the escaped address, not the raw
    // one.
    const QString target = QString::fromLatin1(NDUtil::stringByAddingPercentEscapes(url).toUtf8().toBase64());
    // Read once and captured, so the first request, the link and the digest carry the same session
    // id even if the session changes before the answer arrives.
    const QString sid = sessionid();
    const auto jumpParams = [target, sid](const QString &type) {
        return QVariantMap{{QStringLiteral("url"), target},
                           {QStringLiteral("X-NIMBRA-SESS-ID"), sid},
                           {QStringLiteral("type"), type}};
    };
    const QString path = QStringLiteral("/api/server/jump");
    const NDHttpClient::Ptr http = client(m_host, path, QStringLiteral("GET"), jumpParams(QStringLiteral("0")));
    // The captured shared pointers keep this object and the client alive until the answer is
    // handled; both are used in the callback.
    http->sendRequest([self = shared_from_this(), http, path, sid, jumpParams, result](const HttpResponse &answer) {
        // The answer is const, so this copy is what checkSession works on and what the link is
        // written into.
        HttpResponse response = answer;
        self->checkSession(response, http);
        const std::optional<QVariantMap> body = NDUtil::stringToDictionary(response.response);
        if (response.status_code == QLatin1String("200") && body && body->contains(QStringLiteral("t_k"))) {
            const QString t_k = NDScalar::fromVariant(body->value(QStringLiteral("t_k"))).toText();
            // Without a logged-in user the uid is empty, but its place in the digest text stays.
            const std::optional<NDUserInfo> user = SessionParam::loginUser();
            const QString uid = user ? user->uid : QString();
            // With t_k "abc", sid "s1" and uid "7" the digest covers "abc_s1_7_" followed by the
            // suffix. All four values go into one arg() call, so a "%1" inside a value is not
            // replaced in turn.
            const QString digest = NDUtil::createMD5(
                QStringLiteral("%1_%2_%3_%4").arg(t_k, sid, uid, QLatin1String(JumpDigestSuffix)));
            // The signed link is the built (never sent) second request, "S" included.
            const NDHttpClient::Ptr link = self->client(self->m_host, path, QStringLiteral("GET"),
                                                        jumpParams(QStringLiteral("1")));
            response.response = link->request().url().toString(QUrl::FullyEncoded) + QStringLiteral("&at_k=") + t_k
                + QLatin1Char('_') + digest;
        }
        // result may be an empty function, and calling that would throw.
        if (result)
            result(response);
    });
}

// Entries without a node id keep their place with an empty neid, so the items sent match the given
// entries in number and order.
void NDNewSeverApi::extraMetadataWithEntryArray(const QList<Entry> &entries, Result<HttpResponse> completion)
{
    QVariantList items;
    for (const Entry &entry : entries)
        items.append(QVariantMap{{QStringLiteral("neid"), entry.neid.isEmpty() ? QVariant(QStringLiteral(""))
                                                                                : entry.neid.toVariant()}});
    // If the list cannot be written as JSON, an empty array is sent instead of nothing.
    const QString json = NDUtil::jsonStringFromData(items).value_or(QStringLiteral("[]"));
    const QVariantMap params{{QStringLiteral("json"), json}};
    call<HttpResponse>(client(m_host, QStringLiteral("/extra_metadata"), QStringLiteral("POST"), params), Expiry::Check,
                       nullptr, std::move(completion));
}

// The ids go out as the caller joined them. No filler is passed, so nothing here reads the body
// into the entry, unlike in the listings; the same holds for the bookmark calls below.
void NDNewSeverApi::extra_meta(const QString &neids, Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, QStringLiteral("/extra_meta"), QStringLiteral("GET"),
                               QVariantMap{{QStringLiteral("neids"), neids}}),
                        Expiry::Check, nullptr, std::move(result));
}

void NDNewSeverApi::bookmarkCreate(const NDScalar &neid, Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, QStringLiteral("/bookmark/create"), QStringLiteral("POST"),
                               QVariantMap{{QStringLiteral("neid"), textOrEmpty(neid)}}),
                        Expiry::Check, nullptr, std::move(result));
}

// Takes the id of the bookmark, not the neid that bookmarkCreate takes. The parameter name has the
// form of a list, but one value is sent.
void NDNewSeverApi::bookmarkDelete(const QString &bookmarkId, Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, QStringLiteral("/bookmark/delete"), QStringLiteral("POST"),
                               QVariantMap{{QStringLiteral("ids[]"), bookmarkId}}),
                        Expiry::Check, nullptr, std::move(result));
}

void NDNewSeverApi::funsGetResult(Result<EntryResponse> result)
{
    call<EntryResponse>(client(m_host, QStringLiteral("/account/funs/get"), QStringLiteral("GET")), Expiry::Check,
                        nullptr, std::move(result));
}

// Asks for no expiry check, as this call ends the session anyway.
void NDNewSeverApi::userLogout(Result<SessionResponse> result)
{
    call<SessionResponse>(client(m_host, QStringLiteral("/user/logout"), QStringLiteral("POST")), Expiry::NoCheck,
                          nullptr, std::move(result));
}

void NDNewSeverApi::getSecurity(Result<SessionResponse> result)
{
    call<SessionResponse>(client(m_host, QStringLiteral("/account/security/get"), QStringLiteral("GET")),
                          Expiry::NoCheck, nullptr, std::move(result));
}
