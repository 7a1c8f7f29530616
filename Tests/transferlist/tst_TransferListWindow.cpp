/*
 * Drives the transfer list window through its buttons, filter and timer, and compares the rows
 * shown with the engine's states, the stored rows, and the posts and beacons the clicks cause.
 * Tasks come from stored rows, where fixed states are needed, or from real transfers against the
 * local service, slowed by faults so that a running state can be observed. Changes reach the
 * window as notifications, which post() can also send by hand. The cases share one signed-in
 * fixture and one temporary folder, and cleanup() empties managers, faults, requests and clock
 * between them.
 */
#include "TestRegistry.h"
#include "TransferListTestSupport.h"

#include "KRTransferDetailWindowController.h"
#include "NDUtilText.h"
#include "NDProgressModelWindow.h"
#include "TransferSubTaskModel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

using namespace TransferListTest;
using M = TransferListModel;

namespace {

// Gives a listed task whatever state or total the caller put in it, with no transfer behind it.
void post(const NDTaskInfo &task)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"), QVariant::fromValue(task));
}

// The bytes per second a speed text stands for ("512 B / s", "3 KB / s",
// "41.00 MB / s"); -1 for anything else.
double bytesPerSecond(const QString &text)
{
    // A number has no decimals or exactly two, so "41.00 MB / s" gives 41 * 1048576 = 42991616. An
    // empty text does not match, which keeps "no speed" (-1) apart from "0 B / s" (0).
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d\\d)?) (B|KB|MB) / s$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return -1;
    const QString unit = match.captured(2);
    const double scale = unit == QLatin1String("MB") ? 1048576.0 : unit == QLatin1String("KB") ? 1024.0 : 1.0;
    return match.captured(1).toDouble() * scale;
}

// Whether some repaint the model asked for since the spy began covered the cell.
bool repainted(const QSignalSpy &changed, int row, int column)
{
    // Each dataChanged names an inclusive rectangle of cells. One rectangle has to hold the cell
    // by itself; several that merely surround it do not count.
    for (const QList<QVariant> &emission : changed) {
        const QModelIndex topLeft = emission.at(0).toModelIndex();
        const QModelIndex bottomRight = emission.at(1).toModelIndex();
        if (topLeft.row() <= row && row <= bottomRight.row() && topLeft.column() <= column
            && column <= bottomRight.column())
            return true;
    }
    return false;
}

// Setting the index from code does not emit activated(), which Qt keeps for a choice made by the
// user, so the signal is emitted here as well.
void chooseFilter(KRTransferListWindowController &window, int item)
{
    window.mTermButton()->setCurrentIndex(item);
    Q_EMIT window.mTermButton()->activated(item);
}

} // namespace

