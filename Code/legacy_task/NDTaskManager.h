#pragma once

#include "NDTask.h"
#include "NetworkParam.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// The legacy task manager of one sign-in: its task list and the operations
// the session calls. Tasks are kept and their states changed; moving their
// bytes is the legacy engine's.
class NDTaskManager
{
public:
    // A manager without a task list: every lookup on it finds nothing.
    NDTaskManager() = default;
    explicit NDTaskManager(const NetworkParam &networkParam);
    static std::shared_ptr<NDTaskManager> initWithNetworkParam(const NetworkParam &networkParam);

    void stopAllTasks();
    QList<std::shared_ptr<NDTask>> getTaskArray() const;
    bool startTask(const QString &taskId);
    void pauseTask(const QString &taskId);
    void removeTask(const QString &taskId, bool isDeleteFile);
    qint32 getRunningTaskCount() const;
    bool hasThisTask(const TaskParam &param) const;
    QString newTask(const TaskParam &param);
    void getTaskInfoByRemoteParentPath(const QString &remoteParentPath, QList<TaskInfo> &taskInfoArr) const;

    NetworkParam networkParam() const { return m_networkParam; }
    qint64 fileCount() const { return m_fileCount; }

private:
    std::shared_ptr<NDTask> find(const QString &taskId) const;

    NetworkParam m_networkParam;
    qint64 m_fileCount = 0;
    mutable std::mutex m_mutex;
    std::optional<QList<std::shared_ptr<NDTask>>> m_tasks; // absent for the plain manager
};
