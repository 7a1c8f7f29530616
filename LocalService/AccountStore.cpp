#include "AccountStore.h"

#include <SQLiteCpp/Statement.h>
#include <openssl/evp.h>

namespace {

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

const char *const UserColumns = "SELECT id, slug, name, email, mobile, quota, role, second_auth, otp, ctime FROM users ";

} // namespace

AccountStore::AccountStore(MetaDatabase &database, qint64 defaultQuota)
    : m_database(database)
    , m_defaultQuota(defaultQuota)
{
}

Outcome<User> AccountStore::addUser(const QString &slug, const QString &password, const QJsonObject &fields)
{
    if (slug.isEmpty() || slug.contains(QLatin1Char(':')))
        return badRequest(QStringLiteral("A user name may not be empty or hold \":\""));
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement exists(m_database.db(), "SELECT id FROM users WHERE slug = ?");
    exists.bind(1, slug.toStdString());
    if (exists.executeStep())
        return Failure{409, QStringLiteral("user exists"), QStringLiteral("The user already exists")};

    const QString salt = randomToken(8);
    SQLite::Statement insert(m_database.db(),
                             "INSERT INTO users(slug, salt, password, name, email, mobile, quota, role, second_auth,"
                             " otp, ctime) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    insert.bind(1, slug.toStdString());
    insert.bind(2, salt.toStdString());
    insert.bind(3, derivePassword(password, salt).toStdString());
    insert.bind(4, fields.value(QStringLiteral("user_name")).toString(slug).toStdString());
    insert.bind(5, fields.value(QStringLiteral("email")).toString(slug + QStringLiteral("@example.com")).toStdString());
    insert.bind(6, fields.value(QStringLiteral("mobile")).toString().toStdString());
    insert.bind(7, static_cast<int64_t>(fields.value(QStringLiteral("quota")).toDouble(double(m_defaultQuota))));
    insert.bind(8, fields.value(QStringLiteral("role")).toInt(0));
    insert.bind(9, fields.value(QStringLiteral("second_auth")).toBool() ? 1 : 0);
    insert.bind(10, fields.value(QStringLiteral("otp")).toString(QStringLiteral("123456")).toStdString());
    insert.bind(11, static_cast<int64_t>(nowSeconds()));
    insert.exec();
    return *user(m_database.db().getLastInsertRowid());
}

std::optional<User> AccountStore::user(qint64 id)
{
    {
        std::lock_guard cache(m_cacheMutex);
        const auto it = m_userCache.constFind(id);
        if (it != m_userCache.cend())
            return *it;
    }
    DatabaseLock lock(m_database.mutex());
    CachedStatement q(m_database, std::string(UserColumns) + "WHERE id = ?");
    q->bind(1, static_cast<int64_t>(id));
    if (!q->executeStep())
        return std::nullopt;
    const User found = readUser(*q);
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
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), std::string(UserColumns) + "WHERE " + column.toStdString() + " = ?");
    q.bind(1, value.toStdString());
    if (!q.executeStep())
        return std::nullopt;
    return readUser(q);
}

bool AccountStore::checkPassword(qint64 userId, const QString &password)
{
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "SELECT salt, password FROM users WHERE id = ?");
    q.bind(1, static_cast<int64_t>(userId));
    if (!q.executeStep())
        return false;
    return derivePassword(password, text(q.getColumn(0))) == text(q.getColumn(1));
}

void AccountStore::setPassword(qint64 userId, const QString &password)
{
    DatabaseLock lock(m_database.mutex());
    const QString salt = randomToken(8);
    SQLite::Statement q(m_database.db(), "UPDATE users SET salt = ?, password = ? WHERE id = ?");
    q.bind(1, salt.toStdString());
    q.bind(2, derivePassword(password, salt).toStdString());
    q.bind(3, static_cast<int64_t>(userId));
    q.exec();
}

void AccountStore::setQuota(qint64 userId, qint64 bytes)
{
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "UPDATE users SET quota = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(bytes));
    q.bind(2, static_cast<int64_t>(userId));
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_userCache.remove(userId);
}

