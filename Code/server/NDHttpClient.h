#pragma once

#include "ErrorInfo.h"
#include "HttpResponse.h"
#include "NDNetworkError.h"
#include "NDURLRequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class ReplyBounds;

// The finished exchange of one request: the answer, when one arrived, or the
// transport failure.
struct NDHttpOperation
{
    bool hasResponse = false;            // an HTTP answer arrived
    int statusCode = 0;
    QByteArray responseData;
    QJsonDocument responseJson;          // the JSON body (an object or a list); null when none
    QList<QNetworkReply::RawHeaderPair> responseHeaders;
    NDNetworkError error;                // transport failure, unacceptable status or unreadable JSON

    QString responseString() const { return QString::fromUtf8(responseData); }
};

// One request to the server: builds the URL, the form body, the CSRF
// parameter, the headers and the cookie; sends it once in one of the modes
// below; and maps the answer into an HttpResponse. Clients live in a
// shared_ptr: a sent client keeps itself alive until its answer is handled.
//
// Asynchronous modes are sent from the main thread's network access manager
// and call back on the main thread. The synchronous mode sends from the
// calling thread's own manager when that thread runs an event loop (the main
// thread included), otherwise from the main thread's, and waits at most
// twice the request's time-out.
class NDHttpClient : public std::enable_shared_from_this<NDHttpClient>
{
public:
    using Ptr = std::shared_ptr<NDHttpClient>;
    // (bytes of this step, bytes so far, bytes expected)
    using ProgressBlock = std::function<void(qint64, qint64, qint64)>;

    static constexpr int GetTimeoutMs = 60000;
    static constexpr int PostTimeoutMs = 30000;
    // Bounds of one exchange, as the engine's channel has them. A built
    // client takes the JSON cap; callers whose answer is of another kind
    // (listings, raw file bodies) set their own on the request. The whole
    // exchange lasts at most the request's deadline, or this many time-outs.
    static constexpr qint64 JsonAnswerLimit = 8 * 1024 * 1024;
    static constexpr qint64 ListingAnswerLimit = 64 * 1024 * 1024;
    static constexpr int DeadlineFactor = 10;
    // How long sendAhead waits on a worker for its request to be sent.
    static constexpr std::chrono::milliseconds AheadSendWait{200};

    // host: base URL (scheme, host, optional port and path prefix); version:
    // 0 for none, else "/v<version>" follows the host; url: the path; method
    // "GET" or "POST"; params: a QVariantMap, a QVariantList of one-pair maps
    // (repeated keys) or nothing; session: the session id, or a null text
    // before sign-in.
    static Ptr initWithHost(const QString &host, int version, const QString &url, const QString &method,
                            const QVariant &params, const QString &session);
    // Parameters in the query after "S", and the same form text as the body.
    static Ptr initZeroSizeFileWithHost(const QString &host, int version, const QString &url,
                                        const QString &method, const QVariant &params, const QString &session);

    NDURLRequest &request() { return m_request; }
    const NDURLRequest &request() const { return m_request; }
    const NDHttpOperation &operation() const { return m_operation; }
    const std::optional<ErrorInfo> &errorinfo() const { return m_errorinfo; }
    void setErrorinfo(const std::optional<ErrorInfo> &info) { m_errorinfo = info; }
    // The mapped answer as a dictionary or list, decoded on first use: a
    // caller that reads the JSON itself (parseResponseJson) never pays for
    // the decoding. Read on the thread that took the answer.
    const QVariant &parseResponseDic() const;
    const QJsonDocument &parseResponseJson() const { return m_operation.responseJson; }
    void setParseResponseDic(const QVariant &value)
    {
        m_parseResponseDic = value;
        m_parseResponseDecoded = true;
    }

    // Adjusting the built request, between construction and sending.
    void setRequestMethod(const QString &method);
    void setRequestPostBody(const QByteArray &body);
    void setZeroSizeRequestPostBody(const QByteArray &data);
    void setRequestHeadersWithfileOffset(qint64 offset, qint64 size);
    void setCookieWithSession(const QString &session);
    // Replaces the Cookie header by "<name>=<value>;" followed by the language
    // item (the second factor's own cookie); the server origin only.
    void setCookieItem(const QString &name, const QString &value);

    // Sending.
    void sendRequest(std::function<void(const HttpResponse &)> callback);
    void sendRequest();
    // The same in two steps, for a caller with other work meanwhile (the
    // last page read while the server makes the next): sendAhead starts the
    // exchange and returns; waitForAnswer waits for it as sendRequest does,
    // within the same limit counted from the sending. The JSON of a
    // successful answer is left unparsed until parseLeftAnswer.
    void sendAhead();
    void waitForAnswer();
    // The JSON of a successful answer that finish left unparsed.
    void parseLeftAnswer();
    // As sendRequest(callback), for long JSON answers: the answer is parsed
    // and `read` runs on a worker, then `done` on the main thread. Answers
    // sent this way reach `done` in the order they arrived.
    void sendRequestReadAway(std::function<void(NDHttpClient &)> read, std::function<void()> done);
    // Answers of sendRequestReadAway that arrived and have not reached their
    // `done` yet: the network can be quiet while these are still read.
    static int answersBeingRead();
    void sendRequestofSuccess(std::function<void(const HttpResponse &)> success,
                              std::function<void(const ErrorInfo &)> failure);
    void requestOfSuccess(std::function<void(const QVariant &)> success,
                          std::function<void(const ErrorInfo &)> failure);
    void downloadProgress(ProgressBlock progress, std::function<void(const Ptr &, const QByteArray &)> success,
                          std::function<void(const Ptr &, const NDNetworkError &)> failure);
    void sendAsyncRequestProgress(ProgressBlock progress, std::function<void(const Ptr &, const QVariant &)> success,
                                  std::function<void(const Ptr &, const NDNetworkError &)> failure);
    static Ptr postRequestWithUrl(const QString &url, const QString &sessionId, const QByteArray &data,
                                  ProgressBlock progress, std::function<void(const Ptr &, const QVariant &)> success,
                                  std::function<void(const Ptr &, const NDNetworkError &)> failure);
    void cancel();
    void logResult() const;

