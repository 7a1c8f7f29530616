/*
 * Keeps users, sessions and upload ids in SQLite, and challenges and failed sign-in counts in
 * memory, where they end with the process. Users and sessions are also cached, and a write that
 * changes a cached value drops the copy while it still holds the database lock. Where locks nest,
 * the order is challenges, then database, then cache; the login mutex is held alone. A sign-in
 * goes through authenticate() and, with a second factor, on to openChallenge() and then
 * checkCode() or one of the confirmations.
 */
#include "AccountStore.h"

#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <openssl/evp.h>

#include <QRandomGenerator>

namespace {

// PBKDF2 with SHA-256, giving 32 bytes stored as 64 hex digits. The salt enters as its text and is
// not decoded first. Changing the round count, the hash or the output size would make every stored
// password fail to match.
QString derivePassword(const QString &password, const QString &salt)
{
    const QByteArray pw = password.toUtf8();
    const QByteArray s = salt.toLatin1();
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(), reinterpret_cast<const unsigned char *>(s.constData()), s.size(),
                      10000, EVP_sha256(), sizeof out, out);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
}

QString text(const SQLite::Column &column)
{
    return QString::fromStdString(column.getString());
}

// Reads by position, so the indexes must follow the order of UserColumns; a column added there
// belongs at the end or needs these numbers moved.
User readUser(SQLite::Statement &q)
{
    User u;
    u.id = q.getColumn(0).getInt64();
    u.slug = text(q.getColumn(1));
    u.name = text(q.getColumn(2));
    u.email = text(q.getColumn(3));
    u.mobile = text(q.getColumn(4));
    u.quota = q.getColumn(5).getInt64();
    u.role = q.getColumn(6).getInt();
    u.secondAuth = q.getColumn(7).getInt() != 0;
    u.otp = text(q.getColumn(8));
    u.ctime = q.getColumn(9).getInt64();
    return u;
}

// Draws from 0 to 999999 and pads to six digits, so 42 becomes "000042".
QString oneTimeCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

// Compared in full whatever the first difference, so the time tells nothing.
bool sameText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    // Each differing pair leaves a bit set, and OR cannot clear it again: 'a' against 'c' gives
    // 0x61 ^ 0x63 = 0x02. Zero at the end therefore means equal.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

// The trailing space matters: callers append their WHERE clause directly.
const char *const UserColumns = "SELECT id, slug, name, email, mobile, quota, role, second_auth, otp, ctime FROM users ";

} // namespace

AccountStore::AccountStore(MetaDatabase &database, qint64 defaultQuota)
    : m_database(database)
    , m_defaultQuota(defaultQuota)
{
}

// Missing fields get defaults: the slug as name, a made-up address, the store's quota, role 0, no
// second factor.
Outcome<User> AccountStore::addUser(const QString &slug, const QString &password, const QJsonObject &fields)
{
    // The colon is reserved because findForLogin() reads "email:" and "mobile:" as prefixes; a
    // slug holding one could be taken for such a login.
    if (slug.isEmpty() || slug.contains(QLatin1Char(':')))
        return badRequest(QStringLiteral("A user name may not be empty or hold \":\""));
    // Derived before the lock is taken, since the derivation is slow and needs nothing from the
    // database.
    const QString salt = randomToken(8);
    const QString derived = derivePassword(password, salt);
    // Held from the lookup through the insert, so the slug found free is still free when the row
    // is written.
    DatabaseLock lock(m_database);
    SQLite::Statement exists(m_database.db(), "SELECT id FROM users WHERE slug = ?");
    exists.bind(1, slug.toStdString());
    if (exists.executeStep())
        return Failure{409, QStringLiteral("user exists"), QStringLiteral("The user already exists")};

    SQLite::Statement insert(m_database.db(),
                             "INSERT INTO users(slug, salt, password, name, email, mobile, quota, role, second_auth,"
                             " otp, ctime) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    insert.bind(1, slug.toStdString());
    insert.bind(2, salt.toStdString());
    insert.bind(3, derived.toStdString());
    insert.bind(4, fields.value(QStringLiteral("user_name")).toString(slug).toStdString());
    insert.bind(5, fields.value(QStringLiteral("email")).toString(slug + QStringLiteral("@example.com")).toStdString());
    insert.bind(6, fields.value(QStringLiteral("mobile")).toString().toStdString());
    insert.bind(7, static_cast<int64_t>(fields.value(QStringLiteral("quota")).toDouble(double(m_defaultQuota))));
    insert.bind(8, fields.value(QStringLiteral("role")).toInt(0));
    insert.bind(9, fields.value(QStringLiteral("second_auth")).toBool() ? 1 : 0);
    // Every account has a code of its own: a shared default would open them all.
    insert.bind(10, fields.value(QStringLiteral("otp")).toString(oneTimeCode()).toStdString());
    insert.bind(11, static_cast<int64_t>(nowSeconds()));
    insert.exec();
    // user() takes the database lock again while it is held here, so that lock has to allow
    // nesting within a thread. The row was just inserted, which is why the result is dereferenced
    // directly.
    return *user(m_database.db().getLastInsertRowid());
}

std::optional<User> AccountStore::user(qint64 id)
{
    {
        // The block ends the cache lock before the database lock is taken. Writers such as
        // setQuota() take the cache lock while holding the database, so waiting for the database
        // with the cache held could deadlock.
        std::lock_guard cache(m_cacheMutex);
        const auto it = m_userCache.constFind(id);
        if (it != m_userCache.cend())
            return *it;
    }
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, std::string(UserColumns) + "WHERE id = ?");
    q->bind(1, static_cast<int64_t>(id));
    if (!q->executeStep())
        return std::nullopt;
    const User found = readUser(*q);
    // A reading apart may see a row that a writer has changed since: only
    // what was read under the writers' lock is worth keeping.
    if (m_database.readsApart())
        return found;
    std::lock_guard cache(m_cacheMutex);
    m_userCache.insert(id, found);
    return found;
}

