#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ZROperationQueue;

// A startable, cancellable unit of a ZROperationQueue. Cancelling an operation
// that ran tells its queue that it is done, which starts the next waiting one.
class ZROperation : public std::enable_shared_from_this<ZROperation>
{
public:
    virtual ~ZROperation() = default;

    void runInQueue(const std::shared_ptr<ZROperationQueue> &queue);
    virtual void start() {}
    virtual void cancel();
    // Gives up the operation's place among the running ones while its work
    // ends by itself; unlike cancel, the operation is not cancelled.
    void leaveQueue();
    bool isCanceled() const { return m_isCanceled; }
    // A paused operation whose work goes on outside its queue (a folder
    // resumed by its own walk) counts as live again.
    void clearCanceled() { m_isCanceled = false; }

    // What the queue's cancel walks compare.
    virtual QString operationTaskId() const { return QString(); }
    virtual QString operationParentTaskId() const { return QString(); }
    virtual bool operationIsComplete() const { return false; }

protected:
    ZROperation() = default;

private:
    std::atomic<bool> m_isCanceled{false};
    // The queue outlives its operations' runs; a weak link avoids a cycle.
    std::weak_ptr<ZROperationQueue> m_queue;
};

// First in, first out, at most maxConcurrentOperationCount at a time. Adding
// an operation that already waits or runs, or has completed, does nothing;
// work starts only while fewer than the limit run. Every queue of the process
// changes its lists under one lock; operations start outside it, on the
// calling thread.
class ZROperationQueue : public std::enable_shared_from_this<ZROperationQueue>
{
public:
    using Ptr = std::shared_ptr<ZROperation>;

    static std::shared_ptr<ZROperationQueue> create();

    // False when the operation had completed: nothing of it runs.
    bool addOperation(const Ptr &operation);
    void operationDone(const Ptr &operation);
    void runNext();
    void cancelAllOperations();
    void pauseOperationsByParentTaskId(const QString &parentTaskId);
    // Cancels the operations of the id, and running ones whose task is complete.
    void cancelOperationsByTaskid(const QString &taskId);

    qint64 maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(qint64 count);
    QList<Ptr> runningOperations() const;
    QList<Ptr> waitingOperations() const;
    bool isRunning(const Ptr &operation) const;
    bool isWaiting(const Ptr &operation) const;

private:
    // Takes the waiting operations that match out of the queue and cancels
    // them, then cancels the running ones that runningMatch picks.
    void cancelMatching(const std::function<bool(const Ptr &)> &waitingMatch,
                        const std::function<bool(const Ptr &)> &runningMatch);
    ZROperationQueue() = default;
    void runOperation(const Ptr &operation);

    QList<Ptr> m_runningQueue;
    QList<Ptr> m_waittingQueue;
    // Every operation of the two lists: a folder queues thousands of children,
    // and a scan of the waiting list per add or per finish would be quadratic.
    QSet<const ZROperation *> m_members;
    qint64 m_maxConcurrentOperationCount = 4;
};
