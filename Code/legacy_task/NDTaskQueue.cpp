/*
 * Runs a task's jobs on a thread pool shared by the queues and lets one run be cancelled without
 * touching the next. Each waiting entry keeps the token that was current when it was added, and
 * cancelling swaps in a new token. A finished job gives back its slot and starts the next waiting
 * one.
 */
#include "NDTaskQueue.h"

#include <QRunnable>
#include <QThreadPool>

namespace {

// Block operations hold their thread while their request is answered; a pool
// of its own keeps them from starving the rest of the process.
QThreadPool &legacyPool()
{
    // Never deleted, so no pool destructor waits at process exit for threads still held by a
    // request.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

void NDCancelToken::cancel()
{
    {
        // Set under the lock so that a waiter between checking its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

std::shared_ptr<const std::atomic<bool>> NDCancelToken::flag(const std::shared_ptr<NDCancelToken> &self) const
{
    // Points at the flag but shares ownership of the whole token, which therefore outlives any
    // request holding the pointer.
    return std::shared_ptr<const std::atomic<bool>>(self, &self->m_cancelled);
}

bool NDCancelToken::waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_cancelled.load() || done(); });
    // Cancellation wins even if done holds too. As done runs under the token's lock, it must not
    // call notify or cancel on the same token.
    return !m_cancelled.load() && done();
}

void NDCancelToken::notify(const std::function<void()> &change)
{
    {
        std::lock_guard lock(m_mutex);
        change();
    }
    m_changed.notify_all();
}

std::shared_ptr<NDTaskQueue> NDTaskQueue::create(qint64 maxConcurrent)
{
    return std::shared_ptr<NDTaskQueue>(new NDTaskQueue(maxConcurrent));
}

NDTaskQueue::NDTaskQueue(qint64 maxConcurrent)
    : m_maxConcurrent(maxConcurrent), m_token(std::make_shared<NDCancelToken>())
{
}

void NDTaskQueue::addOperation(Job job)
{
    std::unique_lock lock(m_mutex);
    m_waiting.push_back(Entry{std::move(job), m_token});
    startWaiting(lock);
}

bool NDTaskQueue::addOperation(Job job, const std::shared_ptr<NDCancelToken> &token)
{
    std::unique_lock lock(m_mutex);
    // Checked under the same lock as the push, so a cancel cannot slip in between and leave an old
    // run's job in the new run.
    if (token != m_token || token->isCancelled())
        return false;
    m_waiting.push_back(Entry{std::move(job), m_token});
    startWaiting(lock);
    return true;
}

void NDTaskQueue::cancelAllOperations()
{
    std::shared_ptr<NDCancelToken> cancelled;
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear();
        cancelled = std::exchange(m_token, std::make_shared<NDCancelToken>());
    }
    cancelled->cancel();
}

std::shared_ptr<NDCancelToken> NDTaskQueue::currentToken() const
{
    std::lock_guard lock(m_mutex);
    return m_token;
}

qint64 NDTaskQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_running + qint64(m_waiting.size());
}

void NDTaskQueue::startWaiting(std::unique_lock<std::mutex> &lock)
{
    // A limit below one would leave every job waiting for ever.
    const qint64 limit = qMax<qint64>(1, m_maxConcurrent);
    while (m_running < limit && !m_waiting.empty()) {
        Entry entry = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The slot is taken before the lock is released; otherwise another thread could start a
        // job beyond the limit meanwhile.
        ++m_running;
        lock.unlock();
        // Holding self keeps the queue alive until the job is done. A cancelled entry skips its
        // job but still calls finished, or its slot would stay occupied.
        legacyPool().start([self = shared_from_this(), entry = std::move(entry)] {
            if (!entry.token->isCancelled())
                entry.job(entry.token);
            self->finished();
        });
        lock.lock();
    }
}

void NDTaskQueue::finished()
{
    std::unique_lock lock(m_mutex);
    --m_running;
    startWaiting(lock);
}