Session AccountStore::openSession(qint64 userId)
{
    Session s{randomToken(16), userId, randomToken(16), QString()};
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "INSERT INTO sessions(sid, user_id, csrf, jump_token, created) VALUES(?,?,?,'',?)");
    q.bind(1, s.sid.toStdString());
    q.bind(2, static_cast<int64_t>(userId));
    q.bind(3, s.csrf.toStdString());
    q.bind(4, static_cast<int64_t>(nowSeconds()));
    q.exec();
    return s;
}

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
    DatabaseLock lock(m_database.mutex());
    CachedStatement q(m_database, "SELECT user_id, csrf, jump_token FROM sessions WHERE sid = ?");
    q->bind(1, sid.toStdString());
    if (!q->executeStep())
        return std::nullopt;
    const Session found{sid, q->getColumn(0).getInt64(), text(q->getColumn(1)), text(q->getColumn(2))};
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.insert(sid, found);
    return found;
}

void AccountStore::closeSession(const QString &sid)
{
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "DELETE FROM sessions WHERE sid = ?");
    q.bind(1, sid.toStdString());
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.remove(sid);
}

void AccountStore::closeAllSessions()
{
    DatabaseLock lock(m_database.mutex());
    m_database.db().exec("DELETE FROM sessions");
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.clear();
}

QString AccountStore::issueJumpToken(const QString &sid)
{
    const QString token = randomToken(16);
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "UPDATE sessions SET jump_token = ? WHERE sid = ?");
    q.bind(1, token.toStdString());
    q.bind(2, sid.toStdString());
    q.exec();
    std::lock_guard cache(m_cacheMutex);
    m_sessionCache.remove(sid);
    return token;
}

Challenge AccountStore::openChallenge(qint64 userId, const QString &kind)
{
    Challenge c{randomToken(16), userId, kind, false};
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "INSERT INTO challenges(id, user_id, kind, confirmed, created) VALUES(?,?,?,0,?)");
    q.bind(1, c.id.toStdString());
    q.bind(2, static_cast<int64_t>(userId));
    q.bind(3, kind.toStdString());
    q.bind(4, static_cast<int64_t>(nowSeconds()));
    q.exec();
    return c;
}

std::optional<Challenge> AccountStore::challenge(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "SELECT user_id, kind, confirmed FROM challenges WHERE id = ?");
    q.bind(1, id.toStdString());
    if (!q.executeStep())
        return std::nullopt;
    return Challenge{id, q.getColumn(0).getInt64(), text(q.getColumn(1)), q.getColumn(2).getInt() != 0};
}

void AccountStore::confirmChallenge(const QString &id, qint64 userId)
{
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "UPDATE challenges SET confirmed = 1, user_id = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(userId));
    q.bind(2, id.toStdString());
    q.exec();
}

void AccountStore::closeChallenge(const QString &id)
{
    DatabaseLock lock(m_database.mutex());
    SQLite::Statement q(m_database.db(), "DELETE FROM challenges WHERE id = ?");
    q.bind(1, id.toStdString());
    q.exec();
}

QString AccountStore::openUpload(qint64 userId)
{
    const QString id = randomToken(16);
    DatabaseLock lock(m_database.mutex());
    CachedStatement q(m_database, "INSERT INTO uploads(upload_id, user_id, created) VALUES(?,?,?)");
    q->bind(1, id.toStdString());
    q->bind(2, static_cast<int64_t>(userId));
    q->bind(3, static_cast<int64_t>(nowSeconds()));
    q->exec();
    return id;
}

bool AccountStore::uploadBelongsTo(const QString &uploadId, qint64 userId)
{
    DatabaseLock lock(m_database.mutex());
    CachedStatement q(m_database, "SELECT 1 FROM uploads WHERE upload_id = ? AND user_id = ?");
    q->bind(1, uploadId.toStdString());
    q->bind(2, static_cast<int64_t>(userId));
    return q->executeStep();
}
