// The sign-in roads: with a password, after the server's web login page, by a
// second factor, or from the raw answer of a sign-in call. Each road fills the
// session record, remembers the user, then asks for the user's region and
// starts the engines (NDUserSessionEngine.cpp).

#include "NDUserSession.h"

#include "HttpResponse.h"
#include "NBLog.h"
#include "NDCookieStore.h"
#include "NDHttpClient.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDDictionaryHelper.h"
#include "NDNewSeverApi.h"
#include "NDTaskStore.h"
#include "NDUtilJson.h"
#include "NetworkParam.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Both names are looked up in the decoded body of a sign-in answer. The first gives the session
// id, the second the challenge that a password answer brings when it has no session.
const QString SessionKey = QStringLiteral("X-NIMBRA-SESS-ID");
const QString SecondFactorKey = QStringLiteral("X-NIMBRA-TFA-ID");

// Reads the configuration afresh on each call. An unreadable one gives an empty host, and the
// callers here pass that on without stopping.
QString configuredServerHost()
{
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    return config ? config->serverHost() : QString();
}

// The CSRF token of the latest sign-in answer (its cookie "S"): the answers of
// the second factor and raw sign-in answers bring a new session and its token.
QString latestCsrfToken()
{
    const QList<QNetworkCookie> tokens = NDCookieStore::shared().cookiesNamed(QStringLiteral("S"));
    // With several cookies of that name the last in the list counts. An empty result tells
    // adoptSignIn to keep the token it already has.
    return tokens.isEmpty() ? QString() : QString::fromUtf8(tokens.last().value());
}

// Only the text "0" marks a local account; an absent value counts as a domain account.
bool isDomainAccount(const std::optional<NDUserInfo> &user)
{
    return !user || user->from_domain_account != QLatin1String("0");
}

// A second-factor answer that says "ok" but signs nobody in: passed on as
// refused, with a message the code window can show.
HttpResponse noSignIn()
{
    const QString code = QStringLiteral("no sign-in");
    const QString message = QStringLiteral("The sign-in was not completed, please start again");
    HttpResponse refused;
    refused.status_code = QLatin1String(NDUserSession::NoSignInStatus);
    // The refusal is written twice with the same code and message, as errorInfo and as a JSON
    // body, so that a caller reading either one finds it.
    refused.errorInfo = ErrorInfo::errorInfoWithType(QStringLiteral("error"), code, message);
    refused.response = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                                                    {QStringLiteral("code"), code},
                                                                    {QStringLiteral("message"), message}})
                                             .toJson(QJsonDocument::Compact));
    NBLogWarning(QStringLiteral("second factor: an \"ok\" answer without a session and user signs nobody in"));
    return refused;
}

} // namespace

