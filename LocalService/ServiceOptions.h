#pragma once

#include <QString>

// Start-up settings of the local service (command line or test harness).
struct ServiceOptions
{
    QString dataDir;                 // blocks and the metadata database live here
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;                // 0: any free port
    QString tlsCertificate;          // both set: serve HTTPS
    QString tlsKey;
    QString publicUrl;               // set: the addresses handed out begin with it (else the listening address)
    int threads = 32;                // request threads
    int jobThreshold = 20;           // batch requests with more items answer with a job
    int deltaPageSize = 500;         // change-feed entries per page
    qint64 defaultQuota = qint64(100) * 1024 * 1024 * 1024;
    bool recordRequests = false;     // keep a log of every request (tests)
    bool loginPage = true;           // false: the sign-in page answers 404, as an unreachable one would

    bool useTls() const { return !tlsCertificate.isEmpty() && !tlsKey.isEmpty(); }
};
