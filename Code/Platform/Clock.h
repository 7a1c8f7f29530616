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

private:
    static std::atomic<double> s_scale;
};
