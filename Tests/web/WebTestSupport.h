#pragma once

#include "LocalServiceHarness.h"
#include "NDConfig.h"

#include <QSignalSpy>
#include <QVariant>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

// What the web window tests share: the local service as the configured
// server, and calls that wait for a page to load or a script to answer.
namespace WebTest {

inline bool useHost(const QString &host)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(host);
    config->setLang(QStringLiteral("2"));
    config->setAutoStartTask(false);
    return NDConfig::saveConfigInfo(*config);
}

// Loads through load() and waits for the outcome; false on failure or after ten seconds.
template<typename Load>
bool loadAndWait(QWebEnginePage *page, Load &&load)
{
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    load();
    if (!finished.wait(10000))
        return false;
    return finished.first().first().toBool();
}

// The script's value, or an invalid QVariant when it gave undefined or
// nothing came within ten seconds.
inline QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<QVariant>();
    page->runJavaScript(script, [done, value](const QVariant &result) {
        *value = result;
        *done = true;
    });
    if (!QTest::qWaitFor([done] { return *done; }, 10000))
        return {};
    return *value;
}

} // namespace WebTest
