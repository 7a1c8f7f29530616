/*
 * Builds small task records, loads them into a TransferListModel and compares the cells, row
 * counts and signals that come back. Tests start from load(), which fills the lists; taskChanged()
 * and addTask() then report news of a task, found again by its id. Two effects are held back until
 * asked for: speeds until updateSpeeds(), and deletions until dropRemoved(). Speeds are measured
 * against a clock set through a static function of TransferSpeed, so it outlives any one model and
 * is set and reset around every run. Tests move time by changing a number and never wait.
 */
#include "NDTaskInfo.h"
#include "TestRegistry.h"
#include "TransferListModel.h"
#include "TransferSpeed.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using M = TransferListModel;
// Typed as qint64 so that products such as 2048 * MiB are computed in 64 bits; in a 32-bit int
// that one would overflow.
constexpr qint64 MiB = 1024 * 1024;
// A fixed time in milliseconds. It is far below 2^53, so a double holds it exactly and adding
// whole milliseconds loses nothing.
constexpr double Now = 1.8e12;

// Makes a download with both its paths filled in. The last part of the server path is what the
// Name column has to show, so a folder yields "photos" and a file "report.docx". Tests that need
// an upload or other paths overwrite these fields afterwards.
NDTaskInfo record(const QString &id, qint32 state, qint64 size, qint64 total, bool isDir = false)
{
    NDTaskInfo task;
    task.setTaskId(id);
    task.setDirection(NDTransferDirectionDownload);
    task.setPath(isDir ? QStringLiteral("/team/photos") : QStringLiteral("/team/report.docx"));
    task.setDownloadPath(QStringLiteral("/home/u/Downloads/report.docx"));
    task.setIsDir(isDir);
    task.setTask_state(state);
    task.setFileSize(size);
    task.setTotal_transferred_bytes(total);
    return task;
}

// A running task whose current block began `elapsedMs` ago at `startBytes`
// and has moved `bytes` since.
NDTaskInfo running(const QString &id, qint64 startBytes, qint64 bytes, qint64 size, double elapsedMs)
{
    // The total counts everything moved so far, so it is the block's starting point plus what the
    // block has added.
    NDTaskInfo task = record(id, NDTaskStateTransferring, size, startBytes + bytes);
    task.setStart_transferred_bytes(startBytes);
    task.setStart_time_ms(qint64(Now - elapsedMs));
    return task;
}

// Reads a cell as a view would, through an index and a role. The row counts within the list the
// current filter shows, not within all tasks.
QVariant cell(const M &model, int column, int role = Qt::DisplayRole, int row = 0)
{
    return model.data(model.index(row, column), role);
}

} // namespace

