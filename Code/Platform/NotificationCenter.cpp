#include "NotificationCenter.h"
#include "MainThread.h"

#include <QScopeGuard>

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const QString &name, const void *owner, Handler handler)
{
    auto observer = std::make_shared<Observer>(Observer{name, owner, std::move(handler)});
    std::lock_guard lock(m_mutex);
    m_observers.push_back(std::move(observer));
}

void NotificationCenter::removeObserver(const void *owner)
{
    std::unique_lock lock(m_mutex);
    std::vector<std::shared_ptr<Observer>> removed;
    std::erase_if(m_observers, [&](const std::shared_ptr<Observer> &observer) {
        if (observer->owner != owner)
            return false;
        observer->removed = true;
        removed.push_back(observer);
        return true;
    });
    waitForDeliveries(lock, removed);
}

void NotificationCenter::removeObserver(const void *owner, const QString &name)
{
    std::unique_lock lock(m_mutex);
    std::vector<std::shared_ptr<Observer>> removed;
    std::erase_if(m_observers, [&](const std::shared_ptr<Observer> &observer) {
        if (observer->owner != owner || observer->name != name)
            return false;
        observer->removed = true;
        removed.push_back(observer);
        return true;
    });
    waitForDeliveries(lock, removed);
}

void NotificationCenter::waitForDeliveries(std::unique_lock<std::mutex> &lock,
                                           const std::vector<std::shared_ptr<Observer>> &removed) const
{
    // Handlers usually capture their owner, which the caller is about to
    // destroy. Waiting for this thread's own delivery would never end.
    const std::thread::id self = std::this_thread::get_id();
    m_deliveryEnded.wait(lock, [&] {
        return std::ranges::all_of(removed, [self](const std::shared_ptr<Observer> &observer) {
            return std::ranges::all_of(observer->deliveringOn, [self](std::thread::id id) { return id == self; });
        });
    });
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo) const
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &observer : m_observers) {
            if (observer->name == name)
                matching.push_back(observer);
        }
    }
    const Notification notification{name, object, userInfo};
    const std::thread::id self = std::this_thread::get_id();
    for (const auto &observer : matching) {
        {
            std::lock_guard lock(m_mutex);
            if (observer->removed)
                continue;
            // Marked under the same lock as the check: a removal either sees
            // this delivery and waits for it, or happened before it.
            observer->deliveringOn.push_back(self);
        }
        const auto ended = qScopeGuard([&] {
            {
                std::lock_guard lock(m_mutex);
                auto &threads = observer->deliveringOn;
                threads.erase(std::find(threads.begin(), threads.end(), self));
            }
            m_deliveryEnded.notify_all();
        });
        observer->handler(notification);
    }
}

void NotificationCenter::postOnMainThread(const QString &name, const QVariant &object,
                                          const QVariantMap &userInfo) const
{
    if (isMainThread()) {
        post(name, object, userInfo);
        return;
    }
    runOnMain([this, name, object, userInfo] { post(name, object, userInfo); });
}