std::optional<User> AccountStore::findForLogin(const QString &login)
{
    QString column = QStringLiteral("slug");
    QString value = login;
    if (login.startsWith(QLatin1String("email:"))) {
        column = QStringLiteral("email");
        value = login.mid(6);
    } else if (login.startsWith(QLatin1String("mobile:"))) {
        column = QStringLiteral("mobile");
        value = login.mid(7);
    }
    if (value.isEmpty())
        return std::nullopt;
    DatabaseLock lock(m_database);
    // The column name is joined into the SQL but comes from the three constants above; the
    // caller's text goes in as a bound value.
    SQLite::Statement q(m_database.db(), std::string(UserColumns) + "WHERE " + column.toStdString() + " = ?");
    q.bind(1, value.toStdString());
    if (!q.executeStep())
        return std::nullopt;
    return readUser(q);
}

// An unknown user id counts as a wrong password. Salt and hash are copied out so that the lock can
// end before the derivation.
bool AccountStore::checkPassword(qint64 userId, const QString &password)
{
    QString salt;
    QString stored;
    {
        DatabaseLock lock(m_database);
        SQLite::Statement q(m_database.db(), "SELECT salt, password FROM users WHERE id = ?");
        q.bind(1, static_cast<int64_t>(userId));
        if (!q.executeStep())
            return false;
        salt = text(q.getColumn(0));
        stored = text(q.getColumn(1));
    }
    // The derivation takes milliseconds: every other request would wait for it under the lock.
    return sameText(derivePassword(password, salt), stored);
}

// Order matters: the lockout is tested before the password, so an attempt during a lock is refused
// without a derivation, is not counted and does not extend the lock, even if the password is
// right.
Outcome<User> AccountStore::authenticate(const QString &login, const QString &password)
{
    static const Failure Wrong{401, QStringLiteral("password error"), QStringLiteral("The user name or the password is wrong")};
    const auto user = findForLogin(login);
    // One counter per account, whichever name reached it.
    const QString key = user ? QStringLiteral("user:%1").arg(user->id) : QStringLiteral("name:") + login;
    const qint64 now = nowSeconds();
    if (auto failure = lockedOut(key, now))
        return *failure;
    bool right = false;
    if (user) {
        right = checkPassword(user->id, password);
    } else {
        // An unknown name also costs one derivation, with its result dropped, so that it takes
        // about as long as a wrong password. The salt is made once and reused.
        static const QString Salt = randomToken(8);
        derivePassword(password, Salt);
    }
    noteLogin(key, right, now);
    if (!right)
        return Wrong;
    return *user;
}

std::optional<Failure> AccountStore::lockedOut(const QString &key, qint64 now)
{
    std::lock_guard guard(m_loginMutex);
    const auto it = m_loginFailures.constFind(key);
    // An entry without a lock has lockedUntil 0 and passes here. A lock ends in the very second it
    // names.
    if (it == m_loginFailures.cend() || it->lockedUntil <= now)
        return std::nullopt;
    // Minutes are rounded up: 60 seconds left give (60 + 59) / 60 = 1, and 61 seconds give 2, so
    // the message does not say 0.
    return Failure{403, QStringLiteral("user locked"),
                   QStringLiteral("Too many failed sign-ins: try again in %1 minutes").arg((it->lockedUntil - now + 59) / 60)};
}