class tst_TransferListWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> m_fixture;
    QTemporaryDir m_dir;

    QString target(const QString &name) const { return m_dir.filePath(name); }

    // One stored download per state 0 to 6 ("s0".."s6"), newest last.
    QList<NDTaskInfo> tasksInEveryState() const
    {
        QList<NDTaskInfo> tasks;
        // States 5 and 6 have all 4096 bytes transferred, the others a quarter of them.
        for (qint32 state = 0; state <= 6; ++state) {
            const QString id = QStringLiteral("s%1").arg(state);
            tasks << download(id, QStringLiteral("/list/%1.bin").arg(id), target(id + QStringLiteral(".bin")), state,
                              4096, state >= 5 ? 4096 : 1024);
        }
        return tasks;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->start());
    }

    // Runs after each case, a failed one too. Without it a fault would slow the next case, old
    // requests would be counted among its beacons, and a clock could read a local variable that is
    // gone.
    void cleanup()
    {
        ManagerTest::forgetEverything();
        m_fixture->service.harness.clearFaults();
        m_fixture->service.harness.clearRequests();
        TransferSpeed::setClock({});
    }

    void cleanupTestCase()
    {
        // Done before the reset, while the service the managers signed in to still exists.
        ManagerTest::forgetEverything();
        m_fixture.reset();
    }

    void actionsOverEveryStateAndFilter_data()
    {
        // The number serves both as the index in the filter box and as the value of the model's
        // filter.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QList<int>>("listed");   // states, newest first

        QTest::newRow("all tasks") << 0 << QList<int>{6, 5, 4, 3, 2, 1, 0};
        QTest::newRow("finished") << 1 << QList<int>{5};
        // A task the server already held counts as unfinished.
        QTest::newRow("unfinished") << 2 << QList<int>{6, 4, 3, 2, 1, 0};
    }

    void actionsOverEveryStateAndFilter()
    {
        QFETCH(int, filter);
        QFETCH(QList<int>, listed);

        // The service holds a file of the stored size for each task, so a resumed download has
        // something to fetch.
        for (qint32 state = 0; state <= 6; ++state) {
            m_fixture->service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                               QStringLiteral("/list/s%1.bin").arg(state), QByteArray(4096, 'x'));
        }
        // Resumed downloads keep running while the test looks at them.
        Fault slow;
        slow.delayMs = 5000;
        m_fixture->service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        const QList<NDTaskInfo> tasks = tasksInEveryState();
        QVERIFY(m_fixture->store(tasks));

        KRTransferListWindowController window;
        window.show();
        // A load stops what was idle or running; the engine then reports them so.
        post(tasks[0]);
        post(tasks[1]);
        chooseFilter(window, filter);
        QCOMPARE(window.model()->filter(), M::Filter(filter));
        QList<int> states;
        for (int row = 0; row < window.model()->rowCount(); ++row)
            states << window.model()->rowAt(row)->task().task_state();
        // The order is compared too: the tasks were stored from s0 to s6, so the list runs from 6
        // down to 0.
        QCOMPARE(states, listed);
        QList<int> everyRow;
        for (int row = 0; row < listed.size(); ++row)
            everyRow << row;

        // Start: only idle, paused and failed tasks are resumed, marked idle here.
        QMap<QString, std::optional<qint32>> before;
        // Read before the click, because the load has already changed some engine states: a task
        // listed as running may be stopped there. Tasks that Start leaves alone are compared with
        // this value, not with their number.
        for (const NDTaskInfo &task : tasks)
            before[task.taskId()] = engineState(task.taskId());
        select(window, everyRow);
        QTest::mouseClick(window.mStartButton(), Qt::LeftButton);
        // Tasks the filter hides are checked as well. Under "finished" nothing is resumed, since
        // s5 is the one row; under the other two filters s0, s3 and s4 are.
        for (qint32 state = 0; state <= 6; ++state) {
            const QString id = QStringLiteral("s%1").arg(state);
            const bool resumed = listed.contains(state) && (state == 0 || state == 3 || state == 4);
            QCOMPARE(engineState(id), resumed ? std::optional<qint32>(NDTaskStateTransferring) : before[id]);
            // Negative for a task the filter hides. For a resumed task the row reads 0 right after
            // the click, although the engine already has it transferring.
            const qsizetype row = window.model()->rowOf(id);
            if (row >= 0)
                QCOMPARE(window.model()->rowAt(row)->task().task_state(), resumed ? 0 : state);
        }

        // Pause: every selected task, complete or not, is told to stop.
        Posts posts;
        // The recorder was created after the click on Start, so it holds nothing but what this
        // click posts.
        QTest::mouseClick(window.mPause(), Qt::LeftButton);
        QStringList listedIds;
        for (int state : listed)
            listedIds << QStringLiteral("s%1").arg(state);
        // Stops go out from the top row down, for example s6, s5, ... s0 with all tasks listed.
        // Delete goes the other way, as deleteThreeSelectedRows() shows.
        QCOMPARE(posts.stopped, listedIds);
        // Just the tasks Start had set running are checked for a change in the engine.
        for (int state : {0, 3, 4}) {
            if (listed.contains(state))
                QCOMPARE(engineState(QStringLiteral("s%1").arg(state)), std::optional<qint32>(NDTaskStateStopped));
        }

        // Delete Completed: the listed tasks in state 5 or 6 go, rows and stored rows.
        QTest::mouseClick(window.mDeleteCompletedButton(), Qt::LeftButton);
        QStringList left;
        for (int state : listed) {
            if (state != 5 && state != 6)
                left << QStringLiteral("s%1").arg(state);
        }
        QCOMPARE(ids(window), left);
        // A hidden task must survive: under "unfinished" s6 loses its stored row while s5 keeps
        // it, and under "finished" it is the reverse.
        for (qint32 state : {5, 6}) {
            const QString id = QStringLiteral("s%1").arg(state);
            QCOMPARE(ManagerTest::storedRow(id).has_value(), !listed.contains(state));
        }
        // Unlike Delete, this button reports no progress.
        QVERIFY(posts.reports.isEmpty());

        // Two beacons are expected, for Start and Pause, and none for Delete Completed. They may
        // arrive in either order, so they are sorted before the comparison.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons().size(), 2, 10000);
        QStringList beacons = m_fixture->beacons();
        beacons.sort();
        QCOMPARE(beacons, (QStringList{QStringLiteral("开始"), QStringLiteral("暂停")}));
    }

    void slowDownloadShowsItsRow()
    {
        EngineTest::EngineSettings settings;
        // One block at a time and 1 MiB per block split the file into ten, and each answer is held
        // back 800 ms by the fault below. That leaves several seconds in which to look at a
        // running row.
        EngineConfig::enginConfig().setMaxBlockCount(1);
        EngineConfig::enginConfig().setDownloadBlockSize(EngineTest::MiB);
        const qint64 size = 10 * EngineTest::MiB;
        m_fixture->service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                           QStringLiteral("/live/ten.bin"), EngineTest::sample(size));
        Fault slow;
        slow.delayMs = 800;
        m_fixture->service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), slow);
        const QString path = target(QStringLiteral("live/ten.bin"));
        const QString id = NDTransferManager::addFile(ManagerTest::downloadRequest(QStringLiteral("/live/ten.bin"), path));
        QVERIFY(!id.isEmpty());

        KRTransferListWindowController window;
        window.show();
        // Taken once and used by both helpers below. This holds because no other task is added in
        // this case.
        const qsizetype row = window.model()->rowOf(id);
        QCOMPARE(row, 0);
        const auto cellText = [&](int column) { return window.model()->index(int(row), column).data().toString(); };
        const auto fraction = [&] {
            return window.model()->index(int(row), M::Progress).data(M::FractionRole).toDouble();
        };
        // Both are awaited because they come from different events: the bar needs a report of
        // progress, the speed also needs a refresh by the timer.
        QTRY_VERIFY_WITH_TIMEOUT(fraction() > 0 && !cellText(M::Speed).isEmpty(), 20000);

        QCOMPARE(cellText(M::Name), QStringLiteral("ten.bin"));
        QCOMPARE(window.model()->index(int(row), M::Name).data(M::ImageRole).toString(), QStringLiteral("zip_16.png"));
        QCOMPARE(window.model()->index(int(row), M::StateIcon).data(M::ImageRole).toString(),
                 QStringLiteral("Transfer-start-button"));
        QCOMPARE(cellText(M::Type), QStringLiteral("Download"));
        // How much has arrived depends on timing, so that half is matched by form alone; the total
        // is fixed at 10.00 MB.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d (KB|MB) / 10\\.00 MB$"))
                     .match(cellText(M::Size)).hasMatch(), qPrintable(cellText(M::Size)));
        // Three forms pass: whole B or KB, MB with two decimals, and a bare "10 MB".
        QVERIFY2(QRegularExpression(QStringLiteral("^(\\d+ (B|KB)|\\d+\\.\\d\\d MB|10 MB) / s$"))
                     .match(cellText(M::Speed)).hasMatch(), qPrintable(cellText(M::Speed)));
        // The two path columns show the folder that holds the file, without the file's name.
        QCOMPARE(cellText(M::LocalPath), target(QStringLiteral("live")));
        QCOMPARE(cellText(M::RemotePath), QStringLiteral("/live"));
        QCOMPARE(cellText(M::StateText), QStringLiteral("Transferring"));

        // The bar moves with the engine's reports.
        const double first = fraction();
        // There must be room left to move, or the wait below could never succeed.
        QVERIFY(first < 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(fraction() > first, 20000);
        QVERIFY(!window.grab().isNull());

        select(window, {int(row)});
        QTest::mouseClick(window.mPause(), Qt::LeftButton);
        // The stop reaches the row through the event loop, so it is awaited; after that no speed
        // may be left in the cell.
        QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowAt(row)->task().task_state(), qint32(NDTaskStateStopped), 10000);
        QCOMPARE(cellText(M::Speed), QString());
        // Beacons are sent without waiting; each test waits for its own.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons(), QStringList{QStringLiteral("暂停")}, 10000);
    }

    // The open list shows what happens while it is open: tasks appear as
    // they are added, and their state text, icon and direction agree with
    // the engine at once (the timer, which would repaint everything once a
    // second, is stopped to show that the changes themselves repaint).
    void openListShowsTasksAsTheyBeginFailAndEnd()
    {
        KRTransferListWindowController window;
        window.show();
        window.timer()->stop();
        QCOMPARE(window.model()->rowCount(), 0);
        // Finds the row by id on each call, since a new task goes in at the top: the upload is row
        // 0 until the second task pushes it to row 1.
        const auto cell = [&window](const QString &id, int column, int role = Qt::DisplayRole) {
            return window.model()->index(int(window.model()->rowOf(id)), column).data(role).toString();
        };

        // An upload in small paced chunks, long enough to be seen running.
        EngineTest::EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(1);
        EngineConfig::enginConfig().setUploadBlockSize(256 * 1024);
        // 1 MiB in chunks of 256 KiB makes four, sent one at a time and each delayed by 500 ms, so
        // the upload runs for about two seconds.
        QVERIFY(EngineTest::writeFile(target(QStringLiteral("open/notes.txt")), EngineTest::sample(1024 * 1024, 7)));
        Fault paced;
        paced.delayMs = 500;
        m_fixture->service.harness.addFault(QStringLiteral("/v2/chunked_upload"), paced);
        const QString up = NDTransferManager::addFile(
            ManagerTest::uploadRequest(target(QStringLiteral("open/notes.txt")), QStringLiteral("/open/notes.txt")));
        QVERIFY(!up.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowOf(up), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(up, M::StateText), QStringLiteral("Transferring"), 10000);
        QCOMPARE(cell(up, M::StateIcon, M::ImageRole), QStringLiteral("Transfer-start-button-upload"));
        QCOMPARE(cell(up, M::Type), QStringLiteral("Upload"));

        // A download of a file the service does not hold fails and says why.
        const QString missing = NDTransferManager::addFile(ManagerTest::downloadRequest(
            QStringLiteral("/open/missing.bin"), target(QStringLiteral("open/missing.bin"))));
        QVERIFY(!missing.isEmpty());
        // Waiting for the icon is enough: the texts compared below must already agree with it.
        QTRY_COMPARE_WITH_TIMEOUT(cell(missing, M::StateIcon, M::ImageRole), QStringLiteral("Transfer-error-icon"),
                                  20000);
        QCOMPARE(ids(window), (QStringList{missing, up}));
        QCOMPARE(cell(missing, M::StateText), QStringLiteral("Remote file not found"));
        // A failed task shows its reason in the progress column too.
        QCOMPARE(cell(missing, M::Progress), QStringLiteral("Remote file not found"));

        // The upload ends: its text says so beside the check, and was repainted.
        QSignalSpy changed(window.model(), &QAbstractItemModel::dataChanged);
        QTRY_COMPARE_WITH_TIMEOUT(cell(up, M::StateIcon, M::ImageRole), QStringLiteral("Transfer-complete-icon"),
                                  20000);
        QCOMPARE(cell(up, M::StateText), QStringLiteral("Complete"));
        QVERIFY(repainted(changed, int(window.model()->rowOf(up)), M::StateText));

        // A deleted task stays deleted, whatever reports of it arrive late.
        Posts posts;
        select(window, {int(window.model()->rowOf(missing))});
        QTest::mouseClick(window.mDeleteButton(), Qt::LeftButton);
        // The sheet closes by itself some time after the click, so the rows are read once it is
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(!window.progressWindow(), 5000);
        QCOMPARE(ids(window), QStringList{up});
        post(download(missing, QStringLiteral("/open/missing.bin"), target(QStringLiteral("open/missing.bin")),
                      NDTaskStateError));
        QCOMPARE(ids(window), QStringList{up});
        // Neither are a folder's files nor another user's tasks rows of it.
        NDTaskInfo child = download(QStringLiteral("child"), QStringLiteral("/f/x"), target("x"), NDTaskStateIdle);
        // download() makes a plain file task, so the direction has to be changed to turn it into a
        // folder's child.
        child.setDirection(NDTransferDirectionFolderDownloadChild);
        post(child);
        QCOMPARE(ids(window), QStringList{up});
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons(), QStringList{QStringLiteral("删除")}, 10000);
    }

    // The speed shown is the one measured between two refreshes: what the
    // row's total moved over the time between them, fast or not.
    void fastDownloadShowsTheSpeedMeasured()
    {
        EngineTest::EngineSettings settings;
        EngineConfig::enginConfig().setMaxBlockCount(1);
        // 48 MiB in blocks of 4 MiB makes twelve, one at a time. With 250 ms before each, the
        // transfer takes at least three seconds and cannot exceed 16 MiB a second.
        EngineConfig::enginConfig().setDownloadBlockSize(4 * EngineTest::MiB);
        const qint64 size = 48 * EngineTest::MiB;
        m_fixture->service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                           QStringLiteral("/fast/big.bin"), EngineTest::sample(size));
        // Paced so that it runs for some seconds, well above 10 MiB/s.
        Fault paced;
        paced.delayMs = 250;
        m_fixture->service.harness.addFault(QStringLiteral("/v2/dl_router/databox"), paced);

        KRTransferListWindowController window;
        window.show();
        // With the timer off, the calls of timerFire() in the loop are the only refreshes, so each
        // pair of samples spans the same interval the window measured.
        window.timer()->stop();
        const QString id = NDTransferManager::addFile(
            ManagerTest::downloadRequest(QStringLiteral("/fast/big.bin"), target(QStringLiteral("fast/big.bin"))));
        // Looks the row up anew each time and gives null until the task is listed, which the wait
        // below tests before using it.
        const auto row = [&] { return window.model()->rowAt(window.model()->rowOf(id)); };
        QTRY_VERIFY_WITH_TIMEOUT(row() && row()->task().task_state() == NDTaskStateTransferring, 10000);

        // The clock and the total just before a refresh, with the speed the refresh then showed.
        struct Sample
        {
            double ms;
            qint64 total;
            QString text;
        };
        QList<Sample> samples;
        // Takes up to six samples a second apart, and fewer if the transfer ends first.
        while (samples.size() < 6) {
            QTest::qWait(1000);
            if (row()->task().task_state() != NDTaskStateTransferring)
                break;
            // Read in the same turn of the event loop as the refresh: no
            // report can arrive between the two.
            Sample sample{TransferSpeed::nowMs(), row()->task().total_transferred_bytes(), QString()};
            window.timerFire();
            sample.text = window.model()->index(int(window.model()->rowOf(id)), M::Speed).data().toString();
            // An empty or malformed speed gives -1 and fails here, before it could be taken for a
            // number.
            QVERIFY2(bytesPerSecond(sample.text) >= 0, qPrintable(sample.text));
            samples << sample;
        }
        // A speed needs two points, so a single sample would leave the comparison below without
        // anything to check.
        QVERIFY2(samples.size() >= 2, qPrintable(QString::number(samples.size())));
        for (qsizetype i = 1; i < samples.size(); ++i) {
            // If 12 MiB arrive within 1000 ms, this is 12582912 bytes a second.
            const double measured =
                double(samples[i].total - samples[i - 1].total) * 1000.0 / (samples[i].ms - samples[i - 1].ms);
            const double shown = bytesPerSecond(samples[i].text);
            // The margin covers the rounding of the text: 1024 bytes for whole KB, and 2 % for the
            // rest. At 12 MiB a second that allows about 252682 bytes either way.
            QVERIFY2(qAbs(shown - measured) <= measured * 0.02 + 1024,
                     qPrintable(QStringLiteral("shown %1, measured %2 B/s").arg(samples[i].text).arg(measured)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(row()->task().task_state(), qint32(NDTaskStateComplete), 60000);
        // A finished task shows no speed, not the last one measured.
        QCOMPARE(window.model()->index(int(window.model()->rowOf(id)), M::Speed).data().toString(), QString());
    }

    // A folder's detail lists its files, each with its own state, for both
    // directions; a file's lists nothing.
    void folderDetailListsItsFiles_data()
    {
        // One column named "upload" decides the direction; the body below runs once for each row.
        QTest::addColumn<bool>("upload");
        QTest::newRow("folder download") << false;
        QTest::newRow("folder upload") << true;
    }

    void folderDetailListsItsFiles()
    {
        QFETCH(bool, upload);
        const QString remoteRoot = upload ? QStringLiteral("/batch-up") : QStringLiteral("/batch-down");
        const QString localRoot = target(upload ? QStringLiteral("up/batch") : QStringLiteral("down/batch"));
        QStringList remotePaths;
        // Every fourth file goes into "sub": number 0 becomes sub/file00.txt, number 1 file01.txt.
        // The padding to two digits makes the order of the names that of the numbers.
        for (int i = 0; i < 40; ++i) {
            const QString relative = QStringLiteral("%1file%2.txt")
                                         .arg(i % 4 == 0 ? QStringLiteral("sub/") : QString())
                                         .arg(i, 2, 10, QLatin1Char('0'));
            // Sizes from 100 to 139 bytes and a different seed for each file, so no two have the
            // same content.
            const QByteArray content = EngineTest::sample(100 + i, quint32(i + 1));
            remotePaths << remoteRoot + u'/' + relative;
            if (upload)
                QVERIFY(EngineTest::writeFile(localRoot + u'/' + relative, content));
            else
                m_fixture->service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"), remotePaths.last(),
                                                   content);
        }
        // The detail is expected in this order. "file" sorts before "sub", so the thirty files at
        // the top come first and the ten in the subfolder last.
        remotePaths.sort();

        KRTransferListWindowController window;
        window.show();
        const QString id = NDTransferManager::addFile(upload ? ManagerTest::uploadRequest(localRoot, remoteRoot, true)
                                                             : ManagerTest::downloadRequest(remoteRoot, localRoot, true));
        QTRY_VERIFY_WITH_TIMEOUT(window.model()->rowOf(id) >= 0, 10000);
        // The detail is opened after the folder is complete, so that each of the forty rows has
        // its final state.
        QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowAt(window.model()->rowOf(id))->task().task_state(),
                                  qint32(NDTaskStateComplete), 60000);

        select(window, {int(window.model()->rowOf(id))});
        QTest::mouseClick(window.mDetailButton(), Qt::LeftButton);
        KRTransferDetailWindowController *detail = window.detailController();
        QVERIFY(detail);
        // This pointer is used again for the single file at the end, so the second opening must
        // refill the same model and not put another in its place.
        const auto *children = qobject_cast<const TransferSubTaskModel *>(detail->mSubTaskTable()->model());
        QVERIFY(children);
        QCOMPARE(children->rowCount(), 40);
        const auto column = [children](int column) {
            QStringList texts;
            for (int row = 0; row < children->rowCount(); ++row)
                texts << children->index(row, column).data().toString();
            return texts;
        };
        QCOMPARE(column(TransferSubTaskModel::RemotePath), remotePaths);
        QCOMPARE(column(TransferSubTaskModel::State), QStringList(40, QStringLiteral("Complete")));
        QCOMPARE(column(TransferSubTaskModel::Type),
                 QStringList(40, upload ? QStringLiteral("Upload") : QStringLiteral("Download")));
        QCOMPARE(column(TransferSubTaskModel::Detail), QStringList(40, QString()));
        QStringList locals;
        // Swaps the roots and keeps the rest: /batch-down/sub/file00.txt becomes the local root
        // followed by /sub/file00.txt.
        for (const QString &remote : std::as_const(remotePaths))
            locals << localRoot + remote.mid(remoteRoot.size());
        QCOMPARE(column(TransferSubTaskModel::LocalPath), locals);
        // Not file00.txt, which lies in the subfolder and therefore sorts behind the files at the
        // top.
        QCOMPARE(children->index(0, TransferSubTaskModel::Name).data().toString(), QStringLiteral("file01.txt"));
        QCOMPARE(children->headerData(TransferSubTaskModel::Detail, Qt::Horizontal).toString(), QStringLiteral("Detail"));

        // A file task has no files of its own.
        QVERIFY(EngineTest::writeFile(target(QStringLiteral("single.txt")), "one"));
        const QString single = NDTransferManager::addFile(
            ManagerTest::uploadRequest(target(QStringLiteral("single.txt")), remoteRoot + QStringLiteral("-single.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(window.model()->rowOf(single) >= 0, 10000);
        select(window, {int(window.model()->rowOf(single))});
        QTest::mouseClick(window.mDetailButton(), Qt::LeftButton);
        // The forty rows of the folder shown before must be gone.
        QCOMPARE(children->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons(), QStringList(2, QStringLiteral("查看详情")), 10000);
    }

    void deleteThreeSelectedRows()
    {
        QList<NDTaskInfo> tasks;
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("d%1").arg(i);
            // Real files at the targets, to show later that deleting a task leaves its local file
            // in place.
            QVERIFY(EngineTest::writeFile(target(id), "kept"));
            tasks << download(id, QStringLiteral("/del/") + id, target(id), NDTaskStateStopped);
        }
        QVERIFY(m_fixture->store(tasks));
        KRTransferListWindowController window;
        window.show();
        QCOMPARE(ids(window), (QStringList{"d4", "d3", "d2", "d1", "d0"}));

        Posts posts;
        // Rows 0, 2 and 4 are d4, d2 and d0.
        select(window, {0, 2, 4});
        QTest::mouseClick(window.mDeleteButton(), Qt::LeftButton);
        // The sheet is still up directly after the click, although all three reports are already
        // in: they are posted while the click is handled, and the sheet closes later.
        QVERIFY(window.progressWindow());
        QList<QPair<int, int>> counts;
        for (const RefreshModel &report : posts.reports)
            counts << qMakePair(report.current(), report.all());
        // One report per deleted task, with the count done so far and the number selected.
        QCOMPARE(counts, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(posts.reports.last().text(), QStringLiteral("Tasks to delete 3,Completed 3"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.progressWindow(), 5000);

        // From the bottom row up. Taken in that order, removing a row does not shift the numbers
        // of those still to be removed.
        QCOMPARE(posts.stopped, (QStringList{"d0", "d2", "d4"}));
        QCOMPARE(ids(window), (QStringList{"d3", "d1"}));
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("d%1").arg(i);
            // The odd ones, d1 and d3, remain in both the store and the engine; the even ones are
            // gone from both.
            QCOMPARE(ManagerTest::storedRow(id).has_value(), i % 2 == 1);
            QCOMPARE(NDTransferManager::getTaskInfo(id).has_value(), i % 2 == 1);
            QCOMPARE(EngineTest::readFile(target(id)), QByteArray("kept"));
        }
        // The rows left answer for their own tasks.
        post(download(QStringLiteral("d1"), QStringLiteral("/del/d1"), target("d1"), NDTaskStateError));
        // d1 has moved from row 3 to row 1. The change must land there and leave d3 in row 0 as it
        // was.
        QCOMPARE(window.model()->rowAt(1)->task().task_state(), qint32(NDTaskStateError));
        QCOMPARE(window.model()->rowAt(0)->task().task_state(), qint32(NDTaskStateStopped));

        // Nothing selected: no sheet, which nothing would end.
        select(window, {});
        QTest::mouseClick(window.mDeleteButton(), Qt::LeftButton);
        QVERIFY(!window.progressWindow());
        // Looks among the window's children too, so a sheet that was created but never shown would
        // also be found.
        QVERIFY(window.findChildren<NDProgressModelWindow *>().isEmpty());
        QCOMPARE(posts.reports.size(), 3);
        QCOMPARE(ids(window).size(), 2);
        // The second click deleted nothing and is counted all the same.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons(), (QStringList{"删除", "删除"}), 10000);
    }

    void detailShowsTheSelectedTaskOfTheListShown()
    {
        // Stored first, so it is listed below the download, which matters for the filter step
        // further down.
        const NDTaskInfo up = upload(QStringLiteral("a-up"), QStringLiteral("/home/u/docs/plan.txt"),
                                     QStringLiteral("/team/plan.txt"), NDTaskStateComplete);
        const NDTaskInfo down = download(QStringLiteral("b-down"), QStringLiteral("/team/photo.jpg"),
                                         target("photo.jpg"), NDTaskStateStopped);
        QVERIFY(m_fixture->store({up, down}));
        KRTransferListWindowController window;
        window.show();
        QCOMPARE(ids(window), (QStringList{"b-down", "a-up"}));
        // Each button of the bar shows its own text.
        const QList<std::pair<QPushButton *, const char *>> bar = {
            {window.mStartButton(), "Start"}, {window.mPause(), "Pause"}, {window.mDeleteButton(), "Delete"},
            {window.mDeleteCompletedButton(), "Delete Completed"}, {window.mDetailButton(), "Transfer Detail"}};
        // Compared through the localized text, so the check does not depend on the language in
        // use.
        for (const auto &[button, key] : bar)
            QCOMPARE(button->text(), NDUtil::localized(key));

        select(window, {0});
        QTest::mouseClick(window.mDetailButton(), Qt::LeftButton);
        KRTransferDetailWindowController *detail = window.detailController();
        QVERIFY(detail);
        QVERIFY(detail->isVisible());
        QCOMPARE(detail->mTaskName()->text(), QStringLiteral("photo.jpg"));
        QCOMPARE(detail->mTaskType()->text(), QStringLiteral("Download"));
        QCOMPARE(detail->mTaskTransferState()->text(), QStringLiteral("Pause"));
        QCOMPARE(detail->mTaskBoxPath()->text(), QStringLiteral("/team/photo.jpg"));
        QCOMPARE(detail->mTaskFilePath()->text(), target("photo.jpg"));
        // The task is a file, so the table of sub tasks stays empty.
        QCOMPARE(detail->mSubTaskTable()->model()->rowCount(), 0);
        // Every caption shows its own text, with a colon.
        QStringList texts;
        for (const QLabel *label : detail->findChildren<QLabel *>())
            texts << label->text();
        for (const char *key : {"Task Name", "Type", "Status", "Remote Path", "Local Path", "Rest/Total", "Retry",
                                "Subtask list"})
            QVERIFY2(texts.contains(NDUtil::localized(key) + u':'), key);

        // Under "finished" the first row is the upload, not the first of all.
        chooseFilter(window, 1);
        select(window, {0});
        QTest::mouseClick(window.mDetailButton(), Qt::LeftButton);
        // The same window is filled anew; no second one is opened.
        QCOMPARE(window.detailController(), detail);
        QCOMPARE(detail->mTaskName()->text(), QStringLiteral("plan.txt"));
        QCOMPARE(detail->mTaskType()->text(), QStringLiteral("Upload"));
        QCOMPARE(detail->mTaskTransferState()->text(), QStringLiteral("Complete"));
        QCOMPARE(detail->mTaskFilePath()->text(), QStringLiteral("/home/u/docs/plan.txt"));
        QCOMPARE(detail->mSubTaskTable()->model()->rowCount(), 0);

        // A snapshot: later changes of the task are not followed.
        NDTaskInfo failed = up;
        failed.setTask_state(NDTaskStateError);
        post(failed);
        QCOMPARE(detail->mTaskTransferState()->text(), QStringLiteral("Complete"));

        // Without a selection nothing opens, but the click is counted.
        select(window, {});
        // It is still open from the click before, so it has to be hidden first for the check below
        // to mean anything.
        detail->hide();
        QTest::mouseClick(window.mDetailButton(), Qt::LeftButton);
        QVERIFY(!detail->isVisible());
        // Three clicks on the button: two that showed a task and one without a selection.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->beacons().size(), 3, 10000);
        QCOMPARE(m_fixture->beacons(), QStringList(3, QStringLiteral("查看详情")));
    }

    void logoutEmptiesAndTheNextOpeningRebuilds()
    {
        QVERIFY(m_fixture->store({download(QStringLiteral("a"), QStringLiteral("/a"), target("a"), NDTaskStateStopped),
                                  download(QStringLiteral("b"), QStringLiteral("/b"), target("b"), NDTaskStateComplete),
                                  download(QStringLiteral("c"), QStringLiteral("/c"), target("c"), NDTaskStateError)}));
        KRTransferListWindowController window;
        window.show();
        // Leaves out b, which is complete.
        chooseFilter(window, 2);
        QCOMPARE(ids(window), (QStringList{"c", "a"}));

        NotificationCenter::defaultCenter().post(QStringLiteral("Logout"));
        QCOMPARE(window.model()->rowCount(), 0);
        // The count without the filter must be zero as well, which tells an emptied list from one
        // whose rows are just hidden.
        QCOMPARE(window.model()->allCount(), 0);
        // Changes of the old user's tasks are no longer shown.
        post(download(QStringLiteral("a"), QStringLiteral("/a"), target("a"), NDTaskStateTransferring));
        QCOMPARE(window.model()->rowCount(), 0);

        // Signed in again: the next opening rebuilds, keeping the filter.
        QVERIFY(ManagerTest::signInManagers(m_fixture->service.param, *m_fixture->recorder));
        // The window stayed open through the logout. Showing a visible widget does nothing in Qt,
        // so it is hidden first to make this a new opening.
        window.hide();
        window.show();
        QCOMPARE(ids(window), (QStringList{"c", "a"}));
        // Opening it while it is already visible must neither repeat rows nor reset the filter.
        window.showWindow();
        QCOMPARE(window.mTermButton()->currentIndex(), 2);
        QCOMPARE(window.model()->filter(), M::Unfinished);
        QCOMPARE(ids(window), (QStringList{"c", "a"}));

        // A task added while the window is open shows at once, first, and
        // the next opening lists it where the store has it.
        QVERIFY(m_fixture->store({download(QStringLiteral("d"), QStringLiteral("/d"), target("d"), NDTaskStateStopped)}));
        post(download(QStringLiteral("d"), QStringLiteral("/d"), target("d"), NDTaskStateTransferring));
        QCOMPARE(ids(window), (QStringList{"d", "c", "a"}));
        window.showWindow();
        QCOMPARE(ids(window), (QStringList{"d", "c", "a"}));
    }

    // Once a second every column of the visible rows is repainted and the
    // running tasks' speeds computed; nothing while hidden.
    void refreshPaintsTheVisibleRowsOnly()
    {
        QList<NDTaskInfo> tasks;
        // Sixty rows are more than the window can show, so that some lie outside the visible part.
        for (int i = 0; i < 60; ++i) {
            const QString id = QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'));
            tasks << download(id, QStringLiteral("/r/") + id, target(id), NDTaskStateStopped, 1 << 20, 1000);
        }
        QVERIFY(m_fixture->store(tasks));
        double now = 1.8e12;
        // The clock reads the variable by reference, so adding to it moves the time without
        // waiting.
        TransferSpeed::setClock([&now] { return now; });
        KRTransferListWindowController window;
        window.show();
        QVERIFY(window.timer() && window.timer()->isActive());
        QCOMPARE(window.model()->rowCount(), 60);
        // Counts with rows 40 pixels high.
        const int visible = window.mTransferTable()->viewport()->height() / 40;
        QVERIFY2(visible >= 15, qPrintable(QString::number(visible)));
        // If all rows fitted, a repaint of the whole list could not be told from one of the
        // visible part.
        QVERIFY(visible < 60);

        NDTaskInfo running = tasks.last();   // the newest: row 0
        running.setTask_state(NDTaskStateTransferring);
        // The first running report sets the starting point for the speed: 1 byte at the present
        // time.
        running.setTotal_transferred_bytes(1);
        post(running);
        // 2048 bytes more, and the clock then moves 2000 ms: 1024 bytes a second, shown as "1 KB /
        // s".
        running.setTotal_transferred_bytes(2049);
        post(running);
        now += 2000;
        // Started after the posts, whose own repaints would otherwise be counted.
        QSignalSpy changed(window.model(), &QAbstractItemModel::dataChanged);
        window.timerFire();
        // One signal covers the whole block of visible rows, not one signal per row or cell.
        QCOMPARE(changed.count(), 1);
        const QModelIndex topLeft = changed.first().at(0).toModelIndex();
        const QModelIndex bottomRight = changed.first().at(1).toModelIndex();
        QCOMPARE(topLeft.row(), 0);
        QCOMPARE(topLeft.column(), 0);
        QCOMPARE(bottomRight.column(), int(M::StateText));
        // One row either way, because a row cut off at the edge may or may not be included.
        QVERIFY(bottomRight.row() >= visible - 1 && bottomRight.row() <= visible + 1);
        QCOMPARE(window.model()->data(window.model()->index(0, M::Speed)).toString(), QStringLiteral("1 KB / s"));
        // Painted from the rows as they stand.
        QVERIFY(!window.grab().isNull());

        window.hide();
        changed.clear();
        // A refresh would find 2097153 - 2049 = 2095104 new bytes over 2000 ms, which is 1023 KB a
        // second. The old text at the end shows that no speed was computed while hidden.
        running.setTotal_transferred_bytes(1 + 2 * 1024 * 1024);
        post(running);
        now += 2000;
        // Cleared again after the post, so that the count below concerns the refresh alone.
        changed.clear();
        window.timerFire();
        QCOMPARE(changed.count(), 0);
        // Read from the row itself, as the check is about the stored text and not about painting.
        QCOMPARE(window.model()->rowAt(0)->speedText, QStringLiteral("1 KB / s"));
    }
};

NIMBRA_TEST(tst_TransferListWindow)
#include "tst_TransferListWindow.moc"
