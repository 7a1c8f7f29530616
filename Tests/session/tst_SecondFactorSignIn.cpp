/*
 * Runs the two-step sign-in against a local service. bob's password ends in a challenge whose id
 * the session keeps in secondFactorStart; push and one-time code calls pass that id back, the QR
 * road gets an id of its own, and state polls go on until an answer brings both a session id and a
 * user. For bob only such an answer fills the session, informs the title bar and starts the
 * transfer engines. The tests count requests, title bar entries and engine loads so that a second
 * start would be noticed.
 */
#include "SignInTestSupport.h"
#include "TestRegistry.h"
#include "UserDefaults.h"

#include "NBLog.h"
#include "NDTaskStore.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace SessionTest;

// A second-factor account signs in by password, then by push, QR code or
// one-time code: what the session keeps between the two, and which answers
// sign the user in.
class SecondFactorSignInTest : public QObject
{
    Q_OBJECT

    Fixture m_fixture;
    NDUserSession *session() const { return m_fixture.session(); }

    // bob's password sign-in, stopped at its challenge.
    QString startBob()
    {
        // Anything but an answered refusal, a sign-in that went through included, gives an empty
        // string, which callers check before they go on.
        if (m_fixture.passwordSignIn(QStringLiteral("bob")) != std::optional<bool>(false))
            return QString();
        const auto start = session()->secondFactorStart();
        return start ? start->tfaCookie : QString();
    }

    std::optional<HttpResponse> state(const QString &cookie)
    {
        return await<HttpResponse>([&](NDUserSession::SecondAuthResult done) { session()->tfa_stat_get(cookie, done); });
    }

    std::optional<HttpResponse> oneTimeCode(const QString &code, const QString &cookie)
    {
        return await<HttpResponse>([&](NDUserSession::SecondAuthResult done) { session()->tfa_otp(code, cookie, done); });
    }

    static QString resultOf(const std::optional<HttpResponse> &answer)
    {
        return answer ? jsonOf(answer->response).value(QStringLiteral("result")).toString() : QString();
    }

    // A failed check in here leaves just this helper, so the calling test runs on; callers put it
    // last or return after it.
    void verifySignedOut()
    {
        QVERIFY(session()->sessionid().isEmpty());
        QVERIFY(!session()->getLoginUserInfo());
        QVERIFY(m_fixture.titleBars.isEmpty());
        // A mistaken sign-in would start its follow-up requests a little later, so they get time
        // to appear before the list is read.
        QTest::qWait(100);
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/region/get")).isEmpty());
        QVERIFY(!session()->taskManager());
    }

    static QString logText(const QString &folder)
    {
        // Lines may still be queued in the logger, so they are flushed before the files are read.
        NBLog::flush();
        QString all;
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void init()
    {
        // This setting names push as the factor; oneTimeCode overwrites it with otp before it
        // signs in, and cleanup removes it so that no later test meets it.
        UserDefaults::standard().setValue(QStringLiteral("KSecond_Auth"),
                                          QVariantMap{{QStringLiteral("isSecondAuth"), QStringLiteral("1")},
                                                      {QStringLiteral("authType"), QStringLiteral("push")},
                                                      {QStringLiteral("isBinding"), QStringLiteral("1")}});
    }

    void cleanup()
    {
        UserDefaults::standard().remove(QStringLiteral("KSecond_Auth"));
        // The expired row sets a lifetime of 0, which would end each later challenge at once.
        m_fixture.service.setSecondFactorLifetime(300);
        m_fixture.signOut();
        QVERIFY(Fixture::useHost(m_fixture.service.baseUrl()));
    }

    // The password road signs alice in; for bob it stops at the challenge,
    // without asking for a user record that no session could fetch.
    void passwordRoad_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("secondFactor");

        QTest::newRow("password") << "alice" << false;
        QTest::newRow("second factor") << "bob" << true;
    }

