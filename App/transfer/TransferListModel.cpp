/*
 * Holds the transfer list's rows and answers the view's questions about them. load() takes the
 * stored records and makes one row for each, to which three lists and an id index then point; the
 * filter picks the list that counts as the table. Later changes come through taskChanged(),
 * addTask() and setState() and pass through setRecord(), which also keeps the set of running rows
 * that updateSpeeds() works on. Row numbers are stored in the rows, so a change to a list's order
 * has to renew them. Deleting takes two steps: markRemoved() for the rows, then one dropRemoved().
 */
#include "TransferListModel.h"

#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "TransferPaths.h"

#include <QLocale>

#include <algorithm>

namespace {

using TransferPaths::lastComponent;

// The path without its last component: "/a/b" -> "/a", "/b" -> "/", "b" -> "".
QString folderPart(const QString &path)
{
    const QString trimmed = TransferPaths::trimmed(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0 || trimmed == QLatin1String("/"))
        return QString(u""_qs);
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QString extensionOf(const QString &path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place does not start an extension: ".profile" has none, "a.tar.gz" has "gz".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString stateImage(const NDTaskInfo &task)
{
    switch (task.task_state()) {
    case NDTaskStateIdle: return QStringLiteral("Transfer-state-icon");
    case NDTaskStateTransferring:
        // The arrow points the way the bytes go.
        return NDTransferIsUploadDirection(task.direction()) ? QStringLiteral("Transfer-start-button-upload")
                                                             : QStringLiteral("Transfer-start-button");
    case NDTaskStateStopped: return QStringLiteral("Transfer-pause-button");
    case NDTaskStateError: return QStringLiteral("Transfer-error-icon");
    case NDTaskStateComplete:
    case NDTaskStateInstantDone: return QStringLiteral("Transfer-complete-icon");
    default: return QString();
    }
}

QString sizeText(const NDTaskInfo &task)
{
    const qint64 total = task.total_transferred_bytes();
    const qint64 size = task.fileSize();
    const QString ofSize = QStringLiteral(" / ") + NDUtil::resultSizeForBytes(size);
    if (task.isDir()) {
        // A folder's count is fitted to its size: 120 bytes of 100 show as 100, and a completed
        // folder shows its full size even if fewer were counted.
        const qint64 shown = (total >= size || task.task_state() == NDTaskStateComplete) ? size : total;
        return NDUtil::resultSizeForBytes(shown) + ofSize;
    }
    if (total == 0)
        return QStringLiteral("0B/0B");
    return NDUtil::resultSizeForBytes(total) + ofSize;
}

// The bar's value: the share of the size reached, at most all of it; a file
// of no bytes is all there.
double fraction(const NDTaskInfo &task)
{
    if (task.fileSize() == 0)
        return 1.0;
    return std::min(1.0, double(task.total_transferred_bytes()) / double(task.fileSize()));
}

// Rounds to whole percents, so 0.254 gives 25 and 0.996 already gives 100 while the task is still
// running.
QString percentText(double value)
{
    const QLocale locale;
    return locale.toString(qRound(value * 100)) + locale.percent();
}

} // namespace

void TransferTexts::translate()
{
    const auto text = [](const char *key) { return NDUtil::getLocalizedStringBy(QString::fromLatin1(key)); };
    upload = text("Upload");
    download = text("Download");
    states[0] = text("idle");
    states[1] = text("Transferring");
    states[2] = states[3] = text("Pause");
    states[4] = text("Error");
    states[5] = text("Complete");
    states[6] = text("Sec transfer success");
    static const char *const keys[] = {"Status", "wName", "Type", "Size", "Speed",
                                       "Progress", "Local Path", "Remote Path", "Status"};
    // The titles go by column number, so the keys must keep the order of the Column enum.
    for (int column = 0; column < int(std::size(keys)); ++column)
        headers[column] = text(keys[column]);
    // The state columns' titles stand clear of the icons below them.
    headers[0] = headers[8] = QStringLiteral("       ") + headers[0];
}

TransferListModel::TransferListModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_texts.translate();
}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    // A table's rows have no children, so a valid parent has to answer 0.
    return parent.isValid() ? 0 : int(current().size());
}

int TransferListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QList<TransferListModel::RowPtr> &TransferListModel::current()
{
    return m_filter == All ? m_all : m_filter == Finished ? m_finished : m_unfinished;
}

