#pragma once

#include "NDTaskInfo.h"
#include "TransferSpeed.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <deque>

// One task as the transfer list holds it: the latest record the engine
// posted (a snapshot: the list never writes it back) and what the window
// derives from it. The "all" list and one of "finished" or "unfinished"
// hold the same row, so a change is applied once.
struct TransferRow
{
    const NDTaskInfo &task() const { return *record; }

    NDTaskInfo *record = nullptr;   // in the model's list of the stored records
    TransferSpeed speed;
    QString speedText;       // as the last refresh computed it
    qsizetype allIndex = -1;
    qsizetype subIndex = -1;   // in the finished or the unfinished list
    bool finished = false;     // which of the two, fixed when the lists are built
    bool removed = false;      // taken out by a delete that has not yet ended
};

// The texts the rows show, looked up when the window is shown or the
// language changes, never while painting.
struct TransferTexts
{
    QString upload;
    QString download;
    QString states[7];   // by state code; 4 is the plain "Error"
    QString headers[9];
    void translate();
    bool operator==(const TransferTexts &) const = default;
};

// The transfer list's table: the current list (all, finished or unfinished)
// over rows shared by the three lists, with a task id -> row index so that a
// change notification costs one look-up, also for a task not listed.
class TransferListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Filter { All = 0, Finished = 1, Unfinished = 2 };
    enum Column { StateIcon = 0, Name, Type, Size, Speed, Progress, LocalPath, RemotePath, StateText, ColumnCount };
    enum Role {
        ImageRole = Qt::UserRole + 1,   // image name of the state and name cells
        FractionRole,                   // progress cell: the bar's value; a null variant hides the bar
        TextVisibleRole,                // progress cell: false hides the percent text
    };
    using RowPtr = TransferRow *;

    explicit TransferListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Rebuilds the three lists from the stored tasks, newest first.
    void load(QList<NDTaskInfo> tasks);
    void clear();
    void translate();

    Filter filter() const { return m_filter; }
    void setFilter(Filter filter);

    // The rows of the current list; null outside it.
    RowPtr rowAt(qsizetype row) const;
    qsizetype allCount() const { return m_all.size(); }
    qsizetype finishedCount() const { return m_finished.size(); }
    qsizetype unfinishedCount() const { return m_unfinished.size(); }
    // The row of that task in the current list, or -1.
    qsizetype rowOf(const QString &taskId) const;

    // A posted record: replaces the listed task's record and repaints its
    // row where the current list shows it. False for a task not listed.
    bool taskChanged(const NDTaskInfo &task);
    // A task that began after the lists were built: it goes first (the
    // lists are newest first), into "all" and into "finished" or
    // "unfinished" by its state, as a build would have put it.
    void addTask(const NDTaskInfo &task);
    // A state set by the window in its own copy ("Start" marks a task idle
    // before resuming it).
    void setState(RowPtr row, qint32 state);

    // Deleting: a marked row stays in every list until dropRemoved(), which
    // takes the marked rows out of the three lists and the table together,
    // in ranges, highest first.
    void markRemoved(RowPtr row);
    void dropRemoved();

    // The once-a-second work: the speed of every running task; then every
    // column of the rows first to last is repainted (a state text left
    // behind would contradict the icon beside it).
    void updateSpeeds();
    void refreshRows(int first, int last);

    const TransferTexts &texts() const { return m_texts; }

private:
    QList<RowPtr> &current();
    const QList<RowPtr> &current() const;
    void setRecord(TransferRow &row, const NDTaskInfo &task);
    // Indexes in the list after its rows were dropped.
    static void reindex(QList<RowPtr> &list, bool all);
    // Puts the row first in the list, moving the others down one.
    void prepend(QList<RowPtr> &list, RowPtr row, bool all);
    static void compact(QList<RowPtr> &list);
    QVariant display(const TransferRow &row, int column) const;
    // The localised text of an error code; empty for a code without one.
    // Looked up once per code, not once per row or per paint.
    const QString &errorText(qint64 code) const;

    // The records as the engine listed them, the ones of tasks added since,
    // and one row for each: the lists point into them, so they only grow
    // (at the end, which moves nothing) until the next opening.
    QList<NDTaskInfo> m_records;
    std::deque<NDTaskInfo> m_addedRecords;
    std::deque<TransferRow> m_rows;
    QList<RowPtr> m_all;
    QList<RowPtr> m_finished;
    QList<RowPtr> m_unfinished;
    QHash<QString, RowPtr> m_byId;
    QSet<TransferRow *> m_running;
    bool m_removing = false;
    Filter m_filter = All;
    TransferTexts m_texts;
    mutable QHash<qint64, QString> m_errorTexts;
};
