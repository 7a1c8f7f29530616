#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread running its work items one at a time, first in first out.
// The destructor lets the queued work finish, then joins the thread.
class SerialQueue
{
public:
    explicit SerialQueue(QString name = {});
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> work);
    // Runs the work on the queue and waits for it. Called from the queue's own
    // thread it runs at once, so nested use cannot deadlock.
    void sync(const std::function<void()> &work);
    bool isCurrent() const;
    const QString &name() const { return m_name; }

private:
    void run();

    const QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};