// QTest runs the private slots. One with a matching _data function runs once for each row of that
// table, and init() and cleanup() wrap each of those runs, not just each function.
class tst_TransferRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Stops the clock at one instant, so no test depends on real time. Tests that need time to
        // pass replace it with a clock of their own.
        TransferSpeed::setClock([] { return Now; });
    }
    // Some tests install a clock that refers to a local variable, which is gone once the test
    // returns. Dropping it here keeps the next test from calling it, also when a failed check
    // ended the test early.
    void cleanup() { TransferSpeed::setClock({}); }

    // Each row gives one task's raw fields, then the texts, icon and bar expected from them. The
    // rows cover the edges: nothing moved, zero size, more moved than the size, and states without
    // an icon or text.
    void cellsOfOneRow_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint32>("state");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("total");
        // Values streamed into a row must have exactly the column's type, which is why the 64-bit
        // columns are fed literals with LL; a plain 0 is an int and QTest would reject it.
        QTest::addColumn<qint64>("errorCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("sizeText");
        // The real fraction runs from 0 to 1, so -1 cannot be mistaken for one. It stands for an
        // invalid QVariant, not for a value the model returns.
        QTest::addColumn<double>("bar");   // -1: no bar
        QTest::addColumn<QString>("progressText");
        QTest::addColumn<QString>("stateText");

        const QString none;
        QTest::newRow("file at 0, idle") << false << 0 << 0LL << 0LL << 0LL << none << "Transfer-state-icon"
                                         << "0B/0B" << 0.0 << "0%" << "Waiting";
        // With size 0 the fraction cannot be had by division. A running empty file counts as full,
        // 1.0, while the idle one above stays at 0.0.
        QTest::newRow("zero-byte file running") << false << 1 << 0LL << 0LL << 0LL << none << "Transfer-start-button"
                                                << "0B/0B" << 1.0 << "100%" << "Transferring";
        QTest::newRow("file paused at a quarter") << false << 3 << 4096LL << 1024LL << 0LL << none
                                                  << "Transfer-pause-button" << "1.00 KB / 4.00 KB" << 0.25 << "25%"
                                                  << "Pause";
        // State 2 shares its text with state 3 but not its icon.
        QTest::newRow("state 2 has no icon") << false << 2 << 4096LL << 2048LL << 0LL << none << ""
                                             << "2.00 KB / 4.00 KB" << 0.5 << "50%" << "Pause";
        // For a file the size text keeps the real total, 4.00 KB of 1.00 KB, and only the bar is
        // held at 1.0. 4096 / 1024 would otherwise give 400%.
        QTest::newRow("file past its size") << false << 1 << 1024LL << 4096LL << 0LL << none << "Transfer-start-button"
                                            << "4.00 KB / 1.00 KB" << 1.0 << "100%" << "Transferring";
        QTest::newRow("folder halfway") << true << 1 << 2048LL << 1024LL << 0LL << none << "Transfer-start-button"
                                        << "1.00 KB / 2.00 KB" << 0.5 << "50%" << "Transferring";
        // Unlike a file, a folder has its total held to its size in the text too: 4096 of 1024
        // bytes reads 1.00 KB / 1.00 KB.
        QTest::newRow("folder total past its size") << true << 1 << 1024LL << 4096LL << 0LL << none
                                                    << "Transfer-start-button" << "1.00 KB / 1.00 KB" << 1.0 << "100%"
                                                    << "Transferring";
        // A complete folder shows its full size on both sides even though only 1024 of 2048 bytes
        // were counted. Finished tasks have no bar and no progress text.
        QTest::newRow("folder complete short of its size") << true << 5 << 2048LL << 1024LL << 0LL << none
                                                           << "Transfer-complete-icon" << "2.00 KB / 2.00 KB" << -1.0
                                                           << "" << "Complete";
        // A folder at 0 still shows its size, where a file at 0 shows 0B/0B.
        QTest::newRow("file at 0 of a folder") << true << 0 << 2048LL << 0LL << 0LL << none << "Transfer-state-icon"
                                               << "0.00 KB / 2.00 KB" << 0.0 << "0%" << "Waiting";
        QTest::newRow("complete on the server") << false << 6 << 4096LL << 4096LL << 0LL << none
                                                << "Transfer-complete-icon" << "4.00 KB / 4.00 KB" << -1.0 << ""
                                                << "Instant transfer complete";
        // A failed task has no bar; its progress cell carries the reason instead, the same text as
        // the state column.
        QTest::newRow("failed, coded") << false << 4 << 4096LL << 1024LL << 17091801LL << none << "Transfer-error-icon"
                                       << "1.00 KB / 4.00 KB" << -1.0 << "Network Unavailable"
                                       << "Network Unavailable";
        // With neither a message nor a text for the code, the state column falls back to "Error"
        // and the progress cell stays empty.
        QTest::newRow("failed, no text of its own") << false << 4 << 4096LL << 1024LL << 42LL << none
                                                    << "Transfer-error-icon" << "1.00 KB / 4.00 KB" << -1.0 << ""
                                                    << "Error";
        // The server's message is used for code 42, which has no text of its own. Nothing was
        // moved, so the file reads 0B/0B although its size is 4096.
        QTest::newRow("failed with the server's message") << false << 4 << 4096LL << 0LL << 42LL << "Quota exceeded"
                                                          << "Transfer-error-icon" << "0B/0B" << -1.0
                                                          << "Quota exceeded" << "Quota exceeded";
        // A state outside the known ones leaves icon and state text empty, but size and progress
        // are still worked out: 1024 / 4096 is 25%.
        QTest::newRow("unknown state") << false << 9 << 4096LL << 1024LL << 0LL << none << "" << "1.00 KB / 4.00 KB"
                                       << 0.25 << "25%" << "";
    }

    void cellsOfOneRow()
    {
        QFETCH(bool, isDir);
        QFETCH(qint32, state);
        QFETCH(qint64, size);
        QFETCH(qint64, total);
        QFETCH(qint64, errorCode);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, sizeText);
        QFETCH(double, bar);
        QFETCH(QString, progressText);
        QFETCH(QString, stateText);

        NDTaskInfo task = record(QStringLiteral("t"), state, size, total, isDir);
        task.setError_Code(errorCode);
        task.setMessage(message);
        M model;
        model.load({task});

        QCOMPARE(cell(model, M::StateIcon, M::ImageRole).toString(), icon);
        QCOMPARE(cell(model, M::Size).toString(), sizeText);
        const QVariant fraction = cell(model, M::Progress, M::FractionRole);
        // A missing bar has to be an invalid value rather than 0, since 0 is a real bar for a task
        // that has not begun.
        QCOMPARE(fraction.isValid(), bar >= 0);
        if (bar >= 0)
            QCOMPARE(fraction.toDouble(), bar);
        // Text visibility does not follow the bar: a failed task has no bar but must still show
        // its reason, so only the two complete states hide the text.
        QCOMPARE(cell(model, M::Progress, M::TextVisibleRole).toBool(), state != 5 && state != 6);
        QCOMPARE(cell(model, M::Progress).toString(), progressText);
        QCOMPARE(cell(model, M::StateText).toString(), stateText);
        // Only a running task shows a speed; none is computed yet.
        QCOMPARE(cell(model, M::Speed).toString(), QString());
        // The icon comes from the kind of item: folders share one, and a file's follows its
        // extension, here .docx.
        QCOMPARE(cell(model, M::Name, M::ImageRole).toString(),
                 isDir ? QStringLiteral("folder_16.png") : QStringLiteral("word_16.png"));
        QCOMPARE(cell(model, M::Name).toString(), isDir ? QStringLiteral("photos") : QStringLiteral("report.docx"));
    }

    // The local folder depends on both direction and kind. An upload shows the parent of its local
    // path, a file download the parent of its download path, and a folder download the download
    // path itself.
    void typeAndFolders_data()
    {
        QTest::addColumn<qint32>("direction");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("runningIcon");

        const QString up = QStringLiteral("Transfer-start-button-upload");
        const QString down = QStringLiteral("Transfer-start-button");
        QTest::newRow("upload") << 1 << false << "Upload" << "/home/u/docs" << "/team" << up;
        QTest::newRow("file download") << 2 << false << "Download" << "/home/u/Downloads" << "/team" << down;
        QTest::newRow("folder download") << 2 << true << "Download" << "/home/u/Downloads/box" << "/team" << down;
    }

    void typeAndFolders()
    {
        QFETCH(qint32, direction);
        QFETCH(bool, isDir);
        QFETCH(QString, type);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, runningIcon);

        // Starts paused, so that the later change to running has to replace the icon and text
        // already in place.
        NDTaskInfo task = record(QStringLiteral("t"), 3, 10, 1, isDir);
        task.setDirection(direction);
        task.setPath(QStringLiteral("/team/box"));
        task.setLocalPath(QStringLiteral("/home/u/docs/box"));
        task.setDownloadPath(QStringLiteral("/home/u/Downloads/box"));
        M model;
        model.load({task});
        QCOMPARE(cell(model, M::Type).toString(), type);
        QCOMPARE(cell(model, M::LocalPath).toString(), local);
        QCOMPARE(cell(model, M::RemotePath).toString(), remote);
        // A running task's arrow points the way its bytes go.
        task.setTask_state(NDTaskStateTransferring);
        // The task is matched by its id "t"; a true result means the model holds it.
        QVERIFY(model.taskChanged(task));
        QCOMPARE(cell(model, M::StateIcon, M::ImageRole).toString(), runningIcon);
        QCOMPARE(cell(model, M::StateText).toString(), QStringLiteral("Transferring"));

        // Paths without a folder part show nothing rather than the name.
        task.setPath(QStringLiteral("box"));
        task.setLocalPath(QString());
        task.setDownloadPath(QString());
        // A second load on the same model must leave nothing of the earlier paths behind. This
        // runs for each direction and kind, the folder download included, whose path is shown
        // whole.
        model.load({task});
        QCOMPARE(cell(model, M::RemotePath).toString(), QString());
        QCOMPARE(cell(model, M::LocalPath).toString(), QString());
    }

    // Pins the number and order of the columns as well as their titles. The first and last share a
    // title, leading spaces included, because one holds the state's icon and the other its text.
    void headers()
    {
        M model;
        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column)
            headers << model.headerData(column, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"       Status", "Name", "Type", "Size", "Speed", "Progress", "Local Path",
                                       "Remote Path", "       Status"}));
    }

    // The figure is what the task moved between two refreshes over the time
    // between them: never capped, never a stand-in.
    void speedAtTheTick_data()
    {
        QTest::addColumn<qint64>("bytes");       // moved since the previous refresh
        QTest::addColumn<double>("elapsedMs");   // since the previous refresh
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("speed");

        // 1000 bytes over 2 seconds is 500 B/s. Below 1 MB/s the figures are whole numbers; from
        // there on they have two decimals.
        QTest::newRow("below 1 KB") << 1000LL << 2000.0 << MiB << "500 B / s";
        QTest::newRow("1024 B/s") << 2048LL << 2000.0 << MiB << "1 KB / s";
        QTest::newRow("1,048,576 B/s") << 2 * MiB << 2000.0 << 100 * MiB << "1.00 MB / s";
        QTest::newRow("20 MiB/s") << 40 * MiB << 2000.0 << 1024 * MiB << "20.00 MB / s";
        QTest::newRow("41 MiB/s over a second") << 41 * MiB << 1000.0 << 2048 * MiB << "41.00 MB / s";
        // The task starts at half its size, so 4096 more bytes bring it to exactly 8192. Reaching
        // the size must not blank or change the figure: 4096 bytes in one second is 4 KB / s.
        QTest::newRow("total reached the size") << 4096LL << 1000.0 << 8192LL << "4 KB / s";
        // 400 ms gives no figure while 1000 ms does. The row after it, with no time passed, would
        // otherwise divide by zero.
        QTest::newRow("too short a span: no figure yet") << 1000LL << 400.0 << MiB << "";
        QTest::newRow("no time at all") << 1000LL << 0.0 << MiB << "";
    }

    void speedAtTheTick()
    {
        QFETCH(qint64, bytes);
        QFETCH(double, elapsedMs);
        QFETCH(qint64, size);
        QFETCH(QString, speed);

        double now = Now;
        // The clock reads the local variable by reference, so adding to it moves time for the
        // model at once.
        TransferSpeed::setClock([&now] { return now; });
        // Half the size has been moved before the load. Those bytes must not count: in the first
        // row they would make it 525288 bytes in 2 seconds instead of 1000.
        NDTaskInfo task = running(QStringLiteral("t"), 0, size / 2, size, 0);
        M model;
        model.load({task});
        // Painting asks as often as it likes; the figure changes at the tick only.
        QCOMPARE(cell(model, M::Speed).toString(), QString());
        task.setTotal_transferred_bytes(task.total_transferred_bytes() + bytes);
        QVERIFY(model.taskChanged(task));
        now += elapsedMs;
        // New bytes and a later clock are both in place, yet the cell stays empty until
        // updateSpeeds() runs.
        QCOMPARE(cell(model, M::Speed).toString(), QString());
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed).toString(), speed);
        // Masked, because the alignment may also carry a vertical flag. It holds for rows without
        // a figure as well.
        QCOMPARE(cell(model, M::Speed, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
                 Qt::AlignRight);
    }

    void everyRunningTaskHasItsOwnSpeed()
    {
        // Two tasks at very different rates must not average each other's bytes.
        double now = Now;
        TransferSpeed::setClock([&now] { return now; });
        NDTaskInfo slow = running(QStringLiteral("slow"), 0, 600, MiB, 0);
        NDTaskInfo fast = running(QStringLiteral("fast"), 0, MiB, 100 * MiB, 0);
        M model;
        // The order given here is the row order used below: slow 0, fast 1, paused 2.
        model.load({slow, fast, record(QStringLiteral("paused"), NDTaskStateStopped, MiB, 1000)});
        slow.setTotal_transferred_bytes(slow.total_transferred_bytes() + 1200);
        fast.setTotal_transferred_bytes(fast.total_transferred_bytes() + 4 * MiB);
        model.taskChanged(slow);
        model.taskChanged(fast);
        now += 1200;
        model.updateSpeeds();
        // 1200 bytes in 1.2 seconds is 1000 B/s, and 4 MiB in the same time is 3.33 MB/s.
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 0).toString(), QStringLiteral("1000 B / s"));
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QStringLiteral("3.33 MB / s"));
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 2).toString(), QString());

        // The next span counts from this refresh, not from the start.
        fast.setTotal_transferred_bytes(fast.total_transferred_bytes() + 2 * MiB);
        model.taskChanged(fast);
        now += 1000;
        model.updateSpeeds();
        // 2 MiB in the last second. Counted from the load it would be 6 MiB over 2.2 seconds,
        // about 2.73.
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QStringLiteral("2.00 MB / s"));
        // The slow task is still running but moved nothing in this span, so it shows a zero. An
        // empty cell is kept for tasks with no figure at all.
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 0).toString(), QStringLiteral("0 B / s"));

        // A task that stops shows no speed; run again, it measures afresh
        // rather than across the pause.
        fast.setTask_state(NDTaskStateStopped);
        model.taskChanged(fast);
        // A minute of pause. If the restarted task were measured across it, 3 MiB over 61 seconds
        // would read about 50 KB/s instead of 3.00 MB/s.
        now += 60000;
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QString());
        fast.setTask_state(NDTaskStateTransferring);
        model.taskChanged(fast);
        // The old 2.00 MB / s must not come back on restart; the cell stays empty until the next
        // refresh.
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QString());
        fast.setTotal_transferred_bytes(fast.total_transferred_bytes() + 3 * MiB);
        model.taskChanged(fast);
        now += 1000;
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QStringLiteral("3.00 MB / s"));
        // One that starts over from fewer bytes is not shown a negative figure.
        fast.setTotal_transferred_bytes(0);
        model.taskChanged(fast);
        now += 1000;
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QString());
    }

    // A change repaints every column of its row where the list shown has
    // it (the state text too, which sits beside the icon), and stays in the
    // list it was put in when the lists were built.
    void changeRepaintsItsRowInTheListShown_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<int>("first");   // -1: nothing repainted
        QTest::addColumn<int>("last");

        QTest::newRow("all, running task") << 0 << "run" << 1 << 1;
        QTest::newRow("unfinished, running task") << 2 << "run" << 0 << 0;
        // The changed task is not in the list shown, so it has no row to name there, and the whole
        // list, rows 0 to 1, is repainted.
        QTest::newRow("unfinished, finished task: every row") << 2 << "done" << 0 << 1;
        // The task is listed under this filter, but its change sends no signal.
        QTest::newRow("finished: left to the tick") << 1 << "done" << -1 << -1;
        QTest::newRow("task not listed") << 0 << "child" << -1 << -1;
    }

    void changeRepaintsItsRowInTheListShown()
    {
        QFETCH(int, filter);
        QFETCH(QString, taskId);
        QFETCH(int, first);
        QFETCH(int, last);

        M model;
        model.load({record(QStringLiteral("done"), NDTaskStateComplete, 10, 10),
                    record(QStringLiteral("run"), NDTaskStateTransferring, 10, 1),
                    record(QStringLiteral("idle"), NDTaskStateIdle, 10, 0)});
        // Set before the spy is attached, so that only signals caused by the change are counted.
        model.setFilter(M::Filter(filter));
        const int rows = model.rowCount();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Completing under "unfinished" keeps the row there with its new state.
        NDTaskInfo now = record(taskId, NDTaskStateComplete, 10, 10);
        QCOMPARE(model.taskChanged(now), taskId != QLatin1String("child"));
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.allCount(), 3);
        // Still 1 after "run" completes: a change of state alone does not move a task from the
        // unfinished list to the finished one.
        QCOMPARE(model.finishedCount(), 1);
        if (first < 0) {
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        const QModelIndex topLeft = changed.first().at(0).toModelIndex();
        const QModelIndex bottomRight = changed.first().at(1).toModelIndex();
        // One signal must span from column 0 to the last column, the state text.
        QCOMPARE(QList<int>({topLeft.row(), topLeft.column(), bottomRight.row(), bottomRight.column()}),
                 QList<int>({first, 0, last, M::StateText}));
        // The changed task may be absent from the list shown, as "done" is under the unfinished
        // filter; rowOf() then gives -1 and there is no cell to read.
        if (model.rowOf(taskId) >= 0)
            QCOMPARE(model.data(model.index(int(model.rowOf(taskId)), M::StateText)).toString(),
                     QStringLiteral("Complete"));
    }

    // A task that began after the lists were built goes first, into "all"
    // and the list its state puts it in; a second report only changes it.
    void addedTaskGoesFirstInItsLists()
    {
        M model;
        model.load({record(QStringLiteral("old-done"), NDTaskStateComplete, 10, 10),
                    record(QStringLiteral("old-run"), NDTaskStateStopped, 10, 1)});
        model.setFilter(M::Unfinished);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.addTask(record(QStringLiteral("new-done"), NDTaskStateComplete, 10, 10));
        QCOMPARE(inserted.count(), 0);   // not in the list shown
        model.addTask(record(QStringLiteral("new-run"), NDTaskStateIdle, 10, 0));
        QCOMPARE(inserted.count(), 1);
        // The second argument of rowsInserted is the first new row.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        model.addTask(record(QStringLiteral("new-run"), NDTaskStateError, 10, 0));
        QCOMPARE(inserted.count(), 1);

        // Returns the ids shown under a filter and checks that rowOf() leads back to each row.
        // QCOMPARE cannot be used here, as it returns without a value, so a mismatch adds an extra
        // entry that makes the caller's comparison fail. The filter stays set afterwards.
        const auto listed = [&model](M::Filter filter) {
            model.setFilter(filter);
            QStringList ids;
            for (int row = 0; row < model.rowCount(); ++row) {
                ids << model.rowAt(row)->task().taskId();
                if (model.rowOf(ids.last()) != row)
                    ids << QStringLiteral("(misplaced)");
            }
            return ids;
        };
        QCOMPARE(listed(M::All), (QStringList{"new-run", "new-done", "old-done", "old-run"}));
        QCOMPARE(listed(M::Finished), (QStringList{"new-done", "old-done"}));
        QCOMPARE(listed(M::Unfinished), (QStringList{"new-run", "old-run"}));
        // Later reports reach the added row like any other.
        QVERIFY(model.taskChanged(record(QStringLiteral("new-run"), NDTaskStateTransferring, 10, 5)));
        QCOMPARE(model.data(model.index(0, M::StateText)).toString(), QStringLiteral("Transferring"));
        // Deleting takes it out with the rows that were built.
        model.markRemoved(model.rowAt(0));
        model.dropRemoved();
        QCOMPARE(listed(M::All), (QStringList{"new-done", "old-done", "old-run"}));
    }

    // A delete takes its rows out of the table and the three lists
    // together, in ranges, so no index ever names another task.
    void removedRowsLeaveTableAndListsTogether()
    {
        M model;
        QList<NDTaskInfo> tasks;
        for (int i = 0; i < 7; ++i)
            tasks << record(QString::number(i), i % 2 ? NDTaskStateComplete : NDTaskStateStopped, 10, 1);
        model.load(tasks);
        model.setFilter(M::Unfinished);   // 0 2 4 6
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Marking moves no rows, so the numbers 3, 2 and 0 keep naming tasks 6, 4 and 0 throughout
        // the loop.
        for (int row : {3, 2, 0})
            model.markRemoved(model.rowAt(row));
        model.markRemoved(model.rowAt(3));   // twice: once only
        // Until the deletion ends, the table and its lists agree.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(removed.count(), 0);
        model.dropRemoved();

        // Three rows go in two ranges: 2 to 3 first, then 0. Working from the bottom up keeps the
        // numbers of the rows above valid for the next signal.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(1).toInt(), 2);
        QCOMPARE(removed.at(0).at(2).toInt(), 3);
        QCOMPARE(removed.at(1).at(1).toInt(), 0);
        QCOMPARE(removed.at(1).at(2).toInt(), 0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowAt(0)->task().taskId(), QStringLiteral("2"));
        // Of the seven tasks 1, 2, 3 and 5 remain. The finished ones, 1, 3 and 5, were not marked,
        // so their count stays 3.
        QCOMPARE(model.allCount(), 4);
        QCOMPARE(model.finishedCount(), 3);
        // Indexes and look-ups follow the lists: a later change finds its row.
        QCOMPARE(model.rowOf(QStringLiteral("2")), 0);
        QCOMPARE(model.rowOf(QStringLiteral("6")), -1);
        // A late report for a deleted task is refused and must not bring it back.
        QVERIFY(!model.taskChanged(record(QStringLiteral("6"), NDTaskStateError, 10, 1)));
        model.setFilter(M::All);
        QStringList left;
        for (int row = 0; row < model.rowCount(); ++row) {
            left << model.rowAt(row)->task().taskId();
            // After a removal the look-up by id has to be renumbered; an old position would point
            // at another task or past the end.
            QCOMPARE(model.rowOf(left.last()), row);
        }
        QCOMPARE(left, (QStringList{"1", "2", "3", "5"}));
        // One past the end names no row.
        QVERIFY(!model.rowAt(model.rowCount()));
        QVERIFY(!model.rowAt(-1));
    }
};

NIMBRA_TEST(tst_TransferRows)
#include "tst_TransferRows.moc"
