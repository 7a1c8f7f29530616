/*
 * Runs submitted jobs one after another on a single worker thread and keeps a progress record per
 * job that other threads can read by id. submit() stores the record and queues the steps under one
 * lock, run() works through them, and status() hands back a copy taken under the same lock.
 */
#include "JobRunner.h"

#include "MetaDatabase.h"

#include <chrono>

namespace {
constexpr int KeptJobs = 1000;
}

// The thread is the last member declared, so the mutex, queue and flags that run() touches at once
// are already built.
JobRunner::JobRunner()
    : m_worker([this] { run(); })
{
}

// A step already running is finished first; the remaining steps and queued jobs are dropped.
JobRunner::~JobRunner()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

QString JobRunner::submit(qint64 userId, std::vector<Step> steps)
{
    const QString id = randomToken(8);
    {
        std::lock_guard lock(m_mutex);
        Status status;
        status.userId = userId;
        status.total = int(steps.size());
        m_status.insert(id, status);
        // Job 1001 pushes out the oldest record, finished or not, so run() looks its record up
        // again after each step.
        m_order.append(id);
        while (m_order.size() > KeptJobs)
            m_status.remove(m_order.takeFirst());
        m_queue.append(Job{id, std::move(steps)});
    }
    m_wake.notify_all();
    return id;
}

void JobRunner::setHeld(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_wake.notify_all();
}

std::optional<JobRunner::Status> JobRunner::status(const QString &taskId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_status.constFind(taskId);
    if (it == m_status.constEnd())
        return std::nullopt;
    return *it;
}

void JobRunner::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.isEmpty(); });
            if (m_stopping)
                return;
            job = m_queue.takeFirst();
        }
        for (const Step &step : job.steps) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_held; });
                if (m_stopping)
                    return;
            }
            // The step runs without the lock, so submit() and status() need not wait for it.
            const std::optional<QJsonObject> failure = step();
            if (const int pause = m_stepPause; pause > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            std::lock_guard lock(m_mutex);
            auto it = m_status.find(job.id);
            if (it == m_status.end())
                continue;
            ++it->progress;
            if (failure)
                it->failed.append(*failure);
        }
        std::lock_guard lock(m_mutex);
        auto it = m_status.find(job.id);
        if (it != m_status.end())
            it->finished = true;
    }
}
