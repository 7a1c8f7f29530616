/*
 * Shows the user's transfer tasks in a table and passes the start, pause, delete and detail
 * buttons on to TransferControl. The rows live in the model: loadTask() fills it whenever the
 * window becomes visible, and task-state notifications then update or add single rows through
 * applyTaskChange(). m_listing is the gate between the two: it opens after a load and closes at
 * logout. A timer refreshes the speeds and the visible rows. Notifications can arrive on other
 * threads, so their handlers move to the window's thread before they touch the model.
 */
#include "KRTransferListWindowController.h"

#include "Clock.h"
#include "KRTransferDetailWindowController.h"
#include "KRWindowControl.h"
#include "NDNewSeverApi.h"
#include "NDProgressModelWindow.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "TransferControl.h"
#include "TransferListDelegate.h"
#include "TransferListModel.h"
#include "WindowFocus.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The name that ties the progress sheet to its work: loadProgressWindow() registers deleteTask()
// under it and hands the same name to the sheet.
const QString kDeleteTask = QStringLiteral("com.nimbraBox.deleteTask");
const QString kBeaconCategory = QStringLiteral("传输任务");

using NDUtil::localized;

void stopTransfer(const NDTaskInfo &task)
{
    NotificationCenter::defaultCenter().post(Notice::stopTransfer(), QVariant::fromValue(task));
}

} // namespace

KRTransferListWindowController::KRTransferListWindowController(QWidget *parent)
    : KRWindowController(parent), m_model(new TransferListModel(this))
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(Notice::taskStateChanged(), this,
                       [this](const Notification &note) { taskStateDidChanged(note); });
    center.addObserver(Notice::logout(), this, [this](const Notification &) {
        // The model feeds a table and may only be changed on the window's thread, so a logout
        // reported elsewhere is queued to it.
        if (QThread::currentThread() == thread())
            logout();
        else
            QMetaObject::invokeMethod(this, [this] { logout(); }, Qt::QueuedConnection);
    });
}

