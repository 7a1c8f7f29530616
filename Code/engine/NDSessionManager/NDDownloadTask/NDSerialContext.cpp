#include "NDSerialContext.h"

#include "OperationQueue.h"

#include <QScopeGuard>

namespace {

// The pool behind every task's context. Completions are short (a flag, a
// hash, a rename), so a few threads serve any number of tasks.
OperationQueue &pool()
{
    static OperationQueue *queue = new OperationQueue(4);
    return *queue;
}

constexpr int BatchSize = 32; // items run before the context yields its thread
// Contexts drained inline inside each other on one thread, at most: a report
// may finish a task whose end starts the next, and so on; past this depth the
// work goes to the pool, which bounds the stack.
constexpr int MaxInlineDepth = 4;
thread_local int t_inlineDepth = 0;

} // namespace

std::shared_ptr<NDSerialContext> NDSerialContext::create()
{
    return std::shared_ptr<NDSerialContext>(new NDSerialContext);
}

void NDSerialContext::async(std::function<void()> work)
{
    if (enqueue(std::move(work)))
        pool().add([self = shared_from_this()] { self->drain(); });
}

void NDSerialContext::run(std::function<void()> work)
{
    if (!enqueue(std::move(work)))
        return;
    // The work may release the last owner of this context.
    const std::shared_ptr<NDSerialContext> self = shared_from_this();
    if (t_inlineDepth >= MaxInlineDepth) {
        pool().add([self] { self->drain(); });
        return;
    }
    self->drain();
}

bool NDSerialContext::enqueue(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    if (m_scheduled)
        return false;
    m_scheduled = true;
    return true;
}

void NDSerialContext::drain()
{
    ++t_inlineDepth;
    const auto leave = qScopeGuard([] { --t_inlineDepth; });
    for (int done = 0; done < BatchSize; ++done) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty()) {
                m_scheduled = false;
                return;
            }
            work = m_work.takeFirst();
        }
        work();
    }
    // Still busy: queue again behind the other contexts waiting for a thread.
    pool().add([self = shared_from_this()] { self->drain(); });
}
