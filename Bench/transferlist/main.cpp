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

const QString kTaskStateChanged = QStringLiteral("TASK_STATE_CHANGED");
constexpr int kRunning = 8;

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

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
        table.deleteData({{DBOperationMethodKey, DBOperationMethodValue_All}});
        if (!tasks.isEmpty()
            && !table.insertData({{DBOperationMethodKey, DBOperationMethodValue_Multi},
                                  {DBOperationParamsKey, QVariant::fromValue(tasks)}}))
            return false;
        const int before = m_loads;
        NDTransferManager::setNetworkParam(m_param);
        return QTest::qWaitFor([&] { return m_loads > before; }, 60000);
    }

private:
    LocalServiceHarness m_service;
    NetworkParam m_param;
    int m_loads = 0;
};

// Uploads and downloads in mixed states, newest last; the first kRunning
// are the ones that run.
QList<NDTaskInfo> makeTasks(int count)
{
    static const qint32 states[] = {NDTaskStateStopped, NDTaskStateComplete, NDTaskStateError,
                                    NDTaskStateInstantDone, NDTaskStatePaused, NDTaskStateComplete};
    QList<NDTaskInfo> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i) {
        NDTaskInfo task;
        task.setTaskId(QStringLiteral("bench-%1").arg(i, 6, 10, QLatin1Char('0')));
        const bool upload = i % 2 == 0;
        task.setDirection(upload ? NDTransferDirectionUpload : NDTransferDirectionDownload);
        const QString name = QStringLiteral("file %1.%2").arg(i).arg(i % 3 ? QStringLiteral("docx") : QStringLiteral("jpg"));
        task.setPath(QStringLiteral("/projects/folder %1/").arg(i % 50) + name);
        task.setPath_type(QStringLiteral("self"));
        if (upload)
            task.setLocalPath(QStringLiteral("/home/alice/Documents/folder %1/").arg(i % 50) + name);
        else
            task.setDownloadPath(QStringLiteral("/home/alice/Downloads/") + name);
        task.setFileSize(qint64(1 + i % 97) * 1024 * 1024);
        task.setTask_state(i < kRunning ? NDTaskStateStopped : states[i % std::size(states)]);
        task.setTotal_transferred_bytes(task.fileSize() / 3);
        if (task.task_state() == NDTaskStateError)
            task.setError_Code(17091801);
        tasks << task;
    }
    return tasks;
}

void post(const NDTaskInfo &task)
{
    NotificationCenter::defaultCenter().post(kTaskStateChanged, QVariant::fromValue(task));
}

struct Figures
{
    int tasks = 0;
    int visibleRows = 0;
    double refreshMedianMs = 0;
    double refreshWorstMs = 0;
    double paintsPerTick = 0;
    double listedNoteUs = 0;
    double childNoteUs = 0;
};