KRTransferListWindowController::~KRTransferListWindowController()
{
    // The handlers capture this window by plain pointer and must not be called once it is gone.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// One table for building and translating the buttons: the member that holds the button, the key of
// its text and the slot it calls. The order here is the order from left to right, and a new button
// needs only a member and a line here.
const QList<KRTransferListWindowController::BarButton> &KRTransferListWindowController::barButtons()
{
    using W = KRTransferListWindowController;
    static const QList<BarButton> buttons = {{&W::m_startButton, "Start", &W::goStartTask},
                                             {&W::m_pauseButton, "Pause", &W::goPauseTask},
                                             {&W::m_deleteButton, "Delete", &W::goDeleteTask},
                                             {&W::m_deleteCompletedButton, "Delete Completed", &W::goDeleteFinishTask},
                                             {&W::m_detailButton, "Transfer Detail", &W::goDetailTask}};
    return buttons;
}

void KRTransferListWindowController::windowDidLoad()
{
    auto *bar = new QHBoxLayout;
    for (const BarButton &each : barButtons()) {
        auto *button = new QPushButton(this);
        // Stores the button in the member its entry names, for example m_startButton for the
        // first.
        this->*each.field = button;
        connect(button, &QPushButton::clicked, this, each.action);
        bar->addWidget(button);
    }
    m_termButton = new QComboBox(this);
    // Three empty entries hold the places; translateLanguage() fills them by index.
    // goShowTermTask() relies on the same order: all, finished, unfinished.
    m_termButton->addItems({QString(), QString(), QString()});
    m_termButton->setMinimumWidth(130);
    // activated is emitted for a choice by the user only, so changing the box from code does not
    // set the filter.
    connect(m_termButton, &QComboBox::activated, this, &KRTransferListWindowController::goShowTermTask);
    bar->addStretch(1);
    bar->addWidget(m_termButton);

    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new TransferListDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setCornerButtonEnabled(false);
    m_table->verticalHeader()->hide();
    // Every row is as tall as the others: the view never measures rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(TransferListDelegate::RowHeight);
    QHeaderView *header = m_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    // The last column takes what is left.
    static const int widths[] = {76, 180, 72, 152, 84, 110, 130, 120};
    for (int column = 0; column < int(std::size(widths)); ++column)
        m_table->setColumnWidth(column, widths[column]);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    translateLanguage();
    // The language may have changed in another window.
    whenAWindowGetsFocus(this, [this] { translateLanguage(); });
    resize(1120, 740);
    KRWindowController::windowDidLoad();

    m_timer = new QTimer(this);
    m_timer->setInterval(Clock::intervalMs(1000));
    connect(m_timer, &QTimer::timeout, this, &KRTransferListWindowController::timerFire);
    m_timer->start();
}

void KRTransferListWindowController::translateLanguage()
{
    // The buttons and the box below are created in windowDidLoad(); before that their pointers
    // cannot be used.
    if (!isWindowLoaded())
        return;
    setWindowTitle(localized("Transmission"));
    for (const BarButton &each : barButtons())
        (this->*each.field)->setText(localized(each.key));
    m_termButton->setItemText(0, localized("All tasks"));
    m_termButton->setItemText(1, localized("finished"));
    m_termButton->setItemText(2, localized("unfinished"));
    m_model->translate();
}

NDProgressModelWindow *KRTransferListWindowController::progressWindow() const
{
    return m_progressWindow;
}

void KRTransferListWindowController::showWindow()
{
    KRWindowControl::front(this);
}

void KRTransferListWindowController::setVisible(bool visible)
{
    KRWindowController::setVisible(visible);
    // Each showing loads the list afresh, which makes up for the changes that did not reach the
    // rows before. Hiding leaves the rows as they are.
    if (visible)
        loadTask();
}

void KRTransferListWindowController::loadTask()
{
    m_model->load(TransferControl::tasks(NDTransferDirectionDownload));
    // Opened only after the load, so that reported changes meet a filled model.
    m_listing = true;
}

void KRTransferListWindowController::logout()
{
    // The old user's tasks may still report; nothing is shown until the
    // lists are built again for the next user.
    m_listing = false;
    m_model->clear();
}

void KRTransferListWindowController::taskStateDidChanged(const Notification &notification)
{
    // The cast below does no checking of its own, so a notification carrying any other type has to
    // stop here.
    if (notification.object.typeId() != qMetaTypeId<NDTaskInfo>())
        return;
    // The record is read where it lies: a change costs one look-up and one
    // copy into the row, also for the many tasks that are not listed.
    const auto *task = static_cast<const NDTaskInfo *>(notification.object.constData());
    if (QThread::currentThread() != thread()) {
        // The pointer leads into the notification, which may be gone when the queued call runs, so
        // the record is captured by value. With this window as the context, Qt drops the call if
        // the window is destroyed first.
        QMetaObject::invokeMethod(this, [this, copy = *task] { applyTaskChange(copy); }, Qt::QueuedConnection);
        return;
    }
    applyTaskChange(*task);
}

void KRTransferListWindowController::applyTaskChange(const NDTaskInfo &task)
{
    // Tested here and not in the caller, so that a change queued from another thread before a
    // logout is also stopped when it runs after it.
    if (!m_listing)
        return;
    const qint32 direction = task.direction();
    // The list holds the user's own uploads and downloads: a folder's
    // children and a sync folder's files come by the thousand and are not
    // rows of it, so they cost nothing more than this test.
    if (direction != NDTransferDirectionUpload && direction != NDTransferDirectionDownload)
        return;
    // A listed task is done with here; only an unknown one goes on to the question whether it
    // should become a new row.
    if (m_model->taskChanged(task))
        return;
    // A task that began while the window is open is shown at once. One the
    // engine no longer holds was deleted: a late report must not bring it back.
    if (!TransferControl::isHeld(task.taskId()))
        return;
    m_model->addTask(task);
}

void KRTransferListWindowController::timerFire()
{
    // A hidden window is rebuilt when it is next opened.
    if (!isVisible() || !m_table)
        return;
    m_model->updateSpeeds();
    // Only rows in view are repainted. rowAt(0) gives the row at the top edge, or -1 when the
    // table has no rows.
    const int first = m_table->rowAt(0);
    if (first < 0)
        return;
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    // The rows end above the bottom edge. With five rows in a tall window rowAt() gives -1 and the
    // last row becomes 4.
    if (last < 0)
        last = m_model->rowCount() - 1;
    m_model->refreshRows(first, last);
}

QList<int> KRTransferListWindowController::selectedRows() const
{
    QList<int> rows;
    if (!m_table)
        return rows;
    const int count = m_model->rowCount();
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        if (index.row() >= 0 && index.row() < count)
            rows << index.row();
    }
    // Qt gives the selection in no particular order. deleteTask() walks the result backwards and
    // goDetailTask() takes its last entry as the lowest row, so both need it ascending.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void KRTransferListWindowController::goShowTermTask(int item)
{
    m_model->setFilter(item == 0   ? TransferListModel::All
                       : item == 1 ? TransferListModel::Finished
                                   : TransferListModel::Unfinished);
}

void KRTransferListWindowController::goStartTask()
{
    NDNewSeverApi::recordAction(QStringLiteral("开始"), kBeaconCategory, QString());
    for (int row : selectedRows()) {
        const TransferListModel::RowPtr task = m_model->rowAt(row);
        const qint32 state = task->task().task_state();
        // Only waiting, stopped and failed tasks can be started; a running or finished one in the
        // selection is passed over.
        if (state != NDTaskStateIdle && state != NDTaskStateStopped && state != NDTaskStateError)
            continue;
        // Set before resume(), so that a state reported during that call is not overwritten with
        // idle afterwards.
        m_model->setState(task, NDTaskStateIdle);
        TransferControl::resume(task->task().taskId());
    }
}

void KRTransferListWindowController::goPauseTask()
{
    NDNewSeverApi::recordAction(QStringLiteral("暂停"), kBeaconCategory, QString());
    for (int row : selectedRows()) {
        const TransferListModel::RowPtr task = m_model->rowAt(row);
        // The engine is paused by the task's id first, then the observers of the stop notice get
        // the whole task.
        TransferControl::pause(task->task().taskId());
        stopTransfer(task->task());
    }
}

void KRTransferListWindowController::goDeleteTask()
{
    NDNewSeverApi::recordAction(QStringLiteral("删除"), kBeaconCategory, QString());
    // A sheet only for a job that will report: one with nothing to delete
    // would never end.
    if (selectedRows().isEmpty())
        return;
    loadProgressWindow();
}

KRTransferDetailWindowController *KRTransferListWindowController::detailController() const
{
    return m_controller;
}

void KRTransferListWindowController::loadProgressWindow()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Leaves exactly one handler for the job. A second registration would run deleteTask() twice
    // for one sheet.
    center.removeObserver(this, kDeleteTask);
    center.addObserver(kDeleteTask, this, [this](const Notification &) { m_deletedByJob = deleteTask(); });
    // Reset before the sheet is made, because the handler stores the new count during that time
    // and the test below must not see an earlier run's.
    m_deletedByJob = 0;
    // Released at the end of its run, not by closing.
    NDProgressModelWindow *sheet = KRWindowControl::open<NDProgressModelWindow>(
        m_progressWindow,
        {.instance = KRWindowControl::Instance::New, .parent = this, .deleteOnClose = false, .front = false},
        [this] { return new NDProgressModelWindow(localized("Delete"), kDeleteTask, 0, this); });
    // The job ran while the sheet was made; no other sheet's start may run it again.
    center.removeObserver(this, kDeleteTask);
    if (m_deletedByJob == 0)
        sheet->closeSheet();
    connect(sheet, &NDProgressModelWindow::runEnded, sheet, &QObject::deleteLater);
    sheet->beginSheet(this);
}

