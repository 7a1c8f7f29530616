#pragma once

#include "KRWindowController.h"
#include "NDTaskInfo.h"

#include <QList>

#include <utility>

class QLabel;
class QTableView;
class TransferSubTaskModel;

// The facts of one transfer task and, for a folder, its files. The list
// makes one and gives it the selected task for every request; the window
// shows the task as it was given (a snapshot) and never follows its later
// changes.
class KRTransferDetailWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit KRTransferDetailWindowController(QWidget *parent = nullptr);

    const NDTaskInfo &task() const { return m_task; }
    void setTask(const NDTaskInfo &task);
    // Shows and fronts the window with the task it was last given.
    void showWindow();

    QLabel *mTaskName() const { return m_taskName; }
    QLabel *mTaskType() const { return m_taskType; }
    QLabel *mTaskTransferState() const { return m_taskTransferState; }
    QLabel *mTaskBoxPath() const { return m_taskBoxPath; }
    QLabel *mTaskFilePath() const { return m_taskFilePath; }
    QLabel *mSubTaskCount() const { return m_subTaskCount; }
    QLabel *mTaskErrorCount() const { return m_taskErrorCount; }
    QTableView *mSubTaskTable() const { return m_subTaskTable; }

public Q_SLOTS:
    // Lists the files of the task shown: a folder's children, none for a file.
    void goGetSubTasks();

protected:
    void windowDidLoad() override;

private:
    void translateLanguage();
    void taskProperty();

    NDTaskInfo m_task;
    QLabel *m_taskName = nullptr;
    QLabel *m_taskType = nullptr;
    QLabel *m_taskTransferState = nullptr;
    QLabel *m_taskBoxPath = nullptr;
    QLabel *m_taskFilePath = nullptr;
    QLabel *m_subTaskCount = nullptr;
    QLabel *m_taskErrorCount = nullptr;
    QTableView *m_subTaskTable = nullptr;
    TransferSubTaskModel *m_subTasks = nullptr;

    QLabel *m_taskTextField = nullptr;
    // The captions ("Task Name:", "Type:" and so on), each with its text's key.
    QList<std::pair<QLabel *, const char *>> m_captions;
};
