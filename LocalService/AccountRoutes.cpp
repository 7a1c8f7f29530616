/*
 * Answers the HTTP requests for signing in, passing a second factor, changing the password and
 * issuing jump tokens. A sign-in enters through login(), which either opens a session by signIn()
 * or hands out a challenge id; otp() and tfaState() later exchange that challenge for a session.
 * Lockout, expiry and the counting of wrong codes belong to AccountStore, whose results the
 * handlers turn into JSON, cookies or a small page. The class keeps no sign-in state of its own,
 * just a reference to the shared context.
 */
#include "ContentHash.h"
#include "EntryWriter.h"
#include "RouteGroups.h"
#include "../Code/server/JumpDigest.h"

#include <QJsonArray>

namespace {

// Used both as the cookie name and as the JSON key of a challenge id, so login(), push() and
// challengeIdOf() agree on it.
const QString TfaCookie = QStringLiteral("X-NIMBRA-TFA-ID");
const QString SessionKey = QStringLiteral("X-NIMBRA-SESS-ID");
// Taken from the shared header so that the digest checked in jump() ends in the same suffix as the
// one the header defines for signing.
const QString JumpSuffix = QString::fromLatin1(JumpDigest::Suffix);

// Sign-in, the user record, the second factor, the password and the jump tokens.
class AccountRoutes
{
public:
    // Most handlers capture `this`, so the object has to outlive every call the router makes to
    // them. Handlers of Session routes dereference e.user or e.session without a check; making
    // such a route Public would break that assumption.
    AccountRoutes(Router &router, ServiceContext &context)
        : m_context(context)
    {
        using A = Route::Access;
        // Both sign-in routes run the same login() and differ in the form field that carries the
        // name.
        add(router, "POST", "/v2/user/login", A::Public, [this](HttpExchange &e) { login(e, QStringLiteral("user_slug")); });
        add(router, "POST", "/oauth/callback", A::Public, [this](HttpExchange &e) { login(e, QStringLiteral("username")); });
        add(router, "GET", "/v2/user/info/get", A::Session, [this](HttpExchange &e) { e.json(200, record(*e.user)); });
        add(router, "POST", "/v2/user/password/set", A::Session, [this](HttpExchange &e) { setPassword(e); });
        add(router, "POST", "/v2/user/logout", A::Session, [this](HttpExchange &e) {
            m_context.accounts.closeSession(e.session->sid);
            e.json(200, QJsonObject{});
        });
        add(router, "POST", "/v2/api/server/jump", A::Session, [this](HttpExchange &e) { jumpToken(e); });
        add(router, "GET", "/v2/api/server/jump", A::Session, [this](HttpExchange &e) { jump(e); });
        // The second-factor routes are Public because no session exists until the factor has
        // passed; what ties the requests together is the challenge id.
        add(router, "POST", "/v2/tfa/otp", A::Public, [this](HttpExchange &e) { otp(e); });
        add(router, "POST", "/v2/tfa/push", A::Public, [this](HttpExchange &e) { push(e); });
        add(router, "GET", "/v2/tfa/stat/get", A::Public, [this](HttpExchange &e) { tfaState(e); });
        add(router, "GET", "/v2/tfa/qrcode/get", A::Public, [this](HttpExchange &e) { qrCode(e); });
        add(router, "GET", "/tfa/confirm", A::Public, [](HttpExchange &e) { confirmPage(e, QString()); });
        add(router, "POST", "/tfa/confirm", A::Public, [this](HttpExchange &e) { confirmByCode(e); });
        add(router, "GET", "/v2/account/info/get", A::Session, [this](HttpExchange &e) { accountInfo(e); });
        // A fixed answer except for the lock count, which comes from the store's own constant so
        // the client is told the limit that noteLogin() applies.
        add(router, "GET", "/v2/account/security/get", A::Session, [](HttpExchange &e) {
            e.json(200, QJsonObject{{QStringLiteral("password_min_length"), 6},
                                    {QStringLiteral("password_strength"), 1},
                                    {QStringLiteral("second_auth"), false},
                                    {QStringLiteral("login_lock_count"), AccountStore::LoginLockCount}});
        });
        add(router, "GET", "/v2/account/funs/get", A::Session, [](HttpExchange &e) {
            e.json(200, QJsonObject{{QStringLiteral("delivery"), true},
                                    {QStringLiteral("online_edit"), true},
                                    {QStringLiteral("recycle"), true}});
        });
    }

private:
    static void add(Router &router, const char *method, const char *path, Route::Access access, RouteHandler handler)
    {
        router.add(Route{method, QString::fromLatin1(path), Route::Match::Exact, access, true, std::move(handler)});
    }

