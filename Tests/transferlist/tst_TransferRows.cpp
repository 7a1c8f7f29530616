#include "NDTaskInfo.h"
#include "TestRegistry.h"
#include "TransferListModel.h"
#include "TransferSpeed.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using M = TransferListModel;
constexpr qint64 MiB = 1024 * 1024;
constexpr double Now = 1.8e12;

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
    NDTaskInfo task = record(id, NDTaskStateTransferring, size, startBytes + bytes);
    task.setStart_transferred_bytes(startBytes);
    task.setStart_time_ms(qint64(Now - elapsedMs));
    return task;
}

QVariant cell(const M &model, int column, int role = Qt::DisplayRole, int row = 0)
{
    return model.data(model.index(row, column), role);
}

} // namespace

class tst_TransferRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TransferSpeed::setClock([] { return Now; });
    }
    void cleanup() { TransferSpeed::setClock({}); }

    void cellsOfOneRow_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint32>("state");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("errorCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<double>("bar");   // -1: no bar
        QTest::addColumn<QString>("progressText");
        QTest::addColumn<QString>("stateText");

        const QString none;
        QTest::newRow("file at 0, idle") << false << 0 << 0LL << 0LL << 0LL << none << "Transfer-state-icon"
                                         << "0B/0B" << 0.0 << "0%" << "Waiting";
        QTest::newRow("zero-byte file running") << false << 1 << 0LL << 0LL << 0LL << none << "Transfer-start-button"
                                                << "0B/0B" << 1.0 << "100%" << "Transferring";
        QTest::newRow("file paused at a quarter") << false << 3 << 4096LL << 1024LL << 0LL << none
                                                  << "Transfer-pause-button" << "1.00 KB / 4.00 KB" << 0.25 << "25%"
                                                  << "Pause";
        QTest::newRow("state 2 has no icon") << false << 2 << 4096LL << 2048LL << 0LL << none << ""
                                             << "2.00 KB / 4.00 KB" << 0.5 << "50%" << "Pause";
        QTest::newRow("file past its size") << false << 1 << 1024LL << 4096LL << 0LL << none << "Transfer-start-button"
                                            << "4.00 KB / 1.00 KB" << 1.0 << "100%" << "Transferring";
        QTest::newRow("folder halfway") << true << 1 << 2048LL << 1024LL << 0LL << none << "Transfer-start-button"
                                        << "1.00 KB / 2.00 KB" << 0.5 << "50%" << "Transferring";
        QTest::newRow("folder total past its size") << true << 1 << 1024LL << 4096LL << 0LL << none
                                                    << "Transfer-start-button" << "1.00 KB / 1.00 KB" << 1.0 << "100%"
                                                    << "Transferring";
        QTest::newRow("folder complete short of its size") << true << 5 << 2048LL << 1024LL << 0LL << none
                                                           << "Transfer-complete-icon" << "2.00 KB / 2.00 KB" << -1.0
                                                           << "" << "Complete";
        QTest::newRow("file at 0 of a folder") << true << 0 << 2048LL << 0LL << 0LL << none << "Transfer-state-icon"
                                               << "0.00 KB / 2.00 KB" << 0.0 << "0%" << "Waiting";
        QTest::newRow("complete on the server") << false << 6 << 4096LL << 4096LL << 0LL << none
                                                << "Transfer-complete-icon" << "4.00 KB / 4.00 KB" << -1.0 << ""
                                                << "Instant transfer complete";
        QTest::newRow("failed, coded") << false << 4 << 4096LL << 1024LL << 17091801LL << none << "Transfer-error-icon"
                                       << "1.00 KB / 4.00 KB" << -1.0 << "Network Unavailable"
                                       << "Network Unavailable";
        QTest::newRow("failed, no text of its own") << false << 4 << 4096LL << 1024LL << 42LL << none
                                                    << "Transfer-error-icon" << "1.00 KB / 4.00 KB" << -1.0 << ""
                                                    << "Error";
        QTest::newRow("failed with the server's message") << false << 4 << 4096LL << 0LL << 42LL << "Quota exceeded"
                                                          << "Transfer-error-icon" << "0B/0B" << -1.0
                                                          << "Quota exceeded" << "Quota exceeded";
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
        QCOMPARE(fraction.isValid(), bar >= 0);
        if (bar >= 0)
            QCOMPARE(fraction.toDouble(), bar);
        QCOMPARE(cell(model, M::Progress, M::TextVisibleRole).toBool(), state != 5 && state != 6);
        QCOMPARE(cell(model, M::Progress).toString(), progressText);
        QCOMPARE(cell(model, M::StateText).toString(), stateText);
        // Only a running task shows a speed; none is computed yet.
        QCOMPARE(cell(model, M::Speed).toString(), QString());
        QCOMPARE(cell(model, M::Name, M::ImageRole).toString(),
                 isDir ? QStringLiteral("folder_16.png") : QStringLiteral("word_16.png"));
        QCOMPARE(cell(model, M::Name).toString(), isDir ? QStringLiteral("photos") : QStringLiteral("report.docx"));
    }

    void typeAndFolders_data()
    {
        QTest::addColumn<qint32>("direction");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");

        QTest::newRow("upload") << 1 << false << "Upload" << "/home/u/docs" << "/team";
        QTest::newRow("file download") << 2 << false << "Download" << "/home/u/Downloads" << "/team";
        QTest::newRow("folder download") << 2 << true << "Download" << "/home/u/Downloads/box" << "/team";
    }

    void typeAndFolders()
    {
        QFETCH(qint32, direction);
        QFETCH(bool, isDir);
        QFETCH(QString, type);
        QFETCH(QString, local);
        QFETCH(QString, remote);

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

        // Paths without a folder part show nothing rather than the name.
        task.setPath(QStringLiteral("box"));
        task.setLocalPath(QString());
        task.setDownloadPath(QString());
        model.load({task});
        QCOMPARE(cell(model, M::RemotePath).toString(), QString());
        QCOMPARE(cell(model, M::LocalPath).toString(), QString());
    }

    void headers()
    {
        M model;
        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column)
            headers << model.headerData(column, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"       Status", "Name", "Type", "Size", "Speed", "Progress", "Local Path",
                                       "Remote Path", "       Status"}));
    }

    void speedAtTheTick_data()
    {
        QTest::addColumn<qint64>("startBytes");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("elapsedMs");
        QTest::addColumn<QString>("speed");

        QTest::newRow("below 1 KB") << 1LL << 1000LL << MiB << 2000.0 << "500 B / s";
        QTest::newRow("1024 B/s") << 4096LL << 2048LL << MiB << 2000.0 << "1 KB / s";
        QTest::newRow("1,048,576 B/s") << 1LL << 2 * MiB << 100 * MiB << 2000.0 << "1.00 MB / s";
        QTest::newRow("20 MiB/s is capped") << 1LL << 40 * MiB << 1024 * MiB << 2000.0 << "10 MB / s";
        QTest::newRow("total reached the size") << 1LL << 4095LL << 4096LL << 2000.0 << "1 KB / s";
        QTest::newRow("under a second: no figure yet") << 1LL << 1000LL << MiB << 500.0 << "";
        QTest::newRow("no time since the block began") << 1LL << 1000LL << MiB << 0.0 << "";
    }

    void speedAtTheTick()
    {
        QFETCH(qint64, startBytes);
        QFETCH(qint64, bytes);
        QFETCH(qint64, size);
        QFETCH(double, elapsedMs);
        QFETCH(QString, speed);

        M model;
        model.load({running(QStringLiteral("t"), startBytes, bytes, size, elapsedMs)});
        // Painting asks as often as it likes; the figure changes at the tick only.
        QCOMPARE(cell(model, M::Speed).toString(), QString());
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed).toString(), speed);
        QCOMPARE(cell(model, M::Speed, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
                 Qt::AlignRight);
    }

    void everyRunningTaskHasItsOwnSpeed()
    {
        // Each refresh sees 0.6 s of each task's block: a figure needs two
        // refreshes, and two tasks must not average each other's bytes.
        M model;
        model.load({running(QStringLiteral("slow"), 1, 600, MiB, 600),
                    running(QStringLiteral("fast"), 1, 1258292, 100 * MiB, 600),
                    record(QStringLiteral("paused"), NDTaskStateStopped, MiB, 1000)});
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 0).toString(), QString());
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QString());
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 0).toString(), QStringLiteral("1000 B / s"));
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QStringLiteral("2.00 MB / s"));
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 2).toString(), QString());

        // A task that stops running shows no speed; one that starts gets a figure of its own.
        NDTaskInfo stopped = running(QStringLiteral("fast"), 1, 4 * MiB, 100 * MiB, 2000);
        stopped.setTask_state(NDTaskStateStopped);
        model.taskChanged(stopped);
        model.taskChanged(running(QStringLiteral("paused"), 1000, 3000, MiB, 3000));
        model.updateSpeeds();
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 1).toString(), QString());
        QCOMPARE(cell(model, M::Speed, Qt::DisplayRole, 2).toString(), QStringLiteral("1000 B / s"));
    }

    // A change repaints the columns 0 to 6 of its row where the list shown
    // has it, and stays in the list it was put in when the lists were built.
    void changeRepaintsItsRowInTheListShown_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<int>("first");   // -1: nothing repainted
        QTest::addColumn<int>("last");

        QTest::newRow("all, running task") << 0 << "run" << 1 << 1;
        QTest::newRow("unfinished, running task") << 2 << "run" << 0 << 0;
        QTest::newRow("unfinished, finished task: every row") << 2 << "done" << 0 << 1;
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
        model.setFilter(M::Filter(filter));
        const int rows = model.rowCount();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Completing under "unfinished" keeps the row there with its new state.
        NDTaskInfo now = record(taskId, NDTaskStateComplete, 10, 10);
        QCOMPARE(model.taskChanged(now), taskId != QLatin1String("child"));
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.allCount(), 3);
        QCOMPARE(model.finishedCount(), 1);
        if (first < 0) {
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        const QModelIndex topLeft = changed.first().at(0).toModelIndex();
        const QModelIndex bottomRight = changed.first().at(1).toModelIndex();
        QCOMPARE(QList<int>({topLeft.row(), topLeft.column(), bottomRight.row(), bottomRight.column()}),
                 QList<int>({first, 0, last, 6}));
        if (model.rowOf(taskId) >= 0)
            QCOMPARE(model.data(model.index(int(model.rowOf(taskId)), M::StateText)).toString(),
                     QStringLiteral("Complete"));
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
        for (int row : {3, 2, 0})
            model.markRemoved(model.rowAt(row));
        model.markRemoved(model.rowAt(3));   // twice: once only
        // Until the deletion ends, the table and its lists agree.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(removed.count(), 0);
        model.dropRemoved();

        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(1).toInt(), 2);
        QCOMPARE(removed.at(0).at(2).toInt(), 3);
        QCOMPARE(removed.at(1).at(1).toInt(), 0);
        QCOMPARE(removed.at(1).at(2).toInt(), 0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowAt(0)->task().taskId(), QStringLiteral("2"));
        QCOMPARE(model.allCount(), 4);
        QCOMPARE(model.finishedCount(), 3);
        // Indexes and look-ups follow the lists: a later change finds its row.
        QCOMPARE(model.rowOf(QStringLiteral("2")), 0);
        QCOMPARE(model.rowOf(QStringLiteral("6")), -1);
        QVERIFY(!model.taskChanged(record(QStringLiteral("6"), NDTaskStateError, 10, 1)));
        model.setFilter(M::All);
        QStringList left;
        for (int row = 0; row < model.rowCount(); ++row) {
            left << model.rowAt(row)->task().taskId();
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