// Runs three requests, each started from the answer to the one before: password, user record,
// region. Each way out calls resuilt at most once, with true only after startEngines. The
// callbacks hold a plain pointer to this object, so it must outlive the requests.
void NDUserSession::loginWithUsername(const QString &name, const QString &password, bool isAutoLogin,
                                      bool isSavePassword, LoginResult resuilt)
{
    const QString host = configuredServerHost();
    const auto api = NDNewSeverApi::initWithServer(host, host);
    const QString trimmed = name.trimmed();

    // Only the server gets the prefixed name; the records on this machine keep the trimmed one. On
    // the public host " 12345 " is trimmed to "12345" and, not being an email, sent as
    // "mobile:12345". On other hosts the name goes out without a prefix and the email flag stays
    // as it was.
    QString sentName = trimmed;
    if (host.contains(QLatin1String(PublicServiceHost))) {
        const bool email = NDUtil::predicteEmail(trimmed);
        sentName = (email ? QStringLiteral("email:%1") : QStringLiteral("mobile:%1")).arg(trimmed);
        setIsEmailUser(email);
    }

    // Drops the challenge of an earlier attempt before the request goes out, so that
    // secondFactorStart() cannot hand an old one to the code windows.
    write(m_secondFactorStart, std::optional<SecondFactorStart>());
    api->loginWithUserName(sentName, password, [=, this](const SessionResponse &signIn) {
        if (signIn.errorInfo) {
            failLogin(*signIn.errorInfo, resuilt);
            return;
        }
        // Without a session every further request would be refused; a
        // second-factor account continues in the windows of its challenge.
        if (api->sessionid().isEmpty()) {
            awaitSecondFactor(signIn, trimmed, password, isAutoLogin, isSavePassword, resuilt);
            return;
        }
        // The id has to be in place before getUserInfo, which notes the current session and stores
        // the record only if that session is not empty and still the same when the answer arrives.
        setSessionid(api->sessionid());
        setLoginUserinfo(signIn.userInfo);
        setUserName(signIn.userInfo ? signIn.userInfo->userName : QString());

        getUserInfo([=, this](const SessionResponse &record) {
            if (record.errorInfo) {
                failLogin(*record.errorInfo, resuilt);
                return;
            }
            setFirstGetUserinfo(record.userInfo);
            setIsDomain(isDomainAccount(record.userInfo));
            setCurrentUserName(trimmed);
            setCurrentUserPassword(password);
            rememberSignIn(trimmed, password, isAutoLogin, isSavePassword);

            const QString signedIn = sessionid();
            // The region supplies the server path for NetworkParam, so the engines cannot start
            // before it is known. By now the user is already remembered, and a region error does
            // not take that back.
            api->regionGet([=, this](const RegionResponse &region) {
                if (region.errorInfo) {
                    failLogin(*region.errorInfo, resuilt);
                    return;
                }
                if (sessionid() != signedIn) {
                    // Logged out (or signed in anew) while the region was asked for.
                    if (resuilt)
                        resuilt(false);
                    return;
                }
                startEngines(NetworkParam::initWithServer(host, region.serverPath, sessionid()), true);
                if (resuilt)
                    resuilt(true);
            });
        });
    });
}

// Handles a password answer without a session. It reports false in both cases, so the caller has
// to look at the error code: SecondAuthCode means that a challenge waits in secondFactorStart(),
// while "Invalid session" means that the answer held neither session nor challenge.
void NDUserSession::awaitSecondFactor(const SessionResponse &signIn, const QString &name, const QString &password,
                                      bool isAutoLogin, bool isSavePassword, const LoginResult &result)
{
    const std::optional<QVariantMap> answer = NDUtil::stringToDictionary(signIn.response);
    const QString challenge = answer ? nd_stringValueForKey(*answer, SecondFactorKey, QString()) : QString();
    if (challenge.isEmpty()) {
        failLogin(ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("Invalid session"),
                                               QStringLiteral("The sign-in answer carries no session")),
                  result);
        return;
    }
    // Whoever was signed in before is not: the challenge is all this sign-in holds.
    setSessionid(QString());
    setCsrfString(QString());
    setLoginUserinfo(std::nullopt);
    setCurrentUserName(name);
    // Saved now because completeSecondFactor gets only the server's answer, not the name, the
    // password or the two choices. The title bar is left alone, as nobody is signed in yet.
    rememberUser(name, password, isAutoLogin, isSavePassword);

    const std::optional<NDUserInfo> user = signIn.userInfo;
    // Stored before failLogin runs, because its callback may ask for the challenge at once.
    // Without a user in the answer the two other fields are empty.
    write(m_secondFactorStart, std::optional<SecondFactorStart>(SecondFactorStart{
                                   challenge, user ? user->second_auth : QString(), user ? user->isBinding : QString()}));
    failLogin(ErrorInfo::errorInfoWithType(QStringLiteral("error"), QLatin1String(SecondAuthCode),
                                           QStringLiteral("A second factor is needed to sign in")),
              result);
}

std::optional<NDUserSession::SecondFactorStart> NDUserSession::secondFactorStart() const
{
    return read(m_secondFactorStart);
}

