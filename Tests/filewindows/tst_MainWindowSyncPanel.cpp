#include "OpenersPanelTestSupport.h"

#include "KRSyncDiskWinodwController.h"
#include "NDUtilText.h"
#include "NotificationNames.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskFile.h"
#include "TestRegistry.h"
#include "controls/MainCollectionView.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace OpenersPanelTest;

namespace {

// The create, begin, pause, delete, settings and details buttons as "1"/"0",
// of the main window's panel or of the sync-folder window.
QString panelButtons(const SyncFolderPanel *panel)
{
    QString text;
    for (QPushButton *button : {panel->mCreateSyncFloderButton(), panel->mBeginSyncFloderButton(),
                                panel->mPauseSyncFloderButton(), panel->mDeleteSyncFloderButton(),
                                panel->mSettingSyncFloderButton(), panel->mDetailSyncFloderButton()})
        text += button->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

SyncDiskCollectionViewItem *tileOf(const QList<SyncDiskCollectionViewItem *> &tiles, const QString &name)
{
    for (SyncDiskCollectionViewItem *tile : tiles) {
        if (tile->syncDisk()->diskName == name)
            return tile;
    }
    return nullptr;
}

} // namespace

// The sync-folder panel of the main window's sync space: its buttons follow
// its own tiles only, and its commands run as the sync-folder window's do.
class tst_MainWindowSyncPanel : public QObject
{
    Q_OBJECT

private:
    Fixture m_fixture;

    // Two folders (the second in the given state), the panel on show.
    MainWindowController *openPanel(qint32 secondState = SyncDiskStateWaiting)
    {
        m_fixture.storeFolder(QStringLiteral("Docs"));
        const std::shared_ptr<SyncDisk> second = m_fixture.storeFolder(QStringLiteral("Plans"));
        MainWindowController *window = m_fixture.openPrivate();
        if (!window)
            return nullptr;
        window->selectSpace(window->spaceButton(MainWindowController::SyncFolders));
        m_fixture.settle();
        setState(window, QStringLiteral("Plans"), secondState);
        return window;
    }

    static void setState(MainWindowController *window, const QString &name, qint32 state)
    {
        for (const std::shared_ptr<SyncDisk> &disk : window->syncDiskArray()) {
            if (disk->diskName == name)
                disk->workingState = state;
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.prepareAll()); }
    void init() { QVERIFY(m_fixture.signInAll()); }
    void cleanup() { m_fixture.finishAll(); }

    // A tile click sets the buttons as the sync-folder window's would, but
    // for a folder whose remote root has gone: the panel turns nothing off.
    void tileClickAgainstTheSyncWindow_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("panel");    // create, begin, pause, delete, settings, details
        QTest::addColumn<QString>("window");
        QTest::newRow("running") << int(SyncDiskStateRunning) << "001111" << "001111";
        QTest::newRow("paused") << int(SyncDiskStatePaused) << "010111" << "010111";
        QTest::newRow("remote root gone") << int(SyncDiskStateUnavailable) << "011111" << "000110";
    }

    void tileClickAgainstTheSyncWindow()
    {
        QFETCH(int, state);
        QFETCH(QString, panel);
        QFETCH(QString, window);
        MainWindowController *main = openPanel(state);
        QVERIFY(main);
        QCOMPARE(main->syncDiskTiles().size(), 2);
        SyncDiskCollectionViewItem *tile = tileOf(main->syncDiskTiles(), QStringLiteral("Plans"));
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(panelButtons(main), panel);
        QCOMPARE(main->selectSyncDisk(), tile->syncDisk());

        KRSyncDiskWinodwController syncWindow;
        syncWindow.loadSyncDiskData();
        for (SyncDiskCollectionViewItem *each : syncWindow.tiles())
            each->syncDisk()->workingState = each->syncDisk()->diskName == QLatin1String("Plans") ? state : SyncDiskStateWaiting;
        QTest::mouseClick(tileOf(syncWindow.tiles(), QStringLiteral("Plans")), Qt::LeftButton);
        QCOMPARE(panelButtons(&syncWindow), window);
        // The other window's click changed nothing here.
        QCOMPARE(panelButtons(main), panel);
    }

    // Focus and clicks in other windows' views never reach the panel, and
    // Backspace in its tile view deletes no file.
    void foreignViewsLeaveThePanelAlone()
    {
        MainWindowController *main = openPanel();
        QVERIFY(main);
        const QString before = panelButtons(main);
        QSignalSpy operations(main, &MainWindowController::operationCalled);
        KRSyncDiskWinodwController syncWindow;
        syncWindow.loadSyncDiskData();
        QTest::mouseClick(tileOf(syncWindow.tiles(), QStringLiteral("Docs")), Qt::LeftButton);
        MainCollectionView other;
        NotificationCenter::defaultCenter().post(QStringLiteral("KeyAcceptsFirstResponder"),
                                                 QVariant::fromValue<QObject *>(&other));
        QCOMPARE(panelButtons(main), before);
        QVERIFY(!main->selectSyncDisk());

        QTest::keyClick(main->mConllectionViewSync(), Qt::Key_Backspace);
        for (const QList<QVariant> &call : operations)
            QVERIFY(call.first().toString() != QLatin1String("goDelete"));
        QVERIFY(m_fixture.alerts.isEmpty());

        // Its own tile view taking the focus turns the folder buttons off.
        NotificationCenter::defaultCenter().post(QStringLiteral("KeyAcceptsFirstResponder"),
                                                 QVariant::fromValue<QObject *>(main->mConllectionViewSync()));
        QCOMPARE(panelButtons(main).mid(1, 4), QStringLiteral("0000"));
    }

