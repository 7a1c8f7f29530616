// The transfer list's figures: what the once-a-second refresh, a change
// notification, an opening, a delete of every task and a row's memory cost
// with 10,000 stored tasks, next to 100 tasks and to the engine's own calls.
//
//   bench-transferlist [--tasks N] [--ticks N]
//
// The list is opened offscreen at its default size over the real managers,
// signed in against the local service in this process.

#include "KRTransferListWindowController.h"
#include "LocalServiceHarness.h"
#include "NDConfig.h"
#include "NDDownloadTableOperation.h"
#include "NDProgressModelWindow.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"
#include "TestEnvironment.h"
#include "TransferListDelegate.h"
#include "TransferListModel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QTableView>
#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

// Measures list windows in several passes that share one signed-in Session. An OpenList stores a
// task set, opens a window over it and feeds it changes through the notification center, as the
// engine would. A small and a large list are first refreshed side by side, then notifications are
// timed with one window at a time, and last a single window is reopened, weighed and emptied. Each
// pass replaces the stored tasks, so storeTasks() has to finish loading before a window is opened
// or refilled. Most goals are ratios, which depend less on the machine's speed.
const QString kTaskStateChanged = QStringLiteral("TASK_STATE_CHANGED");
// How many tasks at the front of a set are made to run. makeTasks() leaves them stopped and
// OpenList::open() starts them, so a set needs at least this many tasks.
constexpr int kRunning = 8;

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// for 60 refreshes, the one at index 30. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Bytes handed out by glibc's malloc and not yet freed. The difference between two calls is what
// the code between them kept; trimming first returns free memory so that leftovers disturb the
// figure less.
size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void goal(const char *name, double measured, const char *unit, const char *comparison, double target, bool met)
{
    std::printf("goal %s: %.2f%s (target %s %.2f%s) %s\n", name, measured, unit, comparison, target, unit,
                met ? "met" : "short");
}

// Counts the table's repaints, to show that a refresh painted something.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on to the table, so the painting really happens and
        // its cost stays in the measured time.
        return false;
    }
};

// The signed-in user "alice" of the service, whose stored tasks the managers load.
class Session
{
public:
    bool start()
    {
        if (!m_service.isRunning())
            return false;
        std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
        if (!config)
            return false;
        // The service's address is saved to the configuration before the user signs in and before
        // any task is loaded.
        config->setServerHost(m_service.baseUrl());
        if (!NDConfig::saveConfigInfo(*config))
            return false;
        m_service.addUser(QStringLiteral("alice"), QStringLiteral("secret"),
                          QJsonObject{{QStringLiteral("user_name"), QStringLiteral("alice")}});
        const LocalServiceHarness::SignIn session = m_service.signIn(QStringLiteral("alice"));
        NDUserSession *user = NDUserSession::shareUserSession();
        user->setSessionid(session.sessionId);
        user->setCsrfString(session.csrf);
        NDUserInfo info;
        info.userName = QStringLiteral("alice");
        user->setLoginUserinfo(info);
        m_param = NetworkParam(m_service.baseUrl(), m_service.baseUrl(), session.sessionId);
        // Counts finished loads, which storeTasks() waits on. The callback holds this object's
        // address, so the destructor has to remove the observer.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("LOADTASK"), this,
                                                        [this](const Notification &) { ++m_loads; });
        return true;
    }
    ~Session() { NotificationCenter::defaultCenter().removeObserver(this); }

    // Replaces the stored tasks and has the managers load them.
    bool storeTasks(const QList<NDTaskInfo> &tasks)
    {
        NDTransferManager::pauseAllTransferTask();
        NDDownloadTableOperation &table = NDDownloadTableOperation::shardDownloadTable();
        // The table is emptied first, so the stored tasks are exactly the given ones. An empty
        // list skips the insert and leaves the table empty.
        table.deleteData({{DBOperationMethodKey, DBOperationMethodValue_All}});
        if (!tasks.isEmpty()
            && !table.insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                                  {DBOperationParamsKey, QVariant::fromValue(tasks)}}))
            return false;
        // Read before the load is triggered, so a notification posted during the call below counts
        // as well as one that arrives later.
        const int before = m_loads;
        NDTransferManager::setNetworkParam(m_param);
        // Handles events while waiting and gives up after 60 seconds, which callers treat as a
        // failure.
        return QTest::qWaitFor([&] { return m_loads > before; }, 60000);
    }

