/*
 * Checks what a tile draws for a folder's type and state, what its menu posts and how it takes a
 * state change. The two directions differ: menu commands post at once and carry the shared folder
 * pointer, while state changes arrive as a SyncDisk by value, posted here from a thread through
 * postFromWorker(), and show only after the main thread's event loop has run. Hence the tests of
 * state changes wait or process events before they look for the new state. The last test uses two
 * tiles in a window to show that each follows its own folder.
 */
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskNotifications.h"
#include "SyncWindowTestSupport.h"
#include "TestRegistry.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <thread>

namespace {

// Lookup keys in the order the menu shows them. The lists are compared whole, so the order counts
// as well as the entries.
const QStringList AllTitles = {QStringLiteral("Start"), QStringLiteral("Pause"), QStringLiteral("Delete"),
                               QStringLiteral("Setting"), QStringLiteral("Sync Details"),
                               QStringLiteral("Sync_Cloud Path"), QStringLiteral("Local Path")};

std::shared_ptr<SyncDisk> folder(qint32 type, qint32 state, const QString &id = QStringLiteral("tile1"))
{
    auto disk = std::make_shared<SyncDisk>();
    disk->diskId = id;
    disk->diskName = QStringLiteral("Projects");
    disk->syncType = type;
    disk->workingState = state;
    return disk;
}

// Reading the titles has a side effect: menuWillOpen() also selects the tile. For a tile without a
// folder the menu still exists but has no actions.
QStringList menuTitles(SyncDiskCollectionViewItem &tile)
{
    QStringList titles;
    for (QAction *action : tile.menuWillOpen()->actions())
        titles << action->text();
    return titles;
}

QStringList localised(const QStringList &keys)
{
    QStringList texts;
    for (const QString &key : keys)
        texts << NDUtil::getLocalizedStringBy(key);
    return texts;
}

// The lambda holds its own copy of the folder, so the thread does not touch the caller's object.
// join() makes sure post() has returned before the test goes on, yet the tile may still be
// unchanged then, as the change waits for the main thread.
void postFromWorker(const SyncDisk &disk)
{
    std::thread worker([disk] {
        NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(disk));
    });
    worker.join();
}

} // namespace