// Ticks with the running tasks advanced between them, then notifications.
Figures measureRefresh(Session &session, int count, int ticks)
{
    Figures figures;
    figures.tasks = count;
    const QList<NDTaskInfo> stored = makeTasks(count);
    if (!session.storeTasks(stored))
        return figures;
    KRTransferListWindowController window;
    window.show();
    QCoreApplication::processEvents();
    QTableView *table = window.mTransferTable();
    figures.visibleRows = table->viewport()->height() / TransferListDelegate::RowHeight;
    PaintCounter counter;
    table->viewport()->installEventFilter(&counter);

    // The running tasks are the oldest: stored first, so listed last.
    QList<NDTaskInfo> running;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < kRunning; ++i) {
        NDTaskInfo task = stored.at(i);
        task.setTask_state(NDTaskStateTransferring);
        task.setStart_transferred_bytes(task.total_transferred_bytes());
        task.setStart_time_ms(startMs);
        running << task;
        post(task);
    }
    QList<double> refresh;
    int paints = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        for (NDTaskInfo &task : running) {
            task.setTotal_transferred_bytes(task.total_transferred_bytes() + 65536);
            post(task);
        }
        // What the notifications repaint is not the refresh's.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        counter.paints = 0;
        QElapsedTimer timer;
        timer.start();
        window.timerFire();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        refresh << msSince(timer);
        paints += counter.paints;
    }
    figures.refreshMedianMs = median(refresh);
    figures.refreshWorstMs = *std::max_element(refresh.cbegin(), refresh.cend());
    figures.paintsPerTick = double(paints) / ticks;

    // A listed running task (on screen in both sizes: the newest rows show).
    const int rounds = 2000;
    NDTaskInfo listed = window.model()->rowAt(0)->task;
    listed.setTask_state(NDTaskStateTransferring);
    NDTaskInfo child = listed;
    child.setTaskId(QStringLiteral("folder-child"));
    child.setDirection(NDTransferDirectionFolderDownloadChild);
    const auto timePosts = [&](NDTaskInfo &task) {
        QList<double> batches;
        for (int batch = 0; batch < 5; ++batch) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < rounds; ++i) {
                task.setTotal_transferred_bytes(task.total_transferred_bytes() + 1);
                post(task);
            }
            batches << msSince(timer) * 1000.0 / rounds;
            QCoreApplication::processEvents();
        }
        return median(batches);
    };
    figures.listedNoteUs = timePosts(listed);
    figures.childNoteUs = timePosts(child);
    window.hide();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment environment;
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
    const int ticks = parser.value(ticksOption).toInt();

    Session session;
    if (!session.start()) {
        std::printf("transfer list: the local service could not be started\n");
        return 1;
    }

    const Figures small = measureRefresh(session, 100, ticks);
    const Figures large = measureRefresh(session, count, ticks);
    std::printf("%-8s %8s %14s %13s %13s %16s %16s\n", "tasks", "visible", "refresh median", "refresh worst",
                "paints/tick", "note listed", "note child");
    for (const Figures &f : {small, large}) {
        std::printf("%-8d %8d %11.3f ms %10.3f ms %13.1f %13.2f us %13.2f us\n", f.tasks, f.visibleRows,
                    f.refreshMedianMs, f.refreshWorstMs, f.paintsPerTick, f.listedNoteUs, f.childNoteUs);
    }

    // Opening again, next to the engine's list alone.
    const QList<NDTaskInfo> stored = makeTasks(count);
    if (!session.storeTasks(stored))
        return 1;
    auto window = std::make_unique<KRTransferListWindowController>();
    window->show();
    QCoreApplication::processEvents();
    double openMs = 1e30, listMs = 1e30;
    for (int run = 0; run < 3; ++run) {
        window->hide();
        QElapsedTimer timer;
        timer.start();
        window->showWindow();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        openMs = std::min(openMs, msSince(timer));
        timer.restart();
        const QList<NDTaskInfo> list = NDTransferManager::getTranferList(NDTransferDirectionDownload);
        listMs = std::min(listMs, msSince(timer));
        if (list.size() != count)
            return 1;
    }

    // Bytes per row: the window's rows, next to the same records in a plain list.
    window->model()->clear();
    size_t before = heapInUse();
    window->loadTask();
    const double windowBytes = double(heapInUse() - before) / count;
    window->model()->clear();
    before = heapInUse();
    double recordBytes = 0;
    {
        const QList<NDTaskInfo> records = NDTransferManager::getTranferList(NDTransferDirectionDownload);
        recordBytes = double(heapInUse() - before) / count;
    }
    window->loadTask();

    // Deleting every task: the engine's calls alone, then through the sheet.
    QElapsedTimer timer;
    timer.start();
    for (const NDTaskInfo &task : stored) {
        NDTransferManager::pauseTransfer(task.taskId());
        NDTransferManager::deleteTransfer(task.taskId(), false);
    }
    const double engineDeleteMs = msSince(timer);
    if (!session.storeTasks(stored))
        return 1;
    window->hide();
    window->showWindow();
    QCoreApplication::processEvents();
    window->mTransferTable()->selectAll();
    timer.restart();
    window->goDeleteTask();
    const bool ended = QTest::qWaitFor([&] { return !window->progressWindow(); }, 600000);
    const double sheetDeleteMs = msSince(timer);
    const bool allGone = ended && window->model()->allCount() == 0
                         && NDTransferManager::getTranferList(NDTransferDirectionDownload).isEmpty();

    std::printf("\n%-34s %12s %12s %8s\n", "", "window", "engine", "ratio");
    std::printf("%-34s %9.1f ms %9.1f ms %7.2fx\n", "open again / getTranferList(2)", openMs, listMs, openMs / listMs);
    std::printf("%-34s %9.1f ms %9.1f ms %7.2fx\n", "delete all through the sheet", sheetDeleteMs, engineDeleteMs,
                sheetDeleteMs / engineDeleteMs);
    std::printf("%-34s %10.0f B %10.0f B %7.2fx\n", "bytes per row / per record", windowBytes, recordBytes,
                windowBytes / recordBytes);
    std::printf("%d tasks, %d rows visible; the delete %s\n\n", count, large.visibleRows,
                allGone ? "removed every task and row" : "LEFT TASKS OR ROWS BEHIND");

    goal("refresh median", large.refreshMedianMs, " ms", "<", 5.0, large.refreshMedianMs < 5.0);
    const double refreshRatio = large.refreshMedianMs / small.refreshMedianMs;
    goal("refresh scaling", refreshRatio, "x", "<=", 1.5, refreshRatio <= 1.5);
    const double listedRatio = large.listedNoteUs / small.listedNoteUs;
    goal("listed notification scaling", listedRatio, "x", "<=", 1.5, listedRatio <= 1.5);
    const double childRatio = large.childNoteUs / small.childNoteUs;
    goal("folder child notification scaling", childRatio, "x", "<=", 1.5, childRatio <= 1.5);
    goal("opening vs engine list", openMs / listMs, "x", "<=", 1.3, openMs / listMs <= 1.3);
    goal("delete vs engine calls", sheetDeleteMs / engineDeleteMs, "x", "<=", 1.5,
                sheetDeleteMs / engineDeleteMs <= 1.5);
    goal("bytes per row vs records", windowBytes / recordBytes, "x", "<=", 1.5, windowBytes / recordBytes <= 1.5);
    goal("visible rows", large.visibleRows, "", ">=", 15, large.visibleRows >= 15);
    window.reset();
    return allGone ? 0 : 1;
}
