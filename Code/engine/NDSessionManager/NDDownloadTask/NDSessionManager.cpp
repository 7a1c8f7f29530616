/*
 * Sends HTTP requests along two routes and turns the access manager's replies into one form of
 * answer. On a lane, send and dataTask start a request and return at once, and the lane's event
 * loop delivers the result. On a sender thread, sendAndWait blocks until the answer is in, over
 * the kept-alive channel when that can take the request, else in a local event loop. Both routes
 * add the client certificate to https requests first. A cancellation travels as a mark on the
 * reply, set before the abort and read when the answer is built.
 */
#include "NDSessionManager.h"

#include "NBLog.h"
#include "NDHttpChannel.h"
#include "NDHttpClient.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "OperationQueue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const char CancelledProperty[] = "ndCancelledByCaller";
const QByteArray P12Passphrase = QByteArrayLiteral("big_cabinets");

NDSessionManager *s_instance = nullptr;

// Runs while the application object is being destroyed. A post routine is a plain function without
// arguments, so it finds the session through s_instance.
void stopSession()
{
    if (s_instance)
        s_instance->stop();
}

} // namespace

std::optional<QVariantMap> NDSessionAnswer::object() const
{
    const QVariant json = NDHttpClient::getJsonData(body);
    if (json.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return json.toMap();
}

std::optional<QVariantMap> NDSessionAnswer::members(std::initializer_list<QLatin1String> names) const
{
    return NDUtil::jsonMembers(body, names);
}

NDSessionManager &NDSessionManager::sessionManagerInstance()
{
    // The static initializer runs once even when several threads ask first at the same time. The
    // object is never deleted; only its threads are ended.
    static NDSessionManager *instance = [] {
        s_instance = new NDSessionManager;
        qAddPostRoutine(stopSession);
        return s_instance;
    }();
    return *instance;
}

NDSessionManager::NDSessionManager()
{
    // Synchronous reads of worker threads take the same kept-alive
    // connections as the engine's own requests.
    NDHttpClient::setDirectSender([](const NDURLRequest &request) -> std::optional<NDHttpOperation> {
        if (!NDHttpChannel::canSend(request))
            return std::nullopt;
        const NDSessionAnswer answer = NDHttpChannel::sendAndWait(request);
        NDHttpOperation operation;
        operation.hasResponse = answer.hasResponse;
        operation.statusCode = answer.statusCode;
        operation.responseData = answer.body;
        operation.error = answer.error;
        return operation;
    });
    // A context has no parent, since an object with a parent cannot be moved to another thread.
    // Work queued to it runs on its lane, and it is deleted when that thread finishes.
    for (int i = 0; i < LaneCount; ++i) {
        m_threads[i] = new QThread;
        m_contexts[i] = new QObject;
        m_threads[i]->setObjectName(QStringLiteral("NDSessionManager"));
        m_contexts[i]->moveToThread(m_threads[i]);
        QObject::connect(m_threads[i], &QThread::finished, m_contexts[i], &QObject::deleteLater);
        m_threads[i]->start();
    }
}

void NDSessionManager::stop()
{
    // All threads are told to quit before the first is waited for, so they wind down side by side.
    // Must not be called from a lane, which would then wait for itself.
    for (QThread *thread : m_threads)
        thread->quit();
    for (QThread *thread : m_threads)
        thread->wait();
}

QObject *NDSessionManager::lane(int index) const
{
    // An index out of range is clamped, not wrapped: with four lanes, 7 gives lane 3 and -1 gives
    // lane 0.
    return m_contexts[std::size_t(qBound(0, index, LaneCount - 1))];
}

QObject *NDSessionManager::getSessionManager(qint32) const
{
    return lane(0);
}

void NDSessionManager::perform(int index, std::function<void()> work)
{
    // Queued even when the caller is on that lane already, so the work never runs inside this
    // call.
    QMetaObject::invokeMethod(lane(index), std::move(work), Qt::QueuedConnection);
}

void NDSessionManager::performAfter(int index, int milliseconds, std::function<void()> work)
{
    // The timer starts once the lane reaches this item, so time spent in the lane's queue comes on
    // top of the given milliseconds.
    perform(index, [context = lane(index), milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, context, std::move(work));
    });
}

bool NDSessionManager::isCurrent() const
{
    return std::find(m_threads.begin(), m_threads.end(), QThread::currentThread()) != m_threads.end();
}

