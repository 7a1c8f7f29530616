#pragma once

#include <QString>

#include <functional>

// Answers whether a local editor still holds a file: some other process has
// it open, or an office suite's ".~lock.<name>#" lies beside it. It reads
// /proc and the folder only (no shell, no helper program), and may block on
// a busy /proc, so callers run it off the main thread. Tests replace it.
class EditorProbe
{
public:
    using Probe = std::function<bool(const QString &path)>;

    static bool holds(const QString &path);
    // Empty: the real probe.
    static void setProbe(Probe probe);

    static bool openedByAnotherProcess(const QString &path);
    static bool hasOfficeLockFile(const QString &path);
};
