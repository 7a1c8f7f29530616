/*
 * Holds the hosts and session id of one API object, builds requests from them and watches answers
 * for an expired session. The session id is read as each request is built, so setSessionid affects
 * only later ones. A synchronous send is mapped into its response and then checked, and an expired
 * session is announced on the main thread.
 */
#include "NDNewSeverApi.h"

#include "MainThread.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"


NDNewSeverApi::NDNewSeverApi(const QString &server, const QString &fileServer, const QString &session)
    : m_host(server), m_fileHost(fileServer), m_sessionid(session)
{
}

std::shared_ptr<NDNewSeverApi> NDNewSeverApi::initWithServer(const QString &server, const QString &fileServer,
                                                             const QString &session)
{
    return std::make_shared<NDNewSeverApi>(server, fileServer, session);
}

QString NDNewSeverApi::sessionid() const
{
    return m_sessionid.get();
}

void NDNewSeverApi::setSessionid(const QString &session)
{
    m_sessionid.set(session);
}

NDHttpClient::Ptr NDNewSeverApi::client(const QString &host, const QString &path, const QString &method,
                                        const QVariant &params) const
{
    // The 2 is the version, so "/v2" stands between host and path.
    return NDHttpClient::initWithHost(host, 2, path, method, params, sessionid());
}

void NDNewSeverApi::checkSession(const HttpResponse &response, const NDHttpClient::Ptr &)
{
    // Without a session id, as before sign-in, no session can expire.
    if (sessionid().isEmpty() || !response.errorInfo)
        return;
    if (response.errorInfo->code != QLatin1String("Invalid session"))
        return;
    // Observers close windows or log out before the caller's callback runs.
    runOnMainAndWait([] { postSessionExpiresNotification(); });
}

void NDNewSeverApi::postSessionExpiresNotification()
{
    NotificationCenter::defaultCenter().post(Notice::sessionExpires());
}

void NDNewSeverApi::sendRequest(const NDHttpClient::Ptr &client, HttpResponse &response)
{
    client->sendRequest();
    // Mapping needs the finished exchange, and checkSession reads the errorInfo of the mapped
    // response.
    client->getHttpResponse(response);
    checkSession(response, client);
}

ErrorInfo NDNewSeverApi::getErrorHttpResponse(const NDNetworkError &error)
{
    return error.toErrorInfo();
}
