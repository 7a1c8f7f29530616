/*
 * Serves a list of task records as a read-only table. setTasks swaps the whole list under a model
 * reset, translate renews the headers and texts, and data makes a cell's text on request through
 * display, which turns to failure for the Detail column of a failed task. Error descriptions are
 * looked up once for a code and kept until the next translate.
 */
#include "TransferSubTaskModel.h"

#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "TransferPaths.h"

using TransferPaths::lastComponent;

TransferSubTaskModel::TransferSubTaskModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Fills the headers before a view can ask for them; there are no rows yet, so no cell change
    // is announced.
    translate();
}

void TransferSubTaskModel::setTasks(QList<NDTaskInfo> tasks)
{
    beginResetModel();
    m_tasks = std::move(tasks);
    endResetModel();
}

void TransferSubTaskModel::translate()
{
    m_texts.translate();
    // Descriptions kept from before the translation are dropped, so failure looks them up again.
    m_errorTexts.clear();
    // The keys stand in the order of the Column enum: a column added there needs its key at the
    // same place here.
    static const char *const keys[ColumnCount] = {"Status", "Type", "wName", "Size",
                                                  "Local Path", "Remote Path", "Detail"};
    for (int column = 0; column < ColumnCount; ++column)
        m_headers[column] = NDUtil::getLocalizedStringBy(QString::fromLatin1(keys[column]));
    // An empty table has no last row: rowCount() - 1 would be -1 and give an invalid index.
    if (!m_tasks.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int TransferSubTaskModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_tasks.size());
}

int TransferSubTaskModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferSubTaskModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return m_headers[section];
}

QVariant TransferSubTaskModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tasks.size())
        return {};
    const NDTaskInfo &task = m_tasks.at(index.row());
    if (role == Qt::DisplayRole)
        return display(task, index.column());
    if (role == Qt::ToolTipRole && index.column() != State && index.column() != Type)
        return display(task, index.column());
    return {};
}

QString TransferSubTaskModel::failure(const NDTaskInfo &task) const
{
    auto found = m_errorTexts.find(task.error_Code());
    // An empty description is stored too, so a code without a text is not looked up again for the
    // next cell.
    if (found == m_errorTexts.end())
        found = m_errorTexts.insert(task.error_Code(), NDUtil::ErrorDescription(task.error_Code(), QString()));
    if (!found.value().isEmpty())
        return found.value();
    return task.message().isEmpty() ? m_texts.states[NDTaskStateError] : task.message();
}

QString TransferSubTaskModel::display(const NDTaskInfo &task, int column) const
{
    const qint32 state = task.task_state();
    const bool upload = NDTransferIsUploadDirection(task.direction());
    switch (column) {
    case State:
        // The state is an index into the texts, so a value outside the known range gives an empty
        // cell instead of a wrong read.
        return state >= 0 && state <= NDTaskStateInstantDone ? m_texts.states[state] : QString();
    case Type:
        return upload ? m_texts.upload : m_texts.download;
    case Name:
        return lastComponent(task.path());
    case Size:
        return NDUtil::resultSizeForBytes(task.fileSize());
    case LocalPath:
        return upload ? task.localPath() : task.downloadPath();
    case RemotePath:
        return task.path();
    case Detail:
        return state == NDTaskStateError ? failure(task) : QString();
    default:
        return QString();
    }
}
