/*
 * Runs queued functions on worker threads, starting them in the order added, with at most a set
 * number at once. Workers sleep on one condition until there is work and a free slot, while
 * callers waiting for completion sleep on another. One mutex guards the queue, the limit and the
 * running count, and it is released while a function runs.
 */
#include "OperationQueue.h"

#include <algorithm>

OperationQueue::OperationQueue(int maxConcurrent)
    : m_max(std::max(1, maxConcurrent))
{
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_stopping = true;
    }
    m_wake.notify_all();
    // Work still queued is dropped, but functions already running are finished first, so
    // destruction can block on them.
    for (std::thread &thread : m_workers)
        thread.join();
}

OperationQueue::Id OperationQueue::add(std::function<void()> work)
{
    Id id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_queue.push_back({id, std::move(work)});
        // Threads are made on demand, never more than the limit allows to run.
        if (int(m_workers.size()) < m_max)
            m_workers.emplace_back([this] { worker(); });
    }
    m_wake.notify_one();
    return id;
}

// Only work that has not started can be cancelled; for running, finished or unknown ids the result
// is false.
bool OperationQueue::cancel(Id id)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_queue.begin(), m_queue.end(), [id](const Item &item) { return item.id == id; });
    if (it == m_queue.end())
        return false;
    m_queue.erase(it);
    // Removing the last queued item may be what completes a wait, as no worker will finish
    // afterwards to signal it.
    if (m_queue.empty() && m_running == 0)
        m_idle.notify_all();
    return true;
}

void OperationQueue::cancelAll()
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    if (m_running == 0)
        m_idle.notify_all();
}

void OperationQueue::setMaxConcurrent(int maxConcurrent)
{
    {
        std::lock_guard lock(m_mutex);
        m_max = std::max(1, maxConcurrent);
        // Adds only the threads the present work can use. With the limit raised from 2 to 5, two
        // running and two queued, min(5, 4) gives four threads.
        while (int(m_workers.size()) < std::min<int>(m_max, int(m_queue.size()) + m_running))
            m_workers.emplace_back([this] { worker(); });
    }
    m_wake.notify_all();
}

int OperationQueue::maxConcurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_max;
}

int OperationQueue::runningCount() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int OperationQueue::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

void OperationQueue::waitUntilAllFinished()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void OperationQueue::worker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Lowering the limit ends no threads: the surplus ones stay asleep here until the running
        // count falls below it.
        m_wake.wait(lock, [this] { return m_stopping || (!m_queue.empty() && m_running < m_max); });
        if (m_stopping)
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        item.work();
        item.work = nullptr; // release captured state outside the lock
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0)
            m_idle.notify_all();
        else
            m_wake.notify_one();
    }
}
