/*
 * Builds, sends and interprets one HTTP exchange per client object. build() makes the URL, body
 * and headers and decides whether the address belongs to the service and may carry the token and
 * session. The exchange then runs through startHere() and finish() on an access manager, or
 * through sendDirect() on the calling thread. Both routes store the result in m_operation and set
 * m_done under m_mutex. Synchronous calls wait for that, asynchronous ones get it through a
 * finished handler. The mapping methods at the end read m_operation, so they belong after the
 * exchange.
 */
#include "NDHttpClient.h"

#include "MainThread.h"
#include "NBLog.h"
#include "NDConfig.h"
#include "NDCookieStore.h"
#include "NDDictionaryHelper.h"
#include "NDGuarded.h"
#include "NDLastMade.h"
#include "NDServerTrust.h"
#include "NDUtilText.h"
#include "NDUtilUrl.h"
#include "ReplyBounds.h"
#include "SessionParam.h"
#include "SyncWait.h"

#include <atomic>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSslError>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <mutex>
#include <tuple>

namespace {

// The service on the loopback interface (tests, the local service) is never
// reached through a proxy; everything else follows the system's settings.
class NDProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

// Replies report through signals in the thread that sent them, so a plain worker without a
// dispatcher has to send from the main thread instead.
bool hasEventDispatcher()
{
    return QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
}

// Secrets never reach a log: form and query values of the credential keys,
// and whole Cookie values, are written as "***".
QString masked(const QString &text)
{
    // A key counts only at the start of the text or after ?, &, ; or white space, and its value
    // runs to the next &, ; or white space: "?S=abc&x=1" becomes "?S=***&x=1", while "TS=abc"
    // stays as it is.
    static const QRegularExpression secrets(QStringLiteral(
        "(^|[?&;\\s])(S|password|old_password|otp|X-NIMBRA-SESS-ID|X-NIMBRA-TFA-ID|sid)=([^&;\\s]*)"));
    // A JSON value whole: a text with escaped quotes in it, or a number (a
    // one-time code may come as one), true, false or null.
    static const QRegularExpression jsonSecrets(QStringLiteral(
        "\"(S|password|old_password|otp|X-NIMBRA-SESS-ID|X-NIMBRA-TFA-ID|sid|t_k)\"\\s*:\\s*"
        "(\"(?:[^\"\\\\]|\\\\.)*\"|[-+0-9.eE]+|true|false|null)"));
    QString result = text;
    result.replace(secrets, QStringLiteral("\\1\\2=***"));
    // The key is kept and the whole value, quoted or not, gives way to a string, so the text stays
    // valid JSON: "otp": 123 becomes "otp":"***".
    result.replace(jsonSecrets, QStringLiteral("\"\\1\":\"***\""));
    return result;
}

QString parseErrorMessage()
{
    return NDUtil::localized(QStringLiteral("Parse error"));
}

// A decoded answer that is the service's error mark.
bool isErrorDictionary(const QVariant &body)
{
    return body.typeId() == QMetaType::QVariantMap
        && body.toMap().value(QStringLiteral("type")).toString() == QLatin1String("error");
}

} // namespace

// The same test as isErrorDictionary(), made on the parsed document, which spares the conversion
// to a variant map.
bool NDHttpClient::isErrorMark(const QJsonDocument &body)
{
    return body.isObject() && body.object().value(QLatin1String("type")).toString() == QLatin1String("error");
}

// ---------------------------------------------------------------------------
// Building

NDHttpClient::Ptr NDHttpClient::initWithHost(const QString &host, int version, const QString &url,
                                             const QString &method, const QVariant &params, const QString &session)
{
    // A client has to live in a shared_ptr from the start, because the sending methods call
    // shared_from_this() to keep it alive until the answer is in.
    auto client = std::make_shared<NDHttpClient>();
    client->build(host, version, url, method, params, session, false);
    return client;
}

NDHttpClient::Ptr NDHttpClient::initZeroSizeFileWithHost(const QString &host, int version, const QString &url,
                                                         const QString &method, const QVariant &params,
                                                         const QString &session)
{
    auto client = std::make_shared<NDHttpClient>();
    client->build(host, version, url, method, params, session, true);
    return client;
}

