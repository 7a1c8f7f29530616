#include "NotificationCenter.h"
#include "MainThread.h"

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
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [owner](const std::shared_ptr<Observer> &observer) {
        if (observer->owner != owner)
            return false;
        observer->removed = true;
        return true;
    });
}

void NotificationCenter::removeObserver(const void *owner, const QString &name)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [&](const std::shared_ptr<Observer> &observer) {
        if (observer->owner != owner || observer->name != name)
            return false;
        observer->removed = true;
        return true;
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
    for (const auto &observer : matching) {
        bool removed;
        {
            std::lock_guard lock(m_mutex);
            removed = observer->removed;
        }
        if (!removed)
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
