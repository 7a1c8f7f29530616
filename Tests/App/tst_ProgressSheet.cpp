/*
 * Checks the life of a progress sheet from the job it starts to the end of its run. The sheet
 * posts its start name while it is being built; a Job hears that and sends reports through the
 * notification centre, in some tests from another thread, and the sheet applies them. A run ends
 * when a report has current equal to all, or by closeSheet(), and runEnded is then sent once, but
 * not before beginSheet(). The tests therefore create the Job ahead of the sheet and let the event
 * loop run before they count ends.
 */
#include "NDProgressModelWindow.h"
#include "NotificationCenter.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

const QString kStartJob = QStringLiteral("test.progressSheet.startJob");

// Can be called from a worker thread, because the model travels by value inside the QVariant and
// the local one may end with the call.
void report(const QString &text, qint32 all, qint32 current, const QString &progressText = {})
{
    RefreshModel model(text, all, current);
    model.setProgressText(progressText);
    NotificationCenter::defaultCenter().post(kRefreshModalProgress, QVariant::fromValue(model));
}

// The opener's side: its job runs when the sheet posts the start name.
class Job
{
public:
    // Has to exist before the sheet, since the start name is posted during the sheet's
    // construction and a later observer would miss it. Registering under this gives the destructor
    // the key by which to remove it.
    explicit Job(std::function<void(qint32)> run)
    {
        NotificationCenter::defaultCenter().addObserver(kStartJob, this, [run](const Notification &note) {
            // The object of the note carries the type number given to the sheet, for example 3 in
            // the copying test.
            run(note.object.toInt());
        });
    }
    ~Job() { NotificationCenter::defaultCenter().removeObserver(this); }
};