// Expects the session id to be in place already, since it sets none and starts straight with the
// user record.
void NDUserSession::getLoginUserInfoUserName(const QString &name, const QString &password, LoginResult result)
{
    const auto api = getNDNewServerApi();
    getUserInfo([=, this](const SessionResponse &record) {
        if (record.errorInfo) {
            failLogin(*record.errorInfo, result);
            return;
        }
        // The empty callback means that nothing here waits for this answer or depends on it.
        api->getPersonStyle([] {});
        setLoginUserinfo(record.userInfo);
        setFirstGetUserinfo(record.userInfo);
        setIsDomain(isDomainAccount(record.userInfo));
        setCurrentUserName(name);
        setCurrentUserPassword(password);

        // A remembered user keeps its row as it is (and its stored password).
        NDDatabase database;
        QString uuid = database.uuidInDBWithUserSlug(name).value_or(QString());
        // Only a name without a row is inserted, whereas rememberUser calls the insert each time.
        // If the insert fails too, the empty id goes on to the session and the task store.
        if (uuid.isEmpty())
            uuid = database.insertUserWithUserSlug(name, password, QStringLiteral("")).value_or(QString());
        setUserUUID(uuid);
        NDTaskStore::setUserId(uuid);
        refreshTitleBar();

        const QString signedIn = sessionid();
        api->regionGet([this, signedIn](const RegionResponse &region) {
            if (region.errorInfo) {
                NBLogError(QStringLiteral("region unavailable after the web sign-in: %1")
                               .arg(region.errorInfo->message));
                return;
            }
            if (sessionid() != signedIn)
                return;
            // Read when the region arrives and not before the request, so a setting changed in
            // between counts.
            const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
            const QString host = config ? config->serverHost() : QString();
            // Here the configuration decides the last argument, and without a configuration it is
            // false. The other sign-in roads pass true.
            startEngines(NetworkParam::initWithServer(host, region.serverPath, sessionid()),
                         config && config->autoStartTask());
        });
        // Stands outside the region callback: success is reported once the user record is in,
        // whether or not the engines start later. A region error on this road is only logged.
        if (result)
            result(true);
    });
}

// Fills the session from the sign-in answer itself, without a further request for the user record.
// An empty uid or a missing token leaves the earlier value in place, so neither is wiped by an
// answer that lacks it.
void NDUserSession::adoptSignIn(const QString &session, const NDUserInfo &user)
{
    setSessionid(session);
    setLoginUserinfo(user);
    setFirstGetUserinfo(user);
    setUserName(user.userName);
    if (!user.uid.isEmpty())
        setUserId(user.uid);
    if (const QString token = latestCsrfToken(); !token.isEmpty())
        setCsrfString(token);
}

// A status other than "200" changes nothing. A "200" without the session key still remembers the
// user and refreshes the title bar, but adopts no session and starts no engines.
void NDUserSession::successLogin(const HttpResponse &response, const QString &userName, const QString &password,
                                 bool isAutoLogin, bool isSavePassword)
{
    if (response.status_code != QLatin1String("200"))
        return;
    setCurrentUserName(userName);
    setCurrentUserPassword(password);

    const std::optional<QVariantMap> answer = NDUtil::stringToDictionary(response.response);
    const bool hasSession = answer && answer->contains(SessionKey);
    if (hasSession) {
        adoptSignIn(nd_stringValueForKey(*answer, SessionKey, QString()),
                    NDBaseModelObject::initWithDataDic<NDUserInfo>(*answer));
    }
    // After the record is in place, so that the status menu shows this user.
    rememberSignIn(userName, password, isAutoLogin, isSavePassword);
    if (!hasSession)
        return;

    const QString host = configuredServerHost();
    // Built after adoptSignIn, so that the region is asked for with the new session id.
    startEnginesAfterSecondFactor(NDNewSeverApi::initWithServer(host, host, sessionid()));
}

