/*
 * Fills two tables from SyncDiskHistory and keeps them current through notifications. Activation
 * builds the widgets, picks the folder and sets m_visible; until then loadData() returns at once.
 * Loading copies the history into m_finished or m_running and then rebuilds the matching table, so
 * list index and table row are the same number. Task changes patch a single row in place, while
 * completions and history changes go through a queued reload of the tab in front. The control
 * button's label doubles as the pause/start state, so code that changes the folder's state has to
 * keep the two in step.
 */
#include "SyncDiskDetailListWindowController.h"

#include "AlertPresenter.h"
#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SyncDiskController.h"
#include "SyncDiskHistory.h"
#include "SyncDiskNotifications.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int RowHeight = 40;

using NDUtil::localized;

// Empty sections are skipped, so a trailing slash does not blank the name: "/docs/photos/" gives
// "photos". A path of "/" alone gives an empty string.
QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// Types 2, 3 and 4 have their own words; any other number, including one added later, reads as
// "Download".
QString syncDiskTypeStr(qint32 type)
{
    switch (type) {
    case 2: return localized("Upload");
    case 3: return localized("Delete");
    case 4: return localized("Error");
    default: return localized("Download");
    }
}

// Everything but a transferring task reads as "Waiting", so callers must deal with errors first,
// as stateText() does.
QString syncState(qint32 state)
{
    return localized(state == NDTaskStateTransferring ? "Synchronizing" : "Waiting");
}

QString stateText(const NDTaskInfo &task)
{
    if (task.task_state() == NDTaskStateError)
        return NDUtil::ErrorDescription(task.error_Code(), task.message());
    return syncState(task.task_state());
}

QString sizeText(const NDTaskInfo &task)
{
    // Both sizes go into one arg() call, which fills the two places in a single pass; chained
    // calls would also look for place markers inside the first inserted text.
    return QStringLiteral("%1/%2").arg(NDUtil::resultSizeForBytes(task.total_transferred_bytes()),
                                       NDUtil::resultSizeForBytes(task.fileSize()));
}

// Besides the empty string, the two textual forms of a null value count as blank, so that they are
// not shown as a file name.
bool isBlank(const QString &value)
{
    return value.isEmpty() || value == QLatin1String("(null)") || value == QLatin1String("<null>");
}

// Starts with no rows; the fill methods set the row count later. The parent owns the table, so no
// caller deletes it.
QTableWidget *makeTable(QWidget *parent, const QString &name, int columns)
{
    auto *table = new QTableWidget(0, columns, parent);
    table->setObjectName(name);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The table takes ownership of the new item and deletes the one it replaces, so refilling a cell
// does not leak.
void setCell(QTableWidget *table, int row, int column, const QString &value)
{
    table->setItem(row, column, new QTableWidgetItem(value));
}

} // namespace

SyncDiskDetailListWindowController::SyncDiskDetailListWindowController(const std::optional<SyncDisk> &folder,
                                                                       QWidget *parent)
    : KRWindowController(parent), m_folder(folder)
{
    // Observers are registered under `this`, which is what the destructor passes to
    // removeObserver(); a new observer here must use the same key. The guarded pointer in each
    // handler covers a window that is already gone.
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const QPointer<SyncDiskDetailListWindowController> self = this;
    // Task changes and the engine's deletions arrive on the main thread.
    center.addObserver(Notice::taskStateChanged(), this, [self](const Notification &note) {
        if (self && note.object.canConvert<NDTaskInfo>())
            self->taskStateChanged(note.object.value<NDTaskInfo>());
    });
    center.addObserver(Notice::syncDiskDeleteFileFinish(), this, [self](const Notification &) {
        if (self)
            self->tableReload();
    });
    // A finished transfer reaches the history only after its end was
    // announced, and many sync actions never were transfers at all.
    center.addObserver(SyncDiskNotice::historyAdded(), this, [self](const Notification &note) {
        if (self && (!self->m_folder || self->m_folder->diskId == note.object.toString()))
            self->tableReload();
    });
    center.addObserver(Notice::logout(), this, [self](const Notification &) {
        // Closing waits for the next turn of the event loop, so the window does not close in the
        // middle of the logout posting.
        QTimer::singleShot(0, self, [self] {
            if (self && self->m_visible)
                self->close();
        });
    });
}