// Handles what is waiting now, for checks that nothing further happens, without a fixed delay.
void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class tst_ProgressSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Types 2 to 4 have a count field; 1 and 5 test the neighbours on both sides of that range.
    void countFieldOnlyForRenameCopyMove_data()
    {
        QTest::addColumn<qint32>("type");
        QTest::addColumn<bool>("hasCount");
        QTest::newRow("delete tasks") << 0 << false;
        QTest::newRow("1") << 1 << false;
        QTest::newRow("rename") << 2 << true;
        QTest::newRow("copy") << 3 << true;
        QTest::newRow("move") << 4 << true;
        QTest::newRow("5") << 5 << false;
    }

    void countFieldOnlyForRenameCopyMove()
    {
        QFETCH(qint32, type);
        QFETCH(bool, hasCount);
        Job job([](qint32) {});
        NDProgressModelWindow sheet(QStringLiteral("Title"), kStartJob, type);
        QCOMPARE(sheet.size(), QSize(425, 130));
        QCOMPARE(sheet.textField()->geometry(), QRect(50, 40, 325, 50));
        // The count field costs the bar 30 pixels: it then ends at 50 + 295 = 345 and the count
        // starts at 355. Without a count the bar ends at 375, level with the text above it.
        QCOMPARE(sheet.progressIndicator()->geometry(), QRect(50, 80, hasCount ? 295 : 325, 20));
        QCOMPARE(sheet.progressTextField() != nullptr, hasCount);
        if (hasCount)
            QCOMPARE(sheet.progressTextField()->geometry(), QRect(355, 78, 50, 22));
    }

    void workerReportsEndTheRunShowingTheLast()
    {
        QWidget opener;
        opener.show();
        std::thread worker;
        qint32 startedWith = -1;
        Job job([&](qint32 type) {
            startedWith = type;
            // The thread starts while the sheet is still being built, so reports can arrive before
            // beginSheet(), even the last one.
            worker = std::thread([] {
                // done / 10 is an integer division, so 9 still reads 0% and 1000 reads 100%.
                for (int done = 1; done <= 1000; ++done)
                    report(QString::number(done), 1000, done, QStringLiteral("%1%").arg(done / 10));
            });
        });

        NDProgressModelWindow sheet(QStringLiteral("Copying"), kStartJob, 3);
        QCOMPARE(startedWith, 3);
        // Connected before the run begins. The worker may be finished by now, but its end is held
        // back until beginSheet().
        QSignalSpy ended(&sheet, &NDProgressModelWindow::runEnded);
        sheet.beginSheet(&opener);
        QVERIFY(sheet.isVisible());
        QVERIFY(ended.wait(10000));
        // A std::thread must be joined before it is destroyed. Draining the events afterwards
        // applies what is left over, so the count of one end below is final.
        worker.join();
        drainEvents();

        QCOMPARE(ended.count(), 1);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.progressIndicator()->maximum(), 1000);
        QCOMPARE(sheet.progressIndicator()->value(), 1000);
        QCOMPARE(sheet.textField()->text(), QStringLiteral("1000"));
        QCOMPARE(sheet.progressTextField()->text(), QStringLiteral("100%"));
    }

    void jobEndedBeforeTheRunEndsItAtOnce_data()
    {
        QTest::addColumn<qint32>("all");
        QTest::addColumn<qint32>("current");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("eventsBeforeRun");

        // Nothing to do counts as finished: 0 of 0 has to end the run, or an empty job would leave
        // its sheet open.
        QTest::newRow("first report 0 of 0") << 0 << 0 << false << false;
        QTest::newRow("first report 4 of 4") << 4 << 4 << false << false;
        // The end was handled by the event loop before the run began.
        QTest::newRow("4 of 4, events before the run") << 4 << 4 << false << true;
        QTest::newRow("job failed") << 4 << 1 << true << false;
        QTest::newRow("job failed, events before the run") << 4 << 1 << true << true;
    }

    void jobEndedBeforeTheRunEndsItAtOnce()
    {
        QFETCH(qint32, all);
        QFETCH(qint32, current);
        QFETCH(bool, failed);
        QFETCH(bool, eventsBeforeRun);

        QWidget opener;
        opener.show();
        // This job reports within the sheet's constructor, so the end is known before there is a
        // run. The sheet has to remember it until beginSheet().
        Job job([&](qint32) { report(QStringLiteral("Deleted"), all, current); });
        NDProgressModelWindow sheet(QStringLiteral("Delete"), kStartJob, 0);
        // 1 of 4 does not reach the total, so in the failed rows closeSheet() is what ends the
        // run, again before it has begun.
        if (failed)
            sheet.closeSheet();
        QSignalSpy ended(&sheet, &NDProgressModelWindow::runEnded);
        if (eventsBeforeRun)
            drainEvents();
        // An end sent now would come too early and leave the run that follows without one.
        QCOMPARE(ended.count(), 0);

        sheet.beginSheet(&opener);
        // wait() notices signals sent after it is called, so this also requires that beginSheet()
        // returns before runEnded is sent.
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.textField()->text(), QStringLiteral("Deleted"));
    }

    void moreDoneThanAllShowsFullAndRunsOn()
    {
        QWidget opener;
        opener.show();
        Job job([](qint32) {});
        NDProgressModelWindow sheet(QStringLiteral("Moving"), kStartJob, 4);
        QSignalSpy ended(&sheet, &NDProgressModelWindow::runEnded);
        sheet.beginSheet(&opener);

        report(QStringLiteral("step"), 3, 1, QStringLiteral("33%"));
        // Just an equal count ends a run. 5 of 3 is past the total, so the bar is held at its
        // maximum and the sheet stays open until 3 of 3 comes.
        report(QStringLiteral("over"), 3, 5);
        drainEvents();
        QCOMPARE(ended.count(), 0);
        QVERIFY(sheet.isRunning());
        QCOMPARE(sheet.progressIndicator()->value(), sheet.progressIndicator()->maximum());
        QCOMPARE(sheet.textField()->text(), QStringLiteral("over"));
        // A report without a count leaves the last one.
        QCOMPARE(sheet.progressTextField()->text(), QStringLiteral("33%"));

        // Reports after the end are not seen, not even those a worker had
        // already handed over when the end was applied.
        std::thread([] {
            // join() returns before the main thread handles events again, so both reports are
            // waiting when the first one ends the run. The text done and the maximum 3 checked
            // below show that late, with its 7, was dropped.
            report(QStringLiteral("done"), 3, 3);
            report(QStringLiteral("late"), 7, 1);
        }).join();
        QVERIFY(ended.wait(10000));
        report(QStringLiteral("later"), 7, 2);
        drainEvents();
        QCOMPARE(sheet.textField()->text(), QStringLiteral("done"));
        QCOMPARE(sheet.progressIndicator()->maximum(), 3);
        QCOMPARE(ended.count(), 1);
    }

    void twoSheetsEndTheirOwnRuns()
    {
        QWidget openerA;
        QWidget openerB;
        openerA.show();
        openerB.show();
        // Both sheets post the same start name, and a report does not say which sheet it is meant
        // for.
        Job job([](qint32) {});
        NDProgressModelWindow a(QStringLiteral("A"), kStartJob, 0);
        NDProgressModelWindow b(QStringLiteral("B"), kStartJob, 2);
        QSignalSpy endedA(&a, &NDProgressModelWindow::runEnded);
        QSignalSpy endedB(&b, &NDProgressModelWindow::runEnded);
        a.beginSheet(&openerA);
        b.beginSheet(&openerB);

        // Ending one sheet leaves the other running.
        a.closeSheet();
        QVERIFY(endedA.wait(10000));
        drainEvents();
        QCOMPARE(endedB.count(), 0);
        QVERIFY(b.isRunning());
        QVERIFY(b.isVisible());

        // Every open sheet takes every report.
        report(QStringLiteral("all done"), 2, 2, QStringLiteral("100%"));
        QVERIFY(endedB.wait(10000));
        QCOMPARE(endedA.count(), 1);
        QCOMPARE(b.textField()->text(), QStringLiteral("all done"));
        // The text field starts with the title, so A shows that the report did not reach the sheet
        // whose run was over.
        QCOMPARE(a.textField()->text(), QStringLiteral("A"));
    }

    void aSheetReleasedWhileAWorkerReportsIsSafe()
    {
        std::atomic_bool stop = false;
        std::thread worker;
        Job job([&](qint32) {
            worker = std::thread([&] {
                // The modulo keeps done between 0 and 98, below the total of 100, so no report
                // ends anything and the thread goes on until stop is set.
                for (int done = 0; !stop; done = (done + 1) % 99)
                    report(QStringLiteral("busy"), 100, done);
            });
        });
        auto sheet = std::make_unique<NDProgressModelWindow>(QStringLiteral("Busy"), kStartJob, 3);
        // A maximum of 100 proves that reports are arriving, so the sheet is deleted in the midst
        // of them. It also shows that the bar follows reports without beginSheet().
        QTRY_VERIFY_WITH_TIMEOUT(sheet->progressIndicator()->maximum() == 100, 10000);
        sheet.reset();
        // Runs events that may still be queued for the deleted sheet while the worker keeps
        // posting. The worker is stopped only after that.
        drainEvents();
        stop = true;
        worker.join();
    }
};

NIMBRA_TEST(tst_ProgressSheet)
#include "tst_ProgressSheet.moc"
