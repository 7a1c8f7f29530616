#pragma once

#include "NDDownloadTargets.h"
#include "NDTaskFileGate.h"
#include "NDTaskInfo.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <mutex>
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

    // The download's hold of its target (NDDownloadTargets). It goes with the
    // record at the latest: a block still under way when its task went keeps
    // the record, and so the target, until it can write no more.
    bool holdsTarget() const
    {
        std::lock_guard lock(m_holdMutex);
        return m_targetHold != nullptr;
    }
    void keepTargetHold(std::unique_ptr<NDDownloadTargets::Hold> hold)
    {
        std::unique_ptr<NDDownloadTargets::Hold> replaced;
        std::lock_guard lock(m_holdMutex);
        replaced = std::exchange(m_targetHold, std::move(hold));
    }
    // The downloads waiting for the target are told outside the record's locks.
    void letGoOfTarget()
    {
        std::unique_ptr<NDDownloadTargets::Hold> released;
        {
            std::lock_guard lock(m_holdMutex);
            released = std::move(m_targetHold);
        }
    }

private:
    mutable QMutex m_lock;
    NDTaskInfo m_info;
    mutable NDTaskFileGate m_tmpFileGate;
    mutable std::mutex m_holdMutex;   // guards m_targetHold
    std::unique_ptr<NDDownloadTargets::Hold> m_targetHold;
};
