#pragma once

#include "TaskInfo.h"

#include <mutex>

// One legacy task. Until the legacy engine moves blocks, a task only keeps
// its record; the manager changes its state.
class NDTask
{
public:
    explicit NDTask(const TaskInfo &info) : m_info(info) {}

    TaskInfo getTaskInfo() const;
    void setTaskState(qint32 state, qint32 pauseReason = 0);

private:
    mutable std::mutex m_mutex;
    TaskInfo m_info;
};
