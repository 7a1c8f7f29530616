#pragma once

#include "NDTask.h"
#include "NetworkParam.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

struct Notification;

// The legacy task manager of one sign-in: its task list, the start of tasks
// while fewer than the configured number transfer, the start of the next
// waiting task whenever one stops, and the file server of a new upload
// region. Called on the main thread.
class NDTaskManager
{
public:
    // A manager without a task list: every lookup on it finds nothing.
    NDTaskManager() = default;
    explicit NDTaskManager(const NetworkParam &networkParam);
    ~NDTaskManager();
    NDTaskManager(const NDTaskManager &) = delete;
    NDTaskManager &operator=(const NDTaskManager &) = delete;
    static std::shared_ptr<NDTaskManager> initWithNetworkParam(const NetworkParam &networkParam);

    QString newTask(const TaskParam &param);
    // YES for an unknown id and for a task already transferring (no second run);
    // NO for a complete task.
    bool startTask(const QString &taskId);
    bool pauseTask(const QString &taskId);
    bool removeTask(const QString &taskId, bool isDeleteFile);
    void stopAllTasks();

    QList<std::shared_ptr<NDTask>> getTaskArray() const;
    qint32 getRunningTaskCount() const;
    bool hasThisTask(const TaskParam &param) const;
    QList<std::shared_ptr<NDTask>> getTasks(const TaskParam &param) const;
    std::shared_ptr<NDTask> getTaskById(const QString &taskId, bool isIncludeChild = false) const;
    qsizetype getTaskIndexById(const QString &taskId) const;
    std::optional<TaskInfo> getTaskInfo(const QString &taskId) const;
    void getTaskInfoByRemoteParentPath(const QString &remoteParentPath, QList<TaskInfo> &taskInfoArr) const;
    static bool isStopped(qint32 state);

    NetworkParam networkParam() const { return m_networkParam ? m_networkParam->get() : NetworkParam(); }
    qint64 fileCount() const { return m_maxTaskCount; }

private:
    void onTaskChanged(const Notification &notification);
    void resetRegion(const Notification &notification);
    void queueRun(const std::shared_ptr<NDTask> &task);

    std::shared_ptr<SharedNetworkParam> m_networkParam;
    qint64 m_maxTaskCount = 0;
    qint32 m_runningTaskCount = 0;
    mutable std::mutex m_mutex;
    std::optional<QList<std::shared_ptr<NDTask>>> m_tasks; // absent for the plain manager
};
