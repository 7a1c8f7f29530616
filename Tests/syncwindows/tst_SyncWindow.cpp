/*
 * Runs the sync window against the engine, the folder store and the fixture's service, from the
 * first folder to logout. The tests sign in through a Fixture, and the window has its tiles as
 * soon as it is built, so folders are stored first or loadSyncDiskData() is called afterwards.
 * Effects are read from the enabled state of six buttons, the notifications and alerts the fixture
 * collects, and the engine, store and disk. The fixture is declared before the window so that it
 * is destroyed after it. The URL opener belongs to a shared Workspace, so tests that replace it
 * put it back.
 */
#include "controls/CollectionEvent.h"
#include "NDDownloadTableOperation.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskNotifications.h"
#include "SyncWindowTestSupport.h"
#include "TestRegistry.h"
#include "Workspace.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>

namespace {

using Buttons = QList<bool>;   // create, begin, pause, delete, settings, details

// The order is that of the Buttons rows below, so one comparison covers all six buttons and a
// failure names the index that differs.
Buttons buttonsOf(const KRSyncDiskWinodwController &window)
{
    return {window.mCreateSyncFloderButton()->isEnabled(), window.mBeginSyncFloderButton()->isEnabled(),
            window.mPauseSyncFloderButton()->isEnabled(), window.mDeleteSyncFloderButton()->isEnabled(),
            window.mSettingSyncFloderButton()->isEnabled(), window.mDetailSyncFloderButton()->isEnabled()};
}

// The commands behind the begin, pause, delete and settings buttons. A test hands them to
// fixture.record() when the number or order of posts matters.
const QStringList Commands = {SyncDiskCollectionViewItem::startNotification(), SyncDiskCollectionViewItem::pauseNotification(),
                              SyncDiskCollectionViewItem::deleteNotification(),
                              SyncDiskCollectionViewItem::showSettingsNotification()};

// QToolTip shows its text in a private Qt widget of class QTipLabel, so it is looked up by class
// name. The result is null while none is visible, which lets a caller poll.
QWidget *shownToolTip()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class tst_SyncWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "click" clicks the folder's tile in the given state; "change" then
    // reports a new state of it; "focus" is another collection view taking
    // the keyboard focus.
    void buttonsFollowTheFolder_data()
    {
        QTest::addColumn<int>("folders");
        // A state of 0 means that the step is skipped, as the states used here start at 1.
        QTest::addColumn<int>("clickedState");
        QTest::addColumn<int>("changedState");
        QTest::addColumn<bool>("focusElsewhere");
        QTest::addColumn<Buttons>("buttons");
        const bool T = true, F = false;
        // Nothing for begin, pause, delete and settings to act on.
        QTest::newRow("no folder") << 0 << 0 << 0 << F << Buttons{T, F, F, F, F, T};
        // Create is on in the row without folders and off in the others: one stored folder is
        // enough to switch it off.
        QTest::newRow("two folders, none chosen") << 2 << 0 << 0 << F << Buttons{F, F, F, F, F, T};
        QTest::newRow("two folders, one clicked") << 2 << 1 << 0 << F << Buttons{F, T, T, T, T, T};
        // A single folder counts as chosen without a click, hence the same buttons as in the row
        // after it.
        QTest::newRow("one folder loaded") << 1 << 0 << 0 << F << Buttons{F, T, T, T, T, T};
        QTest::newRow("click waiting") << 1 << 1 << 0 << F << Buttons{F, T, T, T, T, T};
        QTest::newRow("click running") << 1 << 2 << 0 << F << Buttons{F, F, T, T, T, T};
        QTest::newRow("click paused") << 1 << 3 << 0 << F << Buttons{F, T, F, T, T, T};
        // With the remote folder gone, delete and settings stay, and this state is also the one
        // that takes away details.
        QTest::newRow("click remote gone") << 1 << 6 << 0 << F << Buttons{F, F, F, T, T, F};
        QTest::newRow("paused then running") << 1 << 3 << 2 << F << Buttons{F, F, T, T, T, T};
        QTest::newRow("running then paused") << 1 << 2 << 3 << F << Buttons{F, T, F, T, T, T};
        QTest::newRow("waiting then remote gone") << 1 << 1 << 6 << F << Buttons{F, F, F, T, T, F};
        QTest::newRow("running then done") << 1 << 2 << 4 << F << Buttons{F, F, T, T, T, T};
        // Losing the focus takes the buttons even from a single folder that was clicked; details
        // needs no selection and stays on.
        QTest::newRow("focus elsewhere") << 1 << 1 << 0 << T << Buttons{F, F, F, F, F, T};
    }

