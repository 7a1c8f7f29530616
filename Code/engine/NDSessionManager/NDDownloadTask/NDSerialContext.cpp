#include "NDSerialContext.h"

#include "OperationQueue.h"

namespace {

// The pool behind every task's context. Completions are short (a flag, a
// hash, a rename), so a few threads serve any number of tasks.
OperationQueue &pool()
{
    static OperationQueue *queue = new OperationQueue(4);
    return *queue;
}

constexpr int BatchSize = 32; // items run before the context yields its thread

} // namespace

std::shared_ptr<NDSerialContext> NDSerialContext::create()
{
    return std::shared_ptr<NDSerialContext>(new NDSerialContext);
}

void NDSerialContext::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        if (m_scheduled)
            return;
        m_scheduled = true;
    }
    pool().add([self = shared_from_this()] { self->drain(); });
}

void NDSerialContext::run(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_scheduled) {
            m_work.push_back(std::move(work));
            return;
        }
        m_scheduled = true;
        m_runner = std::this_thread::get_id();
    }
    work();
    {
        std::lock_guard lock(m_mutex);
        m_runner = {};
        if (m_work.empty()) {
            m_scheduled = false;
            return;
        }
    }
    // The work queued more behind itself: that runs on the pool.
    pool().add([self = shared_from_this()] { self->drain(); });
}

bool NDSerialContext::isCurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_runner == std::this_thread::get_id();
}

void NDSerialContext::drain()
{
    for (int done = 0; done < BatchSize; ++done) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty()) {
                m_scheduled = false;
                m_runner = {};
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
            m_runner = std::this_thread::get_id();
        }
        work();
    }
    {
        std::lock_guard lock(m_mutex);
        m_runner = {};
    }
    // Still busy: queue again behind the other contexts waiting for a thread.
    pool().add([self = shared_from_this()] { self->drain(); });
}
