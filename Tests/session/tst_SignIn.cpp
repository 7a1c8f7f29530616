/*
 * Runs the password, web and second-factor sign-ins against a local service and compares what each
 * one leaves in the session, the user database, the task store and the configuration. Faults added
 * to the service replace or delay single answers, which lets a test stop a sign-in at a chosen
 * step or change something while it runs. One fixture, and with it one session, serves all the
 * tests, so cleanup() signs out and restores the host after each. Several tests first plant a
 * value that the sign-in must overwrite or leave alone, so that a leftover cannot pass for a
 * result.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include "NDServerTrust.h"
#include "NDTaskStore.h"

using namespace SessionTest;

// The sign-in roads against the local service: what each road leaves in the
// session record, the task database and the configuration.
class SignInTest : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    NDUserSession *session() const { return m_fixture.session(); }

    // Reads the configuration anew at each call, so it shows what was saved. The text for a
    // missing configuration differs from an empty user id; otherwise a lost configuration would
    // pass where no automatic sign-in is expected.
    static QString configuredAutoLogin()
    {
        const auto config = NDConfig::getInfoFromXMLConfig();
        return config ? config->autoLoginUserId() : QStringLiteral("<no configuration>");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void cleanup()
    {
        m_fixture.signOut();
        // The rows for the public service and the region test point the configuration at another
        // host. Restoring it here also covers a test that stopped half-way.
        QVERIFY(Fixture::useHost(m_fixture.service.baseUrl()));
    }

    // On the public service the name goes out with a prefix for its kind, and the e-mail flag
    // follows that kind; these rows start with the opposite flag, so a sign-in that leaves it
    // alone fails. On another server the trimmed name goes out bare and the flag stays as it was,
    // tried once with true and once with false.
    void passwordRoad_data()
    {
        QTest::addColumn<bool>("publicHost");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("emailBefore");
        QTest::addColumn<bool>("emailAfter");

        QTest::newRow("public service, e-mail") << true << "alice@example.com" << true << true
                                                << "email:alice@example.com" << false << true;
        QTest::newRow("public service, digits") << true << "13800000000" << false << false
                                                << "mobile:13800000000" << true << false;
        QTest::newRow("other server, trimmed") << false << " \t alice \n" << true << false << "alice" << true << true;
        QTest::newRow("other server, flag kept") << false << "alice" << false << true << "alice" << false << false;
    }

    void passwordRoad()
    {
        QFETCH(bool, publicHost);
        QFETCH(QString, typed);
        QFETCH(bool, autoLogin);
        QFETCH(bool, savePassword);
        QFETCH(QString, sent);
        QFETCH(bool, emailBefore);
        QFETCH(bool, emailAfter);

        // The public service's name in the URL's user part keeps the requests
        // on the local service.
        if (publicHost) {
            QVERIFY(Fixture::useHost(m_fixture.service.baseUrl().replace(
                QStringLiteral("://"), QStringLiteral("://%1@").arg(QLatin1String(NDUserSession::PublicServiceHost)))));
        }
        session()->setIsEmailUser(emailBefore);

        QCOMPARE(m_fixture.passwordSignIn(typed, Password, autoLogin, savePassword), std::optional<bool>(true));

        const QList<RecordedRequest> logins = m_fixture.service.requests(QStringLiteral("/v2/user/login"));
        // Nothing in this method clears the recorded requests, so the count also relies on earlier
        // rows leaving no login behind.
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first().formItem(QStringLiteral("user_slug")), sent);
        QCOMPARE(session()->isEmailUser(), emailAfter);

        const QString trimmed = typed.trimmed();
        QCOMPARE(session()->currentUserName(), trimmed);
        QCOMPARE(session()->currentUserPassword(), Password);
        QVERIFY(!session()->sessionid().isEmpty());
        QVERIFY(!session()->csrfString().isEmpty());
        QCOMPARE(session()->userName(), QStringLiteral("alice"));
        QCOMPARE(session()->getLoginUserInfo()->userName, QStringLiteral("alice"));
        QCOMPARE(session()->firstGetUserinfo()->userName, QStringLiteral("alice"));
        QVERIFY(!session()->isDomain());

        // Remembered under the trimmed name; the password only when asked to.
        const std::optional<DBUserInfo> remembered = session()->getUserWithUserName(trimmed);
        QVERIFY(remembered);
        QCOMPARE(NDDatabase().uuidInDBWithUserSlug(trimmed), std::optional<QString>(session()->userUUID()));
        // Without this check, two empty ids would satisfy the comparison above.
        QVERIFY(!session()->userUUID().isEmpty());
        QCOMPARE(remembered->password, savePassword ? Password : QString());
        bool listed = false;
        // A missing user list becomes an empty one here, so the row fails at the check after the
        // loop instead of reading an empty optional.
        for (const DBUserInfo &user : session()->getAllUser().value_or(QList<DBUserInfo>()))
            listed = listed || user.name == trimmed;
        QVERIFY(listed);
        QCOMPARE(NDTaskStore::getUserId(), session()->userUUID());
        // Without automatic sign-in the configured user id must end up empty, so the third row
        // also shows that the name written by the second does not linger.
        QCOMPARE(configuredAutoLogin(), autoLogin ? trimmed : QString());

        QCOMPARE(m_fixture.titleBars.size(), 1);
        QCOMPARE(m_fixture.titleBars.first()->userName, QStringLiteral("alice"));
    }

    // Each row fails at a later step of the same sign-in. An empty faultPath adds no fault and
    // leaves the refusal to the wrong password. Once the login request has succeeded, the session
    // id it brought stays, even though the sign-in as a whole reports failure.
    void failedStepReportsNo_data()
    {
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("sessionKept");

        QTest::newRow("sign-in") << QString() << "wrong" << "password error" << false;
        QTest::newRow("user record") << "/v2/user/info/get" << Password << "boom" << true;
        QTest::newRow("region") << "/v2/region/get" << Password << "boom" << true;
    }

    void failedStepReportsNo()
    {
        QFETCH(QString, faultPath);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(bool, sessionKept);

        if (!faultPath.isEmpty()) {
            Fault fault;
            fault.status = 500;
            fault.body = R"({"type":"error","code":"boom","message":"it broke"})";
            m_fixture.service.addFault(faultPath, fault);
        }
        // Starting without a session id ties the sessionKept check to this attempt: an id found
        // afterwards must have come from its login request.
        session()->setSessionid(QString());

        // The expected value is an optional that holds false, so an empty optional fails here too.
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice"), password), std::optional<bool>(false));
        QCOMPARE(session()->getLoginErrorCode(), code);
        QVERIFY(!session()->getLoginError().isEmpty());
        // Earlier steps' effects stay; the engines do not start.
        QCOMPARE(!session()->sessionid().isEmpty(), sessionKept);
        QVERIFY(!session()->taskManager());
    }

    // The sign-in fails at the user record: nothing of the attempt is
    // remembered, and the user signed in automatically stays who it was.
    void failedUserRecordRemembersNothing()
    {
        // A user of its own is needed: "alice" is remembered by earlier tests, and finding her in
        // the database would say nothing about this attempt.
        m_fixture.service.addUser(QStringLiteral("dora"), Password, QJsonObject{{"user_name", "dora"}});
        // A recognisable earlier user shows whether the failed sign-in wrote the configuration; an
        // empty value could not be told from one that had been cleared.
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QStringLiteral("earlier")); }));
        Fault fault;
        fault.status = 500;
        fault.body = R"({"type":"error","code":"boom","message":"it broke"})";
        m_fixture.service.addFault(QStringLiteral("/v2/user/info/get"), fault);

        // Both the automatic sign-in and the saving of the password are asked for, so there is
        // something to remember if the sign-in were to store it too early.
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("dora"), Password, true, true), std::optional<bool>(false));
        QCOMPARE(NDDatabase().uuidInDBWithUserSlug(QStringLiteral("dora")), std::nullopt);
        for (const DBUserInfo &user : session()->getAllUser().value_or(QList<DBUserInfo>()))
            QVERIFY(user.name != QLatin1String("dora"));
        QCOMPARE(configuredAutoLogin(), QStringLiteral("earlier"));
        // Later tests share this configuration, so the planted user is taken out again.
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QString()); }));
    }

    // The region's file server is the service only while the server that
    // announced it is configured, and until logout.
    void regionFileServerEndsWithItsServer()
    {
        const QUrl fileServer(QStringLiteral("http://127.0.0.1:9"));
        Fault region;
        region.body = R"({"protocol":"http://","domain":"127.0.0.1:9","id":"1","name":"r","weight":"1"})";
        m_fixture.service.addFault(QStringLiteral("/v2/region/get"), region);
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QVERIFY(NDServerTrust::isServerOrigin(fileServer));

        // Moving to another host ends the file server's standing, and moving back restores it
        // without a new sign-in. The announcement is therefore tied to the server that made it and
        // not dropped by the change of host; the logout below is what drops it.
        QVERIFY(Fixture::useHost(QStringLiteral("http://127.0.0.1:7")));
        QVERIFY(!NDServerTrust::isServerOrigin(fileServer));
        QVERIFY(Fixture::useHost(m_fixture.service.baseUrl()));
        QVERIFY(NDServerTrust::isServerOrigin(fileServer));

        m_fixture.signOut();
        QVERIFY(!NDServerTrust::isServerOrigin(fileServer));
    }

    // A change saved while the sign-in runs survives the sign-in's own save.
    void passwordRoadKeepsConcurrentConfigurationChange()
    {
        // The login answer is held back for 400 ms and the configuration is changed after about
        // 100 ms, while the sign-in is still waiting. A sign-in that saved a copy of the
        // configuration read at its start would put the old sync path back.
        Fault slow;
        slow.delayMs = 400;
        slow.times = 1;
        m_fixture.service.addFault(QStringLiteral("/v2/user/login"), slow);
        const QString elsewhere = QDir::temp().filePath(QStringLiteral("sync-elsewhere"));

        std::optional<bool> result;
        // Called directly because passwordSignIn() hands back the outcome, which leaves no moment
        // in between to change the configuration.
        session()->loginWithUsername(QStringLiteral("alice"), Password, true, false,
                                     [&result](bool ok) { result = ok; });
        QTest::qWait(100);
        // Proves that the change below really falls inside the sign-in; if the answer were already
        // there, the test would show nothing.
        QVERIFY(!result);
        QVERIFY(configure([&](NDConfigInfoModel &config) { config.setSyncPath(elsewhere); }));
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));

        QVERIFY(*result);
        const auto config = NDConfig::getInfoFromXMLConfig();
        QCOMPARE(config->syncPath(), elsewhere);
        // Both writes must be present: the path saved by the test and the user id saved by the
        // sign-in.
        QCOMPARE(config->autoLoginUserId(), QStringLiteral("alice"));
    }

    // Signs the same user in twice with different passwords. The first pass checks the session and
    // the database row; the second checks that an existing row is left alone while the session
    // takes the new password.
    void webRoad()
    {
        // The planted user id makes a write to the configuration visible at the end.
        QVERIFY(configure([](NDConfigInfoModel &config) { config.setAutoLoginUserId(QStringLiteral("someone")); }));
        const QString fresh = QStringLiteral("alice");
        // Taken before the sign-in, because the post that announces the engines may come while the
        // sign-in is still running; a count read afterwards could already include it and the wait
        // would then look for one more.
        const int loads = m_fixture.loadTaskPosts;
        QCOMPARE(m_fixture.webSignIn(fresh, QStringLiteral("first")), std::optional<bool>(true));
        QCOMPARE(session()->getLoginUserInfo()->userName, QStringLiteral("alice"));
        QCOMPARE(session()->firstGetUserinfo()->userName, QStringLiteral("alice"));
        QCOMPARE(session()->currentUserName(), fresh);
        QCOMPARE(session()->currentUserPassword(), QStringLiteral("first"));
        const QString uuid = session()->userUUID();
        QCOMPARE(NDDatabase().uuidInDBWithUserSlug(fresh), std::optional<QString>(uuid));
        QCOMPARE(NDTaskStore::getUserId(), uuid);
        QCOMPARE(m_fixture.titleBars.size(), 1);
        QVERIFY(m_fixture.waitForEngines(loads));

        // A remembered user's row, stored password included, stays as it was.
        const QString storedPassword = session()->getUserWithUserName(fresh)->password;
        m_fixture.signOut();
        QCOMPARE(m_fixture.webSignIn(fresh, QStringLiteral("second")), std::optional<bool>(true));
        QCOMPARE(session()->userUUID(), uuid);
        QCOMPARE(session()->getUserWithUserName(fresh)->password, storedPassword);
        QCOMPARE(session()->currentUserPassword(), QStringLiteral("second"));
        // The first sign-in has raised the counter by one, so the second waits from one higher.
        QVERIFY(m_fixture.waitForEngines(loads + 1));
        // The web road does not write the configuration.
        QCOMPARE(configuredAutoLogin(), QStringLiteral("someone"));
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/user/login")).size(), 0);
    }

    void webRoadFailure()
    {
        // The service does not know this session id, so the sign-in fails when it asks for the
        // user record. That no region request follows shows that the remaining steps are not
        // started after a failure.
        session()->setSessionid(QStringLiteral("not-a-session"));
        QCOMPARE(await<bool>([this](std::function<void(const bool &)> done) {
                     session()->getLoginUserInfoUserName(QStringLiteral("alice"), Password, done);
                 }),
                 std::optional<bool>(false));
        QVERIFY(!session()->getLoginErrorCode().isEmpty());
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/region/get")).isEmpty());
    }

    // The service may send the flag as text or as a number, and both forms must read alike. A
    // record without the field counts as a domain account, so absent and 0 give opposite results.
    void isDomain_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("domain");
        QTest::newRow("absent") << QByteArray(R"({"user_name":"alice"})") << true;
        QTest::newRow("text 0") << QByteArray(R"({"user_name":"alice","from_domain_account":"0"})") << false;
        QTest::newRow("text 1") << QByteArray(R"({"user_name":"alice","from_domain_account":"1"})") << true;
        QTest::newRow("number 0") << QByteArray(R"({"user_name":"alice","from_domain_account":0})") << false;
        QTest::newRow("number 1") << QByteArray(R"({"user_name":"alice","from_domain_account":1})") << true;
    }

    void isDomain()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, domain);
        // The fault serves here as a prepared answer: it sets no error status and replaces the
        // user record for one request.
        Fault answer;
        answer.body = record;
        answer.times = 1;
        m_fixture.service.addFault(QStringLiteral("/v2/user/info/get"), answer);
        // Starts from the opposite value, so that the sign-in has to set the flag itself. The row
        // "text 0", for example, begins with true and must end with false.
        session()->setIsDomain(!domain);
        QCOMPARE(m_fixture.webSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        QCOMPARE(session()->isDomain(), domain);
    }

    // Tries a wrong and then a right one-time code for "bob". The session is first filled with
    // values that belong to nobody on the service, which makes it possible to tell what the second
    // factor replaces (session id and user) from what it leaves (typed name, UUID and remembered
    // users).
    void secondFactorCode()
    {
        // These stored settings have to reappear in the user record below: isSecondAuth true as
        // second_auth "1", authType as second_auth_type "otp", and isBinding unchanged.
        UserDefaults::standard().setValue(
            QStringLiteral("KSecond_Auth"),
            QVariantMap{{QStringLiteral("isSecondAuth"), true},
                        {QStringLiteral("authType"), QStringLiteral("otp")},
                        {QStringLiteral("isBinding"), QStringLiteral("1")}});
        session()->setCurrentUserName(QStringLiteral("typed"));
        session()->setUserUUID(QStringLiteral("UUID-BEFORE"));
        session()->setSessionid(QStringLiteral("before"));
        const qsizetype remembered = session()->getAllUser()->size();

        // A wrong code is passed on and changes nothing.
        const QString wrongChallenge = m_fixture.challenge(QStringLiteral("bob"));
        const auto wrong = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_otp(QStringLiteral("000000"), wrongChallenge, done);
        });
        // A refused code still yields an answer: the optional is filled and the refusal is found
        // in status_code, which is text.
        QVERIFY(wrong);
        QCOMPARE(wrong->status_code, QStringLiteral("400"));
        QCOMPARE(session()->sessionid(), QStringLiteral("before"));

        // A new challenge keeps this attempt independent of what the wrong code did to the first
        // one.
        const QString challenge = m_fixture.challenge(QStringLiteral("bob"));
        QVERIFY(!challenge.isEmpty());
        const int loads = m_fixture.loadTaskPosts;
        const auto answer = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_otp(QStringLiteral("123456"), challenge, done);
        });
        QVERIFY(answer);
        QCOMPARE(answer->status_code, QStringLiteral("200"));
        const QVariantMap body = jsonOf(answer->response);
        // The expected id and user id are taken from the answer itself, since the service chooses
        // them anew and they cannot be written into the test.
        QCOMPARE(session()->sessionid(), body.value(QStringLiteral("X-NIMBRA-SESS-ID")).toString());
        QCOMPARE(session()->userName(), QStringLiteral("bob"));
        QCOMPARE(session()->userId(), body.value(QStringLiteral("user_id")).toString());
        const std::optional<NDUserInfo> user = session()->getLoginUserInfo();
        QCOMPARE(user->userName, QStringLiteral("bob"));
        QCOMPARE(user->second_auth, QStringLiteral("1"));
        QCOMPARE(user->second_auth_type, QStringLiteral("otp"));
        QCOMPARE(user->isBinding, QStringLiteral("1"));
        QCOMPARE(session()->firstGetUserinfo()->userName, QStringLiteral("bob"));
        // The roads of the second factor leave the typed name and the remembered user alone.
        QCOMPARE(session()->currentUserName(), QStringLiteral("typed"));
        QCOMPARE(session()->userUUID(), QStringLiteral("UUID-BEFORE"));
        QCOMPARE(session()->getAllUser()->size(), remembered);
        QVERIFY(m_fixture.waitForEngines(loads));
        // The defaults are shared beyond this test, and a later sign-in would otherwise meet these
        // settings.
        UserDefaults::standard().remove(QStringLiteral("KSecond_Auth"));
    }

    // Asking for the state of a challenge that nobody has confirmed also answers 200. The status
    // alone therefore does not mean a sign-in: without a user in the answer the session must stay
    // as it is and no further step may start.
    void secondFactorStateWithoutUserChangesNothing()
    {
        session()->setSessionid(QStringLiteral("before"));
        const QString challenge = m_fixture.challenge(QStringLiteral("bob"));
        const auto waiting = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_stat_get(challenge, done);
        });
        QVERIFY(waiting);
        QCOMPARE(waiting->status_code, QStringLiteral("200"));
        QCOMPARE(session()->sessionid(), QStringLiteral("before"));
        QVERIFY(!session()->getLoginUserInfo());
        // Something that must not happen cannot be waited for, so a short run of the event loop
        // gives a wrongly started region request time to arrive.
        QTest::qWait(100);
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/region/get")).isEmpty());
        QVERIFY(!session()->taskManager());

        // The push and the QR code are passed on as they come.
        const auto push = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_push(challenge, done);
        });
        QCOMPARE(push->status_code, QStringLiteral("200"));
        const auto qr = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_qrcode_get(1.0, done);
        });
        QVERIFY(jsonOf(qr->response).contains(QStringLiteral("sid")));
    }

    // Fetches a login answer straight from the API and hands it to successLogin(), so the
    // completion is tested apart from the request. The same answer is used twice, first with a
    // changed status and then as it came.
    void rawAnswerCompletion()
    {
        const auto api = NDNewSeverApi::initWithServer(m_fixture.service.baseUrl(), m_fixture.service.baseUrl());
        const SessionResponse signIn = api->loginWithUserName(QStringLiteral("alice"), Password);
        QCOMPARE(signIn.status_code, QStringLiteral("200"));

        // Anything but 200 is not a sign-in.
        HttpResponse refused = signIn;
        // Only the status differs; the body still carries a valid session id. The refusal must
        // therefore come from the status and not from missing data.
        refused.status_code = QStringLiteral("401");
        session()->successLogin(refused, QStringLiteral("alice"), Password, true, true);
        QVERIFY(session()->sessionid().isEmpty());

        const int loads = m_fixture.loadTaskPosts;
        session()->successLogin(signIn, QStringLiteral("alice"), Password, true, false);
        QCOMPARE(session()->sessionid(), jsonOf(signIn.response).value(QStringLiteral("X-NIMBRA-SESS-ID")).toString());
        QCOMPARE(session()->getLoginUserInfo()->userName, QStringLiteral("alice"));
        QCOMPARE(session()->userName(), QStringLiteral("alice"));
        QCOMPARE(session()->currentUserName(), QStringLiteral("alice"));
        // The user was to be remembered without the password, so the row exists and its password
        // is empty.
        QCOMPARE(session()->getUserWithUserName(QStringLiteral("alice"))->password, QString());
        QCOMPARE(configuredAutoLogin(), QStringLiteral("alice"));
        QCOMPARE(m_fixture.titleBars.last()->userName, QStringLiteral("alice"));
        QVERIFY(m_fixture.waitForEngines(loads));
        // Looked at after the wait for the engines: by then the transfer side must hold the same
        // session id as the session.
        QCOMPARE(NDTransferManager::manager(2)->networkParam().sessionId, session()->sessionid());
    }
};

NIMBRA_TEST(SignInTest)
#include "tst_SignIn.moc"
