#pragma once

#include "MetaDatabase.h"
#include "Outcome.h"

#include <QHash>
#include <QJsonObject>
#include <mutex>
#include <optional>

struct User
{
    qint64 id = 0;
    QString slug;
    QString name;
    QString email;
    QString mobile;
    qint64 quota = 0;
    int role = 0;
    bool secondAuth = false;
    QString otp;
    qint64 ctime = 0;
};

struct Session
{
    QString sid;
    qint64 userId = 0;
    QString csrf;
    QString jumpToken;
};

// A second-factor challenge: a push, a one-time code or a QR sign-in waiting for its user.
struct Challenge
{
    QString id;
    qint64 userId = 0;
    QString kind;
    bool confirmed = false;
};

// Users, their passwords (salted PBKDF2), sessions, second-factor challenges and upload ids.
class AccountStore
{
public:
    explicit AccountStore(MetaDatabase &database, qint64 defaultQuota);

    // fields may set "user_name", "email", "mobile", "quota", "role", "second_auth", "otp".
    Outcome<User> addUser(const QString &slug, const QString &password, const QJsonObject &fields = {});
    std::optional<User> user(qint64 id);
    // login may be a user_slug, "email:<address>" or "mobile:<number>".
    std::optional<User> findForLogin(const QString &login);
    bool checkPassword(qint64 userId, const QString &password);
    void setPassword(qint64 userId, const QString &password);
    void setQuota(qint64 userId, qint64 bytes);

    Session openSession(qint64 userId);
    std::optional<Session> session(const QString &sid);
    void closeSession(const QString &sid);
    void closeAllSessions();
    QString issueJumpToken(const QString &sid);

    Challenge openChallenge(qint64 userId, const QString &kind);
    std::optional<Challenge> challenge(const QString &id);
    void confirmChallenge(const QString &id, qint64 userId);
    void closeChallenge(const QString &id);

    QString openUpload(qint64 userId);
    bool uploadBelongsTo(const QString &uploadId, qint64 userId);

private:
    MetaDatabase &m_database;
    qint64 m_defaultQuota;
    // Every request reads its session and user: they are kept in memory once
    // read. Rows change only through this store, which drops what it changes
    // while it holds the database lock (taken before m_cacheMutex, never after).
    std::mutex m_cacheMutex;
    QHash<QString, Session> m_sessionCache;
    QHash<qint64, User> m_userCache;
};