SyncDiskDetailListWindowController::~SyncDiskDetailListWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void SyncDiskDetailListWindowController::windowDidLoad()
{
    resize(720, 460);
    m_tabs = new QTabWidget(this);
    m_finishedTable = makeTable(m_tabs, QStringLiteral("syncFinishedTableView"), 6);
    m_runningTable = makeTable(m_tabs, QStringLiteral("syncTableView"), 5);
    // The hidden columns keep the positions fixed: column 2 of the running table holds the task
    // id, and SizeColumn (3) and StateColumn (4) count it.
    m_finishedTable->setColumnHidden(5, true);
    m_runningTable->setColumnHidden(2, true);
    m_finishedTable->setColumnWidth(1, 220);
    m_finishedTable->setColumnWidth(2, 150);
    m_runningTable->setColumnWidth(1, 260);
    m_runningTable->setColumnWidth(SizeColumn, 160);
    m_tabs->addTab(m_finishedTable, QString());
    m_tabs->addTab(m_runningTable, QString());
    // Connected after both tabs are added, because adding the first tab changes the current index
    // and would already trigger a load.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { loadData(isFinishedTab()); });

    m_clear = new QPushButton(this);
    connect(m_clear, &QPushButton::clicked, this, &SyncDiskDetailListWindowController::clearAllFinishedAction);
    m_control = new QPushButton(this);
    connect(m_control, &QPushButton::clicked, this, &SyncDiskDetailListWindowController::syncControlAction);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_control);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);

    SyncDiskHistory::trimFinished();
    m_control->setEnabled(m_folder.has_value());
    // Has to follow the creation of the tables and buttons: translateLanguage() tests m_tabs alone
    // and then uses all of them.
    translateLanguage();
    KRWindowController::windowDidLoad();
    // Before the first activation m_visible is false and this returns without reading the history;
    // windowWillActivation() does the first real load.
    loadData(isFinishedTab());
}

void SyncDiskDetailListWindowController::translateLanguage()
{
    if (!m_tabs)
        return;
    setWindowTitle(localized("Sync Details"));
    m_tabs->setTabText(0, localized("Sync_Finished"));
    m_tabs->setTabText(1, localized("Synchronizing"));
    m_clear->setText(localized("Clear"));
    // The label names what a click will do, not the present state: a paused folder shows "Start",
    // anything else, or no folder, shows the pause text. syncControlAction() reads this label
    // back, so both must use the same two keys.
    m_control->setText(localized(m_folder && m_folder->workingState == SyncDiskStatePaused ? "Start" : "Sync_Pause"));
    // The labels follow the column order used in fillFinished() and fillRunning(); moving a column
    // means changing both places. The empty ones belong to hidden columns.
    m_finishedTable->setHorizontalHeaderLabels({localized("Type"), localized("file"), localized("Sync Time"),
                                                localized("Modifier"), localized("Operation"), QString()});
    m_runningTable->setHorizontalHeaderLabels(
        {localized("Type"), localized("file"), QString(), localized("Size"), localized("Status")});
}

void SyncDiskDetailListWindowController::windowWillActivation(const std::optional<SyncDisk> &folder)
{
    // Comes first because m_control, used below, is created in windowDidLoad().
    loadWindow();
    m_folder = folder;
    // The stored state decides the button: the record handed over may be old.
    if (m_folder) {
        if (const auto stored = SyncDiskController::sharedSyncDiskController().storedSyncDisk(m_folder->diskId))
            m_folder->workingState = stored->workingState;
    }
    m_control->setEnabled(m_folder.has_value());
    translateLanguage();
    // Must be set before loadData(), which otherwise returns without filling the tables.
    m_visible = true;
    loadData(isFinishedTab());
}

void SyncDiskDetailListWindowController::closeEvent(QCloseEvent *event)
{
    // A reload still queued at this point runs later, clears m_reloadQueued and then stops in
    // loadData(), so the next activation can queue reloads again.
    m_visible = false;
    KRWindowController::closeEvent(event);
}

bool SyncDiskDetailListWindowController::isFinishedTab() const
{
    return m_tabs && m_tabs->currentIndex() == 0;
}

// Loads the list named by the argument, which need not be the tab in front; the other list stays
// as it was until its tab is chosen or it is reloaded.
void SyncDiskDetailListWindowController::loadData(bool finished)
{
    if (!m_visible)
        return;
    if (finished) {
        m_finished = SyncDiskHistory::finished(m_folder);
        fillFinished();
        return;
    }
    m_running = SyncDiskHistory::running(m_folder);
    fillRunning();
}

void SyncDiskDetailListWindowController::tableReload()
{
    // Requests made while the window is held are dropped, not kept for later, so whoever holds it
    // must load the data itself, as clearAllFinishedAction() does.
    if (!m_visible || NDUtil::hasHodingView(this) || m_reloadQueued)
        return;
    // Bursts of finished transfers reload once.
    m_reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before loading, so a change announced during the load can queue another round.
        // The tab is also read now, not when the reload was asked for.
        m_reloadQueued = false;
        loadData(isFinishedTab());
    });
}

void SyncDiskDetailListWindowController::fillFinished()
{
    const QString user = NDUserSession::shareUserSession()->userName();
    // Existing rows keep their old items when the count changes, so the loop has to write every
    // column of every row.
    m_finishedTable->setRowCount(int(m_finished.size()));
    for (int row = 0; row < m_finished.size(); ++row) {
        const SyncDiskFile &file = m_finished.at(row);
        const QString path = file.entry.path.toText();
        setCell(m_finishedTable, row, 0, syncDiskTypeStr(file.syncDiskFileType));
        setCell(m_finishedTable, row, 1, isBlank(path) ? QString() : lastComponent(path));
        setCell(m_finishedTable, row, 2, file.createTime);
        // The signed-in user is shown as modifier on every row; it is not read from the file's
        // record.
        setCell(m_finishedTable, row, 3, user);
        setCell(m_finishedTable, row, 4, localized(file.entry.isDir.toBool() ? "folder" : "file"));
        setCell(m_finishedTable, row, 5, QString());
    }
}

