// The sync-folder panel the main window shows in the sync space: a tile per
// sync folder in its own tile view and the create, begin, pause, delete,
// settings and details buttons. It runs the folders as the sync-folder
// window does; its buttons follow only its own tiles and tile view, since
// every tile of the application announces its clicks on the same centre.
#include "MainWindowController.h"

#include "AlertPresenter.h"
#include "DesktopOpen.h"
#include "KRWindowControl.h"
#include "NDBrowsingHistory.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskNotifications.h"
#include "SyncFolderCommands.h"
#include "controls/CollectionEvent.h"
#include "controls/MainCollectionView.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

SyncDiskDetailListWindowController *MainWindowController::syncDiskDetailListWC() const
{
    return m_syncDiskDetailListWC;
}

void MainWindowController::buildSyncPanel()
{
    auto *panel = qobject_cast<QVBoxLayout *>(m_syncTiles->layout());
    m_syncTileModel = new QStandardItemModel(this);
    m_syncCollectionView->setModel(m_syncTileModel);
    m_syncCollectionView->setViewMode(QListView::IconMode);
    m_syncCollectionView->setMovement(QListView::Static);
    m_syncCollectionView->setSelectionMode(QAbstractItemView::NoSelection);
    m_syncCollectionView->setDragEnabled(false);
    m_syncCollectionView->setAcceptDrops(false);
    // A click on a tile goes on to the view: taking the focus then would
    // undo what the click just decided. The view takes it first, in the
    // click's handler below.
    m_syncCollectionView->setFocusPolicy(Qt::TabFocus);

    panel->addLayout(buildSyncButtons());
}

void MainWindowController::addSyncPanelObservers()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Every tile view and tile of the application posts these: the panel
    // hears only its own.
    center.addObserver(KeyAcceptsFirstResponderNotification, this, [this](const Notification &notice) {
        if (notice.object.value<QObject *>() == m_syncCollectionView)
            museDownCollection();
    });
    center.addObserver(SyncDiskCollectionViewItem::clickNotification(), this, [this](const Notification &notice) {
        const std::shared_ptr<SyncDisk> disk = SyncFolderCommands::diskOf(notice.object);
        if (!disk || !syncDiskArray().contains(disk))
            return;
        // A click on a shown tile gives its view the focus first.
        if (isSyncTilesVisible())
            museDownCollection();
        m_clickedSyncDisk = disk;
        for (SyncDiskCollectionViewItem *tile : syncDiskTiles())
            tile->setSelected(tile->syncDisk() == disk);
        checkSyncDiskState(disk);
        clickSyncDisk(*disk);
    });
    SyncFolderCommands::observeStateChanges(this, [this](const SyncDisk &changed) { syncDiskStateChanged(changed); });

    // The tile commands, from the tiles and buttons of this panel and of the
    // sync-folder window alike.
    observeSyncFolderCommands();
}

void MainWindowController::syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk)
{
    SyncFolderCommands::later(this, [this, root = disk->romteEntry] { jumpToPage(root); });
}

void MainWindowController::reloadSyncDisks()
{
    loadSyncDiskData();
}

void MainWindowController::loadSyncDiskData(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("loadSyncDiskData"), entries);
    loadSyncDisks();
    checkSyncDiskState(nullptr);
    rebuildSyncTiles();
}

void MainWindowController::rebuildSyncTiles()
{
    // Removing the rows deletes the tiles shown in them.
    m_syncTileModel->clear();
    QSize grid;
    for (const std::shared_ptr<SyncDisk> &disk : syncDiskArray()) {
        auto *row = new QStandardItem;
        row->setEditable(false);
        m_syncTileModel->appendRow(row);
        auto *tile = new SyncDiskCollectionViewItem(disk);
        tile->setSelected(disk == m_clickedSyncDisk);
        grid = tile->size() + QSize(8, 8);
        row->setSizeHint(tile->size());
        m_syncCollectionView->setIndexWidget(row->index(), tile);
    }
    if (grid.isValid())
        m_syncCollectionView->setGridSize(grid);
}

QList<SyncDiskCollectionViewItem *> MainWindowController::syncDiskTiles() const
{
    QList<SyncDiskCollectionViewItem *> tiles;
    for (int row = 0; row < m_syncTileModel->rowCount(); ++row) {
        if (auto *tile = qobject_cast<SyncDiskCollectionViewItem *>(
                m_syncCollectionView->indexWidget(m_syncTileModel->index(row, 0))))
            tiles << tile;
    }
    return tiles;
}

void MainWindowController::checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked)
{
    if (!isSyncTilesVisible())
        return;
    mCreateSyncFloderButton()->setEnabled(syncDiskArray().isEmpty());
    if (clicked)
        mBeginSyncFloderButton()->setEnabled(clicked->workingState != SyncDiskStateRunning);
}

void MainWindowController::clickSyncDisk(const SyncDisk &disk)
{
    mPauseSyncFloderButton()->setEnabled(disk.workingState != SyncDiskStatePaused);
    mDeleteSyncFloderButton()->setEnabled(true);
    mSettingSyncFloderButton()->setEnabled(true);
}

void MainWindowController::syncDiskStateChanged(const SyncDisk &changed)
{
    const std::shared_ptr<SyncDisk> selected = selectSyncDisk();
    if (!selected || selected->diskId != changed.diskId)
        return;
    if (changed.workingState == SyncDiskStateRunning) {
        mPauseSyncFloderButton()->setEnabled(true);
        mBeginSyncFloderButton()->setEnabled(false);
    } else if (changed.workingState == SyncDiskStatePaused) {
        mBeginSyncFloderButton()->setEnabled(true);
        mPauseSyncFloderButton()->setEnabled(false);
    }
}

void MainWindowController::onSingleClickedCreateSyncFolder(const QList<Entry> &entries)
{
    // Called for the menu itself as it opens: no item was chosen yet.
    Q_EMIT operationCalled(QStringLiteral("onSingleClickedCreateSyncFolder"), entries);
}

void MainWindowController::showSyncDiskDetail()
{
    const std::shared_ptr<SyncDisk> disk = selectSyncDisk();
    const std::optional<SyncDisk> folder = disk ? std::optional<SyncDisk>(*disk) : std::nullopt;
    SyncDiskDetailListWindowController *detail = KRWindowControl::open<SyncDiskDetailListWindowController>(
        m_syncDiskDetailListWC, {.instance = KRWindowControl::Instance::Replace, .front = false},
        [&folder] { return new SyncDiskDetailListWindowController(folder); });
    // The list loads its rows only when activated: unactivated it stays empty.
    detail->windowWillActivation(folder);
    detail->setWindowModality(Qt::ApplicationModal);
    KRWindowControl::front(detail);
}