int KRTransferListWindowController::deleteTask()
{
    const QList<int> rows = selectedRows();
    const int total = int(rows.size());
    if (total == 0)
        return 0;
    const QString counted = localized("DeleteTaskCount");
    const QString completed = localized("Completed");
    NotificationCenter &center = NotificationCenter::defaultCenter();
    int done = 0;
    // Goes from the bottom up, so that the numbers of the rows still to come hold even if a lower
    // one goes away.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        const TransferListModel::RowPtr task = m_model->rowAt(*row);
        // The id is copied and the row pointer held, so both stay usable after the engine has let
        // go of the task.
        const QString taskId = task->task().taskId();
        // Paused before it is removed, so that a running transfer is told to stop while the engine
        // still knows its id.
        TransferControl::pause(taskId);
        // Local files stay: the list deletes tasks, not what they wrote.
        TransferControl::remove(taskId);
        stopTransfer(task->task());
        m_model->markRemoved(task);
        ++done;
        // With three rows selected the first report reads "<DeleteTaskCount> 3,<Completed> 1",
        // with the two words localized, and carries total 3 and done 1; the last one carries 3 and
        // 3.
        const RefreshModel report(QStringLiteral("%1 %2,%3 %4").arg(counted).arg(total).arg(completed).arg(done),
                                  total, done);
        center.post(kRefreshModalProgress, QVariant::fromValue(report));
    }
    // The rows leave the table together with the lists.
    m_model->dropRemoved();
    // The caller keeps this number in m_deletedByJob, where 0 means that no progress was reported.
    return done;
}

void KRTransferListWindowController::goDeleteFinishTask()
{
    // Goes by the state of each row in the model and ignores the selection. Rows are only marked
    // in the loop and dropped together after it.
    for (qsizetype row = m_model->rowCount() - 1; row >= 0; --row) {
        const TransferListModel::RowPtr task = m_model->rowAt(row);
        const qint32 state = task->task().task_state();
        // Two states count as finished: a normal completion and an instant one.
        if (state != NDTaskStateComplete && state != NDTaskStateInstantDone)
            continue;
        TransferControl::remove(task->task().taskId());
        m_model->markRemoved(task);
    }
    m_model->dropRemoved();
}

void KRTransferListWindowController::goDetailTask()
{
    NDNewSeverApi::recordAction(QStringLiteral("查看详情"), kBeaconCategory, QString());
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    const int current = m_table->selectionModel()->currentIndex().row();
    // With several rows selected the current one is shown, if it belongs to the selection. For
    // rows 2, 5 and 7, current row 5 gives 5; current row 9, or -1 for none, gives 7, the lowest
    // in the table.
    const TransferListModel::RowPtr task = m_model->rowAt(rows.contains(current) ? current : rows.last());
    KRTransferDetailWindowController *detail = KRWindowControl::open(
        m_controller, {.parent = this, .deleteOnClose = false, .front = false});
    // The task has to be set before the window is shown, since showing it fills the fields. That
    // is why open() is told not to bring it to the front itself.
    detail->setTask(task->task());
    detail->showWindow();
}
