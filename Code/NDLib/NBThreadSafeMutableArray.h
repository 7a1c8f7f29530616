#pragma once

#include "NBThreadSafeContainer.h"
#include "NDArrayHelper.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// A list that several threads may use at once. Every operation takes the
// instance's own lock for its duration only; there is no lock shared between
// instances. A sequence of operations (test, then add) is not atomic as a
// whole: callers that need that hold their own lock.
//
// Enumeration, filtering and tests run over a copy taken under the lock, so
// their blocks run without the lock held and may call this instance freely.
// Sorting runs under the lock: its comparator must not call this instance.
//
// Index and range faults are values: an index outside the list gives no
// element, and a change at such an index does nothing and returns false.
// Copies are independent thread-safe lists holding the same elements.
template<typename T = QVariant>
class NBThreadSafeMutableArray : public NBThreadSafeContainer<QList<T>>
{
public:
    using Enumerator = std::function<void(const T &object, qsizetype index, bool *stop)>;
    using Test = std::function<bool(const T &object, qsizetype index)>;

    NBThreadSafeMutableArray() = default;
    explicit NBThreadSafeMutableArray(qsizetype capacity) { m_items.reserve(capacity); }
    explicit NBThreadSafeMutableArray(const QList<T> &array) : Base(array) {}
    NBThreadSafeMutableArray(std::initializer_list<T> objects) : Base(QList<T>(objects)) {}