    void buttonsFollowTheFolder()
    {
        QFETCH(int, folders);
        QFETCH(int, clickedState);
        QFETCH(int, changedState);
        QFETCH(bool, focusElsewhere);
        QFETCH(Buttons, buttons);

        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        // The names have to differ because a folder's id follows its name: Work gives disk_Work,
        // and the second folder is called Work 1.
        for (int i = 0; i < folders; ++i)
            fixture.storeFolder(i ? QStringLiteral("Work %1").arg(i) : QStringLiteral("Work"));
        KRSyncDiskWinodwController window;
        window.show();
        QCOMPARE(window.tiles().size(), folders);
        if (clickedState) {
            SyncDiskCollectionViewItem *tile = window.tiles().first();
            // The state is set before the click, since it is the click that makes the window read
            // it.
            tile->syncDisk()->workingState = clickedState;
            QTest::mouseClick(tile, Qt::LeftButton);
            QVERIFY(tile->isSelected());
        }
        if (changedState) {
            SyncDisk changed = *window.syncDiskArray().first();
            changed.workingState = changedState;
            NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(changed));
            QCoreApplication::processEvents();
        }
        if (focusElsewhere)
            NotificationCenter::defaultCenter().post(KeyAcceptsFirstResponderNotification);
        QCOMPARE(buttonsOf(window), buttons);
    }

    // With a single folder the buttons need no selection; the commands reach
    // the engine, which reports the folder paused and running again.
    void buttonsActOnTheOnlyFolderUnselected()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Only"));
        // Commands and the engine's reports go into one list, so its first entry shows that the
        // command came before the report.
        fixture.record(Commands + QStringList{SyncDiskNotice::stateChanged()});
        KRSyncDiskWinodwController window;
        window.show();
        QVERIFY(!window.tiles().first()->isSelected());

        QTest::mouseClick(window.mPauseSyncFloderButton(), Qt::LeftButton);
        // The engine answers in its own time and may report other states in between, so the test
        // polls for one matching post rather than looking at the last.
        QTRY_VERIFY(std::any_of(fixture.posted.cbegin(), fixture.posted.cend(), [](const SyncWindowTest::Posted &p) {
            return p.name == SyncDiskNotice::stateChanged() && p.disk && p.disk->workingState == SyncDiskStatePaused;
        }));
        QCOMPARE(fixture.posted.first().name, SyncDiskCollectionViewItem::pauseNotification());
        QCOMPARE(fixture.posted.first().disk->diskId, QStringLiteral("disk_Only"));

        // Cleared because reports left from the pause step could satisfy the next search, which
        // accepts every state but paused.
        fixture.posted.clear();
        QTest::mouseClick(window.mBeginSyncFloderButton(), Qt::LeftButton);
        QCOMPARE(fixture.posted.first().name, SyncDiskCollectionViewItem::startNotification());
        // Any state other than paused will do, since how far the folder has got by the time of the
        // poll depends on the engine's speed.
        QTRY_VERIFY(std::any_of(fixture.posted.cbegin(), fixture.posted.cend(), [](const SyncWindowTest::Posted &p) {
            return p.name == SyncDiskNotice::stateChanged() && p.disk && p.disk->workingState != SyncDiskStatePaused;
        }));

        QTest::mouseClick(window.mSettingSyncFloderButton(), Qt::LeftButton);
        QVERIFY(window.settingSyncFolderWC());
        QCOMPARE(window.settingSyncFolderWC()->syncDisk()->diskId, QStringLiteral("disk_Only"));
        QVERIFY(window.settingSyncFolderWC()->isVisible());
        QCOMPARE(window.settingSyncFolderWC()->windowModality(), Qt::ApplicationModal);
        // The sheet is application modal and would keep input from the window, so it is closed
        // before the next button is clicked.
        window.settingSyncFolderWC()->close();

        QTest::mouseClick(window.mDetailSyncFloderButton(), Qt::LeftButton);
        QVERIFY(window.syncDiskDetailWC());
        QVERIFY(window.syncDiskDetailWC()->isVisible());
        QCOMPARE(window.syncDiskDetailWC()->currentSyncDisk()->diskId, QStringLiteral("disk_Only"));
        window.syncDiskDetailWC()->close();
    }

    // The first folder is created while the window shows none.
    void buttonsComeOnWithTheFirstFolder()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        KRSyncDiskWinodwController window;
        window.show();
        QCOMPARE(buttonsOf(window), (Buttons{true, false, false, false, false, true}));
        fixture.storeFolder(QStringLiteral("First"));
        window.loadSyncDiskData();   // as the create window's end does
        QCOMPARE(buttonsOf(window), (Buttons{false, true, true, true, true, true}));
        // This goes to the engine directly and not through the window's delete command, so the
        // window has to load its list again.
        SyncDiskController::sharedSyncDiskController().deleteSyncDisk(*window.syncDiskArray().first());
        window.loadSyncDiskData();
        QCOMPARE(buttonsOf(window), (Buttons{true, false, false, false, false, true}));
    }

    // The details open on the folder's history, and follow it while it syncs.
    void detailsShowTheHistoryAsItGrows()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        const std::shared_ptr<SyncDisk> disk = fixture.storeFolder(QStringLiteral("History"));
        SyncDiskFile earlier;
        earlier.syncDiskFileType = 2;
        earlier.syncFileTaskType = SyncFileTaskTypeInStep;
        earlier.fileId = QStringLiteral("earlier");
        earlier.filePath = disk->diskPath + QStringLiteral("/earlier.txt");
        earlier.entry.path = QStringLiteral("/History/earlier.txt");
        earlier.entry.path_type = QStringLiteral("ent");
        // The record goes straight into the store before the test starts a sync, so the details
        // must read it from there when they open.
        SyncDiskDatabaseManager::sharedManager().insertSyncDiskFinishedTable(earlier, *disk);

        KRSyncDiskWinodwController window;
        window.show();
        QTest::mouseClick(window.mDetailSyncFloderButton(), Qt::LeftButton);
        QPointer<SyncDiskDetailListWindowController> details = window.syncDiskDetailWC();
        QVERIFY(details && details->isVisible());
        QVERIFY(details->isFinishedTab());
        QTableWidget *finished = details->syncFinishedTableView();
        QCOMPARE(finished->rowCount(), 1);
        QCOMPARE(finished->item(0, 1)->text(), QStringLiteral("earlier.txt"));

        // A new local file goes up while the window is open.
        QFile file(disk->diskPath + QStringLiteral("/fresh.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("fresh") == 5);
        // Closed before the sync starts, so that the five bytes are written out when the engine
        // reads the file.
        file.close();
        QTest::mouseClick(window.mBeginSyncFloderButton(), Qt::LeftButton);
        // One earlier row plus the upload makes two. The wait is longer than the usual five
        // seconds because a whole sync has to run.
        QTRY_VERIFY_WITH_TIMEOUT(finished->rowCount() == 2, 20000);
        const QStringList names{finished->item(0, 1)->text(), finished->item(1, 1)->text()};
        QVERIFY2(names.contains(QStringLiteral("fresh.txt")), qPrintable(names.join(QLatin1Char(','))));
        details->close();
    }

    // A double click opens the folder on the desktop, as a file manager
    // would; when that cannot be done the user is told why.
    void doubleClickOpensTheLocalFolder_data()
    {
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("alert");
        QTest::newRow("opened") << true << true << QString();
        QTest::newRow("no program") << true << false << QStringLiteral("No program could open the item");
        // The opener would succeed here, but the missing folder is noticed first and the opener is
        // not called.
        QTest::newRow("folder gone") << false << true << QStringLiteral("The local sync disk was deleted");
    }

    void doubleClickOpensTheLocalFolder()
    {
        QFETCH(bool, folderThere);
        QFETCH(bool, opens);
        QFETCH(QString, alert);
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        const std::shared_ptr<SyncDisk> disk = fixture.storeFolder(QStringLiteral("Open me"));
        if (!folderThere)
            QVERIFY(QDir(disk->diskPath).removeRecursively());
        QList<QUrl> opened;
        Workspace::shared().setUrlOpener([&opened, opens](const QUrl &url) {
            opened << url;
            return opens;
        });
        KRSyncDiskWinodwController window;
        window.show();
        QTest::mouseDClick(window.tiles().first(), Qt::LeftButton);
        // Put back before the checks that follow. A failing QCOMPARE returns at once and would
        // leave the shared Workspace with a callback to a list that no longer exists.
        Workspace::shared().setUrlOpener({});
        QCOMPARE(opened, folderThere ? QList<QUrl>{QUrl::fromLocalFile(disk->diskPath)} : QList<QUrl>());
        if (alert.isEmpty()) {
            QVERIFY(fixture.alerts.isEmpty());
            return;
        }
        QCOMPARE(fixture.alerts.size(), 1);
        // The text may hold a placeholder for the folder's name, such as %1. section() keeps what
        // stands before the first percent sign, or the whole text if there is none, so
        // startsWith() works for both messages.
        QVERIFY(fixture.alerts.first().informativeText.startsWith(
            NDUtil::getLocalizedStringBy(alert).section(QLatin1Char('%'), 0, 0)));
    }

    void buttonsNeedASelectionAmongSeveral()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("One"));
        fixture.storeFolder(QStringLiteral("Two"));
        fixture.record(Commands);
        KRSyncDiskWinodwController window;
        window.show();
        // Two folders and no selection leave the button disabled, and a disabled button ignores
        // the click.
        QTest::mouseClick(window.mPauseSyncFloderButton(), Qt::LeftButton);
        QVERIFY(fixture.posted.isEmpty());
        QTest::mouseClick(window.tiles().at(1), Qt::LeftButton);
        QTest::mouseClick(window.mPauseSyncFloderButton(), Qt::LeftButton);
        QCOMPARE(fixture.posted.size(), 1);
        QCOMPARE(fixture.posted.first().disk->diskId, QStringLiteral("disk_Two"));
    }

    // Deleting forgets the folder in the engine and the store; the local
    // folder and the server folder stay, and a new folder may be created.
    void deleteRunningFolderPausesItFirst()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Busy"));
        fixture.record(Commands);
        KRSyncDiskWinodwController window;
        window.show();
        // Keeping this pointer holds the folder's id and path for the checks after the window has
        // dropped it.
        const std::shared_ptr<SyncDisk> disk = window.syncDiskArray().first();
        // Set by hand, so that the delete command meets a running folder whatever the engine is
        // doing.
        disk->workingState = SyncDiskStateRunning;

        fixture.alertAnswer = 0;   // "Cancel"
        QTest::mouseClick(window.mDeleteSyncFloderButton(), Qt::LeftButton);
        QTRY_COMPARE(fixture.alerts.size(), 1);
        // Gives a deletion that went ahead in spite of the cancel the chance to reach the store
        // before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql().size(), 1);

        // The cancelled attempt has posted its delete command too; without clearing, the count of
        // two below would be off.
        fixture.posted.clear();
        fixture.alertAnswer = 1;   // "OK"
        QTest::mouseClick(window.mDeleteSyncFloderButton(), Qt::LeftButton);
        // The window drops the tile some time after the click, so the other results are read once
        // it is gone.
        QTRY_COMPARE(window.tiles().size(), 0);
        QCOMPARE(fixture.posted.size(), 2);
        QCOMPARE(fixture.posted.at(0).name, SyncDiskCollectionViewItem::deleteNotification());
        QCOMPARE(fixture.posted.at(1).name, SyncDiskCollectionViewItem::pauseNotification());
        QCOMPARE(fixture.posted.at(1).storedFolders, 1);   // paused while still stored
        QVERIFY(SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql().isEmpty());
        QVERIFY(SyncDiskController::sharedSyncDiskController().syncDiskQueueArray().isEmpty());
        QVERIFY(NDDownloadTableOperation::shardDownloadTable()
                    .querySyncDiskData({{DBOperationMethodKey, DBOperationMethodValue_All}}, disk->diskId)
                    .isEmpty());
        QVERIFY(QFileInfo(disk->diskPath).isDir());
        QVERIFY(!fixture.service.entry(QStringLiteral("alice"), QStringLiteral("ent"), QStringLiteral("/Busy")).isEmpty());
        QVERIFY(window.mCreateSyncFloderButton()->isEnabled());
    }

    // The command may come from the menu of a tile that is not selected:
    // the folder being deleted is the one paused.
    void deleteFromAnotherTilePausesThatFolder()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Chosen"));
        fixture.storeFolder(QStringLiteral("Running"));
        KRSyncDiskWinodwController window;
        window.show();
        QTest::mouseClick(window.tiles().at(0), Qt::LeftButton);
        fixture.record({SyncDiskCollectionViewItem::pauseNotification()});
        SyncDiskCollectionViewItem *running = window.tiles().at(1);
        running->syncDisk()->workingState = SyncDiskStateRunning;
        fixture.alertAnswer = 1;
        // Called on the tile itself, while the first tile keeps the selection. A window that
        // paused the selected folder would post disk_Chosen here.
        running->deleteSyncDisk();
        QTRY_COMPARE(window.tiles().size(), 1);
        QCOMPARE(fixture.posted.size(), 1);
        QCOMPARE(fixture.posted.first().disk->diskId, QStringLiteral("disk_Running"));
        QCOMPARE(window.tiles().first()->syncDisk()->diskId, QStringLiteral("disk_Chosen"));
    }

    void localPathOfAMissingFolderIsReported()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        const std::shared_ptr<SyncDisk> disk = fixture.storeFolder(QStringLiteral("Gone"));
        QList<QUrl> opened;
        Workspace::shared().setUrlOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        KRSyncDiskWinodwController window;
        window.tiles().first()->syncDiskLocalPath();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(disk->diskPath)});
        QVERIFY(fixture.alerts.isEmpty());

        QVERIFY(QDir(disk->diskPath).removeRecursively());
        window.tiles().first()->syncDiskLocalPath();
        Workspace::shared().setUrlOpener({});
        // Still the one from the first call: with the folder gone the opener is not asked.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(fixture.alerts.size(), 1);
        QCOMPARE(fixture.alerts.first().informativeText, NDUtil::getLocalizedStringBy(QStringLiteral("The local sync disk was deleted")));
    }

    // A folder that exists but that no program opens is reported too, by name.
    void localPathWithoutProgramIsReported()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        const std::shared_ptr<SyncDisk> disk = fixture.storeFolder(QStringLiteral("Kept"));
        Workspace::shared().setUrlOpener([](const QUrl &) { return false; });
        // The guard runs on every way out of the function, including the return inside a failing
        // check.
        auto restore = qScopeGuard([] { Workspace::shared().setUrlOpener({}); });
        KRSyncDiskWinodwController window;
        window.tiles().first()->syncDiskLocalPath();
        QCOMPARE(fixture.alerts.size(), 1);
        QCOMPARE(fixture.alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("No program could open the item")).arg(QStringLiteral("Kept")));
    }

    // Every request of an expired session reports it; the user is told once,
    // and again when a later session expires.
    void sessionExpiryAlertsOncePerSession()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        KRSyncDiskWinodwController window;
        window.show();
        NotificationCenter::defaultCenter().post(QStringLiteral("SessionExpiresNotification"));
        NotificationCenter::defaultCenter().post(QStringLiteral("SessionExpiresNotification"));
        QCOMPARE(fixture.alerts.size(), 1);
        QCOMPARE(fixture.alerts.first().informativeText,
                 NDUtil::getLocalizedStringBy(QStringLiteral("Session Expired, please login again ")));
        QTRY_VERIFY(!window.isVisible());

        fixture.signOut();
        // An empty optional and a false one both differ from true, so either fails here. The new
        // session is what lets the alert appear again.
        QCOMPARE(fixture.passwordSignIn(QStringLiteral("alice")), std::optional<bool>(true));
        window.showWindow();
        NotificationCenter::defaultCenter().post(QStringLiteral("SessionExpiresNotification"));
        QCOMPARE(fixture.alerts.size(), 1);   // signOut cleared the first
        QTRY_VERIFY(!window.isVisible());
    }

    void logoutClosesTheWindow()
    {
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Open"));
        KRSyncDiskWinodwController window;
        window.showWindow();
        QTest::mouseClick(window.mSettingSyncFloderButton(), Qt::LeftButton);
        QPointer<SettingSyncFolderWindowController> sheet = window.settingSyncFolderWC();
        QVERIFY(sheet && sheet->isVisible());
        // The folder goes before the user does, so the fixture can forget it.
        SyncDiskController::sharedSyncDiskController().deleteSyncDisk(*window.syncDiskArray().first());
        fixture.session()->logout();
        // No waiting here: logout() has to have closed the window by the time it returns.
        QVERIFY(!window.isVisible());
        // The sheet may be deleted as well as closed, which turns the QPointer null; gone and
        // hidden are both accepted.
        QVERIFY(!sheet || !sheet->isVisible());
    }

    // Not a check: scripts/grab-sync-windows saves what the window and the
    // settings sheet look like, to be looked at.
    void pictures()
    {
        // Without the variable QSKIP leaves the function here, before a fixture is set up.
        const QString dir = qEnvironmentVariable("NIMBRA_GRAB_DIR");
        if (dir.isEmpty())
            QSKIP("pictures only for scripts/grab-sync-windows");
        SyncWindowTest::Fixture fixture;
        QVERIFY(fixture.signIn());
        fixture.storeFolder(QStringLiteral("Projects"));
        fixture.storeFolder(QStringLiteral("A folder with a rather long name"));
        fixture.storeFolder(QStringLiteral("Photos"));
        KRSyncDiskWinodwController window;
        window.showWindow();
        // Both arrays run parallel to the three folders: the first is running both ways, the
        // second paused upload only, the third unavailable download only.
        const qint32 states[] = {SyncDiskStateRunning, SyncDiskStatePaused, SyncDiskStateUnavailable};
        const qint32 types[] = {SyncDiskTypeBothWays, SyncDiskTypeUploadOnly, SyncDiskTypeDownloadOnly};
        for (int i = 0; i < 3; ++i) {
            SyncDisk changed = *window.syncDiskArray().at(i);
            // The type is written into the window's folder, while the state goes by notification
            // so that the tiles take the change in the usual way.
            window.syncDiskArray().at(i)->syncType = types[i];
            changed.workingState = states[i];
            NotificationCenter::defaultCenter().post(SyncDiskNotice::stateChanged(), QVariant::fromValue(changed));
        }
        QCoreApplication::processEvents();
        QTest::mouseClick(window.tiles().first(), Qt::LeftButton);
        QVERIFY(window.grab().save(dir + QStringLiteral("/sync-window.png")));
        SyncDiskCollectionViewItem *first = window.tiles().first();
        QToolTip::showText(first->mapToGlobal(QPoint(20, 20)), first->toolTip(), first);
        QWidget *tip = nullptr;
        // The assignment is repeated with each poll, so tip ends up with the visible widget; the
        // second pair of parentheses marks it as intended.
        QTRY_VERIFY((tip = shownToolTip()));
        QVERIFY(tip->grab().save(dir + QStringLiteral("/sync-tile-tooltip.png")));
        QToolTip::hideText();

        window.syncDiskArray().first()->filterType = QStringLiteral(".tmp;.log");
        window.tiles().first()->syncDiskSettings();
        SettingSyncFolderWindowController *stored = window.settingSyncFolderWC();
        QVERIFY(stored);
        QVERIFY(stored->grab().save(dir + QStringLiteral("/settings-stored.png")));
        // Starts at 1 because the picture above already shows the sheet as it opens; three tabs
        // give two more files, tab1 and tab2.
        for (int tab = 1; tab < stored->tabViewItems()->count(); ++tab) {
            stored->tabViewItems()->setCurrentIndex(tab);
            QVERIFY(stored->grab().save(dir + QStringLiteral("/settings-stored-tab%1.png").arg(tab)));
        }
        stored->close();

        auto disk = std::make_shared<SyncDisk>(*window.syncDiskArray().first());
        disk->syncType = SyncDiskTypeUploadOnly;
        // The bits add up to 0x26. Without 0x200 both ways is not offered, while upload has its
        // 0x2 and 0x20 and download its 0x4.
        disk->romteEntry.accessMode = 0x2 | 0x4 | 0x20;
        SettingSyncFolderWindowController created(disk);
        created.setIsCreateSettings(true);
        created.runModal();
        QVERIFY(created.grab().save(dir + QStringLiteral("/settings-new.png")));
    }
};

NIMBRA_TEST(tst_SyncWindow)
#include "tst_SyncWindow.moc"