    void passwordRoad()
    {
        QFETCH(QString, slug);
        QFETCH(bool, secondFactor);
        // Leftovers from an earlier session: alice must get a new id in their place, and bob must
        // end with both empty.
        session()->setSessionid(QStringLiteral("stale"));
        session()->setCsrfString(QStringLiteral("stale"));

        // The call reports true only for a finished sign-in; a challenge counts as false, so the
        // caller has to look at the error code and secondFactorStart to tell it from a refusal.
        QCOMPARE(m_fixture.passwordSignIn(slug, Password, true, true), std::optional<bool>(!secondFactor));

        // Either way the typed name is the current one and remembered with its password.
        QCOMPARE(session()->currentUserName(), slug);
        const std::optional<DBUserInfo> remembered = session()->getUserWithUserName(slug);
        QVERIFY(remembered);
        QCOMPARE(remembered->password, Password);
        QCOMPARE(session()->userUUID(), NDDatabase().uuidInDBWithUserSlug(slug).value_or(QString()));
        // The task store follows the session to the same user id, already at the password step.
        QCOMPARE(NDTaskStore::getUserId(), session()->userUUID());
        QCOMPARE(NDConfig::getInfoFromXMLConfig()->autoLoginUserId(), slug);

        const QList<RecordedRequest> logins = m_fixture.service.requests(QStringLiteral("/v2/user/login"));
        QCOMPARE(logins.size(), 1);
        const std::optional<NDUserSession::SecondFactorStart> start = session()->secondFactorStart();
        if (!secondFactor) {
            QVERIFY(!start);
            QVERIFY(!session()->sessionid().isEmpty());
            QVERIFY(session()->sessionid() != QLatin1String("stale"));
            QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/user/info/get")).size(), 1);
            return;
        }
        QCOMPARE(session()->getLoginErrorCode(), QLatin1String(NDUserSession::SecondAuthCode));
        QVERIFY(start);
        QCOMPARE(start->secondAuth, QStringLiteral("1"));
        QCOMPARE(start->isBinding, QStringLiteral("1"));
        // The challenge is alive: it is the one the service handed out.
        QVERIFY(m_fixture.service.confirmSecondFactor(start->tfaCookie));
        QVERIFY(session()->csrfString().isEmpty());
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/user/info")).isEmpty());
        // The service has confirmed the challenge by now, but the session has not polled its
        // state, so the user is still signed out.
        verifySignedOut();
    }

    // A sign-in answer with neither a session nor a challenge is refused at
    // once: no record request goes out that the service could only refuse.
    void signInAnswerWithoutSession()
    {
        // The faked answer names the user but has no session id and no challenge.
        m_fixture.service.addFault(QStringLiteral("/v2/user/login"),
                                   Fault{.body = R"({"user_name":"alice","user_slug":"alice"})"});
        QCOMPARE(m_fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(false));
        QCOMPARE(session()->getLoginErrorCode(), QStringLiteral("Invalid session"));
        QVERIFY(!session()->secondFactorStart());
        QVERIFY(m_fixture.service.requests(QStringLiteral("/v2/user/info")).isEmpty());
        verifySignedOut();
    }