    // A list read from a property-list file (or local file URL) whose top level
    // is a list; nothing otherwise. Only for the QVariant list.
    static std::optional<NBThreadSafeMutableArray> initWithContentsOfFile(const QString &path)
        requires std::is_same_v<T, QVariant>
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<QVariantList> list = nd_arrayWithPlistData(file.readAll());
        if (!list)
            return std::nullopt;
        return NBThreadSafeMutableArray(*list);
    }
    static std::optional<NBThreadSafeMutableArray> initWithContentsOfURL(const QUrl &url)
        requires std::is_same_v<T, QVariant>
    {
        if (!url.isLocalFile())
            return std::nullopt;
        return initWithContentsOfFile(url.toLocalFile());
    }

    // A copy of the elements: the stable view to enumerate or hand on.
    QList<T> allObjects() const { return this->items(); }
    // copy / mutableCopy: an independent thread-safe list with the same elements.
    NBThreadSafeMutableArray copy() const { return *this; }
    NBThreadSafeMutableArray mutableCopy() const { return *this; }

    std::optional<T> objectAtIndex(qsizetype index) const
    {
        Locker lock(m_lock);
        if (index < 0 || index >= m_items.size())
            return std::nullopt;
        return m_items.at(index);
    }
    std::optional<T> firstObject() const { return objectAtIndex(0); }
    std::optional<T> lastObject() const
    {
        Locker lock(m_lock);
        if (m_items.isEmpty())
            return std::nullopt;
        return m_items.last();
    }
    bool containsObject(const T &object) const { Locker lock(m_lock); return m_items.contains(object); }
    // -1 when the object is not in the list.
    qsizetype indexOfObject(const T &object) const { Locker lock(m_lock); return m_items.indexOf(object); }
    // The part of the list inside [location, location + length), clipped to the list.
    QList<T> subarrayWithRange(qsizetype location, qsizetype length) const
    {
        Locker lock(m_lock);
        const auto [from, count] = clipped(location, length);
        return m_items.mid(from, count);
    }
    QList<T> arrayByAddingObject(const T &object) const { return allObjects() << object; }
    QList<T> arrayByAddingObjectsFromArray(const QList<T> &objects) const { return allObjects() << objects; }

    void enumerateObjectsUsingBlock(const Enumerator &block) const
    {
        const QList<T> snapshot = allObjects();
        bool stop = false;
        for (qsizetype i = 0; i < snapshot.size() && !stop; ++i)
            block(snapshot.at(i), i, &stop);
    }
    // -1 when no element passes.
    qsizetype indexOfObjectPassingTest(const Test &test) const
    {
        const QList<T> snapshot = allObjects();
        for (qsizetype i = 0; i < snapshot.size(); ++i) {
            if (test(snapshot.at(i), i))
                return i;
        }
        return -1;
    }
    QList<qsizetype> indexesOfObjectsPassingTest(const Test &test) const
    {
        const QList<T> snapshot = allObjects();
        QList<qsizetype> indexes;
        for (qsizetype i = 0; i < snapshot.size(); ++i) {
            if (test(snapshot.at(i), i))
                indexes.append(i);
        }
        return indexes;
    }
    QList<T> filteredArrayUsingPredicate(const std::function<bool(const T &object)> &predicate) const
    {
        QList<T> result;
        for (const T &object : allObjects()) {
            if (predicate(object))
                result.append(object);
        }
        return result;
    }
    template<typename Less>
    QList<T> sortedArrayUsingComparator(Less less) const
    {
        QList<T> sorted = allObjects();
        std::stable_sort(sorted.begin(), sorted.end(), less);
        return sorted;
    }

    void addObject(const T &object) { Locker lock(m_lock); m_items.append(object); }
    void addObjectsFromArray(const QList<T> &objects) { Locker lock(m_lock); m_items.append(objects); }
    bool insertObject(const T &object, qsizetype index)
    {
        Locker lock(m_lock);
        if (index < 0 || index > m_items.size())
            return false;
        m_items.insert(index, object);
        return true;
    }
    bool removeLastObject()
    {
        Locker lock(m_lock);
        if (m_items.isEmpty())
            return false;
        m_items.removeLast();
        return true;
    }
    bool removeObjectAtIndex(qsizetype index)
    {
        Locker lock(m_lock);
        if (index < 0 || index >= m_items.size())
            return false;
        m_items.removeAt(index);
        return true;
    }
    bool replaceObjectAtIndex(qsizetype index, const T &object)
    {
        Locker lock(m_lock);
        if (index < 0 || index >= m_items.size())
            return false;
        m_items.replace(index, object);
        return true;
    }
    bool exchangeObjectAtIndex(qsizetype index, qsizetype otherIndex)
    {
        Locker lock(m_lock);
        if (index < 0 || index >= m_items.size() || otherIndex < 0 || otherIndex >= m_items.size())
            return false;
        m_items.swapItemsAt(index, otherIndex);
        return true;
    }
    // Removes every element equal to the object.
    void removeObject(const T &object) { Locker lock(m_lock); m_items.removeAll(object); }
    void removeObjectsInArray(const QList<T> &objects)
    {
        Locker lock(m_lock);
        m_items.removeIf([&objects](const T &object) { return objects.contains(object); });
    }
    // Removes the part of the list inside [location, location + length), clipped to the list.
    void removeObjectsInRange(qsizetype location, qsizetype length)
    {
        Locker lock(m_lock);
        const auto [from, count] = clipped(location, length);
        m_items.remove(from, count);
    }
    void setArray(const QList<T> &objects) { this->setItems(objects); }
    template<typename Less>
    void sortUsingComparator(Less less)
    {
        Locker lock(m_lock);
        std::stable_sort(m_items.begin(), m_items.end(), less);
    }

    // Equal contents, compared under both locks.
    bool isEqualToArray(const NBThreadSafeMutableArray &other) const { return this->hasSameItems(other); }
    bool isEqual(const NBThreadSafeMutableArray &other) const { return isEqualToArray(other); }
    bool operator==(const NBThreadSafeMutableArray &other) const { return isEqualToArray(other); }

private:
    using Base = NBThreadSafeContainer<QList<T>>;
    using typename Base::Locker;
    using Base::m_lock;
    using Base::m_items;

    // [location, location + length) intersected with the list: (from, count).
    std::pair<qsizetype, qsizetype> clipped(qsizetype location, qsizetype length) const
    {
        if (location < 0) {
            length += location;
            location = 0;
        }
        const qsizetype from = std::min(location, m_items.size());
        return {from, std::clamp<qsizetype>(length, 0, m_items.size() - from)};
    }
};