const QList<TransferListModel::RowPtr> &TransferListModel::current() const
{
    return m_filter == All ? m_all : m_filter == Finished ? m_finished : m_unfinished;
}

TransferListModel::RowPtr TransferListModel::rowAt(qsizetype row) const
{
    const QList<RowPtr> &list = current();
    return row >= 0 && row < list.size() ? list.at(row) : nullptr;
}

// Costs one look-up, with no search through the list. subIndex counts within the list that
// "finished" names, so it means nothing for the other one and -1 is answered there.
qsizetype TransferListModel::rowOf(const QString &taskId) const
{
    const RowPtr row = m_byId.value(taskId);
    if (!row)
        return -1;
    switch (m_filter) {
    case All: return row->allIndex;
    case Finished: return row->finished ? row->subIndex : -1;
    case Unfinished: return row->finished ? -1 : row->subIndex;
    }
    return -1;
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    // An index left over from a longer list finds no row and gets an empty answer.
    const RowPtr row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!row)
        return {};
    const NDTaskInfo &task = row->task();
    const qint32 state = task.task_state();
    switch (role) {
    case Qt::DisplayRole:
        return display(*row, index.column());
    case ImageRole:
        if (index.column() == StateIcon)
            return stateImage(task);
        if (index.column() == Name) {
            if (task.isDir())
                return QStringLiteral("folder_16.png");
            return NDUtil::getFileImageForExtension(extensionOf(task.path())) + QStringLiteral("_16.png");
        }
        return {};
    case FractionRole:
        if (index.column() != Progress || state == NDTaskStateError || state == NDTaskStateComplete
            || state == NDTaskStateInstantDone)
            return {};
        // An idle task shows an empty bar even if an earlier run has already moved some of its
        // bytes.
        return state == NDTaskStateIdle ? 0.0 : fraction(task);
    case TextVisibleRole:
        // A failed task keeps its text though its bar is hidden: the error message takes the place
        // of the percentage.
        return index.column() == Progress && state != NDTaskStateComplete && state != NDTaskStateInstantDone;
    case Qt::TextAlignmentRole:
        if (index.column() == Speed)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignTop);
        if (index.column() == Progress)
            return QVariant::fromValue(Qt::AlignHCenter | Qt::AlignTop);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
    case Qt::ToolTipRole:
        if (index.column() == Name || index.column() == LocalPath || index.column() == RemotePath)
            return display(*row, index.column());
        return {};
    default:
        return {};
    }
}

// Makes the text of a cell, and the tool tip of the name and path cells, from the record and the
// texts looked up beforehand. Columns without a text of their own answer an empty string.
QVariant TransferListModel::display(const TransferRow &row, int column) const
{
    const NDTaskInfo &task = row.task();
    const qint32 state = task.task_state();
    switch (column) {
    case Name:
        return lastComponent(task.path());
    case Type:
        return task.direction() == NDTransferDirectionUpload ? m_texts.upload : m_texts.download;
    case Size:
        return sizeText(task);
    case Speed:
        // speedText may still hold the figure of a run that has ended, so it counts only while the
        // task is transferring.
        return state == NDTaskStateTransferring ? row.speedText : QString();
    case Progress:
        if (state == NDTaskStateComplete || state == NDTaskStateInstantDone)
            return QString();
        if (state == NDTaskStateError) {
            // The localised text of the code goes before the message in the record, which is used
            // when the code has none.
            const QString &coded = errorText(task.error_Code());
            return coded.isEmpty() ? (task.message().isNull() ? QString(u""_qs) : task.message()) : coded;
        }
        return percentText(state == NDTaskStateIdle ? 0.0 : fraction(task));
    case LocalPath:
        if (task.direction() == NDTransferDirectionUpload)
            return folderPart(task.localPath());
        // For a downloaded folder the path is shown as it is recorded; for a file its last
        // component is taken off, so "/a/b.txt" shows "/a".
        return task.isDir() ? task.downloadPath() : folderPart(task.downloadPath());
    case RemotePath:
        return folderPart(task.path());
    case StateText:
        if (state == NDTaskStateError) {
            const QString &coded = errorText(task.error_Code());
            if (!coded.isEmpty())
                return coded;
            return task.message().isEmpty() ? m_texts.states[NDTaskStateError] : task.message();
        }
        // Keeps a state code outside the known ones from being used as an index into the array.
        if (state >= 0 && state <= NDTaskStateInstantDone)
            return m_texts.states[state];
        return QString();
    default:
        return QString();
    }
}

