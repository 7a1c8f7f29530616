#pragma once

#include "AlertPresenter.h"
#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDDatabase.h"
#include "NDDownloadTableOperation.h"
#include "NDNewSeverApi.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

// What the sign-in and engine-start tests share: the local service as the
// configured server with the users "alice" and "bob" (bob signs in with a
// second factor), recorded alerts and status-menu refreshes, and calls that
// wait for a road to report.
namespace SessionTest {

inline const QString Password = QStringLiteral("secret");

inline bool configure(const std::function<void(NDConfigInfoModel &)> &change)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    change(*config);
    return NDConfig::saveConfigInfo(*config);
}

inline QVariantMap jsonOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

// Runs the event loop until the road reports; nothing after ten seconds.
template<typename R>
std::optional<R> await(const std::function<void(std::function<void(const R &)>)> &start)
{
    auto answer = std::make_shared<std::optional<R>>();
    start([answer](const R &result) { *answer = result; });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, 10000))
        return std::nullopt;
    return *answer;
}

class Fixture
{
public:
    LocalServiceHarness service;
    QList<AlertRequest> alerts;
    QList<std::optional<NDUserInfo>> titleBars;
    int loadTaskPosts = 0;

    NDUserSession *session() const { return NDUserSession::shareUserSession(); }

    bool start()
    {
        if (!service.isRunning() || !useHost(service.baseUrl()))
            return false;
        NDDatabase().createDatabase();
        service.addUser(QStringLiteral("alice"), Password,
                        QJsonObject{{QStringLiteral("user_name"), QStringLiteral("alice")},
                                    {QStringLiteral("email"), QStringLiteral("alice@example.com")},
                                    {QStringLiteral("mobile"), QStringLiteral("13800000000")}});
        service.addUser(QStringLiteral("bob"), Password,
                        QJsonObject{{QStringLiteral("user_name"), QStringLiteral("bob")},
                                    {QStringLiteral("second_auth"), true}});
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts << request;
            return 0;
        });
        session()->setTitleBarRefresh([this](const std::optional<NDUserInfo> &user) { titleBars << user; });
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), this,
                                                        [this](const Notification &) { ++loadTaskPosts; });
        return true;
    }

    ~Fixture()
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        AlertPresenter::shared().setPresenter({});
        session()->setTitleBarRefresh({});
    }

    static bool useHost(const QString &host)
    {
        return configure([&](NDConfigInfoModel &config) {
            config.setServerHost(host);
            config.setLang(QStringLiteral("2"));
            config.setAutoStartTask(false);
        });
    }

    std::optional<bool> passwordSignIn(const QString &name, const QString &password = Password,
                                       bool isAutoLogin = true, bool isSavePassword = true)
    {
        return await<bool>([&](std::function<void(const bool &)> done) {
            session()->loginWithUsername(name, password, isAutoLogin, isSavePassword, done);
        });
    }

    // The web road, after the login page has handed over a session of the user.
    std::optional<bool> webSignIn(const QString &slug, const QString &password = Password)
    {
        const LocalServiceHarness::SignIn page = service.signIn(slug);
        session()->setSessionid(page.sessionId);
        session()->setCsrfString(page.csrf);
        return await<bool>([&](std::function<void(const bool &)> done) {
            session()->getLoginUserInfoUserName(slug, password, done);
        });
    }

    // A second-factor challenge of the user, as the login window starts it.
    QString challenge(const QString &slug)
    {
        const auto api = NDNewSeverApi::initWithServer(service.baseUrl(), service.baseUrl());
        const SessionResponse answer = api->loginWithUserName(slug, Password);
        return jsonOf(answer.response).value(QStringLiteral("X-NIMBRA-TFA-ID")).toString();
    }

    // Waits until the engines of a sign-in have started and the managers loaded.
    bool waitForEngines(int loadTaskBefore)
    {
        return QTest::qWaitFor([&] { return session()->taskManager() && loadTaskPosts > loadTaskBefore; }, 10000);
    }

    // Leaves nothing running and no stored transfer of the user behind.
    void signOut()
    {
        NDTransferManager::pauseAllTransferTask();
        if (session()->getLoginUserInfo())
            NDDownloadTableOperation::shardDownloadTable().deleteData(
                {{DBOperationMethodKey, DBOperationMethodValue_All}});
        session()->logout();
        service.clearFaults();
        service.clearRequests();
        alerts.clear();
        titleBars.clear();
    }
};

} // namespace SessionTest
