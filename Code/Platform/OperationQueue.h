#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs work items on worker threads, at most maxConcurrent at a time, started
// in the order they were added. Queued items can be cancelled before they start.
class OperationQueue
{
public:
    using Id = std::uint64_t;

    explicit OperationQueue(int maxConcurrent);
    ~OperationQueue(); // cancels what has not started, waits for what runs
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    Id add(std::function<void()> work);
    bool cancel(Id id);   // true when the item was still waiting and is now dropped
    void cancelAll();
    void setMaxConcurrent(int maxConcurrent);
    int maxConcurrent() const;
    int runningCount() const;
    int queuedCount() const;
    void waitUntilAllFinished();

private:
    struct Item { Id id; std::function<void()> work; };
    void worker();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_queue;
    std::vector<std::thread> m_workers;
    int m_max;
    int m_running = 0;
    Id m_nextId = 1;
    bool m_stopping = false;
};