    QJsonObject record(const User &user)
    {
        // User holds the quota but not the space in use, so the tree is asked for that each time a
        // record is built.
        return EntryWriter::userRecord(user, m_context.tree.usedBytes(user.id));
    }

    // Opens a session: its id travels in the JSON, its request token as cookie "S".
    void signIn(HttpExchange &e, const User &user, const QJsonObject &extra = {})
    {
        const Session session = m_context.accounts.openSession(user.id);
        QJsonObject answer = record(user);
        // insert() replaces a key that is already there, so `extra` may override fields of the
        // record. The session id is added after the loop and so cannot be displaced by it.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            answer.insert(it.key(), it.value());
        answer.insert(SessionKey, session.sid);
        e.response().set_header("Set-Cookie", ("S=" + session.csrf + "; Path=/").toStdString());
        e.json(200, answer);
    }

    // Checks name and password, then ends in one of three answers: the store's failure, an open
    // session, or a challenge when the account has a second factor.
    void login(HttpExchange &e, const QString &nameKey)
    {
        const auto user = m_context.accounts.authenticate(e.param(nameKey), e.param(QStringLiteral("password")));
        if (!user.ok()) {
            // A wrong password and a locked account both arrive here as a ready Failure, with
            // status and message chosen by authenticate().
            e.fail(user.failure());
            return;
        }
        if (!user.value().secondAuth) {
            signIn(e, user.value());
            return;
        }
        // A second factor is due: the client continues with the challenge id.
        const Challenge challenge = m_context.accounts.openChallenge(user.value().id);
        // This answer carries no session id, so the client holds just the challenge until the
        // second factor passes. The id goes out twice, in the JSON and as a cookie, and
        // challengeIdOf() can take it back from the cookie or from "sid".
        QJsonObject answer = record(user.value());
        answer.insert(TfaCookie, challenge.id);
        e.response().set_header("Set-Cookie", (TfaCookie + QLatin1Char('=') + challenge.id + QStringLiteral("; Path=/")).toStdString());
        e.json(200, answer);
    }

    // The cookie wins; the "sid" parameter counts when the cookie is absent or empty.
    static QString challengeIdOf(HttpExchange &e)
    {
        const QString id = e.cookie(TfaCookie);
        return id.isEmpty() ? e.param(QStringLiteral("sid")) : id;
    }

    // The common 401 for a challenge that is unknown, used up or past its time; the caller has to
    // begin again at login().
    static void expired(HttpExchange &e)
    {
        e.fail(Failure{401, QStringLiteral("Invalid session"), QStringLiteral("The sign-in has expired, please start again")});
    }

    // On failure the 401 has already been written, so a caller that gets nothing back must return
    // without answering a second time.
    std::optional<Challenge> challengeOf(HttpExchange &e)
    {
        auto challenge = m_context.accounts.challenge(challengeIdOf(e));
        if (!challenge)
            expired(e);
        return challenge;
    }

