#pragma once

#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Tells the work of one run of a task that nobody wants its result any more,
// and wakes whoever of that work waits for an answer.
class NDCancelToken
{
public:
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // For a request in flight: its sender gives up soon after the cancel.
    std::shared_ptr<const std::atomic<bool>> flag(const std::shared_ptr<NDCancelToken> &self) const;

    // Waits until `done` holds (checked under the token's lock), the token is
    // cancelled or the time is up; true only when `done` held.
    bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    // Runs `change` under the token's lock and wakes the waiters.
    void notify(const std::function<void()> &change);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A task's own queue: runs its jobs on the legacy engine's threads, at most
// `maxConcurrent` at a time, first in first out. Cancelling drops the jobs
// still waiting and cancels the token the running ones were given; jobs added
// afterwards get a fresh token.
class NDTaskQueue : public std::enable_shared_from_this<NDTaskQueue>
{
public:
    using Job = std::function<void(const std::shared_ptr<NDCancelToken> &)>;

    static std::shared_ptr<NDTaskQueue> create(qint64 maxConcurrent);

    void addOperation(Job job);
    // Only while `token` is still the current one: work of a run that was
    // cancelled meanwhile is dropped.
    bool addOperation(Job job, const std::shared_ptr<NDCancelToken> &token);
    void cancelAllOperations();
    // The token that jobs added now are given.
    std::shared_ptr<NDCancelToken> currentToken() const;
    qint64 operationCount() const;

private:
    explicit NDTaskQueue(qint64 maxConcurrent);
    void startWaiting(std::unique_lock<std::mutex> &lock);
    void finished();

    struct Entry
    {
        Job job;
        std::shared_ptr<NDCancelToken> token;
    };

    const qint64 m_maxConcurrent;
    mutable std::mutex m_mutex;
    std::deque<Entry> m_waiting;
    qint64 m_running = 0;
    std::shared_ptr<NDCancelToken> m_token;
};