namespace {

NDURLRequest withClientIdentity(const NDURLRequest &request)
{
    NDURLRequest outgoing = request;
    if (outgoing.url().scheme() == QLatin1String("https")) {
        if (const std::optional<NDClientIdentity> identity = NDSessionManager::clientIdentity()) {
            QSslConfiguration ssl = outgoing.request.sslConfiguration();
            ssl.setLocalCertificate(identity->certificate);
            ssl.setPrivateKey(identity->privateKey);
            // This call replaces the chain that setLocalCertificate made, so the client's own
            // certificate has to be repeated at its head.
            ssl.setLocalCertificateChain(QList<QSslCertificate>{identity->certificate} + identity->chain);
            outgoing.request.setSslConfiguration(ssl);
        }
    }
    return outgoing;
}

QNetworkReply *sendOutgoing(const NDURLRequest &outgoing)
{
    // A request whose redirect policy is set already had its origin checked
    // when it was built (a template sent many times): it goes out as it is.
    if (outgoing.request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        return NDHttpClient::networkAccessManager()->sendCustomRequest(outgoing.networkRequest(), outgoing.method,
                                                                       outgoing.body);
    return NDHttpClient::send(outgoing);
}

// Expects a finished reply. Errors below ContentAccessDenied are network and proxy failures; from
// there on the server has answered. A 404 thus gives hasResponse true with statusCode 404, not a
// transport error.
NDSessionAnswer answerOf(QNetworkReply *reply)
{
    NDSessionAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportFailure =
        (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) || !status.isValid();
    if (transportFailure) {
        // A reply with neither an error nor a status is reported as a protocol failure, so that it
        // does not pass for a success.
        answer.error = NDNetworkError::fromReply(error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : error,
                                                 reply->errorString(), NDSessionManager::isCancelledByCaller(reply));
    } else {
        answer.hasResponse = true;
        answer.statusCode = status.toInt();
        answer.body = reply->readAll();
        answer.contentRange = reply->rawHeader("Content-Range");
    }
    return answer;
}

} // namespace

QNetworkReply *NDSessionManager::send(const NDURLRequest &request)
{
    Q_ASSERT(isCurrent());
    return sendOutgoing(withClientIdentity(request));
}

QNetworkReply *NDSessionManager::dataTask(const NDURLRequest &request,
                                          std::function<void(const NDSessionAnswer &)> completion)
{
    QNetworkReply *reply = send(request);
    // The reply is also the context of the connection, so the completion runs on its lane.
    // deleteLater takes effect only back in the event loop, which leaves the reply valid for
    // answerOf.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        completion(answerOf(reply));
    });
    return reply;
}

namespace {

// Set by the first item a sender thread runs and not cleared afterwards, so the threads of that
// queue must serve nothing but senders.
thread_local bool t_isSender = false;

} // namespace

void NDSessionManager::performOnSender(std::function<void()> work)
{
    // A few blocks in flight per task, a few tasks at once: four senders.
    static OperationQueue *senders = new OperationQueue(4);
    senders->add([work = std::move(work)] {
        t_isSender = true;
        work();
    });
}

void NDSessionManager::runOnSender(std::function<void()> work)
{
    // On a sender the work has finished when this returns; from other threads it may not even have
    // begun. Callers must cope with both, and hold no lock the work takes.
    if (t_isSender)
        work();
    else
        performOnSender(std::move(work));
}

NDSessionAnswer NDSessionManager::sendAndWait(const NDURLRequest &request, const std::function<void()> &meanwhile)
{
    const NDURLRequest outgoing = withClientIdentity(request);
    if (NDHttpChannel::canSend(outgoing))
        return NDHttpChannel::sendAndWait(outgoing, meanwhile);
    if (meanwhile)
        meanwhile();
    // Otherwise the request goes out on this thread's own access manager and
    // is waited for in a local loop, so its time-out applies (Qt's synchronous
    // mode would ignore it and wait as long as the server stays silent).
    const std::unique_ptr<QNetworkReply> reply(sendOutgoing(outgoing));
    // A reply that has finished already would not signal again, and the loop would never quit.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A request nobody wants any more lets its sender go, as on the channel.
        QTimer watch;
        if (const auto cancelled = outgoing.cancelled) {
            QObject::connect(&watch, &QTimer::timeout, reply.get(), [cancelled, raw = reply.get()] {
                if (cancelled->load(std::memory_order_relaxed))
                    cancel(raw);
            });
            // The flag sends no signal, so it is polled: set 120 ms into the wait, it is noticed
            // at about 150 ms. The abort then emits finished, which ends the loop.
            watch.start(50);
        }
        loop.exec();
    }
    return answerOf(reply.get());
}

void NDSessionManager::cancel(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Marked before the abort, because abort emits finished at once and its handlers ask
    // isCancelledByCaller. A time-out ends with the same Qt error; only this mark tells the two
    // apart. Call it on the reply's own thread.
    reply->setProperty(CancelledProperty, true);
    reply->abort();
}

bool NDSessionManager::isCancelledByCaller(const QNetworkReply *reply)
{
    return reply && reply->property(CancelledProperty).toBool();
}

int NDSessionManager::extractP12Data(const QByteArray &p12, NDClientIdentity *identity)
{
    QByteArray bytes = p12;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return -1;
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &chain, P12Passphrase) || certificate.isNull())
        return -1;
    // A null identity is allowed: the bytes are then only checked.
    if (identity)
        *identity = NDClientIdentity{certificate, key, chain};
    return 0;
}

std::optional<NDClientIdentity> NDSessionManager::clientIdentity()
{
    // Read on first use and kept until the process ends, a failure included: a file added or
    // replaced later has no effect before a restart, and the error is logged at most once.
    static const std::optional<NDClientIdentity> identity = []() -> std::optional<NDClientIdentity> {
        const QString path = NDUtil::pathForResource(QStringLiteral("client.p12"));
        if (path.isNull())
            return std::nullopt;
        QFile file(path);
        NDClientIdentity loaded;
        if (!file.open(QIODevice::ReadOnly) || extractP12Data(file.readAll(), &loaded) != 0) {
            NBLogError(QStringLiteral("client.p12 cannot be read; requests go out without a client certificate"));
            return std::nullopt;
        }
        return loaded;
    }();
    return identity;
}
