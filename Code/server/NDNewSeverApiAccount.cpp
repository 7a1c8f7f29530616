// Sign-in, the user record, the second factor, the password change and the
// signed jump URL.

#include "NDNewSeverApi.h"

#include "NDCookieStore.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "SessionParam.h"

namespace {

// The same name is written out again as a query parameter in the link that serverJumpUrl builds,
// so a change here does not reach it there.
const QString SessionKey = QStringLiteral("X-NIMBRA-SESS-ID");
const QString SecondFactorCookie = QStringLiteral("X-NIMBRA-TFA-ID");

// An empty string means the answer held no session id; tfa_stat_get relies on this to tell the two
// cases apart.
QString sessionIdOf(const QVariant &answer)
{
    // An answer that is not a map, or lacks the key, gives an invalid value here. Only a real
    // string is accepted: a numeric 12345 yields an empty string, not "12345".
    const QVariant value = answer.toMap().value(SessionKey);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The key for the name depends on the endpoint, "user_slug" for /user/login and "username" for
// oauth/callback, while the password key is the same for both.
QVariantMap credentials(const char *nameKey, const QString &userName, const QString &password)
{
    return {{QLatin1String(nameKey), userName}, {QStringLiteral("password"), password}};
}

// Sends a request whose answer carries the user's record.
void sendForUserInfo(const std::shared_ptr<NDNewSeverApi> &api, const NDHttpClient::Ptr &http,
                     NDNewSeverApi::Result<SessionResponse> result)
{
    // Capturing api keeps the object alive until the answer has been handled. http is captured
    // because the parsed body is read from it rather than from answer.
    http->sendRequest([api, http, result = std::move(result)](const HttpResponse &answer) {
        SessionResponse response;
        response.setHttpResponse(answer);
        // The session check runs for failed answers too, ahead of the success test. The callback
        // is then called either way, and after a failure userInfo is left as it was constructed.
        api->checkSession(response, http);
        if (response.succeeded())
            response.userInfo = api->getUserInfo(http->parseResponseDic());
        if (result)
            result(response);
    });
}

} // namespace

// Reports through resp on two paths: at once when the sign-in fails, or after getPersonStyle has
// finished when it succeeds.
void NDNewSeverApi::loginWithUserName(const QString &userName, const QString &password, Result<SessionResponse> resp)
{
    // The token of an earlier session must not be mistaken for the new one.
    NDCookieStore::shared().deleteCookiesNamed(QStringLiteral("S"));
    const NDHttpClient::Ptr http = NDHttpClient::initWithHost(m_host, 2, QStringLiteral("/user/login"),
                                                              QStringLiteral("POST"),
                                                              credentials("user_slug", userName, password), QString());
    http->sendRequest([self = shared_from_this(), http, resp](const HttpResponse &answer) {
        // Held by a shared pointer because the response must outlive this lambda: on success it is
        // handed over only in getPersonStyle's callback.
        auto response = std::make_shared<SessionResponse>();
        response->setHttpResponse(answer);
        if (!response->succeeded()) {
            if (resp)
                resp(*response);
            return;
        }
        response->userInfo = self->getUserInfo(http->parseResponseDic());
        self->setSessionid(sessionIdOf(http->parseResponseDic()));
        // Earlier "S" cookies were deleted before the request, so these have arrived since. If
        // there are several, the last in the list wins; if there are none, setCsrfToken is not
        // called.
        const QList<QNetworkCookie> tokens = NDCookieStore::shared().cookiesNamed(QStringLiteral("S"));
        for (const QNetworkCookie &token : tokens)
            SessionParam::setCsrfToken(QString::fromUtf8(token.value()));
        self->getPersonStyle([response, resp] {
            if (resp)
                resp(*response);
        });
    });
}

// Returns the outcome directly and does only what signInAndWait does; storing the csrf token and
// calling getPersonStyle belong to the overload with a callback.
SessionResponse NDNewSeverApi::loginWithUserName(const QString &userName, const QString &password)
{
    return signInAndWait(NDHttpClient::initWithHost(m_host, 2, QStringLiteral("/user/login"), QStringLiteral("POST"),
                                                    credentials("user_slug", userName, password), QString()));
}

SessionResponse NDNewSeverApi::entLoginWithUserName(const QString &userName, const QString &password)
{
    // The path carries its own query and no leading "/": joined to the host as it is.
    return signInAndWait(NDHttpClient::initWithHost(m_host, 0, QStringLiteral("oauth/callback?source=ios"),
                                                    QStringLiteral("POST"),
                                                    credentials("username", userName, password), QString()));
}

// Expects a client that is fully set up but not yet sent, since the sending happens here. On
// failure the stored session id is left alone and the response carries no user record.
SessionResponse NDNewSeverApi::signInAndWait(const NDHttpClient::Ptr &http)
{
    // Must come before getHttpResponse, which collects the outcome of this request.
    http->sendRequest();
    SessionResponse response;
    http->getHttpResponse(response);
    if (response.succeeded()) {
        response.userInfo = getUserInfo(http->parseResponseDic());
        setSessionid(sessionIdOf(http->parseResponseDic()));
    }
    return response;
}

void NDNewSeverApi::getUserInfoByUserInformationResult(Result<SessionResponse> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/user/info/get"), QStringLiteral("GET"));
    sendForUserInfo(shared_from_this(), http, std::move(result));
}

// Takes no name and sends none: the request is the same as in getUserInfoByUserInformationResult,
// but the result comes back as the return value.
SessionResponse NDNewSeverApi::getUserInfoByUserName()
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/user/info/get"), QStringLiteral("GET"));
    SessionResponse response;
    sendRequest(http, response);
    if (response.succeeded())
        response.userInfo = getUserInfo(http->parseResponseDic());
    return response;
}