QVariant TransferListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return m_texts.headers[section];
}

// The reference points into the cache and holds only until the next look-up or translate() changes
// it, so callers must use or copy it first. A code without a text is cached as well, as an empty
// string.
const QString &TransferListModel::errorText(qint64 code) const
{
    auto found = m_errorTexts.find(code);
    if (found == m_errorTexts.end())
        found = m_errorTexts.insert(code, NDUtil::ErrorDescription(code, QString()));
    return found.value();
}

void TransferListModel::translate()
{
    // The new texts are collected apart and compared, so showing the window again in the same
    // language repaints nothing.
    TransferTexts texts;
    texts.translate();
    if (texts == m_texts)
        return;
    m_texts = texts;
    // The cached error texts are in the old language; they are looked up again when next shown.
    m_errorTexts.clear();
    // With no rows the last index would be row -1, which is not a valid range to announce.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Takes a record into its row and keeps m_running in step with the state. A row entering the
// transferring state starts a new speed count, one leaving it has its count reset, and further
// records of the same run leave the count going.
void TransferListModel::setRecord(TransferRow &row, const NDTaskInfo &task)
{
    // load(), addTask() and setState() pass the row's own record, which needs no copying onto
    // itself.
    if (row.record != &task)
        *row.record = task;
    if (task.task_state() != NDTaskStateTransferring) {
        if (m_running.remove(&row))
            row.speed.reset();
        return;
    }
    // The bytes of this run are counted from the moment it was seen
    // starting; the figure of an earlier run says nothing about this one.
    if (!m_running.contains(&row)) {
        m_running.insert(&row);
        row.speed.start(task);
        row.speedText.clear();
    }
}

// Lists, index and running set hold bare pointers into m_rows, and the rows point into m_records,
// so all of them are emptied before the records are replaced. Row pointers taken before this call
// are no longer valid after it.
void TransferListModel::load(QList<NDTaskInfo> tasks)
{
    beginResetModel();
    m_all.clear();
    m_finished.clear();
    m_unfinished.clear();
    m_byId.clear();
    m_running.clear();
    m_rows.clear();
    m_addedRecords.clear();
    // The engine's fresh records become the rows' own: nothing is copied.
    m_records = std::move(tasks);
    // The rows keep these addresses: m_records must not grow or be copied and then changed while
    // they are in use.
    NDTaskInfo *records = m_records.data();
    const qsizetype count = m_records.size();
    m_rows.resize(size_t(count));
    m_all.reserve(count);
    m_byId.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        TransferRow *row = &m_rows[size_t(i)];
        row->record = &records[i];
        setRecord(*row, *row->record);
        // For tasks that are complete, running and complete, allIndex becomes 0, 1, 2 and subIndex
        // 0, 0, 1, since the last counts in two separate lists.
        row->allIndex = i;
        // Fixed here: a task that completes later keeps its list until the
        // lists are built again.
        row->finished = row->task().task_state() == NDTaskStateComplete;
        QList<RowPtr> &sub = row->finished ? m_finished : m_unfinished;
        row->subIndex = sub.size();
        sub.append(row);
        // The first of two rows with one id is the one found, as before.
        if (!m_byId.contains(row->task().taskId()))
            m_byId.insert(row->task().taskId(), row);
        m_all.append(row);
    }
    endResetModel();
}

void TransferListModel::prepend(QList<RowPtr> &list, RowPtr row, bool all)
{
    // Compares addresses, not contents: only the list on show is the view's table, and announcing
    // rows for another would upset the view's count.
    const bool shown = &list == &current();
    if (shown)
        beginInsertRows({}, 0, 0);
    list.prepend(row);
    // Renewed before the insertion is announced as ended, so whoever answers that signal finds the
    // right positions.
    reindex(list, all);
    if (shown)
        endInsertRows();
}

// An empty id or one already listed is ignored, so a task cannot be added twice.
void TransferListModel::addTask(const NDTaskInfo &task)
{
    if (task.taskId().isEmpty() || m_byId.contains(task.taskId()))
        return;
    // A deque's elements stay where they are when one is added at the end, so the pointers held by
    // the lists remain good; a vector could move them.
    NDTaskInfo &record = m_addedRecords.emplace_back(task);
    TransferRow &row = m_rows.emplace_back();
    row.record = &record;
    row.finished = task.task_state() == NDTaskStateComplete;
    m_byId.insert(task.taskId(), &row);
    // The row's record is already in place; this call is for the running set, so that a task added
    // while transferring gets a speed.
    setRecord(row, record);
    prepend(m_all, &row, true);
    prepend(row.finished ? m_finished : m_unfinished, &row, false);
}

