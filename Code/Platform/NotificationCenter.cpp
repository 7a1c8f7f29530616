/*
 * Registers handlers under a name and an owner and calls them when that name is posted. Each
 * observer is shared by two indexes, one by name for posting and one by owner for removal, and
 * both change together under one mutex. A post copies the matching observers and runs their
 * handlers without the lock, so handlers may add, remove or post themselves. The removed flag and
 * the list of delivering threads tie a removal to the posts still under way.
 */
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
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->owner = owner;
    observer->handler = std::move(handler);
    std::lock_guard lock(m_mutex);
    // The number is taken under the same lock as both insertions, so the ordered maps keep the
    // order of registration.
    observer->sequence = m_nextSequence++;
    m_byName[name].emplace(observer->sequence, observer);
    m_byOwner[owner].emplace(observer->sequence, std::move(observer));
}

std::vector<std::shared_ptr<NotificationCenter::Observer>>
NotificationCenter::unlink(const void *owner, const std::function<bool(const Observer &)> &matches)
{
    std::vector<std::shared_ptr<Observer>> removed;
    const auto owned = m_byOwner.find(owner);
    if (owned == m_byOwner.end())
        return removed;
    for (auto it = owned->begin(); it != owned->end();) {
        // A copy of the pointer, not a reference: the observer must outlive its erasure from both
        // maps below.
        const std::shared_ptr<Observer> observer = it->second;
        if (!matches(*observer)) {
            ++it;
            continue;
        }
        // Posts that copied this observer earlier still hold it, and this flag is what makes them
        // skip it.
        observer->removed = true;
        const auto named = m_byName.find(observer->name);
        if (named != m_byName.end()) {
            named->erase(observer->sequence);
            if (named->empty())
                m_byName.erase(named);
        }
        it = owned->erase(it);
        removed.push_back(observer);
    }
    // Empty maps are dropped here and above, so names and owners that come and go do not pile up
    // in the hashes.
    if (owned->empty())
        m_byOwner.erase(owned);
    return removed;
}

void NotificationCenter::removeObserver(const void *owner)
{
    std::unique_lock lock(m_mutex);
    const std::vector<std::shared_ptr<Observer>> removed = unlink(owner, [](const Observer &) { return true; });
    waitForDeliveries(lock, removed);
}

void NotificationCenter::removeObserver(const void *owner, const QString &name)
{
    std::unique_lock lock(m_mutex);
    const std::vector<std::shared_ptr<Observer>> removed =
        unlink(owner, [&name](const Observer &observer) { return observer.name == name; });
    waitForDeliveries(lock, removed);
}

void NotificationCenter::waitForDeliveries(std::unique_lock<std::mutex> &lock,
                                           const std::vector<std::shared_ptr<Observer>> &removed) const
{
    // Handlers usually capture their owner, which the caller is about to
    // destroy. Waiting for this thread's own delivery would never end.
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases the lock, which a delivery needs in order to take its thread off the list.
    // With nothing removed, it returns at once.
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
        // Only the pointers are copied under the lock. An observer added after this point does not
        // get the current notification.
        std::lock_guard lock(m_mutex);
        const auto named = m_byName.constFind(name);
        if (named == m_byName.cend())
            return;
        matching.reserve(named->size());
        for (const auto &[sequence, observer] : *named)
            matching.push_back(observer);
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
        // The guard runs even when the handler throws; otherwise the mark would stay and a removal
        // on another thread would wait forever.
        const auto ended = qScopeGuard([&] {
            {
                std::lock_guard lock(m_mutex);
                auto &threads = observer->deliveringOn;
                // Erases a single mark. If a handler posts again and is re-entered on this thread,
                // the list holds the thread twice, and the inner delivery must leave the outer
                // one's mark.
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
    // The arguments are captured by value, since the caller's may be gone when the main thread
    // gets to them. Observers are looked up then, not now.
    runOnMain([this, name, object, userInfo] { post(name, object, userInfo); });
}