void NDHttpClient::build(const QString &host, int version, const QString &url, const QString &method,
                         const QVariant &params, const QString &session, bool zeroSizeFile)
{
    // Version 0 leaves the prefix out; version 2 with the path "/a" gives the host followed by
    // "/v2/a". Without a session the path goes in as given, with one it passes through the URL
    // encoder.
    const QString prefix = version != 0 ? QStringLiteral("/v%1").arg(version) : QString();
    const QString path = session.isEmpty() ? url : NDUtil::stringByURLEncodingStringParameter(url);
    const QString base = host + prefix + path;

    // "S" travels with every request while the session holds a token, but
    // only to the service itself. The query and body added below leave the
    // origin as it is: one check serves the token and the cookie, and one
    // reading of the configuration the check and the language.
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    // The version's prefix ends the authority: the address's origin is that
    // of the host and the prefix, and the path need not be parsed for it.
    const QUrl origin(prefix.isEmpty() ? base : host + prefix, QUrl::TolerantMode);
    const bool toService = NDServerTrust::isServerOrigin(origin, NDServerTrust::configuredServer(config));
    // Stays empty for any other origin, and then no "S" item is added below.
    QString token;
    if (toService)
        token = SessionParam::csrfToken();
    const QString form = HTTPBodyWithParameters(params);
    const bool isGet = method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0;

    // Items join the base with "?", or with "&" when the path already holds a query.
    const auto withQuery = [](const QString &url, const QString &query) {
        if (query.isEmpty())
            return url;
        return url + (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
    };
    const QString tokenItem = token.isEmpty() ? QString() : QStringLiteral("S=") + token;

    // With the path "/a", the token t and the form "k=v" the three cases give: for a zero-size
    // file "/a?S=t&k=v" with the form as body too, for GET "/a?k=v&S=t" without a body, and for
    // the rest "/a?S=t" with the form as body.
    QString urlText;
    if (zeroSizeFile) {
        urlText = withQuery(withQuery(base, tokenItem), form);
        m_request.body = form.toUtf8();
        m_request.setTimeoutInterval(GetTimeoutMs);
    } else if (isGet) {
        urlText = withQuery(base, form.isEmpty() ? tokenItem
                                                 : (tokenItem.isEmpty() ? form : form + QLatin1Char('&') + tokenItem));
        m_request.setTimeoutInterval(GetTimeoutMs);
    } else {
        urlText = withQuery(base, tokenItem);
        // A request other than GET may change something on the service, so a cached answer must
        // not stand in for it.
        m_request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        m_request.setTimeoutInterval(PostTimeoutMs);
        m_request.body = form.toUtf8();
    }

    m_urlText = urlText;
    m_request.request.setUrl(QUrl(urlText, QUrl::TolerantMode));
    m_request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    m_request.setHeader("User-Agent", clientAgent().toUtf8());
    m_request.method = method.toUpper().toUtf8();
    m_request.answerLimit = JsonAnswerLimit;
    setCookie(session, toService, NDUtil::languageIsEnglish(config ? config->lang() : QString()));
}

QString NDHttpClient::HTTPBodyWithParameters(const QVariant &params)
{
    // Every request is built through here: the form grows in one string.
    QString form;
    form.reserve(256);
    // Only the values pass through the encoder, so a key has to be fit for a form as it stands.
    // Two parameters a=1 and b=2 give "a=1&b=2"; no parameters give an empty string, for which
    // withQuery() adds nothing.
    NDUtil::forEachTextParameter(params, [&form](const QString &key, const QString &value) {
        if (!form.isEmpty())
            form += QLatin1Char('&');
        form += key;
        form += QLatin1Char('=');
        form += NDUtil::stringByURLEncodingStringParameter(value);
    });
    return form;
}

QString NDHttpClient::cleanHeaderValue(const QString &value)
{
    // A line break would end the header line and a semicolon the cookie item, so the value "ab;c"
    // goes out as "abc".
    QString cleaned = value;
    cleaned.remove(QLatin1Char('\r'));
    cleaned.remove(QLatin1Char('\n'));
    cleaned.remove(QLatin1Char(';'));
    return cleaned;
}

QString NDHttpClient::maskedForLog(const QString &text)
{
    return masked(text);
}

QString NDHttpClient::clientAgent()
{
    // Every request carries it: it is made again only when the application's
    // version changed (the system's is read once).
    static thread_local NDLastMade<QString, QString> agents;
    // Each thread keeps its own last value, so the cache needs no lock.
    const QString version = NDUtil::projectVersion();
    return agents.get(version, [&] {
        return QStringLiteral("DARozozoRaz_") + cleanHeaderValue(version) + QStringLiteral("_MacOSX_")
            + cleanHeaderValue(NDUtil::MacOSVersionString());
    });
}

void NDHttpClient::setRequestMethod(const QString &method)
{
    // Changes the verb alone: build() has already placed the parameters in the URL or the body
    // according to the method it was given.
    m_request.method = method.toUpper().toUtf8();
}

void NDHttpClient::setRequestPostBody(const QByteArray &body)
{
    // Replaces the form that build() may have put there, and the stated length has to follow the
    // new body.
    m_request.body = body;
    m_request.setHeader("Content-Length", QByteArray::number(body.size()));
}

void NDHttpClient::setZeroSizeRequestPostBody(const QByteArray &data)
{
    m_request.setHeader("Content-Length", QByteArray::number(data.size()));
}

void NDHttpClient::setRequestHeadersWithfileOffset(qint64 offset, qint64 size)
{
    // Both ends of a byte range are inclusive, hence the minus one: offset 100 and size 50 ask for
    // "bytes=100-149". The size must be at least 1, since 0 would put the end before the start.
    const QByteArray range = "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + size - 1);
    m_request.setHeader("Range", range);
    m_request.setHeader("x-nimbraws-range", range);
}

void NDHttpClient::setCookieWithSession(const QString &session)
{
    // The origin is read from the request's URL, so the URL has to be set before this call.
    setCookie(session, NDServerTrust::isServerOrigin(m_request.url()), NDUtil::currentLanguageIsEnglish());
}

void NDHttpClient::setCookie(const QString &session, bool toService, bool english)
{
    // Nearly every request of a thread carries the same one: the last made is kept.
    static thread_local NDLastMade<std::tuple<QString, bool, bool>, QByteArray> cookies;
    // The key holds everything the value depends on, so a change of session, origin or language
    // makes a new header. The session abc, sent to the service in English, gives
    // "X-NIMBRA-SESS-ID=abc;language=en;".
    m_request.setHeader("Cookie", cookies.get({session, toService, english}, [&] {
        QString cookie;
        if (!session.isEmpty() && toService)
            cookie = QStringLiteral("X-NIMBRA-SESS-ID=") + cleanHeaderValue(session) + QLatin1Char(';');
        if (english)
            cookie += QStringLiteral("language=en;");
        return cookie.isEmpty() ? QByteArray() : cookie.toUtf8();
    }));
}

void NDHttpClient::setCookieItem(const QString &name, const QString &value)
{
    // The value is built from nothing, so the session item of setCookie() is not part of it. For
    // an address outside the service only the language item can remain.
    QString cookie;
    if (NDServerTrust::isServerOrigin(m_request.url()))
        cookie = name + QLatin1Char('=') + cleanHeaderValue(value) + QLatin1Char(';');
    if (NDUtil::currentLanguageIsEnglish())
        cookie += QStringLiteral("language=en;");
    m_request.setHeader("Cookie", cookie.isEmpty() ? QByteArray() : cookie.toUtf8());
}

// ---------------------------------------------------------------------------
// Transport

QNetworkAccessManager *NDHttpClient::networkAccessManager()
{
    // An access manager may be used only in the thread it lives in, so each thread gets its own.
    // The QPointer turns null when the manager is destroyed, and a later call then makes a new one
    // instead of using a dangling pointer.
    static thread_local QPointer<QNetworkAccessManager> t_manager;
    if (t_manager)
        return t_manager;

    auto *manager = new QNetworkAccessManager;
    // The manager takes ownership of both the jar and the proxy factory.
    manager->setCookieJar(new NDCookieJar);
    manager->setProxyFactory(new NDProxyFactory);
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply *reply, const QList<QSslError> &errors) {
                         // Qt ends the exchange unless ignoreSslErrors() is called while this
                         // signal is being handled, so the refused case needs no more than a log
                         // entry.
                         if (NDServerTrust::allowsUntrustedCertificate(reply->url())) {
                             reply->ignoreSslErrors(errors);
                             return;
                         }
                         NBLogError(QStringLiteral("certificate refused for %1").arg(reply->url().host()));
                     });

    QThread *thread = QThread::currentThread();
    QCoreApplication *app = QCoreApplication::instance();
    // On the main thread the application object owns the manager. Elsewhere it goes when the
    // thread finishes, and the direct connection runs the deletion in the finishing thread instead
    // of queueing it to an event loop that has already stopped.
    if (app && thread == app->thread()) {
        manager->setParent(app);
    } else {
        QObject::connect(thread, &QThread::finished, manager, [manager] { delete manager; }, Qt::DirectConnection);
    }
    t_manager = manager;
    return manager;
}