private:
    LocalServiceHarness m_service;
    NetworkParam m_param;
    int m_loads = 0;
};

// Uploads and downloads in mixed states, newest last; the first kRunning
// are the ones that run. Each set has ids of its own.
QList<NDTaskInfo> makeTasks(int count, const QString &prefix)
{
    // Picked by i % 6 for the tasks after the running ones: task 8 gets index 2 and is an error,
    // task 10 gets index 4 and is paused.
    static const qint32 states[] = {NDTaskStateStopped, NDTaskStateComplete, NDTaskStateError,
                                    NDTaskStateInstantDone, NDTaskStatePaused, NDTaskStateComplete};
    QList<NDTaskInfo> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i) {
        NDTaskInfo task;
        // Six padded digits make the ids sort as text in the same order as by number:
        // "small-000007" comes before "small-000010".
        task.setTaskId(QStringLiteral("%1-%2").arg(prefix).arg(i, 6, 10, QLatin1Char('0')));
        const bool upload = i % 2 == 0;
        task.setDirection(upload ? NDTransferDirectionUpload : NDTransferDirectionDownload);
        const QString name = QStringLiteral("file %1.%2").arg(i).arg(i % 3 ? QStringLiteral("docx") : QStringLiteral("jpg"));
        task.setPath(QStringLiteral("/projects/folder %1/").arg(i % 50) + name);
        task.setPath_type(QStringLiteral("self"));
        if (upload)
            task.setLocalPath(QStringLiteral("/home/alice/Documents/folder %1/").arg(i % 50) + name);
        else
            task.setDownloadPath(QStringLiteral("/home/alice/Downloads/") + name);
        // Sizes run from 1 to 97 MiB and then repeat: task 100 gets 1 + 100 % 97 = 4 MiB.
        task.setFileSize(qint64(1 + i % 97) * 1024 * 1024);
        task.setTask_state(i < kRunning ? NDTaskStateStopped : states[i % std::size(states)]);
        task.setTotal_transferred_bytes(task.fileSize() / 3);
        // Failed tasks alone carry an error code, so the record agrees with its state.
        if (task.task_state() == NDTaskStateError)
            task.setError_Code(17091801);
        tasks << task;
    }
    return tasks;
}

// Takes the notification route instead of calling the window, so the timings include the dispatch
// to its observers.
void post(const NDTaskInfo &task)
{
    NotificationCenter::defaultCenter().post(kTaskStateChanged, QVariant::fromValue(task));
}

// Delivers what is already queued, then lets the event loop handle the rest. Repaints that a
// change merely requested are carried out here, so where this call stands decides whether painting
// is timed.
void flushEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// One list window opened over a stored set, with its running tasks.
struct OpenList
{
    int tasks = 0;
    std::unique_ptr<KRTransferListWindowController> window;
    QList<NDTaskInfo> running;
    PaintCounter paints;
    QList<double> refreshMs;
    int painted = 0;
    double listedNoteUs = 0;
    double childNoteUs = 0;

    // Integer division leaves out a row that is partly visible: a 610 pixel viewport with 40 pixel
    // rows would give 15.
    int visibleRows() const
    {
        return window->mTransferTable()->viewport()->height() / TransferListDelegate::RowHeight;
    }