    static QString HTTPBodyWithParameters(const QVariant &params);

    // Mapping of the finished exchange.
    void getHttpResponse(HttpResponse &response);
    void getFileResponse(GetFileResponse &response);
    void parseResponse(HttpResponse &response);
    ErrorInfo getErrorInfo() const;
    void setServerErrorInfo();
    static QVariant getJsonData(const QByteArray &data);
    // The body as a JSON object or list; a null document for anything else.
    static QJsonDocument parseJson(const QByteArray &data);
    // Whether the JSON answer is the service's error mark: only the text
    // "error" as its type is one.
    static bool isErrorMark(const QJsonDocument &body);
    static QVariant decoded(const QJsonDocument &document);

    // The network access manager of the calling thread (made on first use, with
    // the shared cookie store, the certificate policy and the proxy rule), and
    // sending a built request on it. The thread must run an event loop.
    static QNetworkAccessManager *networkAccessManager();
    static QNetworkReply *send(const NDURLRequest &request);

    // A blocking sender for threads without an event loop: it sends a built
    // request on a kept-alive connection of the calling thread and waits for
    // the whole answer, so that a worker's synchronous GET neither waits for
    // the main thread nor holds one of its manager's few connections. The
    // transfer engine installs its own; it answers nothing for a request it
    // cannot send straight (a proxy in the way), which then goes the usual way.
    using DirectSender = std::function<std::optional<NDHttpOperation>(const NDURLRequest &request)>;
    static void setDirectSender(DirectSender sender);

    // Values put into headers lose CR, LF and ";".
    static QString cleanHeaderValue(const QString &value);
    // The text with the values of credential keys (form, query, cookie and
    // JSON) written as "***": what the request log writes, for callers that
    // log an answer themselves.
    static QString maskedForLog(const QString &text);
    // The "DARozozoRaz_<version>_MacOSX_<os>" identification.
    static QString clientAgent();

    NDHttpClient() = default;
    NDHttpClient(const NDHttpClient &) = delete;
    NDHttpClient &operator=(const NDHttpClient &) = delete;

private:
    // The session cookie (for the service only) and the language item.
    void setCookie(const QString &session, bool toService, bool english);
    // JsonAway: a successful answer's JSON is parsed later, off the main thread.
    enum class Serializer { Json, Raw, JsonAway };
    struct Handlers
    {
        ProgressBlock upload;
        ProgressBlock download;
        std::function<void()> finished;
    };

    void build(const QString &host, int version, const QString &url, const QString &method,
               const QVariant &params, const QString &session, bool zeroSizeFile);
    void startOnMainThread(Serializer serializer, Handlers handlers);
    // Starts the request; when it has ended (and been logged, when logged is
    // set), onSuccess or onFailure gets the client.
    using Outcome = std::function<void(const Ptr &)>;
    void startWithOutcome(Serializer serializer, Handlers handlers, bool logged, Outcome onSuccess, Outcome onFailure);
    // The same for the modes that log the request and hand over the answer as
    // read takes it from the response and the client, or the error as ErrorInfo.
    template<typename Answer, typename Read>
    void startWithAnswer(std::function<void(const Answer &)> success, std::function<void(const ErrorInfo &)> failure,
                         Read read);
    // The same for the progress-reporting modes, whose callbacks get the
    // client too: success gets what read takes of the answer.
    template<typename Answer, typename Read>
    void startWithProgress(Serializer serializer, Handlers handlers,
                           std::function<void(const Ptr &, const Answer &)> success,
                           std::function<void(const Ptr &, const NDNetworkError &)> failure, Read read);
    void startHere(Serializer serializer, Handlers handlers);
    void finish(QNetworkReply *reply, const ReplyBounds &bounds, Serializer serializer);
    void startAhead(Serializer serializer);
    void waitUntilSent();
    bool sendDirect();
    bool acceptableStatus() const;
    bool succeeded(Serializer serializer) const;
    void logIfAsked() const;
    NDNetworkError failureError(Serializer serializer) const;

    NDURLRequest m_request;
    QString m_urlText;
    NDHttpOperation m_operation;
    std::optional<ErrorInfo> m_errorinfo;
    mutable QVariant m_parseResponseDic;
    mutable bool m_parseResponseDecoded = true;
    bool m_logRedirects = false;
    struct Ahead;
    std::shared_ptr<Ahead> m_ahead;   // the exchange sendAhead started

    mutable std::mutex m_mutex;      // guards the fields below and m_operation while in flight
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    bool m_done = false;
    bool m_redirectRefused = false;
};
