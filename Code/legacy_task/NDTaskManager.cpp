#include "NDTaskManager.h"

#include "NDConfig.h"
#include "NDTaskStore.h"
#include "NotificationCenter.h"

#include <QUuid>

namespace {

constexpr qint32 StateTransferring = 1;
constexpr qint32 StatePaused = 3;
constexpr qint32 StateFailed = 4;
constexpr qint32 StateComplete = 5;
constexpr qint32 StateCompleteInstant = 6;
constexpr qint32 PausedByUser = 1;
constexpr qint32 PausedByRemoval = 3;

QString withoutTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path.chopped(1);
    return path;
}

} // namespace

NDTaskManager::NDTaskManager(const NetworkParam &networkParam)
    : m_networkParam(networkParam), m_tasks(QList<std::shared_ptr<NDTask>>())
{
    if (const auto config = NDConfig::getInfoFromXMLConfig())
        m_fileCount = config->fileCount();
}

std::shared_ptr<NDTaskManager> NDTaskManager::initWithNetworkParam(const NetworkParam &networkParam)
{
    return std::make_shared<NDTaskManager>(networkParam);
}

void NDTaskManager::stopAllTasks()
{
    for (const auto &task : getTaskArray())
        task->setTaskState(StatePaused, PausedByRemoval);
}

QList<std::shared_ptr<NDTask>> NDTaskManager::getTaskArray() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.value_or(QList<std::shared_ptr<NDTask>>());
}

std::shared_ptr<NDTask> NDTaskManager::find(const QString &taskId) const
{
    for (const auto &task : getTaskArray()) {
        if (task->getTaskInfo().taskStat.task_id == taskId)
            return task;
    }
    return nullptr;
}

bool NDTaskManager::startTask(const QString &taskId)
{
    const auto task = find(taskId);
    if (!task)
        return false;
    task->setTaskState(StateTransferring);
    return true;
}

void NDTaskManager::pauseTask(const QString &taskId)
{
    if (const auto task = find(taskId))
        task->setTaskState(StatePaused, PausedByUser);
}

void NDTaskManager::removeTask(const QString &taskId, bool /*isDeleteFile*/)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_tasks)
            return;
        m_tasks->removeIf([&](const std::shared_ptr<NDTask> &task) {
            return task->getTaskInfo().taskStat.task_id == taskId;
        });
    }
    NDTaskStore().deleteTask(taskId);
}

qint32 NDTaskManager::getRunningTaskCount() const
{
    qint32 count = 0;
    for (const auto &task : getTaskArray()) {
        if (task->getTaskInfo().taskStat.task_state == StateTransferring)
            ++count;
    }
    return count;
}

bool NDTaskManager::hasThisTask(const TaskParam &param) const
{
    const QString partialTarget = param.dst_path + QStringLiteral(".tmp");
    for (const auto &task : getTaskArray()) {
        const TaskInfo info = task->getTaskInfo();
        const qint32 state = info.taskStat.task_state;
        if (state == StateComplete || state == StateCompleteInstant)
            continue;
        if (info.taskParam.src_path != param.src_path)
            continue;
        if (info.taskParam.dst_path == param.dst_path || info.taskParam.dst_path == partialTarget)
            return true;
    }
    return false;
}

QString NDTaskManager::newTask(const TaskParam &param)
{
    TaskInfo info;
    info.taskParam = param;
    info.taskStat.task_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    info.taskStat.direction = param.direction;
    info.taskStat.sync_id = param.sync_id;
    info.taskStat.src_path = param.src_path;
    info.taskStat.dst_path = param.dst_path;
    {
        std::lock_guard lock(m_mutex);
        if (!m_tasks)
            return QString();
        m_tasks->append(std::make_shared<NDTask>(info));
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("task_refresh"));
    return info.taskStat.task_id;
}

void NDTaskManager::getTaskInfoByRemoteParentPath(const QString &remoteParentPath,
                                                  QList<TaskInfo> &taskInfoArr) const
{
    if (remoteParentPath.isNull())
        return;
    const QString wanted = withoutTrailingSeparator(remoteParentPath);
    for (const auto &task : getTaskArray()) {
        const TaskInfo info = task->getTaskInfo();
        if (info.taskStat.task_state == StateFailed)
            continue;
        const QString remotePath = info.taskStat.direction != 0 ? info.taskStat.src_path : info.taskStat.dst_path;
        if (withoutTrailingSeparator(remotePath) == wanted)
            taskInfoArr.append(info);
    }
}
