#pragma once

#include <atomic>
#include <chrono>

// Every timer interval and sleep of the system comes from here, so tests can
// shorten them all at once with setScale (0.01 makes a 30 s interval 300 ms).
class Clock
{
public:
    static std::chrono::milliseconds interval(std::chrono::milliseconds documented);
    static int intervalMs(int documentedMs);
    static void sleep(std::chrono::milliseconds documented);
    static void setScale(double scale);
    static double scale();

    // A documented throttle (a pause per row or item that keeps the machine
    // responsive), as opposed to a wait that something depends on. Benchmarks
    // switch them off to measure the work itself; every pause asked for is
    // still added up, so its cost can be reported next to the measurement.
    static void pause(std::chrono::milliseconds documented);
    static void setPausesSkipped(bool skipped);
    static bool pausesSkipped();
    // The scaled time of every pause asked for since the last reset.
    static std::chrono::microseconds pausedTotal();
    static void resetPausedTotal();

private:
    static std::atomic<double> s_scale;
    static std::atomic<bool> s_pausesSkipped;
    static std::atomic<long long> s_pausedMicroseconds;
};
