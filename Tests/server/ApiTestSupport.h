#pragma once

#include "NDNewSeverApi.h"
#include "ServerTestSupport.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

// Calling the asynchronous operations from a test: start one, serve the
// main thread's events until its callback has run (or ten seconds passed).
namespace ApiTest {

template<typename R>
std::optional<R> await(const std::function<void(NDNewSeverApi::Result<R>)> &start)
{
    // Shared, so a callback that comes after the time limit writes nowhere harmful.
    auto answer = std::make_shared<std::optional<R>>();
    start([answer](const R &result) { *answer = result; });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, 10000))
        return std::nullopt;
    return *answer;
}

inline QVariantMap jsonOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

// A signed-in API object for the user, the shared session holding its ids.
inline std::shared_ptr<NDNewSeverApi> signedInApi(LocalServiceHarness &service, const QString &slug)
{
    const LocalServiceHarness::SignIn session = ServerTest::signIn(service, slug);
    return NDNewSeverApi::initWithServer(service.baseUrl(), service.baseUrl(), session.sessionId);
}

} // namespace ApiTest