// A success forgets the account's failures. Otherwise the count grows, with no fading between
// attempts, until LoginLockCount sets the lock.
void AccountStore::noteLogin(const QString &key, bool success, qint64 now)
{
    std::lock_guard guard(m_loginMutex);
    if (success) {
        m_loginFailures.remove(key);
        return;
    }
    // Names tried once and then left alone must not pile up.
    if (m_loginFailures.size() >= 4096) {
        // An entry goes when its lock is over and its last failure is at least LoginLockSeconds
        // old, so pruning cannot lift a running lock or forget a recent failure. This comes before
        // the reference below is taken, which removal could invalidate.
        m_loginFailures.removeIf([now](const auto &entry) {
            return entry.value().lockedUntil <= now && entry.value().last + LoginLockSeconds <= now;
        });
    }
    LoginFailures &failures = m_loginFailures[key];
    // A lock that has run out starts a fresh count. The test against 0 keeps unlocked entries out:
    // 0 is also before `now`, and without the test each failure would reset the count and the
    // limit would not be reached.
    if (failures.lockedUntil != 0 && failures.lockedUntil <= now)
        failures = LoginFailures{};
    failures.last = now;
    if (++failures.count >= LoginLockCount)
        failures.lockedUntil = now + LoginLockSeconds;
}

// Each change takes a new salt. The user cache is left alone because User carries neither salt nor
// hash, and checkPassword() reads both from the table.
void AccountStore::setPassword(qint64 userId, const QString &password)
{
    const QString salt = randomToken(8);
    const QString derived = derivePassword(password, salt);
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "UPDATE users SET salt = ?, password = ? WHERE id = ?");
    q.bind(1, salt.toStdString());
    q.bind(2, derived.toStdString());
    q.bind(3, static_cast<int64_t>(userId));
    q.exec();
}

// A code switches the second factor on and becomes the account's code; an empty one switches it
// off.
void AccountStore::setSecondFactor(qint64 userId, const QString &code)
{
    DatabaseLock lock(m_database);
    // NULLIF turns an empty code into NULL and COALESCE then falls back to the stored value, so
    // switching off keeps the old code.
    SQLite::Statement q(m_database.db(), "UPDATE users SET second_auth = ?, otp = COALESCE(NULLIF(?, ''), otp) WHERE id = ?");
    q.bind(1, code.isEmpty() ? 0 : 1);
    q.bind(2, code.toStdString());
    q.bind(3, static_cast<int64_t>(userId));
    q.exec();
    // Dropped with the database lock still held. user() fills the cache under that lock too, so a
    // reader cannot put the old row back after this removal.
    std::lock_guard cache(m_cacheMutex);
    m_userCache.remove(userId);
}

// The new value is stored as given, without comparing it with the space in use; the cached user
// goes because it holds the old quota.
void AccountStore::setQuota(qint64 userId, qint64 bytes)
{
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "UPDATE users SET quota = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(bytes));
    q.bind(2, static_cast<int64_t>(userId));
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_userCache.remove(userId);
}

// The session is written to the table but not cached; the first session() call for it does that.
// It starts without a jump token.
Session AccountStore::openSession(qint64 userId)
{
    Session s{randomToken(16), userId, randomToken(16), QString()};
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "INSERT INTO sessions(sid, user_id, csrf, jump_token, created) VALUES(?,?,?,'',?)");
    q.bind(1, s.sid.toStdString());
    q.bind(2, static_cast<int64_t>(userId));
    q.bind(3, s.csrf.toStdString());
    q.bind(4, static_cast<int64_t>(nowSeconds()));
    q.exec();
    return s;
}

// Follows user(): cache first, then the table, with the cache lock released in between. Nothing is
// returned for an empty or unknown sid, and unknown ones are not remembered.
std::optional<Session> AccountStore::session(const QString &sid)
{
    if (sid.isEmpty())
        return std::nullopt;
    {
        std::lock_guard cache(m_cacheMutex);
        const auto it = m_sessionCache.constFind(sid);
        if (it != m_sessionCache.cend())
            return *it;
    }
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, "SELECT user_id, csrf, jump_token FROM sessions WHERE sid = ?");
    q->bind(1, sid.toStdString());
    if (!q->executeStep())
        return std::nullopt;
    const Session found{sid, q->getColumn(0).getInt64(), text(q->getColumn(1)), text(q->getColumn(2))};
    // The same rule as in user(): a row read apart from the writers may be outdated and is not
    // cached.
    if (m_database.readsApart())
        return found;
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.insert(sid, found);
    return found;
}

