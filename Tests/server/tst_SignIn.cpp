/*
 * Drives the client's sign-in calls against a service started once for the class, and checks both
 * what the client keeps and what went over the wire. Each test builds its own client, waits for
 * the callback or takes the returned answer, then looks up the recorded requests by path. The
 * session id lives in the client object, while the CSRF token and the cookies sit in process-wide
 * stores and carry over from one test to the next. Tests that depend on the token or the "S"
 * cookie therefore set or delete it first.
 */
#include "ServerTestSupport.h"

#include "NDCookieStore.h"
#include "NDNewSeverApi.h"
#include "NDStyleModel.h"
#include "TestRegistry.h"

#include <QNetworkCookie>
#include <QtTest>

#include <thread>

// Sign-in by password and by second factor, the synchronous forms and the
// signed jump link, against the local service.
class TestSignIn : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;

    // Gives a client without a session id, so a non-empty sessionid() later on can only come from
    // a sign-in made through that client. Both address arguments name the same local service.
    std::shared_ptr<NDNewSeverApi> freshApi() const
    {
        return NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl());
    }

    // A call that needs the session id and the CSRF token now held.
    bool sessionWorks(const QString &sessionId) const
    {
        // A new client is built from the id alone. The token is not passed in, so the call
        // succeeds only if the shared user session holds the one that belongs to this id.
        return NDNewSeverApi::initWithServer(m_service->baseUrl(), m_service->baseUrl(), sessionId)
            ->getUserInfoByUserName()
            .succeeded();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        QVERIFY(ServerTest::configure(m_service->baseUrl()));
        // The users stay for the whole class. bob signs in with the password alone, while carol's
        // "second_auth" makes the service stop after the password and ask for a code.
        m_service->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QJsonObject{{"user_name", "Bob"}, {"role", 4}});
        m_service->addUser(QStringLiteral("carol"), QStringLiteral("pw"),
                           QJsonObject{{"user_name", "Carol"}, {"second_auth", true}});
    }

    void init()
    {
        // Each test reads its requests with first() or counts them, so records of an earlier test
        // would give wrong matches. A leftover fault would likewise answer in place of the
        // service.
        m_service->clearRequests();
        m_service->clearFaults();
    }

    void passwordSignIn()
    {
        const QUrl server(m_service->baseUrl());
        // An old "S" cookie and an old token are planted before the sign-in. The checks below can
        // then tell a value that was replaced from one that was merely left alone.
        NDCookieStore::shared().setCookies({QNetworkCookie("S", "stale")}, server);
        NDUserSession::shareUserSession()->setCsrfString(QStringLiteral("old-token"));
        Fault style;
        // The style answer holds one name the model knows and one it does not. The unknown one
        // must do no harm, and a property missing from the list, set to "kept" below, must keep
        // its value.
        style.body = R"([{"configId":1,"name":"custom_main_color","value":"#123456"},{"name":"unknown","value":"x"}])";
        m_service->addFault(QStringLiteral("/v2/config/get"), style);
        NDStyleModel::shareStyleModel().setCustom_my_space_en_name(QStringLiteral("kept"));

        auto api = freshApi();
        std::optional<SessionResponse> answer;
        QString colourAtCallback;
        api->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw"), [&](const SessionResponse &response) {
            // The colour is read inside the callback and not after the wait. This pins the order:
            // the style is fetched and applied before the caller hears of the sign-in.
            colourAtCallback = NDStyleModel::shareStyleModel().custom_main_color();
            answer = response;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->succeeded());
        QCOMPARE(answer->userInfo->userName, QStringLiteral("Bob"));
        QCOMPARE(colourAtCallback, QStringLiteral("#123456"));
        QCOMPARE(NDStyleModel::shareStyleModel().custom_my_space_en_name(), QStringLiteral("kept"));

        // The session id came from the JSON; the token is the new "S" cookie.
        const RecordedRequest login = m_service->requests(QStringLiteral("/v2/user/login")).first();
        // The full header is compared, which shows that the planted "S" cookie does not travel
        // with the sign-in request.
        QCOMPARE(login.header("Cookie"), QByteArray("language=en;"));
        QCOMPARE(login.formItem(QStringLiteral("user_slug")), QStringLiteral("bob"));
        QVERIFY(!api->sessionid().isEmpty());
        const QString token = NDUserSession::shareUserSession()->csrfString();
        QVERIFY(token != QLatin1String("old-token") && token != QLatin1String("stale") && !token.isEmpty());
        // Exactly one cookie means the stale "S" was replaced and not joined by a second one of
        // the same name.
        QCOMPARE(NDCookieStore::shared().cookiesNamed(QStringLiteral("S")).size(), 1);
        QVERIFY(sessionWorks(api->sessionid()));
        QVERIFY(!NDUserSession::shareUserSession()->userId().isEmpty());
    }

    // Another origin (the same host on another port) answering with its own
    // "S" plants nothing: the token is the one of the service's sign-in answer.
    void tokenComesOnlyFromTheService()
    {
        // Cookies are kept apart by host but not by port, so this second service on the same
        // machine is the case where a foreign "S" could slip into the store.
        LocalServiceHarness other;
        QVERIFY(other.isRunning());
        other.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QJsonObject{{"user_name", "Bob"}});
        // Earlier tests leave an "S" cookie behind. It has to go first, or the isEmpty() check
        // after the foreign sign-in would prove nothing.
        NDCookieStore::shared().deleteCookiesNamed(QStringLiteral("S"));
        const auto foreign = NDNewSeverApi::initWithServer(other.baseUrl(), other.baseUrl());
        QVERIFY(foreign->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw")).succeeded());
        QVERIFY(NDCookieStore::shared().cookiesNamed(QStringLiteral("S")).isEmpty());

        auto api = freshApi();
        std::optional<SessionResponse> answer;
        api->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw"),
                               [&](const SessionResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->succeeded());
        // A foreign answer after the sign-in changes nothing either.
        QVERIFY(foreign->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw")).succeeded());
        QCOMPARE(NDCookieStore::shared().cookiesNamed(QStringLiteral("S")).size(), 1);
        // Cookie and token must be the same value even after the second foreign answer. A
        // difference would mean that one of the two had been taken from the other service.
        QCOMPARE(QString::fromUtf8(NDCookieStore::shared().cookiesNamed(QStringLiteral("S")).first().value()),
                 NDUserSession::shareUserSession()->csrfString());
        QVERIFY(sessionWorks(api->sessionid()));
        // The other service then stops without waiting for the kept connections.
        NDHttpClient::networkAccessManager()->clearConnectionCache();
    }

    void wrongPasswordFails()
    {
        // The client is a temporary that the test does not hold on to, so the callback has to
        // arrive although the caller keeps no pointer to it.
        std::optional<SessionResponse> answer;
        freshApi()->loginWithUserName(QStringLiteral("bob"), QStringLiteral("nope"),
                                      [&](const SessionResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->errorInfo);
        QVERIFY(!answer->userInfo);
        // The style is fetched only after a successful sign-in, so a refused password must leave
        // no request for it.
        QCOMPARE(m_service->requests(QStringLiteral("/v2/config/get")).size(), 0);
    }

    void secondFactor()
    {
        auto api = freshApi();
        std::optional<SessionResponse> first;
        api->loginWithUserName(QStringLiteral("carol"), QStringLiteral("pw"),
                               [&](const SessionResponse &response) { first = response; });
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 10000);
        // The password step alone yields no session id. What it gives is the challenge, read below
        // from the raw JSON answer and handed back with the code.
        QVERIFY(api->sessionid().isEmpty());
        const QString challenge = NDHttpClient::getJsonData(first->response.toUtf8()).toMap()
                                      .value(QStringLiteral("X-NIMBRA-TFA-ID")).toString();
        QVERIFY(!challenge.isEmpty());

        // Even while an old session id is held, only the second factor's cookie goes.
        api->setSessionid(QStringLiteral("stale-sid"));
        m_service->clearRequests();
        std::optional<HttpResponse> answer;
        api->tfa_otp(QStringLiteral("123456"), challenge, [&](const HttpResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->succeeded());
        QCOMPARE(answer->status_code, QStringLiteral("200"));
        const RecordedRequest otp = m_service->requests(QStringLiteral("/v2/tfa/otp")).first();
        QCOMPARE(otp.header("Cookie"), ("X-NIMBRA-TFA-ID=" + challenge + ";language=en;").toUtf8());
        QCOMPARE(otp.formItem(QStringLiteral("otp")), QStringLiteral("123456"));
        // The stale id set above must have been replaced by the one that the second factor's
        // answer brought.
        QVERIFY(!api->sessionid().isEmpty() && api->sessionid() != QLatin1String("stale-sid"));

        // A wrong code gives no new session id and posts nothing.
        api->setSessionid(QString());
        // The wait below ends as soon as answer holds a value, so the result of the first code has
        // to be dropped before the next call.
        answer.reset();
        api->tfa_otp(QStringLiteral("000000"), challenge, [&](const HttpResponse &response) { answer = response; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(answer->errorInfo);
        QVERIFY(api->sessionid().isEmpty());
    }

    void synchronousSignInOnMainAndWorker()
    {
        auto onMain = freshApi();
        const SessionResponse mainAnswer = onMain->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw"));
        QVERIFY(mainAnswer.succeeded());
        QVERIFY(!onMain->sessionid().isEmpty());

        auto onWorker = freshApi();
        std::optional<SessionResponse> workerAnswer;
        // The overload without a callback blocks its thread until the answer is there. The main
        // thread goes on handling events inside the wait below and joins only once the worker has
        // its result.
        std::thread worker([&] { workerAnswer = onWorker->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw")); });
        QTRY_VERIFY_WITH_TIMEOUT(workerAnswer.has_value(), 10000);
        worker.join();
        QVERIFY(workerAnswer->succeeded());
        QCOMPARE(workerAnswer->userInfo->userName, QStringLiteral("Bob"));
        // Two sign-ins of the same user give two different session ids, so neither client can have
        // picked up the other's.
        QVERIFY(!onWorker->sessionid().isEmpty() && onWorker->sessionid() != onMain->sessionid());
    }

    void passwordChange()
    {
        auto api = freshApi();
        QVERIFY(api->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw")).succeeded());
        bool called = false;
        // The new password comes before the old one in the argument list. The old one is wrong on
        // purpose: the change is refused, and bob keeps "pw" for the tests that follow.
        api->modifyPasswordWithUser(QStringLiteral("bob"), QStringLiteral("pw2"), QStringLiteral("wrong"),
                                    [&](const SessionResponse &response) {
                                        called = true;
                                        QVERIFY(response.errorInfo);
                                        QVERIFY(!response.errorInfo->message.isEmpty());
                                    });
        // There is no wait before this check, because this call runs its callback before it
        // returns.
        QVERIFY(called);
        const RecordedRequest change = m_service->requests(QStringLiteral("/v2/user/password/set")).first();
        QCOMPARE(change.formItem(QStringLiteral("old_password")), QStringLiteral("wrong"));
        QCOMPARE(change.formItem(QStringLiteral("password")), QStringLiteral("pw2"));
    }

    void signedJumpLinkIsAccepted()
    {
        auto api = freshApi();
        QVERIFY(api->loginWithUserName(QStringLiteral("bob"), QStringLiteral("pw")).succeeded());
        NDUserSession *session = NDUserSession::shareUserSession();
        // The jump link is built from the shared session as well as from the client, so the id is
        // copied there before the link is asked for.
        session->setSessionid(api->sessionid());
        // The synchronous form takes no token: the caller adopts the "S" cookie itself.
        session->setCsrfString(QString::fromUtf8(NDCookieStore::shared().cookiesNamed(QStringLiteral("S")).last().value()));
        QVERIFY(api->getUserInfoByUserName().succeeded()); // records the user id in the session

        QString link;
        api->serverJumpUrl(QStringLiteral("http://127.0.0.1/page?a=b c"), [&link](const QString &url) { link = url; });
        QTRY_VERIFY_WITH_TIMEOUT(!link.isEmpty(), 10000);
        QVERIFY(link.startsWith(m_service->baseUrl() + QStringLiteral("/v2/api/server/jump?url=")));
        QVERIFY(link.contains(QStringLiteral("&type=1&X-NIMBRA-SESS-ID=") + api->sessionid() + QStringLiteral("&S=")));

        NDURLRequest request;
        request.request.setUrl(QUrl(link, QUrl::TolerantMode));
        request.setHeader("Cookie", ("X-NIMBRA-SESS-ID=" + api->sessionid() + ";").toUtf8());
        const ServerTest::Answer checked = ServerTest::send(request);
        QCOMPARE(checked.status, 200);
        // The service hands back the target it decoded from the link. The space in "b c" shows
        // that the address survives encoding and signing unchanged.
        QCOMPARE(NDHttpClient::getJsonData(checked.body).toMap().value("url").toString(),
                 QStringLiteral("http://127.0.0.1/page?a=b c"));
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in a .cpp file.
NIMBRA_TEST(TestSignIn)
#include "tst_SignIn.moc"
