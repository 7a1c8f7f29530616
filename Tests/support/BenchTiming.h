#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <functional>

// The best of a few timed runs, in seconds: the figure the benchmarks print,
// least disturbed by the rest of the machine. -1 when a run failed.
inline double bestSeconds(const std::function<bool()> &run, int runs = 3)
{
    double best = 1e30;
    for (int n = 0; n < runs; ++n) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// The resident memory of this process in bytes, or -1.
inline qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// CPU seconds (user + system) of this process (RUSAGE_SELF), or of its
// children that have ended (RUSAGE_CHILDREN).
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