class tst_SyncTiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTypeStateAndMenu_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("folderImage");
        QTest::addColumn<QString>("stateImage");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<QStringList>("menu");

        const QString types[] = {QStringLiteral("folder_bothway"), QStringLiteral("folder_uploadonly"),
                                 QStringLiteral("folder_downloadonly")};
        // States count from 1, hence the index state - 1. States 5 and 6 share a picture and are
        // told apart by opacity and menu.
        const QString states[] = {QStringLiteral("sync_wait_syncmanager.png"), QStringLiteral("sync_runing_syncmanager.png"),
                                  QStringLiteral("sync_paused_syncmanager.png"), QStringLiteral("sync_complete_syncmanager.png"),
                                  QStringLiteral("sync_error_syncmanager.png"), QStringLiteral("sync_error_syncmanager.png")};
        for (int type = 1; type <= 3; ++type) {
            for (int state = 1; state <= 6; ++state) {
                QStringList menu = AllTitles;
                // Running has no Start and paused has no Pause: state 2 leaves six titles, state 1
                // all seven. For state 6 the list is replaced outright, so Delete and Setting
                // remain whatever was removed before.
                if (state == 2 || state == 6)
                    menu.removeOne(QStringLiteral("Start"));
                if (state == 3 || state == 6)
                    menu.removeOne(QStringLiteral("Pause"));
                if (state == 6)
                    menu = {QStringLiteral("Delete"), QStringLiteral("Setting")};
                QTest::addRow("type %d state %d", type, state)
                    << type << state << types[type - 1] << states[state - 1] << (state == 6 ? 0.5 : 1.0) << menu;
            }
        }
        // Type 7 and state 0 lie outside the ranges above: the tile draws no pictures but stays
        // opaque and keeps the full menu.
        QTest::newRow("unknown type and state") << 7 << 0 << QString() << QString() << 1.0 << AllTitles;
    }

    void showsTypeStateAndMenu()
    {
        QFETCH(int, type);
        QFETCH(int, state);
        QFETCH(QString, folderImage);
        QFETCH(QString, stateImage);
        QFETCH(qreal, alpha);
        QFETCH(QStringList, menu);

        SyncDiskCollectionViewItem tile(folder(type, state));
        QCOMPARE(tile.shownFolderImageName(), folderImage);
        QCOMPARE(tile.shownStateImageName(), stateImage);
        QCOMPARE(tile.iconAlpha(), alpha);
        QCOMPARE(tile.shownName(), QStringLiteral("Projects"));
        QCOMPARE(menuTitles(tile), localised(menu));
        QVERIFY(tile.isSelected());   // opening the menu selects the tile
    }

    // Each command posts the tile's own folder object, so the window's list
    // sees the state set before start and pause.
    void menuCommandsPostTheFolder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("notification");
        QTest::addColumn<int>("stateAfter");
        // Only start and pause change the folder's state, from 1 to 2 and 3; the other rows expect
        // it to stay 1.
        QTest::newRow("start") << "Start" << SyncDiskCollectionViewItem::startNotification() << 2;
        QTest::newRow("pause") << "Pause" << SyncDiskCollectionViewItem::pauseNotification() << 3;
        QTest::newRow("delete") << "Delete" << SyncDiskCollectionViewItem::deleteNotification() << 1;
        QTest::newRow("setting") << "Setting" << SyncDiskCollectionViewItem::showSettingsNotification() << 1;
        QTest::newRow("details") << "Sync Details" << SyncDiskCollectionViewItem::showDetailsNotification() << 1;
        QTest::newRow("cloud path") << "Sync_Cloud Path" << SyncDiskCollectionViewItem::showCloudPathNotification() << 1;
        QTest::newRow("local path") << "Local Path" << SyncDiskCollectionViewItem::showLocalPathNotification() << 1;
    }

    void menuCommandsPostTheFolder()
    {
        QFETCH(QString, title);
        QFETCH(QString, notification);
        QFETCH(int, stateAfter);

        // State 1 is the waiting state, whose menu offers Start and Pause together, so one folder
        // serves each row.
        const std::shared_ptr<SyncDisk> disk = folder(1, 1);
        SyncDiskCollectionViewItem tile(disk);
        QList<std::shared_ptr<SyncDisk>> objects;
        QStringList names;
        // All seven notifications are observed, not just the expected one, so a command that posts
        // a second or a wrong one shows up in names.
        for (const QString &name : {SyncDiskCollectionViewItem::startNotification(), SyncDiskCollectionViewItem::pauseNotification(),
                                    SyncDiskCollectionViewItem::deleteNotification(), SyncDiskCollectionViewItem::showSettingsNotification(),
                                    SyncDiskCollectionViewItem::showDetailsNotification(), SyncDiskCollectionViewItem::showCloudPathNotification(),
                                    SyncDiskCollectionViewItem::showLocalPathNotification()})
            NotificationCenter::defaultCenter().addObserver(name, this, [&, name](const Notification &notice) {
                names << name;
                objects << notice.object.value<std::shared_ptr<SyncDisk>>();
            });
        const QString shown = NDUtil::getLocalizedStringBy(title);
        for (QAction *action : tile.menuWillOpen()->actions())
            if (action->text() == shown)
                action->trigger();
        // The callbacks refer to local lists. They are removed before the checks, because a
        // failing QCOMPARE returns from the function at once.
        NotificationCenter::defaultCenter().removeObserver(this);

        // This check has to come first: if no menu entry matched the title, both lists are empty
        // and objects.first() would have nothing to return.
        QCOMPARE(names, QStringList{notification});
        QCOMPARE(objects.first(), disk);
        QCOMPARE(disk->workingState, stateAfter);
    }

    // The tile has room for a name only: its state and both ends of the
    // pairing are in its tooltip, which follows the folder's state.
    void tooltipTellsStateAndPaths_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stateKey");
        QTest::newRow("waiting") << 1 << "Sync_State_Waiting";
        QTest::newRow("running") << 2 << "Sync_State_Running";
        QTest::newRow("paused") << 3 << "Sync_State_Paused";
        QTest::newRow("done") << 4 << "Sync_State_Done";
        QTest::newRow("failures") << 5 << "Sync_State_DoneWithFailures";
        QTest::newRow("remote gone") << 6 << "Sync_State_Unavailable";
    }

    void tooltipTellsStateAndPaths()
    {
        QFETCH(int, state);
        QFETCH(QString, stateKey);
        const std::shared_ptr<SyncDisk> disk = folder(1, 1);
        disk->diskPath = QStringLiteral("/home/u/Projects");
        disk->romteEntry.path = QStringLiteral("/Team/Projects");
        SyncDiskCollectionViewItem tile(disk);
        // The new state goes into a copy, so the tile's own folder keeps state 1 until the report
        // is taken over.
        SyncDisk changed = *disk;
        changed.workingState = state;
        postFromWorker(changed);
        QTRY_VERIFY(tile.toolTip().contains(NDUtil::getLocalizedStringBy(stateKey)));
        for (const QString &part : {QStringLiteral("Projects"), QStringLiteral("/home/u/Projects"), QStringLiteral("/Team/Projects")})
            QVERIFY2(tile.toolTip().contains(part), qPrintable(tile.toolTip()));
    }

    void tileWithoutFolderStaysEmpty()
    {
        SyncDiskCollectionViewItem tile(nullptr);
        QVERIFY(tile.shownFolderImageName().isEmpty());
        QVERIFY(tile.shownStateImageName().isEmpty());
        QVERIFY(menuTitles(tile).isEmpty());
        tile.setSelected(true);
        QVERIFY(!tile.isSelected());
        postFromWorker(*folder(1, 2));
        // Without this the check below would run before the tile had a chance to react to the
        // report.
        QCoreApplication::processEvents();
        QVERIFY(tile.shownStateImageName().isEmpty());
    }

    // The engine reports from its worker threads: the tile and the window's
    // buttons change on the main thread, and only for their own folder.
    void stateChangeFromWorkerRedrawsOnMainThread()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Mine"));
        fixture.storeFolder(QStringLiteral("Other"));
        KRSyncDiskWinodwController window;
        window.show();
        QCOMPARE(window.tiles().size(), 2);
        SyncDiskCollectionViewItem *mine = window.tiles().at(0);
        SyncDiskCollectionViewItem *other = window.tiles().at(1);
        QCOMPARE(mine->syncDisk()->diskName, QStringLiteral("Mine"));
        // The state is written straight into the folder without a post; the click after it makes
        // the window set its buttons from it.
        mine->syncDisk()->workingState = SyncDiskStatePaused;
        QTest::mouseClick(mine, Qt::LeftButton);
        QVERIFY(window.mBeginSyncFloderButton()->isEnabled());
        QVERIFY(!window.mPauseSyncFloderButton()->isEnabled());

        SyncDisk otherRunning = *other->syncDisk();
        otherRunning.workingState = SyncDiskStateRunning;
        postFromWorker(otherRunning);
        // A fixed wait, because part of what follows is that nothing changes for the first tile,
        // and that gives no condition to wait for.
        QTest::qWait(50);
        QCOMPARE(mine->syncDisk()->workingState, qint32(SyncDiskStatePaused));
        QCOMPARE(other->shownStateImageName(), QStringLiteral("sync_runing_syncmanager.png"));
        QVERIFY(window.mBeginSyncFloderButton()->isEnabled());
        QVERIFY(!window.mPauseSyncFloderButton()->isEnabled());

        SyncDisk mineRunning = *mine->syncDisk();
        mineRunning.workingState = SyncDiskStateRunning;
        postFromWorker(mineRunning);
        // Nothing was drawn from the worker: the change waits for the main thread.
        QCOMPARE(mine->syncDisk()->workingState, qint32(SyncDiskStatePaused));
        // The event loop does not run between the post and QTRY_COMPARE, so the old picture must
        // still be there.
        const QString before = mine->shownStateImageName();
        QVERIFY(before != QStringLiteral("sync_runing_syncmanager.png"));
        QTRY_COMPARE(mine->shownStateImageName(), QStringLiteral("sync_runing_syncmanager.png"));
        // The tile and the buttons need not change in the same step, so the buttons get a wait of
        // their own.
        QTRY_VERIFY(!window.mBeginSyncFloderButton()->isEnabled());
        QVERIFY(window.mPauseSyncFloderButton()->isEnabled());
    }
};

NIMBRA_TEST(tst_SyncTiles)
#include "tst_SyncTiles.moc"