// Only logs the answer and passes it on; it signs nobody in. The sign-in itself is completed from
// an answer to tfa_otp or tfa_stat_get.
void NDUserSession::tfa_push(const QString &cookie, SecondAuthResult second_auth_result)
{
    getNDNewServerApi()->tfa_push(cookie, [second_auth_result](const HttpResponse &answer) {
        // The answer names the challenge, which opens the account: never in the log as it is.
        NBLogInfo(QStringLiteral("second-factor push answered %1: %2")
                      .arg(answer.status_code, NDHttpClient::maskedForLog(answer.response)));
        if (second_auth_result)
            second_auth_result(answer);
    });
}

// The number is ignored, and the answer goes to the caller without passing through
// completeSecondFactor.
void NDUserSession::tfa_qrcode_get(double, SecondAuthResult second_auth_result)
{
    getNDNewServerApi()->tfa_qrcode_get(std::move(second_auth_result));
}

void NDUserSession::tfa_otp(const QString &otp, const QString &cookie, SecondAuthResult second_auth_result)
{
    const auto api = getNDNewServerApi();
    // The callback holds the api because completeSecondFactor asks it for the region. The session
    // is updated before the caller hears of the answer, and the caller gets the checked answer,
    // which can be a refusal in place of the server's "ok".
    api->tfa_otp(otp, cookie, [this, api, second_auth_result](const HttpResponse &answer) {
        const HttpResponse seen = completeSecondFactor(api, answer);
        if (second_auth_result)
            second_auth_result(seen);
    });
}

// Takes the same path as tfa_otp. While the challenge is still open the answer comes back
// unchanged, and the caller can tell from it that the sign-in is not done.
void NDUserSession::tfa_stat_get(const QString &cookie, SecondAuthResult result)
{
    const auto api = getNDNewServerApi();
    api->tfa_stat_get(cookie, [this, api, result](const HttpResponse &answer) {
        const HttpResponse seen = completeSecondFactor(api, answer);
        if (result)
            result(seen);
    });
}

// Signs the user in if the answer carries both a user name and a session id, and returns what the
// caller should see. Other answers come back unchanged, with one exception: a "200" whose "result"
// is "ok" but which lacks the name or the session becomes the refusal from noSignIn(). With
// another "result" the same answer counts as waiting.
HttpResponse NDUserSession::completeSecondFactor(const std::shared_ptr<NDNewSeverApi> &api,
                                                 const HttpResponse &answer)
{
    if (answer.status_code != QLatin1String("200"))
        return answer;
    const std::optional<QVariantMap> dictionary = NDUtil::stringToDictionary(answer.response);
    if (!dictionary)
        return answer;
    NDUserInfo user = NDBaseModelObject::initWithDataDic<NDUserInfo>(*dictionary);
    // A waiting state answers 200 as well, without a user. A user without
    // the session's id is no sign-in either: every request would be refused.
    const QString session = nd_stringValueForKey(*dictionary, SessionKey, QString());
    if (user.userName.isEmpty() || session.isEmpty()) {
        const bool saysOk = nd_stringValueForKey(*dictionary, QStringLiteral("result"), QString()) == QLatin1String("ok");
        return saysOk ? noSignIn() : answer;
    }

    // These three fields come from the stored defaults and replace whatever the answer held; a
    // missing entry makes them empty. They must be set before adoptSignIn, which stores the user
    // in two records.
    const QVariantMap secondAuth = UserDefaults::standard().value(QStringLiteral("KSecond_Auth")).toMap();
    user.second_auth = nd_stringValueForKey(secondAuth, QStringLiteral("isSecondAuth"), QString());
    user.second_auth_type = nd_stringValueForKey(secondAuth, QStringLiteral("authType"), QString());
    user.isBinding = nd_stringValueForKey(secondAuth, QStringLiteral("isBinding"), QString());
    // Has to come first: the title bar shows the stored user, and the engine start notes the
    // stored session id.
    adoptSignIn(session, user);
    refreshTitleBar();
    startEnginesAfterSecondFactor(api);
    return answer;
}