// Both places have to forget the sid, since session() answers from the cache without looking at
// the table.
void AccountStore::closeSession(const QString &sid)
{
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "DELETE FROM sessions WHERE sid = ?");
    q.bind(1, sid.toStdString());
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.remove(sid);
}

void AccountStore::closeAllSessions()
{
    DatabaseLock lock(m_database);
    m_database.db().exec("DELETE FROM sessions");
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.clear();
}

// A session has one token at a time, and a new one overwrites it. The cached session must go with
// it, or jump() would go on comparing links with the old token.
QString AccountStore::issueJumpToken(const QString &sid)
{
    const QString token = randomToken(16);
    DatabaseLock lock(m_database);
    SQLite::Statement q(m_database.db(), "UPDATE sessions SET jump_token = ? WHERE sid = ?");
    q.bind(1, token.toStdString());
    q.bind(2, sid.toStdString());
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.remove(sid);
    return token;
}

// The caller must hold m_challengeMutex. An entry ends in the second it names: one that expires at
// 1300 is gone when `now` is 1300.
void AccountStore::dropExpiredChallenges(qint64 now)
{
    m_challenges.removeIf([now](const auto &entry) { return entry.value().expires <= now; });
}

// Starts the second step of a sign-in, with the owner known and no wrong codes yet.
Challenge AccountStore::openChallenge(qint64 userId)
{
    const qint64 now = nowSeconds();
    Challenge c{randomToken(16), userId, QStringLiteral("login"), false, 0, now + m_challengeSeconds, QString()};
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(now);
    // Login challenges and QR codes share this limit. The one that expires soonest makes room,
    // after the expired ones have already gone.
    if (m_challenges.size() >= MaxChallenges) {
        auto oldest = std::min_element(m_challenges.begin(), m_challenges.end(),
                                       [](const Challenge &a, const Challenge &b) { return a.expires < b.expires; });
        m_challenges.erase(oldest);
    }
    m_challenges.insert(c.id, c);
    return c;
}

std::optional<Challenge> AccountStore::openQrCode(const QString &loginChallengeId)
{
    const qint64 now = nowSeconds();
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(now);
    // These are copies, so `parent` below stays valid while entries are removed from m_challenges.
    QList<Challenge> logins;
    QList<Challenge> codes;
    for (const Challenge &c : std::as_const(m_challenges))
        (c.kind == QLatin1String("qr") ? codes : logins).append(c);
    const Challenge *parent = nullptr;
    for (const Challenge &c : std::as_const(logins)) {
        if (c.id == loginChallengeId || (loginChallengeId.isEmpty() && (!parent || c.expires > parent->expires)))
            parent = &c;
    }
    if (!parent)
        return std::nullopt;
    // A new code replaces its sign-in's earlier one; past the number of
    // waiting sign-ins, the oldest code goes.
    std::sort(codes.begin(), codes.end(), [](const Challenge &a, const Challenge &b) { return a.expires < b.expires; });
    const auto earlier = std::find_if(codes.cbegin(), codes.cend(), [parent](const Challenge &c) { return c.parent == parent->id; });
    // With sign-ins A and B waiting and codes present for A and for a sign-in already closed, B's
    // request finds no earlier code of its own; 2 codes against 2 sign-ins then drops the one that
    // expires first.
    if (earlier != codes.cend())
        m_challenges.remove(earlier->id);
    else if (!codes.isEmpty() && codes.size() >= logins.size())
        m_challenges.remove(codes.first().id);
    // User id 0 marks a code nobody has claimed yet; scanQrCode() or confirmChallenge() fills it
    // in. It takes over the sign-in's expiry, so it cannot outlast it.
    Challenge code{randomToken(16), 0, QStringLiteral("qr"), false, 0, parent->expires, parent->id};
    m_challenges.insert(code.id, code);
    return code;
}

// Returns a copy, so later changes to the stored challenge do not show in it.
std::optional<Challenge> AccountStore::challenge(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(nowSeconds());
    const auto it = m_challenges.constFind(id);
    if (it == m_challenges.cend())
        return std::nullopt;
    return *it;
}

