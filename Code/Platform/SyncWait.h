#pragma once

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Waits for an asynchronous answer, always within a time limit. A thread that
// runs an event loop (the main thread, a QThread) keeps serving its events in
// a nested loop while it waits; a plain worker thread sleeps on a condition.
// The answer may arrive on any thread; one arriving after the time limit is dropped.
class SyncWait
{
public:
    template <typename T>
    using Start = std::function<void(std::function<void(T)> answer)>;

    template <typename T>
    static std::optional<T> wait(std::chrono::milliseconds limit, const Start<T> &start)
    {
        struct State
        {
            std::mutex mutex;
            std::condition_variable answered;
            std::optional<T> value;
            QPointer<QEventLoop> loop;
        };
        auto state = std::make_shared<State>();
        const bool nested = QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;

        QEventLoop loop;
        if (nested)
            state->loop = &loop;

        start([state](T value) {
            std::lock_guard lock(state->mutex);
            if (state->value)
                return; // answered twice: the first answer stands
            state->value = std::move(value);
            state->answered.notify_all();
            if (state->loop)
                QMetaObject::invokeMethod(state->loop.data(), "quit", Qt::QueuedConnection);
        });

        std::unique_lock lock(state->mutex);
        if (state->value)
            return state->value;
        if (!nested) {
            state->answered.wait_for(lock, limit, [&] { return state->value.has_value(); });
            return state->value;
        }
        lock.unlock();

        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        loop.exec();

        lock.lock();
        state->loop = nullptr;
        return state->value;
    }
};