void SyncDiskDetailListWindowController::fillRunning()
{
    m_runningTable->setRowCount(int(m_running.size()));
    for (int row = 0; row < m_running.size(); ++row) {
        const NDTaskInfo &task = m_running.at(row);
        // Only the sync download direction is tested, so any other direction in the list is
        // labelled "Upload".
        const bool download = task.direction() == NDTransferDirectionSyncDownload;
        setCell(m_runningTable, row, 0, localized(download ? "Download" : "Upload"));
        setCell(m_runningTable, row, 1, lastComponent(task.path()));
        setCell(m_runningTable, row, 2, task.taskId());
        setCell(m_runningTable, row, SizeColumn, sizeText(task));
        setCell(m_runningTable, row, StateColumn, stateText(task));
    }
}

void SyncDiskDetailListWindowController::taskStateChanged(const NDTaskInfo &task)
{
    if (!m_visible || !NDTransferIsSyncDirection(task.direction()))
        return;
    // This call also stores the new state and byte count in m_running, so the status cell is
    // refreshed for every sync task, whatever its state.
    updateRow(task, StateColumn);
    switch (task.task_state()) {
    case NDTaskStateTransferring:
        updateRow(task, SizeColumn);
        break;
    case NDTaskStateComplete:
        // A completed task is not removed from the table by hand; the queued reload fetches the
        // list again, which keeps m_running and the rows aligned.
        tableReload();
        break;
    default:
        break;
    }
}

// Finds the row by task id and ignores a task that is not in m_running; such a task can appear
// with the next load. Nothing is inserted or removed here, so row numbers stay valid.
void SyncDiskDetailListWindowController::updateRow(const NDTaskInfo &task, int column)
{
    for (int row = 0; row < m_running.size(); ++row) {
        // A reference, not a copy: the change must reach m_running, since the cell text is built
        // from the stored task.
        NDTaskInfo &shown = m_running[row];
        if (shown.taskId() != task.taskId())
            continue;
        shown.setTask_state(task.task_state());
        shown.setTotal_transferred_bytes(task.total_transferred_bytes());
        if (task.task_state() == NDTaskStateError)
            shown.setMessage(task.message());
        setCell(m_runningTable, row, column, column == SizeColumn ? sizeText(shown) : stateText(shown));
        return;
    }
}

void SyncDiskDetailListWindowController::clearAllFinishedAction()
{
    AlertRequest question;
    question.messageText = localized("Tips");
    question.informativeText = localized("Are you sure to clear completed synchronization information?");
    question.buttons = QStringList{localized("OK"), localized("Cancel")};
    question.style = AlertRequest::Informational;
    // The answer is compared with a position in the button list: 0 is "OK" here. Reordering the
    // buttons means changing this test.
    if (AlertPresenter::shared().present(question) != 0)
        return;
    // The hold makes tableReload() ignore changes announced during the clearing. loadData() does
    // not check for the hold, so the reload below still works.
    NDUtil::addHodingTheWindow(this);
    const QList<SyncDiskFile> cleared = m_finished;
    SyncDiskHistory::clearFinished(m_folder, cleared);
    loadData(true);
    NDUtil::cancelHodingTheWindow(this);
}

// Returns copies, so a caller that changes a folder's state must write it back to m_folder, as
// pauseOrResume() does.
QList<SyncDisk> SyncDiskDetailListWindowController::targets() const
{
    if (m_folder)
        return {*m_folder};
    return SyncDiskController::sharedSyncDiskController().storedSyncDisks();
}

void SyncDiskDetailListWindowController::syncControlAction()
{
    // The label is the state. If it reads as pause, `pause` is true, the label becomes "Start" and
    // the targets are set to paused; the next click finds "Start" and resumes them.
    const bool pause = m_control->text() == localized("Sync_Pause");
    m_control->setText(localized(pause ? "Start" : "Sync_Pause"));
    pauseOrResume(pause);
    loadData(false);
}

void SyncDiskDetailListWindowController::pauseOrResume(bool pause)
{
    SyncDiskController &controller = SyncDiskController::sharedSyncDiskController();
    for (SyncDisk folder : targets()) {
        // Set before the controller call and the posting, so both receive the new state. Resuming
        // gives "waiting", not "running".
        folder.workingState = pause ? SyncDiskStatePaused : SyncDiskStateWaiting;
        if (pause)
            controller.syncPause(folder);
        else
            controller.syncStart(folder);
        NotificationCenter::defaultCenter().post(
            pause ? Notice::syncDiskPause() : Notice::syncDiskStart(),
            QVariant::fromValue(folder));
        // The loop works on copies. Without this the shown folder would keep its old state, and
        // the next translateLanguage() would put the wrong label on the button.
        if (m_folder && m_folder->diskId == folder.diskId)
            m_folder->workingState = folder.workingState;
    }
}
