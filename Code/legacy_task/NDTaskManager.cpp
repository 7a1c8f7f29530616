/*
 * Keeps one session's list of legacy transfers and limits how many run at once. A task is added
 * without being started; starting it either takes a free slot or leaves it waiting in state 0.
 * When a task reports that it has stopped, the running count is taken afresh and the first waiting
 * task may get the slot. Lookups walk a copy of the list made under the lock, so tasks are called
 * without holding it. The tasks share one set of network parameters, which is how a region change
 * reaches them.
 */
#include "NDTaskManager.h"

#include "NDConfig.h"
#include "NDTaskOperations.h"
#include "NDTaskStore.h"
#include "NDTransferDefines.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"

namespace {

constexpr qint32 PausedByUser = 1;


// Cuts a single separator: "/docs/" gives "/docs", "/docs//" gives "/docs/", and "/" gives an
// empty string.
QString withoutTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path.chopped(1);
    return path;
}

} // namespace

// The list starts engaged but empty; a disengaged one would make newTask return a null id and
// removeTask return false. Without a readable configuration the task limit keeps its initial
// value.
NDTaskManager::NDTaskManager(const NetworkParam &networkParam)
    : m_networkParam(std::make_shared<SharedNetworkParam>(networkParam)), m_tasks(QList<std::shared_ptr<NDTask>>())
{
    if (const auto config = NDConfig::getInfoFromXMLConfig())
        m_maxTaskCount = config->fileCount();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(Notice::legacyTaskChanged(), this, [this](const Notification &n) { onTaskChanged(n); });
    center.addObserver(Notice::regionAddressChanged(), this, [this](const Notification &n) { resetRegion(n); });
}

NDTaskManager::~NDTaskManager()
{
    // Observers go first: a task stopped below reports its new state, and onTaskChanged could
    // answer by starting a waiting one.
    NotificationCenter::defaultCenter().removeObserver(this);
    // Work still in flight must not outlive its manager's say over it.
    for (const auto &task : getTaskArray())
        task->remove(false);
}

std::shared_ptr<NDTaskManager> NDTaskManager::initWithNetworkParam(const NetworkParam &networkParam)
{
    return std::make_shared<NDTaskManager>(networkParam);
}

// The copied shared pointers keep each task alive for the caller, even if removeTask drops it from
// the list meanwhile.
QList<std::shared_ptr<NDTask>> NDTaskManager::getTaskArray() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.value_or(QList<std::shared_ptr<NDTask>>());
}

std::shared_ptr<NDTask> NDTaskManager::getTaskById(const QString &taskId, bool /*isIncludeChild*/) const
{
    for (const auto &task : getTaskArray()) {
        if (task->getTaskId() == taskId)
            return task;
    }
    return nullptr;
}

// The index belongs to the copy searched here; a later removal can shift it.
qsizetype NDTaskManager::getTaskIndexById(const QString &taskId) const
{
    const QList<std::shared_ptr<NDTask>> tasks = getTaskArray();
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (tasks.at(i)->getTaskId() == taskId)
            return i;
    }
    return -1;
}

std::optional<TaskInfo> NDTaskManager::getTaskInfo(const QString &taskId) const
{
    if (const auto task = getTaskById(taskId))
        return task->getTaskInfo();
    return std::nullopt;
}

QString NDTaskManager::newTask(const TaskParam &param)
{
    if (!m_tasks)
        return QString();
    const std::shared_ptr<NDTask> task = NDTask::initWithTaskParam(param, 0, m_networkParam);
    {
        std::lock_guard lock(m_mutex);
        m_tasks->append(task);
    }
    // Posted after the lock is released, so an observer can call back into getTaskArray, which
    // takes the same lock.
    NotificationCenter::defaultCenter().post(QStringLiteral("task_refresh"));
    return task->getTaskId();
}

void NDTaskManager::queueRun(const std::shared_ptr<NDTask> &task)
{
    // The start step only sets the state and queues the task's own work, so
    // it runs here, in call order, rather than on a queue of its own.
    NDTaskActionOperation(task, 0).main();
    // Counted at once, so that calls in quick succession see the slots fill: with a limit of 3 and
    // nothing running, a fourth startTask leaves its task waiting.
    ++m_runningTaskCount;
}

// True does not mean the task is running: it is also returned for an unknown id and for a task
// left waiting. False means the transfer is already done.
bool NDTaskManager::startTask(const QString &taskId)
{
    const auto task = getTaskById(taskId);
    if (!task)
        return true;
    const qint32 state = task->getTaskState();
    if (state == NDTaskStateComplete || state == NDTaskStateInstantDone)
        return false;
    // Already moving: a second run would send every block twice.
    if (state == NDTaskStateTransferring)
        return true;
    // Done before the slot check, so a paused or failed task that finds no slot still waits in
    // state 0, ready for onTaskChanged.
    task->prepareTask();
    if (m_runningTaskCount < m_maxTaskCount)
        queueRun(task);
    return true;
}

