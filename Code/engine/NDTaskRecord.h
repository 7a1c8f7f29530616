#pragma once

#include "NDTaskFileGate.h"
#include "NDTaskInfo.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

// The one live record of a running transfer task. The task owns it; its block
// scheduler and block operations share it. Every read and change goes
// through the record's lock, and whatever leaves the engine (reports,
// database rows, notifications) is a snapshot.
class NDTaskRecord
{
public:
    explicit NDTaskRecord(NDTaskInfo info) : m_info(std::move(info)) {}
    NDTaskRecord(const NDTaskRecord &) = delete;
    NDTaskRecord &operator=(const NDTaskRecord &) = delete;

    NDTaskInfo snapshot() const
    {
        QMutexLocker lock(&m_lock);
        return m_info.copy();
    }

    // Runs f with the record under the lock and returns what f returns.
    template<typename F>
    decltype(auto) edit(F &&f)
    {
        QMutexLocker lock(&m_lock);
        return std::forward<F>(f)(m_info);
    }
    // The temporary file's gate, shared like the record by the task, its
    // scheduler and its blocks.
    NDTaskFileGate &tmpFileGate() const { return m_tmpFileGate; }

    template<typename F>
    decltype(auto) read(F &&f) const
    {
        QMutexLocker lock(&m_lock);
        return std::forward<F>(f)(std::as_const(m_info));
    }

private:
    mutable QMutex m_lock;
    NDTaskInfo m_info;
    mutable NDTaskFileGate m_tmpFileGate;
};
