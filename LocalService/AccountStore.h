#pragma once

#include "MetaDatabase.h"
#include "Outcome.h"

#include <QHash>
#include <QJsonObject>
#include <atomic>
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

// A second-factor challenge: a sign-in waiting for its one-time code or its
// confirmation ("login"), or a QR code waiting to be scanned ("qr").
struct Challenge
{
    QString id;
    qint64 userId = 0;       // a QR code's user is known once it is scanned
    QString kind;
    bool confirmed = false;
    int wrongCodes = 0;
    qint64 expires = 0;      // seconds since the epoch
    QString parent;          // a QR code's sign-in challenge
    bool scanned = false;    // a QR code read by a phone, not yet confirmed there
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
    // The user when the password fits and the sign-in is not locked out: after
    // LoginLockCount failures in a row it is, for LoginLockSeconds. Unknown
    // names cost the same work and lock the same way, so neither the answer
    // nor its time tells whether a name exists.
    Outcome<User> authenticate(const QString &login, const QString &password);
    bool checkPassword(qint64 userId, const QString &password);
    void setPassword(qint64 userId, const QString &password);
    void setQuota(qint64 userId, qint64 bytes);
    // A code turns the second factor on with that one-time code; the empty
    // text turns it off (the stored code stays, never empty).
    void setSecondFactor(qint64 userId, const QString &code);

    static constexpr int LoginLockCount = 5;
    static constexpr qint64 LoginLockSeconds = 600;
    static constexpr int MaxWrongCodes = 5;
    static constexpr qint64 DefaultChallengeSeconds = 300;
    static constexpr int MaxChallenges = 4096;

    Session openSession(qint64 userId);
    std::optional<Session> session(const QString &sid);
    void closeSession(const QString &sid);
    void closeAllSessions();
    QString issueJumpToken(const QString &sid);

    Challenge openChallenge(qint64 userId);
    // A QR code belongs to a live sign-in challenge: the one named, else any.
    // There are never more waiting QR codes than waiting sign-ins.
    std::optional<Challenge> openQrCode(const QString &loginChallengeId);
    std::optional<Challenge> challenge(const QString &id);
    // The one-time code of a challenge's user: the challenge closes on a right
    // code and dies after MaxWrongCodes wrong ones.
    enum class CodeCheck { Right, Wrong, Dead };
    CodeCheck checkCode(const QString &id, const QString &code);
    // Confirms a push, or a QR code: one already scanned by its user, or
    // scanned and confirmed at once by the given user. False for a dead
    // challenge and for a user other than the one who scanned.
    bool confirmChallenge(const QString &id, qint64 userId = 0);
    // A phone has read the QR code: its user is known, the confirmation is
    // still to come. False unless id is a live, unconfirmed QR code not yet
    // scanned by another user.
    bool scanQrCode(const QString &id, qint64 userId);
    // The demo's stand-in for the phone: the user's one-time code confirms
    // every waiting sign-in of the user; a wrong one counts against each.
    CodeCheck confirmByCode(qint64 userId, const QString &code);
    void closeChallenge(const QString &id);
    void setChallengeSeconds(qint64 seconds) { m_challengeSeconds = seconds; }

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

    struct LoginFailures
    {
        int count = 0;
        qint64 lockedUntil = 0;
        qint64 last = 0;
    };
    std::optional<Failure> lockedOut(const QString &key, qint64 now);
    void noteLogin(const QString &key, bool success, qint64 now);
    std::mutex m_loginMutex;
    QHash<QString, LoginFailures> m_loginFailures;

    void dropExpiredChallenges(qint64 now);
    std::mutex m_challengeMutex;
    QHash<QString, Challenge> m_challenges;
    std::atomic<qint64> m_challengeSeconds{DefaultChallengeSeconds};
};
