#pragma once

#include "NBThreadSafeContainer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

// A dictionary that several threads may use at once. Every operation takes
// the instance's own lock for its duration only; a sequence of operations is
// not atomic as a whole.
//
// Enumeration and tests run over a copy taken under the lock, so their blocks
// run without the lock held and may call this instance freely.
// Copies are independent thread-safe dictionaries holding the same values.
template<typename Key = QString, typename Value = QVariant>
class NBThreadSafeMutableDictionary : public NBThreadSafeContainer<QMap<Key, Value>>
{
public:
    using Map = QMap<Key, Value>;
    using Enumerator = std::function<void(const Key &key, const Value &object, bool *stop)>;
    using Test = std::function<bool(const Key &key, const Value &object)>;

    NBThreadSafeMutableDictionary() = default;
    explicit NBThreadSafeMutableDictionary(const Map &dictionary) : Base(dictionary) {}
    NBThreadSafeMutableDictionary(std::initializer_list<std::pair<Key, Value>> entries) : Base(Map(entries)) {}

    // A copy of the entries: the stable view to enumerate or hand on.
    Map dictionary() const { return this->items(); }
    NBThreadSafeMutableDictionary copy() const { return *this; }
    NBThreadSafeMutableDictionary mutableCopy() const { return *this; }

    std::optional<Value> objectForKey(const Key &key) const
    {
        Locker lock(m_lock);
        const auto it = m_items.constFind(key);
        if (it == m_items.constEnd())
            return std::nullopt;
        return it.value();
    }
    QList<Key> allKeys() const { Locker lock(m_lock); return m_items.keys(); }
    QList<Key> allKeysForObject(const Value &object) const
    {
        QList<Key> keys;
        const Map snapshot = dictionary();
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            if (it.value() == object)
                keys.append(it.key());
        }
        return keys;
    }
    QList<Value> allValues() const { Locker lock(m_lock); return m_items.values(); }
    // The values of the keys, with the marker for each key that has none.
    QList<Value> objectsForKeys(const QList<Key> &keys, const Value &notFoundMarker) const
    {
        Locker lock(m_lock);
        QList<Value> values;
        values.reserve(keys.size());
        for (const Key &key : keys)
            values.append(m_items.value(key, notFoundMarker));
        return values;
    }

    void enumerateKeysAndObjectsUsingBlock(const Enumerator &block) const
    {
        const Map snapshot = dictionary();
        bool stop = false;
        for (auto it = snapshot.cbegin(); it != snapshot.cend() && !stop; ++it)
            block(it.key(), it.value(), &stop);
    }
    QList<Key> keysOfEntriesPassingTest(const Test &test) const
    {
        QList<Key> keys;
        const Map snapshot = dictionary();
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            if (test(it.key(), it.value()))
                keys.append(it.key());
        }
        return keys;
    }

    void setObject(const Value &object, const Key &key) { Locker lock(m_lock); m_items.insert(key, object); }
    void removeObjectForKey(const Key &key) { Locker lock(m_lock); m_items.remove(key); }
    void removeObjectsForKeys(const QList<Key> &keys)
    {
        Locker lock(m_lock);
        for (const Key &key : keys)
            m_items.remove(key);
    }
    void addEntriesFromDictionary(const Map &entries)
    {
        Locker lock(m_lock);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_items.insert(it.key(), it.value());
    }
    void setDictionary(const Map &entries) { this->setItems(entries); }

    // Equal contents, compared under both locks.
    bool isEqualToDictionary(const NBThreadSafeMutableDictionary &other) const { return this->hasSameItems(other); }
    bool isEqual(const NBThreadSafeMutableDictionary &other) const { return isEqualToDictionary(other); }
    bool operator==(const NBThreadSafeMutableDictionary &other) const { return isEqualToDictionary(other); }

private:
    using Base = NBThreadSafeContainer<Map>;
    using typename Base::Locker;
    using Base::m_lock;
    using Base::m_items;
};