    // Stores and loads the set before it creates the window, so the window opens over the full
    // list. Then it starts the first kRunning tasks by notification. Returns false when storing
    // fails or the row count is off.
    bool open(Session &session, int count, const QString &prefix)
    {
        tasks = count;
        const QList<NDTaskInfo> stored = makeTasks(count, prefix);
        if (!session.storeTasks(stored))
            return false;
        window = std::make_unique<KRTransferListWindowController>();
        window->show();
        flushEvents();
        // Item views paint on their viewport, so a filter on the table itself would miss these
        // paints.
        window->mTransferTable()->viewport()->installEventFilter(&paints);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < kRunning; ++i) {
            NDTaskInfo task = stored.at(i);
            task.setTask_state(NDTaskStateTransferring);
            // Start and current totals are equal here, so nothing counts as moved since the start
            // time.
            task.setStart_transferred_bytes(task.total_transferred_bytes());
            task.setStart_time_ms(startMs);
            running << task;
            post(task);
        }
        // Checked after the posts, so it also shows that a change to a listed task adds no second
        // row.
        return window->model()->rowCount() == count;
    }

    // The running tasks report between ticks, as the engine does.
    void advance()
    {
        for (NDTaskInfo &task : running) {
            // Every report moves the total by 64 KiB, so each running row has something new to
            // show at the next refresh.
            task.setTotal_transferred_bytes(task.total_transferred_bytes() + 65536);
            post(task);
        }
    }

    // One refresh with the repaint it causes.
    void tick()
    {
        // Cleared here, so paints caused by the notifications before this tick are not credited to
        // it.
        paints.paints = 0;
        QElapsedTimer timer;
        timer.start();
        // Called directly instead of waiting for the window's own timer, so the refresh starts at
        // a known moment.
        window->timerFire();
        flushEvents();
        // Taken after the events are flushed, so the sample holds both the refresh and its
        // painting.
        refreshMs << msSince(timer);
        painted += paints.paints;
    }

    // The best of several batches: a change of the newest (visible) task,
    // and one of a folder's child, which the list does not show.
    void timeNotifications()
    {
        const int rounds = 1000;
        // Row 0 is the newest task, which is in view, so changing it is the case where the list
        // has real work to do.
        NDTaskInfo listed = window->model()->rowAt(0)->task();
        listed.setTask_state(NDTaskStateTransferring);
        NDTaskInfo child = listed;
        // A new id and the child direction make this a task without a row. Its time shows what a
        // notification costs when the list has nothing to update.
        child.setTaskId(QStringLiteral("folder-child"));
        child.setDirection(NDTransferDirectionFolderDownloadChild);
        // Times 30 batches of 1000 posts and keeps the fastest, since other activity on the
        // machine can only slow a batch down. The record is taken by reference, so its byte count
        // keeps growing and no post repeats the one before.
        const auto best = [&](NDTaskInfo &task) {
            double fastest = 1e30;
            for (int batch = 0; batch < 30; ++batch) {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < rounds; ++i) {
                    task.setTotal_transferred_bytes(task.total_transferred_bytes() + 1);
                    post(task);
                }
                // Milliseconds per batch become microseconds per post: 5 ms for 1000 posts is 5 us
                // each.
                fastest = std::min(fastest, msSince(timer) * 1000.0 / rounds);
                // Flushed after the time is taken, so the figure is the direct cost of a
                // notification without the painting it leads to.
                flushEvents();
            }
            return fastest;
        };
        listedNoteUs = best(listed);
        childNoteUs = best(child);
    }
};

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment environment;
    // Must be set before QApplication is created, which is when Qt picks its platform plugin. A
    // value from the caller's environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption tasksOption(QStringLiteral("tasks"), QStringLiteral("stored tasks"), QStringLiteral("N"),
                                         QStringLiteral("10000"));
    const QCommandLineOption ticksOption(QStringLiteral("ticks"), QStringLiteral("refreshes timed"),
                                         QStringLiteral("N"), QStringLiteral("60"));
    parser.addOptions({tasksOption, ticksOption});
    parser.process(app);
    const int count = parser.value(tasksOption).toInt();
    // Has to be at least 1: the table below divides by it and reads the largest of the refresh
    // times.
    const int ticks = parser.value(ticksOption).toInt();

    Session session;
    if (!session.start()) {
        std::printf("transfer list: the local service could not be started\n");
        return 1;
    }

    // Both lists stay open and tick in turns, so that both see the same
    // machine; the changes are timed with one list open at a time, in
    // alternating rounds, keeping each size's best.
    OpenList small;
    if (!small.open(session, 100, QStringLiteral("small")))
        return 1;
    OpenList large;
    if (!large.open(session, count, QStringLiteral("large")))
        return 1;
    for (int tick = 0; tick < ticks; ++tick) {
        small.advance();
        large.advance();
        // Handles what the reports queued for both lists, so that work does not fall into the
        // first tick.
        flushEvents();
        small.tick();
        large.tick();
    }
    // Read while the window still exists; the resets below destroy it.
    const int visibleRows = large.visibleRows();
    small.window.reset();
    large.window.reset();
    for (int round = 0; round < 3; ++round) {
        for (OpenList *list : {&small, &large}) {
            // Lives for one pass of the loop, so its window is gone before the other size is
            // opened.
            OpenList again;
            if (!again.open(session, list->tasks, QStringLiteral("notes")))
                return 1;
            again.timeNotifications();
            // The first round assigns, because the fields start at 0 and a minimum against 0 would
            // stay 0.
            list->listedNoteUs = round == 0 ? again.listedNoteUs : std::min(list->listedNoteUs, again.listedNoteUs);
            list->childNoteUs = round == 0 ? again.childNoteUs : std::min(list->childNoteUs, again.childNoteUs);
        }
    }
    std::printf("%-8s %8s %14s %13s %13s %16s %16s\n", "tasks", "visible", "refresh median", "refresh worst",
                "paints/tick", "note listed", "note child");
    for (const OpenList *list : {&small, &large}) {
        std::printf("%-8d %8d %11.3f ms %10.3f ms %13.1f %13.2f us %13.2f us\n", list->tasks,
                    visibleRows, median(list->refreshMs),
                    *std::max_element(list->refreshMs.cbegin(), list->refreshMs.cend()),
                    double(list->painted) / ticks, list->listedNoteUs, list->childNoteUs);
    }
    const double smallRefreshMs = median(small.refreshMs);
    const double largeRefreshMs = median(large.refreshMs);

    // Opening again, next to the engine's list alone.
    const QList<NDTaskInfo> stored = makeTasks(count, QStringLiteral("bench"));
    if (!session.storeTasks(stored))
        return 1;
    auto window = std::make_unique<KRTransferListWindowController>();
    // The first showing is left out of the timing, so the runs below measure opening a window that
    // has been open before.
    window->show();
    QCoreApplication::processEvents();
    double openMs = 1e30, listMs = 1e30;
    for (int run = 0; run < 3; ++run) {
        // Hidden before the clock starts, so closing is not part of the figure.
        window->hide();
        QElapsedTimer timer;
        timer.start();
        window->showWindow();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        openMs = std::min(openMs, msSince(timer));
        // The engine's list, made and let go, as an opening lets the last
        // opening's records go.
        timer.restart();
        qsizetype listed = 0;
        {
            // The list covers uploads too, in spite of the argument: the check below requires as
            // many records as there are stored tasks of both kinds.
            const QList<NDTaskInfo> list = NDTransferManager::getTranferList(NDTransferDirectionDownload);
            listed = list.size();
        }
        listMs = std::min(listMs, msSince(timer));
        // With a partial list the ratio would compare unequal amounts of work, so the run stops.
        if (listed != count)
            return 1;
    }

    // Bytes per row: the window's rows, next to the same records in a plain list.
    window->model()->clear();
    size_t before = heapInUse();
    // Refills the emptied model, so the growth since the reading above is what the rows take,
    // shared out over the tasks.
    window->loadTask();
    const double windowBytes = double(heapInUse() - before) / count;
    // The rows are dropped before the new baseline is read, so the records are weighed without
    // them.
    window->model()->clear();
    before = heapInUse();
    double recordBytes = 0;
    {
        const QList<NDTaskInfo> records = NDTransferManager::getTranferList(NDTransferDirectionDownload);
        // Read inside the block, while the list is still alive; after it the records would already
        // be freed.
        recordBytes = double(heapInUse() - before) / count;
    }
    window->loadTask();

    // Deleting every task: the engine's calls alone (the list holding no
    // rows, so it ignores what the engine posts), then through the sheet;
    // in turns, the best of two each, as the store's disk work varies.
    double engineDeleteMs = 1e30, sheetDeleteMs = 1e30;
    bool allGone = true;
    for (int round = 0; round < 2; ++round) {
        // The first round has deleted everything, so the second needs the set stored again.
        if (round > 0 && !session.storeTasks(stored))
            return 1;
        window->model()->clear();
        QElapsedTimer timer;
        timer.start();
        for (const NDTaskInfo &task : stored) {
            NDTransferManager::pauseTransfer(task.taskId());
            NDTransferManager::deleteTransfer(task.taskId(), false);
        }
        engineDeleteMs = std::min(engineDeleteMs, msSince(timer));
        // The engine's calls above emptied the store, so the sheet gets the same full set to
        // delete.
        if (!session.storeTasks(stored))
            return 1;
        window->hide();
        // Hiding and showing again fills the cleared model before everything is selected.
        window->showWindow();
        flushEvents();
        window->mTransferTable()->selectAll();
        // Restarted after the selection, so the time runs from the delete command until the
        // progress sheet has gone.
        timer.restart();
        window->goDeleteTask();
        // The delete goes on in the event loop, which this wait keeps running. It gives up after
        // 10 minutes, and then the run counts as failed.
        const bool ended = QTest::qWaitFor([&] { return !window->progressWindow(); }, 600000);
        sheetDeleteMs = std::min(sheetDeleteMs, msSince(timer));
        // Stays true if, in both rounds, the sheet closed, the model holds no task and the engine
        // lists none. Once false it cannot turn true again.
        allGone = allGone && ended && window->model()->allCount() == 0
                  && NDTransferManager::getTranferList(NDTransferDirectionDownload).isEmpty();
    }

    std::printf("\n%-34s %12s %12s %8s\n", "", "window", "engine", "ratio");
    std::printf("%-34s %9.1f ms %9.1f ms %7.2fx\n", "open again / getTranferList(2)", openMs, listMs, openMs / listMs);
    std::printf("%-34s %9.1f ms %9.1f ms %7.2fx\n", "delete all through the sheet", sheetDeleteMs, engineDeleteMs,
                sheetDeleteMs / engineDeleteMs);
    std::printf("%-34s %10.0f B %10.0f B %7.2fx\n", "bytes per row / per record", windowBytes, recordBytes,
                windowBytes / recordBytes);
    std::printf("%d tasks, %d rows visible; the delete %s\n\n", count, visibleRows,
                allGone ? "removed every task and row" : "LEFT TASKS OR ROWS BEHIND");

    // An absolute limit in milliseconds, unlike the ratios that follow.
    goal("refresh median", largeRefreshMs, " ms", "<", 5.0, largeRefreshMs < 5.0);
    // Large list against small: 3.0 ms against 2.5 ms gives 1.20, which meets 1.50. A refresh
    // whose cost grew with the number of tasks would go far beyond that.
    const double refreshRatio = largeRefreshMs / smallRefreshMs;
    goal("refresh scaling", refreshRatio, "x", "<=", 1.5, refreshRatio <= 1.5);
    const double listedRatio = large.listedNoteUs / small.listedNoteUs;
    goal("listed notification scaling", listedRatio, "x", "<=", 1.5, listedRatio <= 1.5);
    const double childRatio = large.childNoteUs / small.childNoteUs;
    goal("folder child notification scaling", childRatio, "x", "<=", 1.5, childRatio <= 1.5);
    goal("opening vs engine list", openMs / listMs, "x", "<=", 1.3, openMs / listMs <= 1.3);
    goal("delete vs engine calls", sheetDeleteMs / engineDeleteMs, "x", "<=", 1.5,
                sheetDeleteMs / engineDeleteMs <= 1.5);
    goal("bytes per row vs records", windowBytes / recordBytes, "x", "<=", 1.5, windowBytes / recordBytes <= 1.5);
    goal("visible rows", visibleRows, "", ">=", 15, visibleRows >= 15);
    window.reset();
    // The exit status tells whether the deletes were complete; goals that fall short are just
    // printed.
    return allGone ? 0 : 1;
}