QNetworkReply *NDHttpClient::send(const NDURLRequest &request)
{
    // Works without a client: no ReplyBounds are attached, no result is stored, and the caller
    // owns the reply and has to delete it.
    QNetworkRequest outgoing = request.networkRequest();
    // Credentials that go to the service never follow a redirect elsewhere.
    if (NDServerTrust::isServerOrigin(outgoing.url()))
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return networkAccessManager()->sendCustomRequest(outgoing, request.method, request.body);
}

void NDHttpClient::startOnMainThread(Serializer serializer, Handlers handlers)
{
    // On the main thread the request goes out before this returns. From another thread it is
    // handed over, and the captured pointer keeps the client alive until it is started.
    if (isMainThread()) {
        startHere(serializer, std::move(handlers));
        return;
    }
    runOnMain([self = shared_from_this(), serializer, handlers = std::move(handlers)]() mutable {
        self->startHere(serializer, std::move(handlers));
    });
}

void NDHttpClient::startHere(Serializer serializer, Handlers handlers)
{
    auto self = shared_from_this();
    bool cancelledBeforeSending = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled && !m_done) {
            m_done = true;
            m_operation.error = NDNetworkError(NDNetworkError::Cancelled, QStringLiteral("cancelled"));
        }
        // m_done is set once and not cleared, so a client carries a single exchange. Starting it
        // again sends nothing and reports the outcome already stored.
        cancelledBeforeSending = m_done;
    }
    if (cancelledBeforeSending) {
        // The caller still hears of it, once.
        if (handlers.finished)
            handlers.finished();
        return;
    }

    QNetworkRequest request = m_request.networkRequest();
    // Under this policy Qt follows a redirect only after redirectAllowed() is emitted, which
    // leaves the decision to the handler below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = networkAccessManager()->sendCustomRequest(request, m_request.method, m_request.body);
    {
        // From here on cancel() and a wait that ran out can reach the reply to abort it.
        std::lock_guard lock(m_mutex);
        m_reply = reply;
    }
    // The time-out alone ends only a silent exchange: a body that trickles
    // or never ends is ended by the bounds.
    const int timeout = m_request.timeoutInterval() > 0 ? m_request.timeoutInterval() : GetTimeoutMs;
    // Without a deadline of its own a request gets its time-out multiplied by DeadlineFactor,
    // computed in 64 bits so that the product cannot overflow an int.
    const qint64 deadline = m_request.deadline > 0 ? qint64(m_request.deadline) : qint64(timeout) * DeadlineFactor;
    const ReplyBounds *bounds = ReplyBounds::attach(reply, m_request.answerLimit, deadline);

    QObject::connect(reply, &QNetworkReply::redirected, reply, [self, reply](const QUrl &target) {
        // Credentials that went to the service never follow a redirect elsewhere.
        const bool credentialed = NDServerTrust::isServerOrigin(reply->request().url());
        // A request that went elsewhere may be redirected anywhere; only one that went to the
        // service is tied to its origins. The abort is queued because the reply is still emitting
        // this signal, and the mark set before it makes finish() report the refusal rather than
        // the abort.
        if (credentialed && !NDServerTrust::isServerOrigin(target)) {
            std::lock_guard lock(self->m_mutex);
            self->m_redirectRefused = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        if (self->m_logRedirects)
            NBLogInfo(QStringLiteral("redirect: %1").arg(masked(target.toString())));
        Q_EMIT reply->redirectAllowed();
    });

    const auto connectProgress = [reply](auto signal, ProgressBlock block) {
        if (!block)
            return;
        // Qt reports running totals, while the block also gets the increase: reports of 100 and
        // then 250 bytes give steps of 100 and 150. Qt passes a total of -1 when the size is not
        // known.
        auto last = std::make_shared<qint64>(0);
        QObject::connect(reply, signal, reply, [block = std::move(block), last](qint64 done, qint64 total) {
            const qint64 step = done - *last;
            *last = done;
            block(step, done, total);
        });
    };
    connectProgress(&QNetworkReply::uploadProgress, std::move(handlers.upload));
    connectProgress(&QNetworkReply::downloadProgress, std::move(handlers.download));

    // The handler holds the client, which therefore outlives a caller that lets go of it. finish()
    // has released m_mutex by the time finished() runs, so that callback may use the client's
    // locking methods.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [self, reply, bounds, serializer, finished = std::move(handlers.finished)] {
                         reply->deleteLater();
                         self->finish(reply, *bounds, serializer);
                         if (finished)
                             finished();
                     });
}