void NDUserSession::startEnginesAfterSecondFactor(const std::shared_ptr<NDNewSeverApi> &api)
{
    // Saves the region request when the engines already run. The test is repeated in the callback
    // because they may have started in the meantime.
    if (taskManager())
        return;
    const QString host = configuredServerHost();
    const QString signedIn = sessionid();
    api->regionGet([this, host, signedIn](const RegionResponse &region) {
        if (region.errorInfo) {
            NBLogError(QStringLiteral("region unavailable after the second factor: %1").arg(region.errorInfo->message));
            return;
        }
        // Two answers may race to here, or a logout: the engines start once,
        // and only for the session that asked.
        if (taskManager() || sessionid() != signedIn)
            return;
        startEngines(NetworkParam::initWithServer(host, region.serverPath, sessionid()), true);
    });
}

// The answer reaches the callback even when the session has changed and the record was not stored.
// A callback that writes state of its own cannot take the call as a sign that the session still
// stands.
void NDUserSession::getUserInfo(UserInfoResult result)
{
    const QString asked = sessionid();
    getNDNewServerApi()->getUserInfoByUserInformationResult([this, result, asked](const SessionResponse &answer) {
        // An answer that arrives after a logout must not bring the user back.
        if (answer.userInfo && !asked.isEmpty() && sessionid() == asked)
            setLoginUserinfo(answer.userInfo);
        if (result)
            result(answer);
    });
}

void NDUserSession::isAutoLogin(LoginResult result)
{
    if (result)
        result(false);
}

std::optional<QList<DBUserInfo>> NDUserSession::getAllUser()
{
    return NDDatabase().getAllUser();
}

std::optional<DBUserInfo> NDUserSession::getUserWithUserName(const QString &name)
{
    return NDDatabase().getUserWithUserName(name);
}

void NDUserSession::setTitleBarRefresh(TitleBarRefresh refresh)
{
    write(m_titleBarRefresh, refresh);
}

// The error is stored first, so that the callback can already read it. Nothing set by earlier
// steps, such as the session id or the remembered user, is undone here.
void NDUserSession::failLogin(const ErrorInfo &error, const LoginResult &result)
{
    setLoginError(error.message, error.code);
    if (result)
        result(false);
}

// For a sign-in that is complete. The title bar reads the stored user, so the caller must have set
// that record before.
void NDUserSession::rememberSignIn(const QString &name, const QString &password, bool isAutoLogin,
                                   bool isSavePassword)
{
    rememberUser(name, password, isAutoLogin, isSavePassword);
    refreshTitleBar();
}

// Makes this user the current one in the database, the configuration and the task store. An
// unreadable configuration skips only the automatic sign-in; the other two are still set.
void NDUserSession::rememberUser(const QString &name, const QString &password, bool isAutoLogin,
                                 bool isSavePassword)
{
    NDDatabase database;
    // Without the wish to save it, an empty text is stored in place of the password.
    const QString storedPassword = isSavePassword ? password : QStringLiteral("");
    setUserUUID(database.insertUserWithUserSlug(name, storedPassword, QStringLiteral("")).value_or(QString()));

    // Read again just before saving: a change made while the sign-in ran is kept.
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (config) {
        // The configuration holds a single name. Signing in without the automatic choice therefore
        // also clears the name another user had left there.
        config->setAutoLoginUserId(isAutoLogin ? name : QStringLiteral(""));
        if (!NDConfig::saveConfigInfo(*config))
            NBLogError(QStringLiteral("the automatic sign-in could not be saved"));
    }
    NDTaskStore::setUserId(userUUID());
}

void NDUserSession::refreshTitleBar()
{
    // The callback is fetched first and called afterwards; when none has been set, nothing
    // happens.
    const TitleBarRefresh refresh = read(m_titleBarRefresh);
    if (refresh)
        refresh(getLoginUserInfo());
}
