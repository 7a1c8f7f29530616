#pragma once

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
class NBThreadSafeMutableDictionary
{
public:
    using Map = QMap<Key, Value>;
    using Enumerator = std::function<void(const Key &key, const Value &object, bool *stop)>;
    using Test = std::function<bool(const Key &key, const Value &object)>;

    NBThreadSafeMutableDictionary() = default;
    explicit NBThreadSafeMutableDictionary(const Map &dictionary) : m_dic(dictionary) {}
    NBThreadSafeMutableDictionary(std::initializer_list<std::pair<Key, Value>> entries) : m_dic(entries) {}
    NBThreadSafeMutableDictionary(const NBThreadSafeMutableDictionary &other) : m_dic(other.dictionary()) {}
    NBThreadSafeMutableDictionary &operator=(const NBThreadSafeMutableDictionary &other)
    {
        if (this != &other)
            setDictionary(other.dictionary());
        return *this;
    }

    // A copy of the entries: the stable view to enumerate or hand on.
    Map dictionary() const { Locker lock(m_lock); return m_dic; }
    NBThreadSafeMutableDictionary copy() const { return *this; }
    NBThreadSafeMutableDictionary mutableCopy() const { return *this; }

    qsizetype count() const { Locker lock(m_lock); return m_dic.size(); }
    std::optional<Value> objectForKey(const Key &key) const
    {
        Locker lock(m_lock);
        const auto it = m_dic.constFind(key);
        if (it == m_dic.constEnd())
            return std::nullopt;
        return it.value();
    }
    QList<Key> allKeys() const { Locker lock(m_lock); return m_dic.keys(); }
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
    QList<Value> allValues() const { Locker lock(m_lock); return m_dic.values(); }
    // The values of the keys, with the marker for each key that has none.
    QList<Value> objectsForKeys(const QList<Key> &keys, const Value &notFoundMarker) const
    {
        Locker lock(m_lock);
        QList<Value> values;
        values.reserve(keys.size());
        for (const Key &key : keys)
            values.append(m_dic.value(key, notFoundMarker));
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

    void setObject(const Value &object, const Key &key) { Locker lock(m_lock); m_dic.insert(key, object); }
    void removeObjectForKey(const Key &key) { Locker lock(m_lock); m_dic.remove(key); }
    void removeObjectsForKeys(const QList<Key> &keys)
    {
        Locker lock(m_lock);
        for (const Key &key : keys)
            m_dic.remove(key);
    }
    void removeAllObjects() { Locker lock(m_lock); m_dic.clear(); }
    void addEntriesFromDictionary(const Map &entries)
    {
        Locker lock(m_lock);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_dic.insert(it.key(), it.value());
    }
    void setDictionary(const Map &entries) { Locker lock(m_lock); m_dic = entries; }

    // Equal contents. Both locks are taken together (deadlock-free whatever
    // order two threads compare the same two dictionaries in).
    bool isEqualToDictionary(const NBThreadSafeMutableDictionary &other) const
    {
        if (this == &other)
            return true;
        std::scoped_lock lock(m_lock, other.m_lock);
        return m_dic == other.m_dic;
    }
    bool isEqual(const NBThreadSafeMutableDictionary &other) const { return isEqualToDictionary(other); }
    bool operator==(const NBThreadSafeMutableDictionary &other) const { return isEqualToDictionary(other); }

private:
    using Locker = std::lock_guard<std::mutex>;

    mutable std::mutex m_lock;
    Map m_dic;
};