void NDHttpClient::finish(QNetworkReply *reply, const ReplyBounds &bounds, Serializer serializer)
{
    NDHttpOperation operation;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports HTTP failures as reply errors too, with codes from ContentAccessDenied upwards: a
    // 404 arrives as ContentNotFoundError and must reach the status branch below, where its body
    // is read.
    const QNetworkReply::NetworkError error = reply->error();
    // Network and proxy failures (a dropped or truncated answer among them)
    // are transport failures even when a status line had arrived.
    const bool transportFailure =
        (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) || !status.isValid();

    std::lock_guard lock(m_mutex);
    if (m_done)
        return; // given up on by a synchronous wait
    m_done = true;

    // The order of these tests matters: a refused redirect and a broken bound both end the reply
    // early, which by itself would look like a plain transport failure.
    if (m_redirectRefused) {
        operation.error = NDNetworkError(NDNetworkError::BadServerResponse,
                                         QStringLiteral("redirect to another host refused"));
    } else if (bounds.breach() != ReplyBounds::Breach::None) {
        operation.error = bounds.error();
    } else if (transportFailure) {
        // A reply can end without an error and still have no status; ProtocolFailure then stands
        // in, so that fromReply() gets a failure to describe.
        operation.error = NDNetworkError::fromReply(error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : error,
                                                    reply->errorString(), m_cancelled);
    } else {
        operation.hasResponse = true;
        operation.statusCode = status.toInt();
        operation.responseData = reply->readAll();
        operation.responseHeaders = reply->rawHeaderPairs();
        const bool acceptable = operation.statusCode >= 200 && operation.statusCode < 300;
        // An accepted body stays raw for the other serializers, and with JsonAway
        // parseLeftAnswer() reads it later. A refused one is parsed in each case, since it may
        // carry the service's error mark.
        if (serializer == Serializer::Json || !acceptable)
            operation.responseJson = parseJson(operation.responseData);
        if (!acceptable) {
            operation.error = NDNetworkError(
                NDNetworkError::BadServerResponse,
                QStringLiteral("Request failed: %1 (%2)")
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                    .arg(operation.statusCode));
        } else if (serializer == Serializer::Json && operation.responseJson.isNull()
                   && !operation.responseData.trimmed().isEmpty()) {
            // Reached only when the body holds more than white space. A blank accepted body gets
            // no error here, though parseResponse() later reports code 1001 for it.
            operation.error = NDNetworkError(NDNetworkError::JSONReadingError,
                                             QStringLiteral("The answer is not JSON."));
        }
    }
    m_operation = std::move(operation);
}

void NDHttpClient::parseLeftAnswer()
{
    // Does the parsing that finish() left out for JsonAway, in whichever thread calls it. An
    // answer that failed or is already parsed is left alone, so a second call changes nothing. The
    // lock is held while parsing, so cancel() waits that long.
    std::lock_guard lock(m_mutex);
    NDHttpOperation &operation = m_operation;
    const bool acceptable = operation.statusCode >= 200 && operation.statusCode < 300;
    if (!operation.hasResponse || !acceptable || operation.error.isError() || !operation.responseJson.isNull())
        return;
    operation.responseJson = parseJson(operation.responseData);
    if (operation.responseJson.isNull() && !operation.responseData.trimmed().isEmpty())
        operation.error = NDNetworkError(NDNetworkError::JSONReadingError, QStringLiteral("The answer is not JSON."));
}

// ---------------------------------------------------------------------------
// Sending modes

