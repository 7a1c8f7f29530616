#pragma once

#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDHttpClient.h"
#include "NDUserSession.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

// Shared set-up of the server tests: the configured server points at the
// local service, the interface language is chosen, and built requests can be
// sent and awaited.
namespace ServerTest {

inline bool configure(const QString &serverHost, bool english = true)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(serverHost);
    config->setLang(english ? QStringLiteral("2") : QStringLiteral("1"));
    return NDConfig::saveConfigInfo(*config);
}

// A signed-in session for the user, made directly by the service.
inline LocalServiceHarness::SignIn signIn(LocalServiceHarness &service, const QString &slug = QStringLiteral("alice"))
{
    service.addUser(slug, QStringLiteral("secret"), QJsonObject{{QStringLiteral("user_name"), slug}});
    const LocalServiceHarness::SignIn session = service.signIn(slug);
    NDUserSession::shareUserSession()->setSessionid(session.sessionId);
    NDUserSession::shareUserSession()->setCsrfString(session.csrf);
    return session;
}

struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Sends a built request on this thread's manager, as the transfer engine does.
inline Answer send(const NDURLRequest &request)
{
    QNetworkReply *reply = NDHttpClient::send(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    reply->deleteLater();
    return answer;
}

} // namespace ServerTest
