/*
 * Fills a transfer list with nine made-up tasks, moves three of them under a clock it controls,
 * and saves the list, the detail of one file task and the detail of a real folder download as
 * pictures. The fixture exists only when pictures are wanted; init() skips the case otherwise, and
 * cleanupTestCase() copes with its absence. The stored rows must be in place before the window
 * opens, and the clock must be set before the first task starts, since the speeds are measured
 * with it.
 */
#include "PictureFolder.h"
#include "TestRegistry.h"
#include "TransferListTestSupport.h"

#include "KRTransferDetailWindowController.h"

#include <QDir>
#include <QTest>

using namespace TransferListTest;

// Pictures of the transfer list and the detail window to look at, saved only
// when NIMBRA_GRAB_DIR names a folder (scripts/grab-transfer-list);
// otherwise every case is skipped.
class tst_TransferListPictures : public QObject
{
    Q_OBJECT

    PictureFolder m_pictures;
    // Stays null when no pictures are wanted.
    std::unique_ptr<Fixture> m_fixture;

    void save(QWidget *window, const QString &name)
    {
        // A failed check leaves this helper and marks the test as failed, but the calling case
        // runs on to its next line.
        QVERIFY2(m_pictures.save(window, name, 50), qPrintable(m_pictures.filePath(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Returning here does not skip the case; init() does that before the case runs.
        if (!m_pictures.isWanted())
            return;
        QVERIFY(m_pictures.make());
        m_fixture = std::make_unique<Fixture>();
        QVERIFY(m_fixture->start());
    }

    void init()
    {
        if (!m_pictures.isWanted())
            QSKIP(PictureFolder::SkipReason);
    }

    void cleanupTestCase()
    {
        if (!m_fixture)
            return;
        // The managers are emptied while the service they signed in to is still there.
        ManagerTest::forgetEverything();
        // The clock set in listAndDetail() refers to a local variable of that function, so it must
        // not stay installed.
        TransferSpeed::setClock({});
        m_fixture.reset();
    }

    void listAndDetail()
    {
        const qint64 MiB = 1 << 20;
        const QString home = QStringLiteral("/home/alice/Downloads/");
        QList<NDTaskInfo> tasks{
            upload(QStringLiteral("t1"), QStringLiteral("/home/alice/Documents/Quarterly report 2026.docx"),
                   QStringLiteral("/Projects/Reports/Quarterly report 2026.docx"), NDTaskStateComplete, 3 * MiB),
            download(QStringLiteral("t2"), QStringLiteral("/Team/Design/mockups"), home + QStringLiteral("mockups"),
                     NDTaskStateComplete, 42 * MiB, 42 * MiB),
            download(QStringLiteral("t3"), QStringLiteral("/Team/budget.xlsx"), home + QStringLiteral("budget.xlsx"),
                     NDTaskStateError, 800 * 1024, 200 * 1024),
            download(QStringLiteral("t4"), QStringLiteral("/Team/slides.pptx"), home + QStringLiteral("slides.pptx"),
                     NDTaskStateError, 5 * MiB, 0),
            download(QStringLiteral("t5"), QStringLiteral("/Media/holiday.mp4"), home + QStringLiteral("holiday.mp4"),
                     NDTaskStateStopped, 700 * MiB, 210 * MiB),
            upload(QStringLiteral("t6"), QStringLiteral("/home/alice/Pictures/cat.png"),
                   QStringLiteral("/Photos/cat.png"), NDTaskStateStopped, 2 * MiB),
            download(QStringLiteral("t7"), QStringLiteral("/Team/manual.pdf"), home + QStringLiteral("manual.pdf"),
                     NDTaskStateInstantDone, 12 * MiB, 12 * MiB),
            download(QStringLiteral("t8"), QStringLiteral("/Media/album"), home + QStringLiteral("album"),
                     NDTaskStateStopped, 300 * MiB, 40 * MiB),
            download(QStringLiteral("t9"), QStringLiteral("/Archive/backup.zip"), home + QStringLiteral("backup.zip"),
                     NDTaskStateStopped, 1024 * MiB, 350 * MiB),
        };
        // upload() takes no transferred total, so finished and half-sent uploads get theirs here,
        // by index: tasks[0] is t1 and tasks[5] is t6.
        tasks[0].setTotal_transferred_bytes(3 * MiB);
        // download() has no folder argument, so t2 here and t8 below are made folders by hand.
        tasks[1].setIsDir(true);
        tasks[2].setError_Code(17091801);
        tasks[3].setMessage(QStringLiteral("The file was changed on the server"));
        tasks[5].setTotal_transferred_bytes(MiB);
        tasks[7].setIsDir(true);
        QVERIFY(m_fixture->store(tasks));

        // Milliseconds, held in a variable the clock reads by reference: adding to it moves the
        // time without waiting.
        double now = 1.8e12;
        TransferSpeed::setClock([&now] { return now; });
        KRTransferListWindowController window;
        window.show();
        // Three tasks start, and a second and a half later have moved on.
        QList<NDTaskInfo> running;
        // Indexes into tasks, not rows: t8, t9 and t6 start, in that order.
        for (int i : {7, 8, 5}) {
            NDTaskInfo task = tasks[i];
            task.setTask_state(NDTaskStateTransferring);
            NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"), QVariant::fromValue(task));
            running << task;
        }
        now += 1500;
        // In the order of running. Over 1500 ms, 3 MiB for t8 is 2 MiB a second, 62 MiB for t9
        // about 41.33 MiB, and 700 KiB for t6 about 467 KiB. No total passes its task's size: t6
        // reaches 1 MiB + 700 KiB of 2 MiB.
        const qint64 moved[] = {3 * MiB, 62 * MiB, 700 * 1024};
        for (int i = 0; i < running.size(); ++i) {
            running[i].setTotal_transferred_bytes(running[i].total_transferred_bytes() + moved[i]);
            NotificationCenter::defaultCenter().post(QStringLiteral("TASK_STATE_CHANGED"),
                                                     QVariant::fromValue(running[i]));
        }
        // Called by hand, so the speeds are worked out at the new time before the picture is
        // taken.
        window.timerFire();
        // With t9 as row 0, row 2 is t7.
        select(window, {2});
        save(&window, QStringLiteral("transfer-list"));

        select(window, {int(window.model()->rowOf(QStringLiteral("t5")))});
        window.goDetailTask();
        QVERIFY(window.detailController());
        save(window.detailController(), QStringLiteral("transfer-detail"));

        // A folder's detail with its files.
        for (const QString &name : {QStringLiteral("brief.pdf"), QStringLiteral("notes.txt"),
                                    QStringLiteral("drafts/one.docx"), QStringLiteral("drafts/two.docx"),
                                    QStringLiteral("photos/site.jpg")})
            m_fixture->service.harness.putFile(QStringLiteral("alice"), QStringLiteral("self"),
                                               QStringLiteral("/Team/Handover/") + name, QByteArray(2048, 'h'));
        // Written below the test's own home, never the real one's.
        const QString downloads = QDir::home().filePath(QStringLiteral("Downloads/Handover"));
        const QString folder = NDTransferManager::addFile(
            ManagerTest::downloadRequest(QStringLiteral("/Team/Handover"), downloads, true));
        // The row appears some time after addFile() returns; until then rowOf() is negative and
        // rowAt() below must not be asked for it.
        QTRY_VERIFY_WITH_TIMEOUT(window.model()->rowOf(folder) >= 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowAt(window.model()->rowOf(folder))->task().task_state(),
                                  qint32(NDTaskStateComplete), 30000);
        // The row is looked up by id again, as a row number holds only until the list changes.
        select(window, {int(window.model()->rowOf(folder))});
        window.goDetailTask();
        save(window.detailController(), QStringLiteral("transfer-detail-folder"));
    }
};

NIMBRA_TEST(tst_TransferListPictures)
#include "tst_TransferListPictures.moc"
