#include "Clock.h"

#include <cmath>
#include <thread>

std::atomic<double> Clock::s_scale{1.0};

std::chrono::milliseconds Clock::interval(std::chrono::milliseconds documented)
{
    if (documented.count() <= 0)
        return documented;
    const auto scaled = static_cast<long long>(std::llround(double(documented.count()) * s_scale.load()));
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
    s_scale.store(scale > 0 ? scale : 1.0);
}

double Clock::scale()
{
    return s_scale.load();
}