void NDHttpClient::sendRequest(std::function<void(const HttpResponse &)> callback)
{
    m_logRedirects = true;
    Handlers handlers;
    // Failures come through the same callback, in response.errorInfo, so it runs for a cancelled
    // request as well. It runs on the main thread.
    handlers.finished = [self = shared_from_this(), callback = std::move(callback)] {
        self->logIfAsked();
        HttpResponse response;
        self->getHttpResponse(response);
        if (callback)
            callback(response);
    };
    startOnMainThread(Serializer::Json, std::move(handlers));
}

namespace {

NDGuarded<NDHttpClient::DirectSender> directSender;

} // namespace

void NDHttpClient::setDirectSender(DirectSender sender)
{
    // One sender serves all clients of the process. While none is set, sendDirect() declines and
    // the access manager is used.
    directSender.set(std::move(sender));
}

// Only reads go straight: they may be sent again when the kept connection
// turns out closed, and a redirecting answer is taken the usual way, where
// the redirect rule applies.
bool NDHttpClient::sendDirect()
{
    // A thread that serves events keeps doing so while it waits; any other
    // thread, a pool thread too, takes a kept-alive connection of its own.
    if (m_request.method != "GET" || servesEvents())
        return false;
    {
        // A client already cancelled goes the usual way, where startHere() reports the cancelling.
        std::lock_guard lock(m_mutex);
        if (m_cancelled || m_done)
            return false;
    }
    const DirectSender sender = directSender.get();
    if (!sender)
        return false;
    // The same bound as a wait through the access manager, unless the
    // caller set its own.
    NDURLRequest request = m_request;
    // A time-out of 30000 ms without a deadline gives 60000 ms for the whole exchange. The
    // deadline is set on a copy, so the usual route still sees the request as the caller left it.
    const int timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : GetTimeoutMs;
    if (request.deadline <= 0)
        request.deadline = 2 * timeout;
    std::optional<NDHttpOperation> operation = sender(request);
    // Returning false here leaves m_operation and m_done untouched, so sendRequest() can send the
    // same request again through the access manager.
    if (!operation || (operation->hasResponse && operation->statusCode >= 300 && operation->statusCode < 400))
        return false;
    if (operation->hasResponse) {
        const bool acceptable = operation->statusCode >= 200 && operation->statusCode < 300;
        // The status and JSON rules of finish() are applied here a second time, so a change to one
        // has to be made in the other.
        operation->responseJson = parseJson(operation->responseData);
        if (!acceptable) {
            operation->error = NDNetworkError(NDNetworkError::BadServerResponse,
                                              QStringLiteral("Request failed: (%1)").arg(operation->statusCode));
        } else if (operation->responseJson.isNull() && !operation->responseData.trimmed().isEmpty()) {
            operation->error = NDNetworkError(NDNetworkError::JSONReadingError, QStringLiteral("The answer is not JSON."));
        }
    }
    std::lock_guard lock(m_mutex);
    // This route has no QNetworkReply, so cancel() can only set its flag, which is looked at once
    // the sender has returned. An answer that did arrive is kept.
    if (m_cancelled && !operation->hasResponse)
        operation->error = NDNetworkError(NDNetworkError::Cancelled, QStringLiteral("cancelled"));
    m_done = true;
    m_operation = std::move(*operation);
    return true;
}

void NDHttpClient::sendRequest()
{
    if (sendDirect()) {
        logIfAsked();
        return;
    }
    startAhead(Serializer::Json);
    waitForAnswer();
}

// The meeting point of an exchange and its waiter, which may come in either order: the first
// leaves its mark, finished or the answer function, and the second finds it. Both hold it by
// shared_ptr, so an exchange that ends after the wait was given up still has something to write
// to.
struct NDHttpClient::Ahead
{
    std::mutex mutex;
    bool finished = false;
    std::function<void(bool)> answer;   // the waiter's, once it waits
    std::chrono::steady_clock::time_point sent;
};

void NDHttpClient::sendAhead()
{
    // The caller collects the result with waitForAnswer(). An accepted body is then still raw, and
    // parseLeftAnswer() has to follow before its JSON is read.
    startAhead(Serializer::JsonAway);
    // The access manager hands a request to its network thread from this
    // thread's events, which a worker busy with other work does not serve:
    // the request is sent before the worker goes on.
    if (hasEventDispatcher() && !isMainThread())
        waitUntilSent();
}

void NDHttpClient::waitUntilSent()
{
    QPointer<QNetworkReply> reply;
    {
        std::lock_guard lock(m_mutex);
        reply = m_reply;
    }
    // A reply that has already finished sends no further signal, and the loop below would sit out
    // the whole AheadSendWait.
    if (!reply || reply->isFinished())
        return;
    // Other events of this thread are served inside this loop as well, so its objects may change
    // before the call returns.
    QEventLoop sending;
    QObject::connect(reply, &QNetworkReply::requestSent, &sending, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &sending, &QEventLoop::quit);
    // A request still waiting for its connection by then goes on by itself.
    QTimer::singleShot(AheadSendWait, &sending, &QEventLoop::quit);
    sending.exec();
}

void NDHttpClient::startAhead(Serializer serializer)
{
    auto ahead = std::make_shared<Ahead>();
    // Taken before the sending, so time the caller spends on other work counts against the limit
    // in waitForAnswer().
    ahead->sent = std::chrono::steady_clock::now();
    m_ahead = ahead;
    Handlers handlers;
    handlers.finished = [ahead] {
        std::function<void(bool)> answer;
        {
            std::lock_guard lock(ahead->mutex);
            ahead->finished = true;
            // Taken out under the lock but called after it, so the mutex is not held while the
            // waiter's function runs. It is empty when no one waits yet, and finished then tells a
            // later waiter.
            answer = std::move(ahead->answer);
        }
        if (answer)
            answer(true);
    };
    // A thread serving events sends from its own access manager, whose
    // network thread carries the exchange on while this thread works.
    if (hasEventDispatcher())
        startHere(serializer, std::move(handlers));
    else
        startOnMainThread(serializer, std::move(handlers));
}

