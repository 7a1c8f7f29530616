#include "LocalService.h"
#include "LocalServiceHarness.h"
#include "ServiceTestClient.h"
#include "TestRegistry.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ServiceTest;

namespace {

const QString Password = QStringLiteral("secret");
const QString Code = QStringLiteral("123456");
const QString TfaKey = QStringLiteral("X-NIMBRA-TFA-ID");

} // namespace

// Sign-in, its second factor and its lock-out, against the service in process.
class tst_ServiceAccounts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalServiceHarness> m_service;

    QString challenge(Client &client)
    {
        return client.signIn(QStringLiteral("bob"), Password).text("X-NIMBRA-TFA-ID");
    }

    // Starts the service's own program on a free port; its address, or the
    // empty text when it did not come up.
    static QString startProgram(QProcess &process, const QString &data, const QStringList &arguments)
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/nimbra-local-service");
        process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data} + arguments);
        if (!process.waitForStarted())
            return QString();
        QString url;
        const bool listening = QTest::qWaitFor([&] {
            process.waitForReadyRead(100);
            while (process.canReadLine() && url.isEmpty()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("Listening on ")))
                    url = line.section(QLatin1Char(' '), 2, 2);
            }
            return !url.isEmpty();
        }, 10000);
        return listening ? url : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<LocalServiceHarness>();
        QVERIFY(m_service->isRunning());
        m_service->addUser(QStringLiteral("alice"), Password);
        m_service->addUser(QStringLiteral("bob"), Password, QJsonObject{{QStringLiteral("second_auth"), true}});
    }

    void cleanup() { m_service.reset(); }

    // Holding the password is not enough: the sign-in waits for the phone.
    void pushWaitsForConfirmation()
    {
        Client client(m_service->baseUrl());
        const QString id = challenge(client);
        QVERIFY(!id.isEmpty());
        QCOMPARE(client.secondFactor("POST", QStringLiteral("/v2/tfa/push"), id).status, 200);
        for (int poll = 0; poll < 2; ++poll) {
            const Answer waiting = client.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), id);
            QCOMPARE(waiting.status, 200);
            QCOMPARE(waiting.text("result"), QStringLiteral("wait"));
            QVERIFY(!client.signedIn());
        }

        QVERIFY(m_service->confirmSecondFactor(id));
        const Answer done = client.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), id);
        QCOMPARE(done.status, 200);
        QCOMPARE(done.text("result"), QStringLiteral("ok"));
        QCOMPARE(done.text("user_slug"), QStringLiteral("bob"));
        QVERIFY(client.signedIn());
        QCOMPARE(client.get(QStringLiteral("/v2/user/info/get")).text("user_slug"), QStringLiteral("bob"));
        // Used once.
        QCOMPARE(client.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), id).code(), QStringLiteral("Invalid session"));
    }

    // In a demo the service's own page stands in for the phone: the account's code confirms.
    void confirmationPageTakesTheAccountsCode()
    {
        Client client(m_service->baseUrl());
        const QString id = challenge(client);
        httplib::Client page(m_service->baseUrl().toStdString());
        QCOMPARE(page.Get("/tfa/confirm")->status, 200);
        const auto wrong = page.Post("/tfa/confirm", encode({{"user_slug", "bob"}, {"otp", "000000"}}).toStdString(),
                                     "application/x-www-form-urlencoded");
        QVERIFY(QByteArray::fromStdString(wrong->body).contains("wrong"));
        QCOMPARE(client.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), id).text("result"), QStringLiteral("wait"));

        page.Post("/tfa/confirm", encode({{"user_slug", "bob"}, {"otp", Code}}).toStdString(), "application/x-www-form-urlencoded");
        QCOMPARE(client.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), id).text("result"), QStringLiteral("ok"));
        QVERIFY(client.signedIn());
    }

    // A challenge dies after a few wrong codes or after its time: the right
    // code then opens nothing.
    void challengeDies_data()
    {
        QTest::addColumn<int>("wrongCodes");
        QTest::addColumn<int>("lifetime");
        QTest::newRow("four wrong codes") << 4 << 300;   // still alive: the fifth attempt counts
        QTest::newRow("five wrong codes") << 5 << 300;
        QTest::newRow("time limit") << 0 << 0;
    }

    void challengeDies()
    {
        QFETCH(int, wrongCodes);
        QFETCH(int, lifetime);
        m_service->setSecondFactorLifetime(lifetime);
        Client client(m_service->baseUrl());
        const QString id = challenge(client);
        for (int i = 0; i < wrongCodes; ++i)
            QCOMPARE(client.secondFactor("POST", QStringLiteral("/v2/tfa/otp"), id, {{"otp", QString::number(100000 + i)}}).code(),
                     QStringLiteral("otp error"));
        const Answer right = client.secondFactor("POST", QStringLiteral("/v2/tfa/otp"), id, {{"otp", Code}});
        const bool alive = wrongCodes < 5 && lifetime > 0;
        QCOMPARE(right.status, alive ? 200 : 401);
        QCOMPARE(client.signedIn(), alive);
        // The client's code window takes "result" "ok" as the sign-in.
        QCOMPARE(right.text("result"), alive ? QStringLiteral("ok") : QString());
        if (!alive)
            QCOMPARE(right.code(), QStringLiteral("Invalid session"));
    }

    // Accounts made without a code get one of their own.
    void noSharedDefaultCode()
    {
        AccountStore &accounts = m_service->service().context().accounts;
        const QJsonObject second{{QStringLiteral("second_auth"), true}};
        const auto carol = accounts.addUser(QStringLiteral("carol"), Password, second);
        const auto dave = accounts.addUser(QStringLiteral("dave"), Password, second);
        QVERIFY(carol.ok() && dave.ok());
        QCOMPARE(carol.value().otp.size(), 6);
        QVERIFY(carol.value().otp != QLatin1String("123456"));
        QVERIFY(carol.value().otp != dave.value().otp);
    }

    // The QR code is handed out only while a sign-in waits, one per waiting
    // sign-in, and dies with it.
    void qrCodeNeedsALiveChallenge()
    {
        // The client asks for a code without naming its sign-in.
        httplib::Client bare(m_service->baseUrl().toStdString());
        auto qrCode = [&bare] {
            const auto result = bare.Get("/v2/tfa/qrcode/get");
            return result ? Answer{result->status, QByteArray::fromStdString(result->body)} : Answer{};
        };
        QCOMPARE(qrCode().status, 401);
        // A sign-in whose time is over leaves no code to hand out.
        Client client(m_service->baseUrl());
        m_service->setSecondFactorLifetime(0);
        QVERIFY(!challenge(client).isEmpty());
        QCOMPARE(qrCode().status, 401);

        m_service->setSecondFactorLifetime(300);
        QVERIFY(!challenge(client).isEmpty());
        const Answer first = qrCode();
        QCOMPARE(first.status, 200);
        QVERIFY(first.text("img").startsWith(QLatin1String("data:image/png;base64,")));
        // A fresh code for the one waiting sign-in replaces the last one.
        const QString current = qrCode().text("sid");
        QVERIFY(!current.isEmpty());
        QVERIFY(!m_service->confirmSecondFactor(first.text("sid"), QStringLiteral("alice")));

        // Scanned by alice's phone, the code signs alice in.
        QVERIFY(m_service->confirmSecondFactor(current, QStringLiteral("alice")));
        Client desk(m_service->baseUrl());
        QCOMPARE(desk.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), current).text("user_slug"), QStringLiteral("alice"));
        QVERIFY(desk.signedIn());
    }

    // A phone that reads the QR code makes the state say so until the phone
    // confirms; another phone cannot take over the scanned code.
    void qrCodeScanned()
    {
        Client client(m_service->baseUrl());
        const QString login = challenge(client);
        const Answer code = client.secondFactor("GET", QStringLiteral("/v2/tfa/qrcode/get"), login);
        const QString sid = code.text("sid");
        QVERIFY(!sid.isEmpty());
        Client desk(m_service->baseUrl());
        auto result = [&] { return desk.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), sid).text("result"); };
        QCOMPARE(result(), QStringLiteral("wait"));

        QVERIFY(!m_service->scanQrCode(login, QStringLiteral("bob")));   // a sign-in is not a QR code
        QVERIFY(!m_service->scanQrCode(sid, QStringLiteral("nobody")));
        QVERIFY(m_service->scanQrCode(sid, QStringLiteral("bob")));
        QVERIFY(!m_service->scanQrCode(sid, QStringLiteral("alice")));
        for (int poll = 0; poll < 2; ++poll)
            QCOMPARE(result(), QStringLiteral("qrcodesuccess"));
        QVERIFY(!desk.signedIn());

        QVERIFY(!m_service->confirmSecondFactor(sid, QStringLiteral("alice")));
        QVERIFY(m_service->confirmSecondFactor(sid));
        const Answer done = desk.secondFactor("GET", QStringLiteral("/v2/tfa/stat/get"), sid);
        QCOMPARE(done.text("result"), QStringLiteral("ok"));
        QCOMPARE(done.text("user_slug"), QStringLiteral("bob"));
        QVERIFY(desk.signedIn());
        // A confirmed code cannot be scanned again.
        QVERIFY(!m_service->scanQrCode(sid, QStringLiteral("bob")));
    }

    // After as many failures as the security settings say, the account is
    // locked, the right password included; an unknown name answers alike.
    void signInLocksAfterFailures_data()
    {
        QTest::addColumn<QString>("login");
        QTest::newRow("known name") << QStringLiteral("alice");
        QTest::newRow("known by address") << QStringLiteral("email:alice@example.com");
        QTest::newRow("unknown name") << QStringLiteral("nobody");
    }

    void signInLocksAfterFailures()
    {
        QFETCH(QString, login);
        Client admin(m_service->baseUrl());
        m_service->addUser(QStringLiteral("admin"), Password);
        QCOMPARE(admin.signIn(QStringLiteral("admin"), Password).status, 200);
        const int limit = admin.get(QStringLiteral("/v2/account/security/get")).object().value(QStringLiteral("login_lock_count")).toInt();
        QVERIFY(limit > 0);

        Client client(m_service->baseUrl());
        // A success before the limit starts the count again.
        if (login != QLatin1String("nobody")) {
            for (int i = 0; i < limit - 1; ++i)
                QCOMPARE(client.signIn(login, QStringLiteral("wrong")).code(), QStringLiteral("password error"));
            QCOMPARE(Client(m_service->baseUrl()).signIn(login, Password).status, 200);
        }
        for (int i = 0; i < limit; ++i)
            QCOMPARE(client.signIn(login, QStringLiteral("wrong")).code(), QStringLiteral("password error"));
        const Answer locked = client.signIn(login, Password);
        QCOMPARE(locked.status, 403);
        QCOMPARE(locked.code(), QStringLiteral("user locked"));
        QCOMPARE(locked.text("type"), QStringLiteral("error"));
        QVERIFY(!client.signedIn());
        // The lock is the account's: the slug is locked too, others are not.
        if (login != QLatin1String("nobody"))
            QCOMPARE(client.signIn(QStringLiteral("alice"), Password).code(), QStringLiteral("user locked"));
        QCOMPARE(Client(m_service->baseUrl()).signIn(QStringLiteral("admin"), Password).status, 200);
    }

    // Without its sign-in page the service stands for a server whose page
    // cannot be shown; the rest of it answers as before.
    void loginPageOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("pageStatus");
        QTest::newRow("default") << QStringList() << 200;
        QTest::newRow("--no-login-page") << QStringList{QStringLiteral("--no-login-page")} << 404;
    }

    void loginPageOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, pageStatus);
        QTemporaryDir data;
        QProcess process;
        const QString url = startProgram(process, data.path(), arguments + QStringList{QStringLiteral("--user"), QStringLiteral("carol:pw1")});
        QVERIFY(!url.isEmpty());
        httplib::Client page(url.toStdString());
        QCOMPARE(page.Get("/view/login_client/login.html")->status, pageStatus);
        QCOMPARE(page.Get("/")->status, 200);
        QCOMPARE(Client(url).signIn(QStringLiteral("carol"), QStringLiteral("pw1")).status, 200);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // An account kept in the data folder takes each run's password and code,
    // so a code drawn per run is the one that signs in.
    void userOptionRenewsAKeptAccount()
    {
        QTemporaryDir data;
        for (const QString &code : {QStringLiteral("111111"), QStringLiteral("222222")}) {
            QProcess process;
            const QString url = startProgram(process, data.path(),
                                             {QStringLiteral("--user"), QStringLiteral("erin:pw%1:%1").arg(code)});
            QVERIFY(!url.isEmpty());
            Client erin(url);
            QCOMPARE(erin.signIn(QStringLiteral("erin"), QStringLiteral("pw111111")).status,
                     code == QLatin1String("111111") ? 200 : 401);
            const QString id = erin.signIn(QStringLiteral("erin"), QStringLiteral("pw") + code).text("X-NIMBRA-TFA-ID");
            QVERIFY(!id.isEmpty());
            if (code != QLatin1String("111111"))
                QCOMPARE(erin.secondFactor("POST", QStringLiteral("/v2/tfa/otp"), id, {{"otp", "111111"}}).status, 400);
            QCOMPARE(erin.secondFactor("POST", QStringLiteral("/v2/tfa/otp"), id, {{"otp", code}}).status, 200);
            QVERIFY(erin.signedIn());
            process.terminate();
            QVERIFY(process.waitForFinished(10000));
        }
    }

    // The command line adds accounts, with a second factor when a code is given.
    void userOption()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/nimbra-local-service");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        QTemporaryDir data;
        QProcess process;
        process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path(),
                                QStringLiteral("--demo"), QStringLiteral("--user"), QStringLiteral("carol:pw1"),
                                QStringLiteral("--user"), QStringLiteral("dave:p:w:654321")});
        QVERIFY(process.waitForStarted());
        QString url;
        QVERIFY(QTest::qWaitFor([&] {
            process.waitForReadyRead(100);
            const QString line = QString::fromUtf8(process.readLine());
            if (line.startsWith(QLatin1String("Listening on ")))
                url = line.section(QLatin1Char(' '), 2, 2);
            return !url.isEmpty();
        }, 10000));

        QCOMPARE(Client(url).signIn(QStringLiteral("carol"), QStringLiteral("pw1")).status, 200);
        Client demo(url);
        QCOMPARE(demo.signIn(QStringLiteral("demo"), QStringLiteral("demo")).status, 200);
        // The demo's company space holds one team folder; the others are not.
        const Answer root = demo.get(QStringLiteral("/v2/metadata/databox/"), {{"path_type", "ent"}, {"list", "true"}});
        QCOMPARE(root.status, 200);
        QMap<QString, bool> team;
        for (const QJsonValue &item : QJsonDocument::fromJson(root.body).object().value(QStringLiteral("content")).toArray())
            team.insert(item.toObject().value(QStringLiteral("path")).toString(), item.toObject().value(QStringLiteral("is_team")).toBool());
        QCOMPARE(team.value(QStringLiteral("/Team Room"), false), true);
        QCOMPARE(team.value(QStringLiteral("/Handbook"), true), false);
        Client dave(url);
        const QString id = dave.signIn(QStringLiteral("dave"), QStringLiteral("p:w")).text("X-NIMBRA-TFA-ID");
        QVERIFY(!id.isEmpty());
        QCOMPARE(dave.secondFactor("POST", QStringLiteral("/v2/tfa/otp"), id, {{"otp", "654321"}}).status, 200);
        QVERIFY(dave.signedIn());
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }
};

NIMBRA_TEST(tst_ServiceAccounts)
#include "tst_ServiceAccounts.moc"
