#pragma once

#include "NDDBOperationBase.h"
#include "NDRowUpdateBatch.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

// The rows of the files inside folder uploads (direction 5), kept in a
// database of their own, "subtask/subtask.db" in the data folder, table
// "SubTaskDB_SubTaskTable". Every row belongs to the signed-in user
// (userName) and carries the record as its JSON text, a finished flag and
// the id of the folder task.
//
// Statements run on the file's serial queue, so writes are applied in call
// order; new rows (insertData) and row rewrites (updateData) return at once,
// everything else waits.
// Values are bound, never spliced into the text.
class NDSubTaskDB : public NDDBOperationBase
{
public:
    // The shared store; the file (with its folder) is made when missing and
    // the table once per process.
    static NDSubTaskDB &shardSubTaskDB();
    static QString getDbPath();
    static QString tableName() { return QStringLiteral("SubTaskDB_SubTaskTable"); }
    static QString getCreateSql();

    // Inserts each record (Single or Multi) whose task id has no row of the
    // user, later and in call order; an existing row is left as it is.
    // Returns at once.
    bool insertData(const QVariantMap &request) override;
    // Rewrites the JSON and the finished flag (1 exactly in state 5) of each
    // record that has a row, later, in call order; returns at once. A
    // finished row is only rewritten by a finished record, so a late progress
    // write cannot undo "complete".
    bool updateData(const QVariantMap &request) override;
    // All: every row of the user first; then each named record's row.
    bool deleteData(const QVariantMap &request) override;
    // Single: the row of the record's task id; All: every row of the user.
    QList<NDTaskInfo> queryData(const QVariantMap &request) override;

    void deleteTask(const QString &taskId);
    void deleteTaskWithParentTaskId(const QString &parentTaskId);
    // The row read back with its state from the finished flag: 5 when
    // finished, else 3 (a stored task never restarts by itself).
    std::optional<NDTaskInfo> subTask(const QString &taskId);
    QList<NDTaskInfo> allSubTaskWithParentTaskId(const QString &parentTaskId);
    // Marks the row of this task (only this one) finished.
    void setSubTaskFinished(const QString &taskId);
    void dropTable();

private:
    NDSubTaskDB() = default;
    QList<NDTaskInfo> select(const NDSqlStatement &statement, bool stateFromFlag);
    // Runs the work on the queue after every rewrite asked for so far, and waits.
    bool runOnQueue(const std::function<void(SQLite::Database &)> &work);

    std::shared_ptr<NDDatabaseQueue> m_queue;
    std::unique_ptr<NDRowUpdateBatch> m_updates;
    QMutex m_lock;
};