void NDHttpClient::waitForAnswer()
{
    const std::shared_ptr<Ahead> ahead = m_ahead;
    if (!ahead)
        return;
    const int timeout = m_request.timeoutInterval() > 0 ? m_request.timeoutInterval() : GetTimeoutMs;
    // A bound the caller set holds on this route too; it counts from the sending.
    const qint64 limit = m_request.deadline > 0 ? qint64(m_request.deadline) : 2 * qint64(timeout);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ahead->sent);
    // With a time-out of 30000 ms and no deadline the limit is 60000; after 45000 ms of other work
    // 15000 are left. A limit already passed gives a negative rest, which is raised to 0 below.
    const auto left = std::chrono::milliseconds(limit) - waited;
    const std::optional<bool> answered =
        SyncWait::wait<bool>(std::max(left, std::chrono::milliseconds(0)), [ahead](std::function<void(bool)> answer) {
            {
                // Checking finished and storing the function have to happen under one lock.
                // Otherwise an exchange ending between the two would find no function to call, and
                // the wait would run to its limit.
                std::lock_guard lock(ahead->mutex);
                if (!ahead->finished) {
                    ahead->answer = std::move(answer);
                    return;
                }
            }
            answer(true);
        });

    if (!answered) {
        QPointer<QNetworkReply> reply;
        {
            // An answer may come in just as the wait gives up; m_done is then set and the answer
            // is kept. Otherwise setting m_done here makes a late finish() return without
            // overwriting the time-out.
            std::lock_guard lock(m_mutex);
            if (!m_done) {
                m_done = true;
                m_operation = NDHttpOperation();
                m_operation.error = NDNetworkError(NDNetworkError::TimedOut, QStringLiteral("The request timed out."));
            }
            reply = m_reply;
        }
        // The reply may live in the main thread, so the abort is queued to the reply's own thread
        // instead of being called from this one.
        if (reply)
            QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }
    logIfAsked();
}

namespace {

// Answers handed to the reader whose callbacks have not run yet.
std::atomic<int> g_answersBeingRead{0};

// One worker reads the long answers, so they come back in the order they
// arrived. Never destroyed: a read still under way at exit just ends.
QThreadPool &answerReader()
{
    static QThreadPool *pool = [] {
        auto *reader = new QThreadPool;
        reader->setMaxThreadCount(1);
        return reader;
    }();
    return *pool;
}

} // namespace