    // In another space the panel is hidden: loads and clicks leave the
    // create and begin buttons as they are.
    void hiddenPanelKeepsItsButtons()
    {
        MainWindowController *main = openPanel(SyncDiskStateRunning);
        QVERIFY(main);
        main->selectSpace(main->spaceButton(MainWindowController::Private));
        QVERIFY(m_fixture.settle());
        main->mCreateSyncFloderButton()->setEnabled(true);
        main->mBeginSyncFloderButton()->setEnabled(true);
        main->loadSyncDiskData();
        NotificationCenter::defaultCenter().post(SyncDiskCollectionViewItem::clickNotification(),
                                                 QVariant::fromValue(main->syncDiskArray().first()));
        QVERIFY(main->mCreateSyncFloderButton()->isEnabled());
        QVERIFY(main->mBeginSyncFloderButton()->isEnabled());
    }

    // The details open the selected folder's list, activated so that it
    // shows its rows, as the application's modal window.
    void detailsShowTheFolderModally()
    {
        MainWindowController *main = openPanel();
        QVERIFY(main);
        const std::shared_ptr<SyncDisk> docs = main->syncDiskArray().first();
        for (int i = 0; i < 3; ++i) {
            SyncDiskFile file;
            file.syncDiskFileType = 2;
            file.syncFileTaskType = SyncFileTaskTypeInStep;
            file.fileId = QStringLiteral("f%1").arg(i);
            file.filePath = docs->diskPath + QStringLiteral("/f%1.txt").arg(i);
            file.entry.path = docs->romteEntry.path + QStringLiteral("/f%1.txt").arg(i);
            file.entry.isDir = NDScalar::boolean(false);
            file.entry.path_type = QStringLiteral("ent");
            SyncDiskDatabaseManager::sharedManager().insertSyncDiskFinishedTable(file, *docs);
        }
        QTest::mouseClick(tileOf(main->syncDiskTiles(), docs->diskName), Qt::LeftButton);
        main->mDetailSyncFloderButton()->click();
        QPointer<SyncDiskDetailListWindowController> detail = main->syncDiskDetailListWC();
        QVERIFY(detail);
        QVERIFY(detail->isVisible());
        QCOMPARE(detail->windowModality(), Qt::ApplicationModal);
        QTRY_COMPARE(detail->syncFileFinishedArray().size(), 3);
        // Each press makes a new list; the earlier one goes.
        main->mDetailSyncFloderButton()->click();
        QTRY_VERIFY(!detail);
        QVERIFY(main->syncDiskDetailListWC());
    }

    // A tile's "cloud path" opens the remote root in this window and posts nothing.
    void cloudPathListsTheRootHere()
    {
        MainWindowController *main = openPanel();
        QVERIFY(main);
        int posted = 0;
        NotificationCenter::defaultCenter().addObserver(Notice::showRemotePath(), &posted,
                                                        [&posted](const Notification &) { ++posted; });
        m_fixture.service.clearRequests();
        tileOf(main->syncDiskTiles(), QStringLiteral("Plans"))->syncDiskCloudPath();
        QTRY_COMPARE(m_fixture.listedPaths(), QStringList{"/Plans"});
        QVERIFY(m_fixture.settle());
        NotificationCenter::defaultCenter().removeObserver(&posted);
        QCOMPARE(posted, 0);
        QCOMPARE(main->currentSpaceType(), int(MainWindowController::Company));
        QVERIFY(main->isListVisible());
    }

    // With the sync-folder window open too, both carry out "Start": the
    // folder runs once and nobody is asked anything.
    void startThroughBothWindows()
    {
        MainWindowController *main = openPanel();
        QVERIFY(main);
        KRSyncDiskWinodwController syncWindow;
        syncWindow.loadSyncDiskData();
        QList<SyncDisk> states;
        NotificationCenter::defaultCenter().addObserver(SyncDiskNotice::stateChanged(), &states,
                                                        [&states](const Notification &notice) {
                                                            states << notice.object.value<SyncDisk>();
                                                        });
        QTest::mouseClick(tileOf(main->syncDiskTiles(), QStringLiteral("Docs")), Qt::LeftButton);
        main->mBeginSyncFloderButton()->click();
        QTest::mouseClick(tileOf(syncWindow.tiles(), QStringLiteral("Docs")), Qt::LeftButton);
        syncWindow.mBeginSyncFloderButton()->click();
        QTRY_VERIFY(!states.isEmpty());
        QTest::qWait(200);
        NotificationCenter::defaultCenter().removeObserver(&states);
        QVERIFY(m_fixture.alerts.isEmpty());
        QCOMPARE(SyncDiskController::sharedSyncDiskController().loadSyncDisk().size(), 2);
        for (const SyncDisk &state : std::as_const(states))
            QCOMPARE(state.diskId, QStringLiteral("disk_Docs"));
    }
};

NIMBRA_TEST(tst_MainWindowSyncPanel)
#include "tst_MainWindowSyncPanel.moc"