bool NDTaskManager::pauseTask(const QString &taskId)
{
    if (const auto task = getTaskById(taskId))
        task->pause(PausedByUser);
    return true;
}

bool NDTaskManager::removeTask(const QString &taskId, bool isDeleteFile)
{
    std::shared_ptr<NDTask> removed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_tasks)
            return false;
        for (qsizetype i = 0; i < m_tasks->size(); ++i) {
            if (m_tasks->at(i)->getTaskId() == taskId) {
                // Out of the list before it is stopped, so the recount its notification triggers
                // no longer sees it.
                removed = m_tasks->takeAt(i);
                break;
            }
        }
    }
    // The session removes stored rows by id that no manager of this sign-in
    // holds (nothing reloads them); their rows go all the same.
    NDTaskStore().deleteTask(taskId);
    if (!removed)
        return false;
    removed->remove(isDeleteFile);
    return true;
}

void NDTaskManager::stopAllTasks()
{
    // The tasks stay in the list; only removeTask takes them out.
    for (const auto &task : getTaskArray())
        task->remove(false);
}

qint32 NDTaskManager::getRunningTaskCount() const
{
    qint32 count = 0;
    for (const auto &task : getTaskArray()) {
        if (task->getTaskState() == NDTaskStateTransferring)
            ++count;
    }
    return count;
}

bool NDTaskManager::isStopped(qint32 state)
{
    // States 0, ready to run, and 1, running, fall outside this range.
    return state >= 3 && state <= 6;
}

QList<std::shared_ptr<NDTask>> NDTaskManager::getTasks(const TaskParam &param) const
{
    // A task may hold its target under the temporary name: "a.txt" matches tasks writing to
    // "a.txt" or "a.txt.tmp".
    const QString partialTarget = param.dst_path + QStringLiteral(".tmp");
    QList<std::shared_ptr<NDTask>> matching;
    for (const auto &task : getTaskArray()) {
        if (task->getSrcPath() != param.src_path)
            continue;
        const QString dst = task->getDstPath();
        if (dst == param.dst_path || dst == partialTarget)
            matching << task;
    }
    return matching;
}

bool NDTaskManager::hasThisTask(const TaskParam &param) const
{
    const QList<std::shared_ptr<NDTask>> matching = getTasks(param);
    return std::any_of(matching.cbegin(), matching.cend(),
                       [](const std::shared_ptr<NDTask> &task) { return task->getTaskState() != NDTaskStateComplete; });
}

void NDTaskManager::onTaskChanged(const Notification &notification)
{
    if (!notification.object.canConvert<TaskStats>())
        return;
    const qint32 state = notification.object.value<TaskStats>().task_state;
    if (!isStopped(state))
        return;
    // Recounted rather than decremented, so repeated notifications for one task cannot free a slot
    // twice. With a limit of 3, one of three stopping gives 2, and the first idle task brings it
    // back to 3.
    m_runningTaskCount = getRunningTaskCount();
    for (const auto &task : getTaskArray()) {
        if (task->getTaskState() != NDTaskStateIdle)
            continue;
        if (m_runningTaskCount < m_maxTaskCount)
            queueRun(task);
        // One notification starts at most one task, and the search ends at the first idle one even
        // when no slot is free.
        break;
    }
}

void NDTaskManager::resetRegion(const Notification &notification)
{
    const QVariant region = notification.userInfo.value(QStringLiteral("region"));
    if (region.isValid() && !region.isNull() && m_networkParam)
        m_networkParam->setFileServer(region.toString());
}

void NDTaskManager::getTaskInfoByRemoteParentPath(const QString &remoteParentPath,
                                                  QList<TaskInfo> &taskInfoArr) const
{
    if (remoteParentPath.isNull())
        return;
    const QString wanted = withoutTrailingSeparator(remoteParentPath);
    for (const auto &task : getTaskArray()) {
        const TaskInfo info = task->getTaskInfo();
        if (info.taskStat.task_state == NDTaskStateError)
            continue;
        // A non-zero direction means the remote side is the source, otherwise the target. That
        // path is compared whole, and matches are appended to what the caller's list already
        // holds.
        const QString remotePath = info.taskStat.direction != 0 ? info.taskStat.src_path : info.taskStat.dst_path;
        if (withoutTrailingSeparator(remotePath) == wanted)
            taskInfoArr.append(info);
    }
}