// Serves login challenges alone; a QR code's id is Dead here. A right code uses the challenge up,
// so it opens one session.
AccountStore::CodeCheck AccountStore::checkCode(const QString &id, const QString &code)
{
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(nowSeconds());
    const auto it = m_challenges.find(id);
    if (it == m_challenges.end() || it->kind != QLatin1String("login"))
        return CodeCheck::Dead;
    // user() takes the database and cache locks while the challenge mutex is held, so code that
    // holds either of those must not ask for the challenge mutex.
    const auto owner = user(it->userId);
    if (owner && !owner->otp.isEmpty() && sameText(code, owner->otp)) {
        m_challenges.erase(it);
        return CodeCheck::Right;
    }
    // The attempt that reaches MaxWrongCodes is still answered Wrong, but it erases the challenge,
    // so the next one gets Dead.
    if (++it->wrongCodes >= MaxWrongCodes)
        m_challenges.erase(it);
    return CodeCheck::Wrong;
}

// Sets a flag and no more; the session is opened when the waiting client next asks for its state.
// A user other than the challenge's owner is refused.
bool AccountStore::confirmChallenge(const QString &id, qint64 userId)
{
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(nowSeconds());
    const auto it = m_challenges.find(id);
    if (it == m_challenges.end())
        return false;
    // An unclaimed code takes its owner from this call, so a user id is required here. Once
    // claimed by a scan, it falls to the comparison below: scanned by 7, it cannot be confirmed by
    // 9.
    if (it->kind == QLatin1String("qr") && it->userId == 0) {
        if (userId == 0)
            return false;
        it->userId = userId;
    } else if (userId != 0 && userId != it->userId) {
        return false;
    }
    it->confirmed = true;
    return true;
}

// Ties the code to the user who scans it, without confirming. The same user may scan again, but
// another user, or any scan after confirmation, is refused.
bool AccountStore::scanQrCode(const QString &id, qint64 userId)
{
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(nowSeconds());
    const auto it = m_challenges.find(id);
    if (it == m_challenges.end() || it->kind != QLatin1String("qr") || it->confirmed || userId == 0)
        return false;
    if (it->userId != 0 && it->userId != userId)
        return false;
    it->userId = userId;
    it->scanned = true;
    return true;
}

// Confirms every waiting sign-in of the user at once, since the caller knows the account but no
// challenge id.
AccountStore::CodeCheck AccountStore::confirmByCode(qint64 userId, const QString &code)
{
    // Read before the challenge mutex is taken, which keeps the database work out of that lock.
    const auto owner = user(userId);
    std::lock_guard guard(m_challengeMutex);
    dropExpiredChallenges(nowSeconds());
    const bool right = owner && !owner->otp.isEmpty() && sameText(code, owner->otp);
    bool waiting = false;
    for (auto it = m_challenges.begin(); it != m_challenges.end();) {
        if (it->kind != QLatin1String("login") || it->userId != userId || it->confirmed) {
            ++it;
            continue;
        }
        waiting = true;
        if (right) {
            // A wrong code counts against each waiting sign-in, because it was not aimed at a
            // particular one.
            it->confirmed = true;
        } else if (++it->wrongCodes >= MaxWrongCodes) {
            // erase() already returns the next entry, so the increment at the end of the loop must
            // be skipped or one would be missed.
            it = m_challenges.erase(it);
            continue;
        }
        ++it;
    }
    // Without a waiting sign-in the answer is Dead even for a right code. One that was erased in
    // this very call still counts as waiting and gives Wrong.
    if (!waiting)
        return CodeCheck::Dead;
    return right ? CodeCheck::Right : CodeCheck::Wrong;
}

// Closing an id that has already gone does nothing.
void AccountStore::closeChallenge(const QString &id)
{
    std::lock_guard guard(m_challengeMutex);
    m_challenges.remove(id);
}

// Records which user an upload id belongs to, for uploadBelongsTo() to check later.
QString AccountStore::openUpload(qint64 userId)
{
    const QString id = randomToken(16);
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, "INSERT INTO uploads(upload_id, user_id, created) VALUES(?,?,?)");
    q->bind(1, id.toStdString());
    q->bind(2, static_cast<int64_t>(userId));
    q->bind(3, static_cast<int64_t>(nowSeconds()));
    q->exec();
    return id;
}

// An unknown id and another user's id both give false, so the caller cannot tell them apart.
bool AccountStore::uploadBelongsTo(const QString &uploadId, qint64 userId)
{
    DatabaseLock lock(m_database);
    CachedStatement q(m_database, "SELECT 1 FROM uploads WHERE upload_id = ? AND user_id = ?");
    q->bind(1, uploadId.toStdString());
    q->bind(2, static_cast<int64_t>(userId));
    return q->executeStep();
}
