/*
 * Keeps the armed faults in the order they were added, under one mutex, and gives a request the
 * first that fits; of two overlapping prefixes the earlier one wins until it is used up.
 */
#include "FaultInjector.h"

void FaultInjector::add(const QString &pathPrefix, const Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_entries.append({pathPrefix, fault});
}

void FaultInjector::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::optional<Fault> FaultInjector::take(const QString &rawPath, const QString &decodedPath)
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (!rawPath.startsWith(entry.prefix) && !decodedPath.startsWith(entry.prefix))
            continue;
        // Copied before the count changes, because removeAt() ends the life of what entry refers
        // to.
        const Fault fault = entry.fault;
        // With times 2 the fault is handed out twice and removed on the second; with -1 the first
        // test fails, so it stays until clear().
        if (entry.fault.times > 0 && --entry.fault.times == 0)
            m_entries.removeAt(i);
        return fault;
    }
    return std::nullopt;
}
