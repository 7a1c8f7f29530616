#pragma once

#include <QtGlobal>

#include <mutex>
#include <utility>

// The lock and the contents behind the thread-safe list and dictionary. Each
// instance has a lock of its own; a copy takes the other's contents under the
// other's lock, and a comparison holds both locks at once.
template<typename Container>
class NBThreadSafeContainer
{
public:
    NBThreadSafeContainer(const NBThreadSafeContainer &other) : m_items(other.items()) {}
    NBThreadSafeContainer &operator=(const NBThreadSafeContainer &other)
    {
        if (this != &other)
            setItems(other.items());
        return *this;
    }

    qsizetype count() const { Locker lock(m_lock); return m_items.size(); }
    void removeAllObjects() { Locker lock(m_lock); m_items.clear(); }

protected:
    using Locker = std::lock_guard<std::mutex>;

    NBThreadSafeContainer() = default;
    explicit NBThreadSafeContainer(Container items) : m_items(std::move(items)) {}

    Container items() const { Locker lock(m_lock); return m_items; }
    void setItems(const Container &items) { Locker lock(m_lock); m_items = items; }

    // Deadlock-free whatever order two threads compare the same two instances in.
    bool hasSameItems(const NBThreadSafeContainer &other) const
    {
        if (this == &other)
            return true;
        std::scoped_lock lock(m_lock, other.m_lock);
        return m_items == other.m_items;
    }

    mutable std::mutex m_lock;
    Container m_items;
};
