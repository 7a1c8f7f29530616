#include "NDTask.h"

TaskInfo NDTask::getTaskInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_info;
}

void NDTask::setTaskState(qint32 state, qint32 pauseReason)
{
    std::lock_guard lock(m_mutex);
    m_info.taskStat.task_state = state;
    m_info.taskStat.pause_reason = pauseReason;
}