// Posts the same request as serverJumpUrl, but reads the answer as a user record instead of taking
// the "t_k" token from it.
void NDNewSeverApi::serverJump(Result<SessionResponse> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/api/server/jump"), QStringLiteral("POST"),
                                          QVariantMap{{QStringLiteral("type"), QStringLiteral("0")}});
    sendForUserInfo(shared_from_this(), http, std::move(result));
}

void NDNewSeverApi::serverJumpUrl(const QString &url, std::function<void(const QString &)> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/api/server/jump"), QStringLiteral("POST"),
                                          QVariantMap{{QStringLiteral("type"), QStringLiteral("0")}});
    // The session id, user id and csrf token are read inside this callback, so the link reflects
    // the session at the time the answer arrives, not at the time of the call.
    http->sendRequest([self = shared_from_this(), http, url, result](const HttpResponse &answer) {
        SessionResponse response;
        response.setHttpResponse(answer);
        self->checkSession(response, http);

        const QVariant token = NDHttpClient::getJsonData(answer.response.toUtf8()).toMap().value(QStringLiteral("t_k"));
        const QString t_k = token.isValid() && !token.isNull() ? token.toString() : QString();
        const QString encodedUrl = QString::fromLatin1(url.toUtf8().toBase64());
        // The signed-in session's ids sign the link, whatever this object holds.
        const QString sid = SessionParam::sessionId();
        const QString uid = SessionParam::userId();
        const QString csrf = SessionParam::csrfToken();
        // With t_k "abc", sid "s1" and uid "7", the digest covers "abc_s1_7_" followed by
        // JumpDigestSuffix, and at_k becomes "abc_" plus that digest. The order of the parts
        // matters, and sid must be the same value that goes into the link below.
        const QString digest = NDUtil::createMD5(
            QStringLiteral("%1_%2_%3_%4").arg(t_k, sid, uid, QLatin1String(JumpDigestSuffix)));
        const QString at_k = t_k + QLatin1Char('_') + digest;
        // All values go into one arg() call, which replaces the markers in a single pass. With
        // chained calls, a "%2" inside an earlier value would be taken for a marker.
        const QString link = QStringLiteral("%1/v2/api/server/jump?url=%2&at_k=%3&type=1&X-NIMBRA-SESS-ID=%4&S=%5")
                                 .arg(self->m_host, encodedUrl, at_k, sid, csrf);
        if (result)
            result(link);
    });
}

// The callback receives the raw answer whether or not the code was accepted, so the caller has to
// judge the outcome.
void NDNewSeverApi::tfa_otp(const QString &otp, const QString &cookie, Result<HttpResponse> second_auth_result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/tfa/otp"), QStringLiteral("POST"),
                                          QVariantMap{{QStringLiteral("otp"), otp}});
    // The second factor's own cookie takes the place of the session cookie.
    http->setCookieItem(SecondFactorCookie, cookie);
    http->sendRequest([self = shared_from_this(), http, second_auth_result](const HttpResponse &answer) {
        self->setSessionid(sessionIdOf(http->parseResponseDic()));
        self->checkSession(answer, http);
        if (second_auth_result)
            second_auth_result(answer);
    });
}

// Only passes the answer on: unlike tfa_otp and tfa_stat_get, it does not touch the stored session
// id.
void NDNewSeverApi::tfa_push(const QString &cookie, Result<HttpResponse> second_auth_result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/tfa/push"), QStringLiteral("POST"));
    // The cookie has to be set before sendRequest, or the request would go out without it.
    http->setCookieItem(SecondFactorCookie, cookie);
    http->sendRequest([http, second_auth_result](const HttpResponse &answer) {
        if (second_auth_result)
            second_auth_result(answer);
    });
}

void NDNewSeverApi::tfa_stat_get(const QString &cookie, Result<HttpResponse> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/tfa/stat/get"), QStringLiteral("GET"));
    http->setCookieItem(SecondFactorCookie, cookie);
    http->sendRequest([self = shared_from_this(), http, result](const HttpResponse &answer) {
        const QString session = sessionIdOf(http->parseResponseDic());
        // An answer without a session id leaves the stored one in place, so this can be called
        // repeatedly without wiping it.
        if (!session.isEmpty())
            self->setSessionid(session);
        if (result)
            result(answer);
    });
}

// Takes no second-factor cookie, unlike the other tfa calls; the request goes out just as client()
// prepared it.
void NDNewSeverApi::tfa_qrcode_get(Result<HttpResponse> second_auth_result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/tfa/qrcode/get"), QStringLiteral("GET"));
    http->sendRequest([http, second_auth_result](const HttpResponse &answer) {
        if (second_auth_result)
            second_auth_result(answer);
    });
}

// Despite the callback, the request is sent and its response read within this call, so result runs
// before the method returns.
void NDNewSeverApi::modifyPasswordWithUser(const QString &, const QString &password, const QString &oldPassword,
                                           Result<SessionResponse> result)
{
    const NDHttpClient::Ptr http = client(m_host, QStringLiteral("/user/password/set"), QStringLiteral("POST"),
                                          QVariantMap{{QStringLiteral("old_password"), oldPassword},
                                                      {QStringLiteral("password"), password}});
    SessionResponse response;
    sendRequest(http, response);
    // The user record is taken from the answer to the password change itself, with no further
    // request. A failed change still reaches result, without a record.
    if (response.succeeded())
        response.userInfo = getUserInfo(http->parseResponseDic());
    if (result)
        result(response);
}