void NDHttpClient::sendRequestReadAway(std::function<void(NDHttpClient &)> read, std::function<void()> done)
{
    m_logRedirects = true;
    Handlers handlers;
    handlers.finished = [self = shared_from_this(), read = std::move(read), done = std::move(done)]() mutable {
        QObject *caller = QCoreApplication::instance();
        // Raised before the work is handed to the reader and lowered only after done() has run, so
        // the count covers the parsing, read() and the way back.
        ++g_answersBeingRead;
        answerReader().start([self, caller, read = std::move(read), done = std::move(done)]() mutable {
            // The parsing that finish() skipped is done on the reader's thread, so read() finds
            // the JSON ready and must not touch objects that belong to the main thread.
            self->parseLeftAnswer();
            if (read)
                read(*self);
            // Back on the main thread, where the answer came in; without an
            // application no one is left to hear it.
            if (!QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(caller, [self, read = std::move(read), done = std::move(done)]() mutable {
                self->logIfAsked();
                if (done)
                    done();
                // Frees what the callback captured while still on the main thread; only the client
                // and read() go back to the reader.
                done = nullptr;
                --g_answersBeingRead;
                // What the reading holds (the records the callback did not
                // take, the parsed answer) is freed off the main thread too.
                answerReader().start([self = std::move(self), read = std::move(read)] {});
            }, Qt::QueuedConnection);
        });
    };
    startOnMainThread(Serializer::JsonAway, std::move(handlers));
}

int NDHttpClient::answersBeingRead()
{
    return g_answersBeingRead.load();
}

void NDHttpClient::startWithOutcome(Serializer serializer, Handlers handlers, bool logged, Outcome onSuccess,
                                    Outcome onFailure)
{
    // Replaces a finished handler already in handlers. Transport, status and JSON syntax alone
    // choose the outcome: a 200 answer whose body is the service's error mark still goes to
    // onSuccess.
    handlers.finished = [self = shared_from_this(), logged, onSuccess = std::move(onSuccess),
                         onFailure = std::move(onFailure)] {
        if (logged)
            self->logIfAsked();
        if (!self->m_operation.error.isError())
            onSuccess(self);
        else
            onFailure(self);
    };
    startOnMainThread(serializer, std::move(handlers));
}

template<typename Answer, typename Read>
void NDHttpClient::startWithProgress(Serializer serializer, Handlers handlers,
                                     std::function<void(const Ptr &, const Answer &)> success,
                                     std::function<void(const Ptr &, const NDNetworkError &)> failure, Read read)
{
    // These calls write no log entry, and a failure hands over the bare NDNetworkError without
    // looking for the service's own message in the body.
    startWithOutcome(
        serializer, std::move(handlers), false,
        [success = std::move(success), read](const Ptr &self) {
            if (success)
                success(self, read(*self));
        },
        [failure = std::move(failure)](const Ptr &self) {
            if (failure)
                failure(self, self->m_operation.error);
        });
}

template<typename Answer, typename Read>
void NDHttpClient::startWithAnswer(std::function<void(const Answer &)> success,
                                   std::function<void(const ErrorInfo &)> failure, Read read)
{
    startWithOutcome(
        Serializer::Json, {}, true,
        [success = std::move(success), read](const Ptr &self) {
            HttpResponse response;
            // Fills errorInfo when an accepted body carries the error mark, so a success callback
            // that gets the response has to check it.
            self->getHttpResponse(response);
            if (success)
                success(read(response, *self));
        },
        [failure = std::move(failure)](const Ptr &self) {
            if (failure)
                failure(self->getErrorInfo());
        });
}

void NDHttpClient::sendRequestofSuccess(std::function<void(const HttpResponse &)> success,
                                        std::function<void(const ErrorInfo &)> failure)
{
    startWithAnswer(std::move(success), std::move(failure),
                    [](const HttpResponse &response, const NDHttpClient &) -> const HttpResponse & {
                        // The reference is to a local of the handler in startWithAnswer(), so the
                        // callback has to copy what it wants to keep.
                        return response;
                    });
}

void NDHttpClient::requestOfSuccess(std::function<void(const QVariant &)> success,
                                    std::function<void(const ErrorInfo &)> failure)
{
    startWithAnswer(std::move(success), std::move(failure),
                    [](const HttpResponse &, const NDHttpClient &client) -> const QVariant & {
                        // Only the decoded body goes out, without an ErrorInfo, so the callback
                        // has to look for the type "error" itself.
                        return client.parseResponseDic();
                    });
}

void NDHttpClient::downloadProgress(ProgressBlock progress,
                                    std::function<void(const Ptr &, const QByteArray &)> success,
                                    std::function<void(const Ptr &, const NDNetworkError &)> failure)
{
    // Raw hands over the bytes of an accepted answer as they came, so a download need not be JSON.
    startWithProgress(Serializer::Raw, Handlers{{}, std::move(progress), {}}, std::move(success), std::move(failure),
                      [](const NDHttpClient &client) -> const QByteArray & { return client.m_operation.responseData; });
}

void NDHttpClient::sendAsyncRequestProgress(ProgressBlock progress,
                                            std::function<void(const Ptr &, const QVariant &)> success,
                                            std::function<void(const Ptr &, const NDNetworkError &)> failure)
{
    // The block counts the bytes sent here, not those received. A body that is neither blank nor
    // JSON ends in failure, even with status 200.
    startWithProgress(Serializer::Json, Handlers{std::move(progress), {}, {}}, std::move(success), std::move(failure),
                      [](const NDHttpClient &client) { return decoded(client.m_operation.responseJson); });
}

NDHttpClient::Ptr NDHttpClient::postRequestWithUrl(const QString &url, const QString &sessionId,
                                                   const QByteArray &data, ProgressBlock progress,
                                                   std::function<void(const Ptr &, const QVariant &)> success,
                                                   std::function<void(const Ptr &, const NDNetworkError &)> failure)
{
    // Goes round build(): the address is used whole, no "S" item or Cookie header is added, and
    // the session travels in its own header, to the service's origins only. The exchange has been
    // started when the client is returned, so the caller can use it to cancel.
    auto client = std::make_shared<NDHttpClient>();
    client->m_urlText = url;
    client->m_request.request.setUrl(QUrl(url, QUrl::TolerantMode));
    client->m_request.method = "POST";
    client->m_request.answerLimit = JsonAnswerLimit;
    client->m_request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    if (NDServerTrust::isServerOrigin(client->m_request.url()))
        client->m_request.setHeader("X-NIMBRA-SESS-ID", cleanHeaderValue(sessionId).toUtf8());
    client->setRequestPostBody(data);
    client->sendAsyncRequestProgress(std::move(progress), std::move(success), std::move(failure));
    return client;
}

void NDHttpClient::cancel()
{
    QPointer<QNetworkReply> reply;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        reply = m_reply;
    }
    // In the reply's own thread abort() runs at once and emits finished(), which leads to finish()
    // and its lock on m_mutex. The lock above must therefore be released before this call, or the
    // thread would block itself.
    if (reply)
        QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort);
}

namespace {

// Requests too frequent to be worth a log entry each.
bool isNeverLogged(const QUrl &url)
{
    // The query does not count, and "metadata" matches anywhere in the path, so
    // "/v1/metadata/list" is left out.
    const QString path = url.path();
    return path.contains(QLatin1String("metadata")) || path.contains(QLatin1String("/user/info/get"));
}

} // namespace

void NDHttpClient::logIfAsked() const
{
    // The frequent requests are never logged: they need not look at the
    // configuration either.
    if (isNeverLogged(m_request.url()))
        return;
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (config && config->isWriteLogAll())
        logResult();
}

