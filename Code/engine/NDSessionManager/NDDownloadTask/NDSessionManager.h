#pragma once

#include "NDNetworkError.h"
#include "NDURLRequest.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QVariant>

#include <array>
#include <functional>
#include <initializer_list>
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

// The whole answer of a small request (hash query, chunk, commit, metadata,
// a small download block).
struct NDSessionAnswer
{
    bool hasResponse = false;   // an HTTP answer arrived
    int statusCode = 0;
    QByteArray body;
    QByteArray contentRange;    // the answer's Content-Range header (ranged downloads)
    NDNetworkError error;       // transport failure (cancellation is -999)

    bool isCancelled() const { return error.code() == NDNetworkError::Cancelled; }
    // The body as a JSON object; nothing when it is not one.
    std::optional<QVariantMap> object() const;
    // Only the named members of that object, those it has, as object() gives
    // them: a caller that reads a few members of a long answer (a file's
    // metadata, once per file) skips converting the rest.
    std::optional<QVariantMap> members(std::initializer_list<QLatin1String> names) const;
};

// The URL session of the transfer engine: a few threads ("lanes"), each with
// an event loop and a network access manager of its own, that send the ranged
// downloads and the metadata of downloads. One thread and its manager's one
// HTTP thread cannot keep up with several blocks at loopback or LAN speed, so
// the blocks of a task are spread over the lanes by their index. Callers hand
// work to a lane with perform(); replies and their signals live on that lane's
// thread, so whoever handles them there must hop to its own context before
// touching shared state. Work without a lane goes to lane 0. Requests that
// carry a body (hash queries, chunks, commits) go out on a small pool of
// sender threads instead (performOnSender, sendAndWait). When the application
// bundles "client.p12", its identity is offered to HTTPS services; without the
// file requests go out without one.
class NDSessionManager
{
public:
    static NDSessionManager &sessionManagerInstance();
    // The object living on the session's thread (the direction is not used:
    // one session serves every direction).
    QObject *getSessionManager(qint32 direction = 0) const;

    static constexpr int LaneCount = 4;
    // The lane that carries block `index` of a task.
    static int laneFor(qint64 index) { return int(index % LaneCount); }

    void perform(std::function<void()> work) { perform(0, std::move(work)); }
    void perform(int lane, std::function<void()> work);
    // Runs the work on the lane after a wait (the interval is taken as given;
    // callers pass it through Clock).
    void performAfter(int milliseconds, std::function<void()> work) { performAfter(0, milliseconds, std::move(work)); }
    void performAfter(int lane, int milliseconds, std::function<void()> work);
    // On one of the lanes' threads.
    bool isCurrent() const;

    // On a lane's thread only: sends the request and hands back its reply.
    QNetworkReply *send(const NDURLRequest &request);
    // On a lane's thread only: sends the request and calls completion, on the
    // same thread, once the whole answer is in. Aborting the reply with
    // cancel() reports the cancellation.
    QNetworkReply *dataTask(const NDURLRequest &request, std::function<void(const NDSessionAnswer &)> completion);
    // On a thread that is not a lane: sends the request and waits for its
    // whole answer, within the request's time-out. Requests that go straight
    // to their host use the thread's kept-alive connection (NDHttpChannel),
    // the rest this thread's own access manager in a local loop. Once the
    // request's cancelled flag is set, the wait ends within a moment with a
    // cancellation and the connection is dropped. `meanwhile`, when given,
    // runs once on this thread while the service works on the request (see
    // NDHttpChannel), or before the request goes out when it takes the
    // access manager.
    static NDSessionAnswer sendAndWait(const NDURLRequest &request, const std::function<void()> &meanwhile = {});
    // Runs the work on a small pool of threads meant for sendAndWait.
    static void performOnSender(std::function<void()> work);
    // The same, but at once when the caller is a sender thread already: the
    // next step of a small transfer goes on where the last one ended.
    static void runOnSender(std::function<void()> work);
    static void cancel(QNetworkReply *reply);
    static bool isCancelledByCaller(const QNetworkReply *reply);

    // Imports PKCS#12 bytes with the application's passphrase; 0 on success,
    // a non-zero status otherwise (the identity is then left alone).
    static int extractP12Data(const QByteArray &p12, NDClientIdentity *identity);
    // The bundled identity, read once; nothing when the file is missing or
    // cannot be read.
    static std::optional<NDClientIdentity> clientIdentity();

    // Ends the lanes' threads (at the end of the application).
    void stop();

private:
    NDSessionManager();
    QObject *lane(int index) const;

    std::array<QThread *, LaneCount> m_threads{};
    std::array<QObject *, LaneCount> m_contexts{};
};
