#pragma once

#include "NDTaskInfo.h"
#include "TransferListModel.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The detail window's sub-task table: the files of the folder task shown,
// as they stood when the window was given the task (a snapshot, like the
// rest of the window). A folder may hold many thousands of files, so the
// rows are records, and texts are made when a cell is shown.
class TransferSubTaskModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { State = 0, Type, Name, Size, LocalPath, RemotePath, Detail, ColumnCount };

    explicit TransferSubTaskModel(QObject *parent = nullptr);

    void setTasks(QList<NDTaskInfo> tasks);
    const QList<NDTaskInfo> &tasks() const { return m_tasks; }
    void translate();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString display(const NDTaskInfo &task, int column) const;
    // Why a child failed: the text of its code, else its message, else "Error".
    QString failure(const NDTaskInfo &task) const;

    QList<NDTaskInfo> m_tasks;
    TransferTexts m_texts;
    QString m_headers[ColumnCount];
    mutable QHash<qint64, QString> m_errorTexts;
};
