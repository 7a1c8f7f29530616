#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// List helpers: property-list round trips, safe element access, and a list
// used as a stack or a queue. The templates work on any QList<T>; "no object"
// is an invalid QVariant, a null pointer, or (for other types) never.

namespace NDArrayHelperDetail {
template<typename T> bool isNil(const T &) { return false; }
inline bool isNil(const QVariant &value) { return !value.isValid(); }
template<typename T> bool isNil(T *pointer) { return pointer == nullptr; }
template<typename T> bool isNil(const std::shared_ptr<T> &pointer) { return !pointer; }
}

// Property lists (XML or binary); the result is there only when the top level
// is a list.
std::optional<QVariantList> nd_arrayWithPlistData(const QByteArray &data);
std::optional<QVariantList> nd_arrayWithPlistString(const QString &text);
// Binary / XML property list; nothing when a value cannot be written as one.
std::optional<QByteArray> nd_plistData(const QVariantList &list);
std::optional<QString> nd_plistString(const QVariantList &list);

// An element drawn uniformly; nothing for an empty list.
template<typename T>
std::optional<T> nd_randomObject(const QList<T> &list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list.at(QRandomGenerator::global()->bounded(list.size()));
}

// The element at the index, or nothing when the index is outside the list.
template<typename T>
std::optional<T> nd_objectOrNilAtIndex(const QList<T> &list, qsizetype index)
{
    if (index < 0 || index >= list.size())
        return std::nullopt;
    return list.at(index);
}

// The elements for which the block answers true, in order.
template<typename T>
QList<T> nd_filterdArrayUsingPercolator(const QList<T> &list,
                                        const std::function<bool(const T &object, qsizetype index)> &percolator)
{
    QList<T> result;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (percolator(list.at(i), i))
            result.append(list.at(i));
    }
    return result;
}

template<typename T>
void nd_removeFirstObject(QList<T> &list)
{
    if (!list.isEmpty())
        list.removeFirst();
}

template<typename T>
void nd_removeLastObject(QList<T> &list)
{
    if (!list.isEmpty())
        list.removeLast();
}

template<typename T>
std::optional<T> nd_popFirstObject(QList<T> &list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list.takeFirst();
}

template<typename T>
std::optional<T> nd_popLastObject(QList<T> &list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list.takeLast();
}

// Appends / prepends unless the object is no object; returns the new count.
template<typename T>
quint64 nd_appendObject(QList<T> &list, const T &object)
{
    if (!NDArrayHelperDetail::isNil(object))
        list.append(object);
    return quint64(list.size());
}

template<typename T>
quint64 nd_preappendObject(QList<T> &list, const T &object)
{
    if (!NDArrayHelperDetail::isNil(object))
        list.prepend(object);
    return quint64(list.size());
}

template<typename T>
quint64 nd_appendObjects(QList<T> &list, const QList<T> &objects)
{
    list.append(objects);
    return quint64(list.size());
}

// Inserts the objects at the index, keeping their order. An index outside
// 0...count inserts nothing (the count is returned unchanged).
template<typename T>
quint64 nd_insertObjects(QList<T> &list, const QList<T> &objects, qsizetype index)
{
    if (index < 0 || index > list.size())
        return quint64(list.size());
    for (qsizetype i = 0; i < objects.size(); ++i)
        list.insert(index + i, objects.at(i));
    return quint64(list.size());
}

template<typename T>
quint64 nd_preappendObjects(QList<T> &list, const QList<T> &objects)
{
    return nd_insertObjects(list, objects, 0);
}

template<typename T>
void nd_reverse(QList<T> &list)
{
    const qsizetype count = list.size();
    for (qsizetype i = 0; i < count / 2; ++i)
        list.swapItemsAt(i, count - 1 - i);
}

// Fisher-Yates over a uniform generator.
template<typename T>
void nd_shuffle(QList<T> &list)
{
    for (qsizetype i = list.size(); i > 1; --i)
        list.swapItemsAt(i - 1, qsizetype(QRandomGenerator::global()->bounded(quint64(i))));
}
