#pragma once

#include "TaskInfo.h"

#include <QList>
#include <QString>

#include <optional>

// The legacy tasks' rows in the [task] table of "NDTask.db". Stateless apart
// from the process-wide user id under which rows are filed and counted.
class NDTaskStore
{
public:
    static void setUserId(const QString &userId);
    static QString getUserId();

    // Makes "NDTask.db" with its two tables when the file is missing.
    bool createDatabase();
    // One row per task id: the first save inserts it, later ones update it in place.
    void saveTaskInfo(const TaskInfo &info);
    qint64 getAllTaskCount();
    qint64 getCompleteTaskCount();
    // Nothing when the database cannot be opened.
    std::optional<QList<TaskInfo>> loadAllTaskByUserId(const QString &userId);
    // Removes the task's row and the rows of its children.
    bool deleteTask(const QString &taskId);

    // The column texts of a task, as its row holds them.
    static QString paramText(const TaskInfo &info);
    static QString sectionText(const TaskInfo &info);
    static QString statText(const TaskInfo &info);
};
