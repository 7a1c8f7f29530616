#pragma once

#include "NDNetworkError.h"
#include "NDURLRequest.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QVariant>

#include <functional>
#include <optional>

class QNetworkReply;
class QObject;
class QThread;

// The client's own identity for services that ask for one: the key and
// certificate of the bundled "client.p12".
struct NDClientIdentity
{
    QSslCertificate certificate;
    QSslKey privateKey;
    QList<QSslCertificate> chain;
};

// The whole answer of a small request (hash query, chunk, commit, metadata).
struct NDSessionAnswer
{
    bool hasResponse = false;   // an HTTP answer arrived
    int statusCode = 0;
    QByteArray body;
    NDNetworkError error;       // transport failure (cancellation is -999)

    bool isCancelled() const { return error.code() == NDNetworkError::Cancelled; }
    // The body as a JSON object; nothing when it is not one.
    std::optional<QVariantMap> object() const;
};

// The URL session of the transfer engine: one thread with an event loop that
// sends the block requests of every task (ranged downloads, hash queries,
// chunks, commits and the metadata of downloads) on its own network access
// manager. Callers hand work to it with perform(); replies and their signals
// live on that thread, so whoever handles them there must hop to its own
// context before touching shared state. When the application bundles
// "client.p12", its identity is offered to HTTPS services; without the file
// requests go out without one.
class NDSessionManager
{
public:
    static NDSessionManager &sessionManagerInstance();
    // The object living on the session's thread (the direction is not used:
    // one session serves every direction).
    QObject *getSessionManager(qint32 direction = 0) const;

    void perform(std::function<void()> work);
    // Runs the work on the session thread after a wait (the interval is
    // taken as given; callers pass it through Clock).
    void performAfter(int milliseconds, std::function<void()> work);
    bool isCurrent() const;

    // On the session thread only: sends the request and hands back its reply.
    QNetworkReply *send(const NDURLRequest &request);
    // On the session thread only: sends the request and calls completion, on
    // the session thread, once the whole answer is in. Aborting the reply with
    // cancel() reports the cancellation.
    QNetworkReply *dataTask(const NDURLRequest &request, std::function<void(const NDSessionAnswer &)> completion);
    static void cancel(QNetworkReply *reply);
    static bool isCancelledByCaller(const QNetworkReply *reply);

    // Imports PKCS#12 bytes with the application's passphrase; 0 on success,
    // a non-zero status otherwise (the identity is then left alone).
    static int extractP12Data(const QByteArray &p12, NDClientIdentity *identity);
    // The bundled identity, read once; nothing when the file is missing or
    // cannot be read.
    static std::optional<NDClientIdentity> clientIdentity();

private:
    NDSessionManager();
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;
};