    // The phone confirms after two polls: the next state answer signs bob in
    // once, hands him to the status menu and starts the engines once.
    void pushConfirmedAfterWaiting()
    {
        QTemporaryDir logs;
        NBLog::Options options;
        options.directory = logs.path();
        options.console = false;
        NBLog::setUp(options);
        // Declared after the temporary folder, so the log is moved back to its default set-up
        // before that folder is deleted, also when a check fails.
        const auto restoreLog = qScopeGuard([] { NBLog::setUp({}); });

        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        const auto push = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) { session()->tfa_push(cookie, done); });
        QVERIFY(push);
        QCOMPARE(push->status_code, QStringLiteral("200"));
        // Waiting is a successful answer with status 200; only the result text tells it from a
        // confirmation.
        for (int poll = 0; poll < 2; ++poll) {
            const auto waiting = state(cookie);
            QVERIFY(waiting);
            QCOMPARE(waiting->status_code, QStringLiteral("200"));
            QCOMPARE(resultOf(waiting), QStringLiteral("wait"));
        }
        QVERIFY(session()->sessionid().isEmpty());
        QVERIFY(m_fixture.titleBars.isEmpty());

        // Taken before the confirming poll, because that poll starts the engines.
        const int loads = m_fixture.loadTaskPosts;
        QVERIFY(m_fixture.service.confirmSecondFactor(cookie));
        const auto confirmed = state(cookie);
        QVERIFY(confirmed);
        QCOMPARE(confirmed->status_code, QStringLiteral("200"));
        QCOMPARE(resultOf(confirmed), QStringLiteral("ok"));
        // The session id kept is the one in the confirming answer, not one from the password step.
        QCOMPARE(session()->sessionid(), jsonOf(confirmed->response).value(QStringLiteral("X-NIMBRA-SESS-ID")).toString());
        QCOMPARE(session()->userName(), QStringLiteral("bob"));
        QCOMPARE(session()->getLoginUserInfo()->second_auth_type, QStringLiteral("push"));
        QCOMPARE(m_fixture.titleBars.size(), 1);
        QCOMPARE(m_fixture.titleBars.first()->userName, QStringLiteral("bob"));
        QVERIFY(m_fixture.waitForEngines(loads));

        // A late poll finds the challenge used up and changes nothing.
        const QString signedIn = session()->sessionid();
        // The confirmed challenge works once: a second poll is refused with 401, and the pause
        // lets a repeated start show up in the counts below.
        QCOMPARE(state(cookie)->status_code, QStringLiteral("401"));
        QTest::qWait(200);
        QCOMPARE(session()->sessionid(), signedIn);
        QCOMPARE(m_fixture.service.requests(QStringLiteral("/v2/region/get")).size(), 1);
        QCOMPARE(m_fixture.loadTaskPosts, loads + 1);
        QCOMPARE(m_fixture.titleBars.size(), 1);

        // The challenge travels as its own cookie, never beside a session one.
        for (const RecordedRequest &request : m_fixture.service.requests(QStringLiteral("/v2/tfa/"))) {
            // The cookie header must begin with the challenge and its closing semicolon, so a
            // longer id with the same beginning does not pass.
            QVERIFY(request.header("Cookie").startsWith(("X-NIMBRA-TFA-ID=" + cookie + ";").toUtf8()));
            QVERIFY(!request.header("Cookie").contains("X-NIMBRA-SESS-ID"));
        }
        // The push answer is logged, its id masked.
        const QString logged = logText(logs.path());
        QVERIFY2(logged.contains(QStringLiteral("second-factor push answered 200")), qPrintable(logged.right(2000)));
        QVERIFY(!logged.contains(cookie));
    }

    // An answer that says "ok" but brings no session id and user record signs
    // nobody in, and reaches the caller as a refusal.
    void okWithoutSignIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");

        // Each of the first four answers lacks the session id, the user or both and is turned into
        // 502. The waiting row is the control: it makes no claim to be finished and passes through
        // as 200.
        QTest::newRow("state, bare ok") << "/v2/tfa/stat/get" << QByteArray(R"({"result":"ok"})") << "502";
        QTest::newRow("state, user without session")
            << "/v2/tfa/stat/get" << QByteArray(R"({"result":"ok","user_name":"bob","user_slug":"bob"})") << "502";
        QTest::newRow("state, session without user")
            << "/v2/tfa/stat/get" << QByteArray(R"({"result":"ok","X-NIMBRA-SESS-ID":"forged"})") << "502";
        QTest::newRow("code, bare ok") << "/v2/tfa/otp" << QByteArray(R"({"result":"ok"})") << "502";
        QTest::newRow("state, waiting") << "/v2/tfa/stat/get" << QByteArray(R"({"result":"wait"})") << "200";
    }

    void okWithoutSignIn()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        m_fixture.service.addFault(path, Fault{.body = body});

        const auto answer = path.endsWith(QLatin1String("otp")) ? oneTimeCode(QStringLiteral("123456"), cookie)
                                                                : state(cookie);
        QVERIFY(answer);
        QCOMPARE(answer->status_code, status);
        QCOMPARE(answer->succeeded(), status == QLatin1String("200"));
        // A refusal made from an ok body must still carry a message, as the body itself had none.
        if (status != QLatin1String("200"))
            QVERIFY(!jsonOf(answer->response).value(QStringLiteral("message")).toString().isEmpty());
        verifySignedOut();
    }

    // The one-time code: a wrong one is refused with the service's text,
    // five wrong ones or the time limit end the challenge, the right one signs in.
    void oneTimeCode_data()
    {
        QTest::addColumn<int>("wrongBefore");
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");   // "ok": the answer's result instead

        const QString expired = QStringLiteral("The sign-in has expired, please start again");
        QTest::newRow("wrong") << 0 << 300 << "000000" << "400" << "The verification code is wrong";
        QTest::newRow("right") << 0 << 300 << "123456" << "200" << "ok";
        // Four wrong codes leave the challenge usable. The fifth is itself still answered 400 but
        // ends it, so even the right code then gets 401.
        QTest::newRow("right after four wrong") << 4 << 300 << "123456" << "200" << "ok";
        QTest::newRow("five wrong, then right") << 5 << 300 << "123456" << "401" << expired;
        // A lifetime of 0 has run out by the time the code is sent.
        QTest::newRow("expired") << 0 << 0 << "123456" << "401" << expired;
    }

    void oneTimeCode()
    {
        QFETCH(int, wrongBefore);
        QFETCH(int, lifetime);
        QFETCH(QString, code);
        QFETCH(QString, status);
        QFETCH(QString, message);
        // Replaces the push setting from init; the user record is expected to name otp at the end.
        UserDefaults::standard().setValue(QStringLiteral("KSecond_Auth"),
                                          QVariantMap{{QStringLiteral("isSecondAuth"), QStringLiteral("1")},
                                                      {QStringLiteral("authType"), QStringLiteral("otp")},
                                                      {QStringLiteral("isBinding"), QStringLiteral("1")}});
        // Set before the sign-in, as that is when the challenge is created.
        m_fixture.service.setSecondFactorLifetime(lifetime);
        const QString cookie = startBob();
        QVERIFY(!cookie.isEmpty());
        // Codes 999990 to 999994 are sent at most, none of them the right 123456; for wrongBefore
        // 0 the loop is skipped.
        for (int i = 0; i < wrongBefore; ++i)
            QCOMPARE(oneTimeCode(QStringLiteral("99999%1").arg(i), cookie)->status_code, QStringLiteral("400"));

        const int loads = m_fixture.loadTaskPosts;
        const auto answer = oneTimeCode(code, cookie);
        QVERIFY(answer);
        QCOMPARE(answer->status_code, status);
        // The text ok marks the rows that sign in. The others stop here, since no engines would
        // load for them.
        if (message != QLatin1String("ok")) {
            QCOMPARE(jsonOf(answer->response).value(QStringLiteral("message")).toString(), message);
            verifySignedOut();
            return;
        }
        QCOMPARE(resultOf(answer), QStringLiteral("ok"));
        QCOMPARE(session()->userName(), QStringLiteral("bob"));
        QCOMPARE(session()->getLoginUserInfo()->second_auth_type, QStringLiteral("otp"));
        QVERIFY(m_fixture.waitForEngines(loads));
    }

    // Scanned with the phone, the QR code reports so until the phone confirms.
    void qrCodeScannedThenConfirmed()
    {
        // The password step comes first, but its challenge id is only checked, not used: the QR
        // code brings its own sid.
        QVERIFY(!startBob().isEmpty());
        const auto code = await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_qrcode_get(200, done);
        });
        QVERIFY(code);
        // The sid takes the place of the challenge cookie in the state polls.
        const QString sid = jsonOf(code->response).value(QStringLiteral("sid")).toString();
        QVERIFY(!sid.isEmpty());
        QCOMPARE(resultOf(state(sid)), QStringLiteral("wait"));
        QVERIFY(m_fixture.service.scanQrCode(sid, QStringLiteral("bob")));
        // Polled twice because reading the state must not use it up; scanning alone signs nobody
        // in.
        for (int poll = 0; poll < 2; ++poll)
            QCOMPARE(resultOf(state(sid)), QStringLiteral("qrcodesuccess"));
        QVERIFY(session()->sessionid().isEmpty());

        const int loads = m_fixture.loadTaskPosts;
        QVERIFY(m_fixture.service.confirmSecondFactor(sid));
        // The same poll that waited and reported the scan now signs bob in.
        QCOMPARE(resultOf(state(sid)), QStringLiteral("ok"));
        QCOMPARE(session()->userName(), QStringLiteral("bob"));
        QVERIFY(m_fixture.waitForEngines(loads));
    }
};

NIMBRA_TEST(SecondFactorSignInTest)
#include "tst_SecondFactorSignIn.moc"
