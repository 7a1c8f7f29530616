#pragma once

#include <QList>

#include <functional>
#include <memory>
#include <mutex>

// A serial context without a thread of its own: work items run one at a time,
// in the order queued, on the threads of a shared pool. Each transfer task has
// one, so the completions of its blocks never run at the same time, while a
// handful of pool threads serve every task. Made with create(); items keep the
// context alive while they wait.
class NDSerialContext : public std::enable_shared_from_this<NDSerialContext>
{
public:
    static std::shared_ptr<NDSerialContext> create();

    void async(std::function<void()> work);
    // Runs the work at once on the calling thread when the context is idle,
    // and with it whatever the work queues behind itself, sparing the
    // hand-over to the pool; otherwise queues it as async does. The caller
    // must hold no lock that the work may take.
    void run(std::function<void()> work);

    NDSerialContext(const NDSerialContext &) = delete;
    NDSerialContext &operator=(const NDSerialContext &) = delete;

private:
    NDSerialContext() = default;
    // Queues the work; true when the context was idle and must now be drained.
    bool enqueue(std::function<void()> work);
    void drain();

    mutable std::mutex m_mutex;
    // Every task has contexts and most sit idle: an empty list allocates nothing.
    QList<std::function<void()>> m_work;
    bool m_scheduled = false;
};