void NDHttpClient::logResult() const
{
    // The check stands here too, so that a direct call keeps to the same rule.
    if (isNeverLogged(m_request.url()))
        return;
    const QString rule(39, QLatin1Char('='));
    NBLogInfo(rule);
    NBLogInfo(QStringLiteral("send: %1").arg(masked(m_urlText)));
    if (m_request.method == "POST") {
        NBLogInfo(QStringLiteral("post: %1").arg(masked(QString::fromUtf8(m_request.body))));
        QStringList headers;
        for (const auto &[name, value] : m_request.headers()) {
            // HTTP header names do not depend on case, so neither may the comparison that hides
            // their values.
            const bool secret = name.compare("Cookie", Qt::CaseInsensitive) == 0
                || name.compare("X-NIMBRA-SESS-ID", Qt::CaseInsensitive) == 0;
            headers.append(QString::fromUtf8(name) + QStringLiteral(" = ")
                           + (secret ? QStringLiteral("***") : QString::fromUtf8(value)));
        }
        NBLogInfo(QStringLiteral("allHTTPHeaderFields: {%1}").arg(headers.join(QStringLiteral("; "))));
    }
    NBLogInfo(QStringLiteral("rcvs: %1").arg(masked(m_operation.responseString())));
    NBLogInfo(rule);
}

// ---------------------------------------------------------------------------
// Mapping of the answer

QVariant NDHttpClient::getJsonData(const QByteArray &data)
{
    return decoded(parseJson(data));
}

QJsonDocument NDHttpClient::parseJson(const QByteArray &data)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A null document is the mark for "no JSON" that the callers test with isNull(); only an
    // object or an array counts as an answer.
    if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray()))
        return {};
    return document;
}

QVariant NDHttpClient::decoded(const QJsonDocument &document)
{
    if (document.isObject())
        return document.object().toVariantMap();
    if (document.isArray())
        return document.array().toVariantList();
    return {};
}

const QVariant &NDHttpClient::parseResponseDic() const
{
    // The conversion is made once and kept, and the returned reference points into the client.
    // parseResponse() clears the flag, so the next call decodes the body that m_operation holds by
    // then.
    if (!m_parseResponseDecoded) {
        m_parseResponseDic = decoded(m_operation.responseJson);
        m_parseResponseDecoded = true;
    }
    return m_parseResponseDic;
}

void NDHttpClient::getHttpResponse(HttpResponse &response)
{
    // Without a response there is no status or body to map; only the transport error is passed on,
    // and status_code stays as it was.
    if (!m_operation.hasResponse) {
        response.errorInfo = m_operation.error.toErrorInfo();
        return;
    }
    response.response = m_operation.responseString();
    parseResponse(response);
}

void NDHttpClient::getFileResponse(GetFileResponse &response)
{
    if (!m_operation.hasResponse) {
        response.errorInfo = m_operation.error.toErrorInfo();
        return;
    }
    // A whole file comes with 200 and a requested range with 206; neither is searched for an error
    // mark. Any other status goes through the JSON mapping, where a 404 without a JSON body gives
    // code 1001.
    if (m_operation.statusCode == 200 || m_operation.statusCode == 206) {
        response.data = m_operation.responseData;
        return;
    }
    parseResponse(response);
}

void NDHttpClient::parseResponse(HttpResponse &response)
{
    response.status_code = QString::number(m_operation.statusCode);
    const QJsonDocument &body = m_operation.responseJson;
    // This test comes before the one on the status: a 502 with an HTML page is reported as a parse
    // error with code 1001, while status_code still says 502.
    if (body.isNull()) {
        response.errorInfo = ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("1001"),
                                                          parseErrorMessage());
        return;
    }
    m_parseResponseDecoded = false;
    if (isErrorMark(body)) {
        response.errorInfo = ErrorInfo::initWithAttributes(parseResponseDic());
        return;
    }
    if (m_operation.statusCode < 400)
        return;

    // A failed status without the error mark is still a failure; the status
    // stands in for what the body does not say.
    const QVariantMap d = parseResponseDic().toMap();
    // The body's own values win over the status: a 500 with {"message":"busy"} gives the state and
    // code "500" and the message "busy".
    const QString status = response.status_code;
    ErrorInfo info;
    info.type = QStringLiteral("error");
    info.state = nd_stringValueForKey(d, QStringLiteral("state"), status);
    info.code = nd_stringValueForKey(d, QStringLiteral("code"), status);
    info.message = nd_stringValueForKey(d, QStringLiteral("message"), QString());
    info.requestId = nd_stringValueForKey(d, QStringLiteral("request_id"), QString());
    response.errorInfo = info;
}

ErrorInfo NDHttpClient::getErrorInfo() const
{
    // Parses the raw bytes again, so the result does not depend on the serializer. The service's
    // own error comes first, and the transport or status error is used when the body holds none.
    const QVariant body = getJsonData(m_operation.responseData);
    if (isErrorDictionary(body))
        return ErrorInfo::initWithAttributes(body);
    return m_operation.error.toErrorInfo();
}

void NDHttpClient::setServerErrorInfo()
{
    const QVariant &body = parseResponseDic();
    if (isErrorDictionary(body)) {
        m_errorinfo = ErrorInfo::initWithAttributes(body);
        return;
    }
    // A body that is not JSON counts as a parse error except with status 206, whose content is
    // part of a file. In the remaining cases m_errorinfo keeps its earlier value; it is not
    // cleared here.
    const bool jsonNull = body.isValid() && nd_isNull(body);
    if (jsonNull || (!body.isValid() && m_operation.statusCode != 206))
        m_errorinfo = ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("1001"),
                                                   parseErrorMessage());
}
