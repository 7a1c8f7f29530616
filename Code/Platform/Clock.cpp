/*
 * Scales documented durations by one process-wide factor and either sleeps for them or returns
 * them. The state is a few atomics, so threads may change the scale while others wait; a sleep
 * already begun keeps its length.
 */
#include "Clock.h"

#include <cmath>
#include <thread>

std::atomic<double> Clock::s_scale{1.0};
std::atomic<bool> Clock::s_pausesSkipped{false};
std::atomic<long long> Clock::s_pausedMicroseconds{0};

std::chrono::milliseconds Clock::interval(std::chrono::milliseconds documented)
{
    if (documented.count() <= 0)
        return documented;
    const auto scaled = static_cast<long long>(std::llround(double(documented.count()) * s_scale.load()));
    // A positive interval never drops to 0: at scale 0.01, 30000 ms gives 300, while 5 ms rounds
    // to 0 and becomes 1.
    return std::chrono::milliseconds(scaled < 1 ? 1 : scaled);
}

int Clock::intervalMs(int documentedMs)
{
    return int(interval(std::chrono::milliseconds(documentedMs)).count());
}

void Clock::sleep(std::chrono::milliseconds documented)
{
    std::this_thread::sleep_for(interval(documented));
}

void Clock::setScale(double scale)
{
    // Zero or negative factors fall back to real time.
    s_scale.store(scale > 0 ? scale : 1.0);
}

double Clock::scale()
{
    return s_scale.load();
}

void Clock::pause(std::chrono::milliseconds documented)
{
    const std::chrono::milliseconds scaled = interval(documented);
    if (scaled.count() <= 0)
        return;
    // Counted before the skip check, so skipped pauses add up too.
    s_pausedMicroseconds.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(scaled).count());
    if (!s_pausesSkipped.load())
        std::this_thread::sleep_for(scaled);
}

void Clock::setPausesSkipped(bool skipped)
{
    s_pausesSkipped.store(skipped);
}

bool Clock::pausesSkipped()
{
    return s_pausesSkipped.load();
}

std::chrono::microseconds Clock::pausedTotal()
{
    return std::chrono::microseconds(s_pausedMicroseconds.load());
}

void Clock::resetPausedTotal()
{
    s_pausedMicroseconds.store(0);
}