void TransferListModel::clear()
{
    load({});
}

// Another filter means another set of rows, hence a full reset; views drop their selection with
// it.
void TransferListModel::setFilter(Filter filter)
{
    beginResetModel();
    m_filter = filter;
    endResetModel();
}

bool TransferListModel::taskChanged(const NDTaskInfo &task)
{
    const RowPtr row = m_byId.value(task.taskId());
    if (!row)
        return false;
    // The record is replaced whichever list is on show, so the row is up to date when the filter
    // changes.
    setRecord(*row, task);
    switch (m_filter) {
    case All:
        refreshRows(int(row->allIndex), int(row->allIndex));
        break;
    case Unfinished:
        if (row->finished)
            refreshRows(0, rowCount() - 1);
        else
            refreshRows(int(row->subIndex), int(row->subIndex));
        break;
    case Finished:
        // The once-a-second refresh shows it.
        break;
    }
    return true;
}

// Accepts the null that rowAt() answers outside the list. Nothing is announced to the view: the
// new state shows at the next repaint of the row.
void TransferListModel::setState(RowPtr row, qint32 state)
{
    if (!row)
        return;
    row->record->setTask_state(state);
    setRecord(*row, *row->record);
}

// From here on a notification for the task finds no row, and its speed is no longer computed. The
// row itself stays in the lists, so row numbers do not shift while a deletion is going on.
void TransferListModel::markRemoved(RowPtr row)
{
    if (!row || row->removed)
        return;
    row->removed = true;
    m_removing = true;
    const auto found = m_byId.constFind(row->task().taskId());
    // Two rows can share an id, and the index names the first. Removing the second must not make
    // the first one unfindable.
    if (found != m_byId.cend() && found.value() == row)
        m_byId.erase(found);
    m_running.remove(row);
}

void TransferListModel::compact(QList<RowPtr> &list)
{
    list.removeIf([](RowPtr row) { return row->removed; });
}

void TransferListModel::reindex(QList<RowPtr> &list, bool all)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (all)
            list[i]->allIndex = i;
        else
            list[i]->subIndex = i;
    }
}

// With rows 1, 2 and 4 of five marked, row 4 goes first and then 1 to 2 as one range. Without
// marks it returns at once. The rows and records stay in memory until the next load(); only the
// pointers to them leave the lists.
void TransferListModel::dropRemoved()
{
    if (!m_removing)
        return;
    m_removing = false;
    QList<RowPtr> &shown = current();
    // Highest first, so every range still names the rows it named when the
    // deletion marked them.
    qsizetype i = shown.size() - 1;
    while (i >= 0) {
        if (!shown.at(i)->removed) {
            --i;
            continue;
        }
        const qsizetype last = i;
        while (i >= 0 && shown.at(i)->removed)
            --i;
        const qsizetype first = i + 1;
        beginRemoveRows({}, int(first), int(last));
        shown.remove(first, last - first + 1);
        endRemoveRows();
    }
    for (QList<RowPtr> *list : {&m_all, &m_finished, &m_unfinished}) {
        // The list on show has already lost its rows, with the view told of each range; the others
        // are not seen and are filtered in one go.
        if (list != &shown)
            compact(*list);
    }
    // Done last, when all three lists have their final order.
    reindex(m_all, true);
    reindex(m_finished, false);
    reindex(m_unfinished, false);
}

// Only stores the new figures, so it belongs before refreshRows(), which makes the view fetch
// them.
void TransferListModel::updateSpeeds()
{
    for (TransferRow *row : std::as_const(m_running))
        row->speedText = row->speed.update(row->task());
}

// Clamps the range to the table: 5 to 100 in a list of 8 rows becomes 5 to 7, and an empty list
// gives an empty range and no signal.
void TransferListModel::refreshRows(int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first > last)
        return;
    // The empty role list tells the view that any role may have changed, icon and bar included.
    Q_EMIT dataChanged(index(first, StateIcon), index(last, ColumnCount - 1), {});
}
