/*
 * Runs the benchmark's own program a second time as the service, then hands the address and
 * session it prints to the client's configuration and shared session.
 */
#include "BenchServiceClient.h"

#include "NDConfig.h"
#include "NDUserSession.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

bool BenchServiceClient::start()
{
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--service")});
    if (!process.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the service did not start\n");
        return false;
    }
    // The line must split at single spaces into exactly four fields, so "READY url id token"
    // passes and a line with a missing or extra field fails.
    const QList<QByteArray> ready = process.readLine().trimmed().split(' ');
    if (ready.size() != 4 || ready.first() != "READY")
        return false;
    baseUrl = QString::fromLatin1(ready.at(1));
    sessionId = QString::fromLatin1(ready.at(2));
    csrf = QString::fromLatin1(ready.at(3));

    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(baseUrl);
    NDConfig::saveConfigInfo(*config);
    NDUserSession *session = NDUserSession::shareUserSession();
    session->setSessionid(sessionId);
    session->setCsrfString(csrf);
    NDUserInfo user;
    user.userName = QStringLiteral("bench");
    // The cast makes the shift 64 bits wide: 1125899906842624 bytes, which an int could not hold.
    user.quota = QString::number(qint64(1) << 50);
    user.used = QStringLiteral("0");
    session->setLoginUserinfo(user);
    return true;
}

qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel counts in kB: "VmHWM: 2048 kB" gives 2048 * 1024 = 2097152.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}
