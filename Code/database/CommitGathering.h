#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

// How long a turn of a database queue may hold its transaction open for more
// rows to share its commit. A commit puts every page it touched into the
// write-ahead log again, and rows written a few at a time touch the same
// index pages commit after commit. A turn may wait while fewer than Rows are
// in, a row came within Quiet, and Limit has not passed since the turn was
// queued; the owner adds its own reasons to stop (a caller waiting, other
// work for the queue).
struct CommitGathering
{
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds Limit{20};
    static constexpr std::chrono::microseconds Quiet{1000};
    static constexpr size_t Rows = 512;

    Clock::time_point queuedAt;
    Clock::time_point lastAt;   // when the last row was handed in

    void turnQueued(Clock::time_point now) { queuedAt = lastAt = now; }
    void rowCame(Clock::time_point now) { lastAt = now; }
    bool mayWait(size_t taken) const
    {
        const Clock::time_point now = Clock::now();
        return taken < Rows && now < queuedAt + Limit && now < lastAt + Quiet;
    }
    // When a waiting turn looks again by itself.
    Clock::time_point nextLook() const { return std::min(queuedAt + Limit, lastAt + Quiet); }
};
