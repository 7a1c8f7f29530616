/*
 * Runs operations first in, first out under a limit. An added operation either takes a running
 * slot and starts at once or waits; when a running one is cancelled or leaves, operationDone frees
 * its slot and runNext starts the oldest waiting one. The two lists and m_members change together
 * under one process-wide lock, while start and cancel are called outside it.
 */
#include "ZROperationQueue.h"

#include <mutex>

namespace {

// One lock for the lists of every queue of the process.
std::recursive_mutex &listLock()
{
    // A recursive lock lets a thread that already holds it enter a queue again, for instance from
    // a virtual call or match function that runs under it.
    static std::recursive_mutex lock;
    return lock;
}

} // namespace

void ZROperation::runInQueue(const std::shared_ptr<ZROperationQueue> &queue)
{
    m_isCanceled = false;
    // The link is set before start, so an operation that cancels or leaves within its own start
    // already finds its queue.
    m_queue = queue;
    start();
}

void ZROperation::cancel()
{
    // An operation that never ran has no queue link, so for it cancel only sets the flag.
    m_isCanceled = true;
    if (const std::shared_ptr<ZROperationQueue> queue = m_queue.lock())
        queue->operationDone(shared_from_this());
}

void ZROperation::leaveQueue()
{
    if (const std::shared_ptr<ZROperationQueue> queue = m_queue.lock())
        queue->operationDone(shared_from_this());
}

std::shared_ptr<ZROperationQueue> ZROperationQueue::create()
{
    return std::shared_ptr<ZROperationQueue>(new ZROperationQueue());
}

bool ZROperationQueue::addOperation(const Ptr &operation)
{
    if (!operation)
        return true;
    {
        std::lock_guard lock(listLock());
        if (m_members.contains(operation.get()))
            return true;
        // A finished operation leaves its queue only after its end is
        // recorded, so checked under this lock, a late request to run it
        // again (a resume posted while it still ran) starts nothing.
        if (operation->operationIsComplete())
            return false;
        // Membership and the slot are taken under the same lock as the checks above, so two
        // threads cannot add one operation twice or share the last slot. With the limit at 4, a
        // fifth operation waits.
        m_members.insert(operation.get());
        if (m_runningQueue.size() >= m_maxConcurrentOperationCount) {
            m_waittingQueue.append(operation);
            return true;
        }
        m_runningQueue.append(operation);
    }
    runOperation(operation);
    return true;
}

void ZROperationQueue::runOperation(const Ptr &operation)
{
    operation->runInQueue(shared_from_this());
}

void ZROperationQueue::operationDone(const Ptr &operation)
{
    {
        std::lock_guard lock(listLock());
        // An operation that is no longer a member costs no list scan, so a repeated report is
        // harmless. The short running list is tried before the long waiting one.
        if (m_members.remove(operation.get()) && !m_runningQueue.removeOne(operation))
            m_waittingQueue.removeOne(operation);
    }
    runNext();
}

void ZROperationQueue::runNext()
{
    Ptr next;
    {
        std::lock_guard lock(listLock());
        if (m_waittingQueue.isEmpty() || m_runningQueue.size() >= m_maxConcurrentOperationCount)
            return;
        next = m_waittingQueue.takeFirst();
        // The slot is taken before the lock is released, so another thread calling runNext sees it
        // as occupied.
        m_runningQueue.append(next);
    }
    runOperation(next);
}

void ZROperationQueue::cancelAllOperations()
{
    QList<Ptr> running;
    {
        std::lock_guard lock(listLock());
        // The waiting list is emptied first; otherwise each cancel below would free a slot and
        // start a waiting operation.
        for (const Ptr &operation : std::as_const(m_waittingQueue))
            m_members.remove(operation.get());
        m_waittingQueue.clear();
        running = m_runningQueue;
    }
    for (const Ptr &operation : running) {
        operation->cancel();
        std::lock_guard lock(listLock());
        // Covers an operation whose own cancel did not report back to the queue.
        if (m_runningQueue.removeAll(operation) > 0)
            m_members.remove(operation.get());
    }
}

void ZROperationQueue::pauseOperationsByParentTaskId(const QString &parentTaskId)
{
    // Operations without a parent return an empty id by default, so an empty argument would match
    // all of them.
    if (parentTaskId.isEmpty())
        return;
    const auto ofParent = [&](const Ptr &operation) { return operation->operationParentTaskId() == parentTaskId; };
    cancelMatching(ofParent, ofParent);
}

void ZROperationQueue::cancelOperationsByTaskid(const QString &taskId)
{
    cancelMatching([&](const Ptr &operation) { return operation->operationTaskId() == taskId; },
                   [&](const Ptr &operation) {
                       return operation->operationTaskId() == taskId || operation->operationIsComplete();
                   });
}

void ZROperationQueue::cancelMatching(const std::function<bool(const Ptr &)> &waitingMatch,
                                      const std::function<bool(const Ptr &)> &runningMatch)
{
    QList<Ptr> matches;
    {
        std::lock_guard lock(listLock());
        m_waittingQueue.removeIf([&](const Ptr &operation) {
            if (!waitingMatch(operation))
                return false;
            matches << operation;
            m_members.remove(operation.get());
            return true;
        });
    }
    for (const Ptr &operation : std::as_const(matches))
        operation->cancel();
    // The snapshot is taken after the matching waiting ones are gone, so slots freed below cannot
    // go to them.
    QList<Ptr> running;
    {
        std::lock_guard lock(listLock());
        running = m_runningQueue;
    }
    for (const Ptr &operation : std::as_const(running)) {
        if (runningMatch(operation))
            operation->cancel();
    }
}

qint64 ZROperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(listLock());
    return m_maxConcurrentOperationCount;
}

void ZROperationQueue::setMaxConcurrentOperationCount(qint64 count)
{
    {
        std::lock_guard lock(listLock());
        // Anything below 1 falls back to 4. Lowering the limit stops nothing: going from 4 to 2
        // with four running, the next one starts when only one is left.
        m_maxConcurrentOperationCount = count < 1 ? 4 : count;
    }
    runNext();
}

QList<ZROperationQueue::Ptr> ZROperationQueue::runningOperations() const
{
    std::lock_guard lock(listLock());
    return m_runningQueue;
}

QList<ZROperationQueue::Ptr> ZROperationQueue::waitingOperations() const
{
    std::lock_guard lock(listLock());
    return m_waittingQueue;
}

bool ZROperationQueue::isRunning(const Ptr &operation) const
{
    std::lock_guard lock(listLock());
    return m_runningQueue.contains(operation);
}

bool ZROperationQueue::isWaiting(const Ptr &operation) const
{
    std::lock_guard lock(listLock());
    // Uses the set and the short running list, so the waiting list is not scanned.
    return m_members.contains(operation.get()) && !m_runningQueue.contains(operation);
}
