#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <map>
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
        const void *owner = nullptr;
        Handler handler;
        // Its place in the order of registration, and its key below.
        quint64 sequence = 0;
        bool removed = false;
        // The threads inside this observer's handler now (a handler that
        // posts again may be on one thread more than once).
        std::vector<std::thread::id> deliveringOn;
    };

    void waitForDeliveries(std::unique_lock<std::mutex> &lock,
                           const std::vector<std::shared_ptr<Observer>> &removed) const;

    using Ordered = std::map<quint64, std::shared_ptr<Observer>>;
    // Unlinks the observers of `owner` that `matches` accepts and marks them
    // removed; returns them. Called with the lock held.
    std::vector<std::shared_ptr<Observer>> unlink(const void *owner,
                                                  const std::function<bool(const Observer &)> &matches);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_deliveryEnded;
    // Every running transfer observes its own stop: there may be thousands of
    // observers, so a post looks only at its name's and a removal only at
    // its owner's, each in the order they were added.
    QHash<QString, Ordered> m_byName;
    QHash<const void *, Ordered> m_byOwner;
    quint64 m_nextSequence = 0;
};
