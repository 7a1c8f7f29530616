#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Named notifications between components. Delivery is synchronous on the
// posting thread; observers that touch windows hop to the main thread
// themselves, or the poster uses postOnMainThread.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    void addObserver(const QString &name, const void *owner, Handler handler);
    // Removing is safe during a delivery: a removed observer is not called again,
    // not even by a delivery already under way. A delivery to it that is running
    // on another thread is waited for, so an owner may be destroyed as soon as
    // this returns; one running on the calling thread (a handler removing its
    // own observer) is not. A handler must therefore never wait for a thread
    // that may be removing its observer.
    void removeObserver(const void *owner);
    void removeObserver(const void *owner, const QString &name);

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {}) const;
    // On the main thread the notification is delivered at once; from any other
    // thread it is queued to the main thread.
    void postOnMainThread(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {}) const;

private:
    struct Observer
    {
        QString name;
        const void *owner;
        Handler handler;
        bool removed = false;
        // The threads inside this observer's handler now (a handler that
        // posts again may be on one thread more than once).
        std::vector<std::thread::id> deliveringOn;
    };

    void waitForDeliveries(std::unique_lock<std::mutex> &lock,
                           const std::vector<std::shared_ptr<Observer>> &removed) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_deliveryEnded;
    std::vector<std::shared_ptr<Observer>> m_observers;
};