    void otp(HttpExchange &e)
    {
        // The challenge is copied out before the code is checked, because checkCode() erases it on
        // a right code and the user id is still needed afterwards. A missing challenge counts as
        // Dead without asking checkCode().
        const QString id = challengeIdOf(e);
        const auto challenge = m_context.accounts.challenge(id);
        switch (challenge ? m_context.accounts.checkCode(id, e.param(QStringLiteral("otp"))) : AccountStore::CodeCheck::Dead) {
        case AccountStore::CodeCheck::Dead:
            expired(e);
            return;
        case AccountStore::CodeCheck::Wrong:
            e.fail(Failure{400, QStringLiteral("otp error"), QStringLiteral("The verification code is wrong")});
            return;
        case AccountStore::CodeCheck::Right:
            break;
        }
        // The challenge is already spent here, so if the account cannot be read the client is sent
        // back to the start.
        if (const auto user = m_context.accounts.user(challenge->userId))
            signIn(e, *user, QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}});
        else
            expired(e);
    }

    // The push goes to the user's phone; the sign-in waits until it is confirmed there.
    void push(HttpExchange &e)
    {
        // Changes nothing: it checks that the challenge is still alive and repeats its id.
        if (const auto challenge = challengeOf(e))
            e.json(200, QJsonObject{{TfaCookie, challenge->id}});
    }

    // Meant to be polled: it answers "waiting" until the challenge is confirmed, and the first
    // poll after that receives the session.
    void tfaState(HttpExchange &e)
    {
        const auto challenge = challengeOf(e);
        if (!challenge)
            return;
        // The user is looked up after confirmation and not before, since an unscanned QR challenge
        // still has user id 0.
        const auto user = challenge->confirmed ? m_context.accounts.user(challenge->userId) : std::nullopt;
        if (!user) {
            // A scanned QR code tells the desktop that the phone has it; the sign-in still waits.
            const QString result = challenge->scanned ? QStringLiteral("qrcodesuccess") : QStringLiteral("wait");
            e.json(200, QJsonObject{{QStringLiteral("state"), QStringLiteral("waiting")}, {QStringLiteral("result"), result}});
            return;
        }
        // Closed before the session is opened, so a later poll with the same id gets the 401 and
        // not another session.
        m_context.accounts.closeChallenge(challenge->id);
        signIn(e, *user, QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}});
    }

    // Only while someone is signing in: a code is no use otherwise, and each costs a record.
    void qrCode(HttpExchange &e)
    {
        static const char Pixel[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
        // Nothing comes back when no matching sign-in is waiting. The image is the same for each
        // code; what identifies the code is the `sid` sent beside it.
        const auto code = m_context.accounts.openQrCode(challengeIdOf(e));
        if (!code) {
            expired(e);
            return;
        }
        e.json(200, QJsonObject{{QStringLiteral("img"), QStringLiteral("data:image/png;base64,") + QLatin1String(Pixel)},
                                {QStringLiteral("sid"), code->id}});
    }

    // Stands in for the phone in a demo: the account's one-time code confirms its waiting sign-in.
    static void confirmPage(HttpExchange &e, const QString &message)
    {
        // The message is placed in the page as HTML without escaping, so it must be fixed text, as
        // in confirmByCode(), and not anything taken from the request. An empty message selects
        // the default sentence.
        const QString html = QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Confirm sign-in</title></head><body>"
            "<h1>Confirm sign-in</h1><p>%1</p><form method=\"post\" action=\"/tfa/confirm\">"
            "<p><label>User <input name=\"user_slug\" autocomplete=\"username\"></label></p>"
            "<p><label>One-time code <input name=\"otp\" autocomplete=\"one-time-code\"></label></p>"
            "<p><button type=\"submit\">Confirm</button></p></form></body></html>")
                                 .arg(message.isEmpty() ? QStringLiteral("Confirms the sign-in waiting on the desktop.") : message);
        e.raw(200, html.toUtf8(), "text/html; charset=utf-8");
    }

    // Marks the sign-in as confirmed and opens no session here; the desktop gets its session from
    // its next poll of tfaState(). Each outcome is shown as the same form with another sentence.
    void confirmByCode(HttpExchange &e)
    {
        const auto user = m_context.accounts.findForLogin(e.param(QStringLiteral("user_slug")));
        // An unknown user gives Dead, the same answer as a known user without a waiting sign-in.
        const auto result = user ? m_context.accounts.confirmByCode(user->id, e.param(QStringLiteral("otp")))
                                 : AccountStore::CodeCheck::Dead;
        switch (result) {
        case AccountStore::CodeCheck::Right:
            confirmPage(e, QStringLiteral("Confirmed: the desktop signs in now."));
            return;
        case AccountStore::CodeCheck::Wrong:
            confirmPage(e, QStringLiteral("The code is wrong."));
            return;
        case AccountStore::CodeCheck::Dead:
            confirmPage(e, QStringLiteral("No sign-in of this user is waiting."));
            return;
        }
    }

    // The old password is checked before the new one is looked at, so a wrong old password is
    // reported even if the new one is empty as well.
    void setPassword(HttpExchange &e)
    {
        const QString password = e.param(QStringLiteral("password"));
        if (!m_context.accounts.checkPassword(e.user->id, e.param(QStringLiteral("old_password")))) {
            e.fail(Failure{400, QStringLiteral("password error"), QStringLiteral("The old password is wrong")});
            return;
        }
        if (password.size() < 1) {
            e.fail(badRequest(QStringLiteral("The new password may not be empty")));
            return;
        }
        m_context.accounts.setPassword(e.user->id, password);
        // The record holds no password data, so the user loaded for this request is still right
        // after the change.
        e.json(200, record(*e.user));
    }

    // Issuing replaces the session's previous token, so links built from an earlier one stop
    // passing the check in jump().
    void jumpToken(HttpExchange &e)
    {
        QJsonObject answer = record(*e.user);
        answer.insert(QStringLiteral("t_k"), m_context.accounts.issueJumpToken(e.session->sid));
        e.json(200, answer);
    }

    // type 0 hands out a jump token; type 1 checks the signed link built from it.
    void jump(HttpExchange &e)
    {
        // Any type other than "1", a missing one included, is treated as a request for a token.
        if (e.param(QStringLiteral("type")) != QLatin1String("1")) {
            e.json(200, QJsonObject{{QStringLiteral("t_k"), m_context.accounts.issueJumpToken(e.session->sid)}});
            return;
        }
        // at_k is the token, an underscore and the digest. Cutting at the last underscore keeps
        // underscores within the token: "ab_12_D4" gives token "ab_12" and digest "D4". Without an
        // underscore the token stays empty and the request is refused below.
        const QString atk = e.param(QStringLiteral("at_k"));
        const int cut = atk.lastIndexOf(QLatin1Char('_'));
        const QString token = cut < 0 ? QString() : atk.left(cut);
        // The digest covers token, session id, user id and suffix joined by underscores, so a link
        // made for one session or user fails in another. The four values go in through one arg()
        // call, so a "%2" inside the token is not expanded.
        const QString digest = ContentHash::md5Upper(
            QStringLiteral("%1_%2_%3_%4").arg(token, e.session->sid, QString::number(e.user->id), JumpSuffix).toUtf8());
        // The empty test is needed because a session that was never issued a token holds an empty
        // one, which would equal an empty token from the request.
        if (token.isEmpty() || token != e.session->jumpToken || atk.mid(cut + 1) != digest) {
            e.fail(Failure{403, QStringLiteral("invalid jump"), QStringLiteral("The link is not signed correctly")});
            return;
        }
        // Two layers come off in order: Base64 first, then percent encoding, so a decoded "a%20b"
        // is returned as "a b".
        const QByteArray target = QByteArray::fromBase64(e.param(QStringLiteral("url")).toLatin1());
        e.json(200, QJsonObject{{QStringLiteral("url"), QString::fromUtf8(QByteArray::fromPercentEncoding(target))},
                                {QStringLiteral("user_id"), e.user->id}});
    }

    void accountInfo(HttpExchange &e)
    {
        // Taken once so that ctime, mtime and stime agree within an answer. Apart from these, the
        // default quota and the base URL, the answer is constant.
        const QString now = isoTime(nowSeconds());
        e.json(200, QJsonObject{
            {QStringLiteral("_id"), QStringLiteral("1")}, {QStringLiteral("complete_trial_task"), 0},
            {QStringLiteral("contact"), QStringLiteral("Local administrator")}, {QStringLiteral("company"), QStringLiteral("Local")},
            {QStringLiteral("ctime"), now}, {QStringLiteral("default_user_quota"), double(m_context.options.defaultQuota)},
            {QStringLiteral("description_en"), QStringLiteral("Local service")}, {QStringLiteral("description"), QStringLiteral("Local service")},
            {QStringLiteral("etime"), QStringLiteral("2099-12-31T00:00:00Z")}, {QStringLiteral("email"), QStringLiteral("admin@example.com")},
            {QStringLiteral("mobile"), QString()}, {QStringLiteral("industry"), QStringLiteral("IT")}, {QStringLiteral("mtime"), now},
            {QStringLiteral("name"), QStringLiteral("Local")}, {QStringLiteral("phone"), QString()}, {QStringLiteral("name_en"), QStringLiteral("Local")},
            {QStringLiteral("status"), 1}, {QStringLiteral("scale"), 10}, {QStringLiteral("stime"), now}, {QStringLiteral("type"), 1},
            {QStringLiteral("website"), e.baseUrl()},
            {QStringLiteral("domain"), QJsonObject{{QStringLiteral("first_level"), QStringLiteral("127.0.0.1")},
                                                   {QStringLiteral("second_level"), QStringLiteral("local")}}},
        });
    }

    // Not owned: the context must outlive this object.
    ServiceContext &m_context;
};

} // namespace

// The caller must keep the returned pointer for as long as the router may serve these routes.
// Although typed as void, it still destroys an AccountRoutes when the last copy goes.
std::shared_ptr<void> installAccountRoutes(Router &router, ServiceContext &context)
{
    return std::make_shared<AccountRoutes>(router, context);
}
