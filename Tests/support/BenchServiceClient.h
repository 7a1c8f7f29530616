#pragma once

#include <QProcess>
#include <QString>

// The client side of a benchmark whose local service runs in a child process
// (the benchmark started again with "--service", which prints
// "READY <base url> <session id> <token>"): starts the child, then points the
// configuration and the session at it as the signed-in user "bench".
class BenchServiceClient
{
public:
    bool start();

    QProcess process;
    QString baseUrl;
    QString sessionId;
    QString csrf;
};

// The peak resident memory of this process in bytes, or -1.
qint64 peakResidentBytes();
