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
#include "CreateSyncFolderWindowController.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskController.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskNotifications.h"
#include "SyncFolderCommands.h"
#include "controls/CollectionEvent.h"
#include "controls/MainCollectionView.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

} // namespace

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

    auto *buttons = new QHBoxLayout;
    const QList<std::pair<QString, void (MainWindowController::*)()>> actions = {
        {QStringLiteral("Create"), &MainWindowController::goCreateSyncFloder},
        {QStringLiteral("Start"), &MainWindowController::beginSyncFloder},
        {QStringLiteral("Pause"), &MainWindowController::pauseSyncFloder},
        {QStringLiteral("Delete"), &MainWindowController::deleteSyncFloder},
        {QStringLiteral("Setting"), &MainWindowController::goSettingSyncFloder},
        {QStringLiteral("Sync Details"), &MainWindowController::goDetailSyncFloder}};
    static const char *const names[] = {"mCreateSyncFloderButton", "mBeginSyncFloderButton", "mPauseSyncFloderButton",
                                        "mDeleteSyncFloderButton", "mSettingSyncFloderButton", "mDetailSyncFloderButton"};
    for (qsizetype i = 0; i < actions.size(); ++i) {
        auto *button = new QPushButton(localized(actions.at(i).first));
        button->setObjectName(QString::fromLatin1(names[i]));
        connect(button, &QPushButton::clicked, this, actions.at(i).second);
        buttons->addWidget(button);
        m_syncPanelButtons << button;
    }
    buttons->addStretch(1);
    panel->addLayout(buttons);

    m_syncFolderMenu = new QMenu(this);
    m_syncFolderMenu->setTitle(QStringLiteral("syncFolderMenu"));
    connect(m_syncFolderMenu, &QMenu::aboutToShow, this, [this] {
        m_syncFolderMenu->clear();
        for (const QString &key : {QStringLiteral("Synchronize local folders"), QStringLiteral("Synchronize cloud folders")}) {
            const QString title = localized(key);
            m_syncFolderMenu->addAction(title, this, [this, title] { onSingleClickedCreateSyncFolder(title); });
        }
    });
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
        if (!disk || !m_syncDiskArray.contains(disk))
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
    SyncFolderCommands::observe(
        this, {.start = [this](const auto &disk) { syncDiskStart(disk); },
               .pause = [this](const auto &disk) { syncDiskPause(disk); },
               // Not inside the posting of the command: the tile that posted it goes with the reload.
               .remove = [this](const auto &disk) {
                   SyncFolderCommands::later(this, [this, disk] { syncDiskDelete(disk); });
               },
               .settings = [this](const auto &disk) { showSyncDiskSettings(disk); },
               .details = [this](const auto &) { showSyncDiskDetail(); },
               .cloudPath = [this](const auto &disk) {
                   SyncFolderCommands::later(this, [this, root = disk->romteEntry] { jumpToPage(root); });
               },
               .localPath = [](const auto &disk) { SyncFolderCommands::openLocalPath(disk->romteEntry); }});
}

void MainWindowController::loadSyncDiskData(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("loadSyncDiskData"), entries);
    m_syncDiskArray = SyncDiskController::sharedSyncDiskController().loadSyncDisk();
    // The chosen folder is known by its identity: the records are fresh on every load.
    const QString chosen = m_clickedSyncDisk ? m_clickedSyncDisk->diskId : QString();
    m_clickedSyncDisk.reset();
    for (const std::shared_ptr<SyncDisk> &disk : std::as_const(m_syncDiskArray)) {
        if (!chosen.isEmpty() && disk->diskId == chosen)
            m_clickedSyncDisk = disk;
    }
    checkSyncDiskState(nullptr);
    rebuildSyncTiles();
}

void MainWindowController::rebuildSyncTiles()
{
    // Removing the rows deletes the tiles shown in them.
    m_syncTileModel->clear();
    QSize grid;
    for (const std::shared_ptr<SyncDisk> &disk : std::as_const(m_syncDiskArray)) {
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

std::shared_ptr<SyncDisk> MainWindowController::selectSyncDisk() const
{
    if (m_syncDiskArray.size() == 1)
        return m_syncDiskArray.first();
    return m_clickedSyncDisk;
}

void MainWindowController::museDownCollection()
{
    for (QPushButton *button : {mBeginSyncFloderButton(), mPauseSyncFloderButton(), mDeleteSyncFloderButton(),
                                mSettingSyncFloderButton()})
        button->setEnabled(false);
}

void MainWindowController::checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked)
{
    if (!isSyncTilesVisible())
        return;
    mCreateSyncFloderButton()->setEnabled(m_syncDiskArray.isEmpty());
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

void MainWindowController::postSyncDiskCommand(const QString &name)
{
    if (const std::shared_ptr<SyncDisk> disk = selectSyncDisk())
        NotificationCenter::defaultCenter().post(name, QVariant::fromValue(disk));
}

void MainWindowController::goCreateSyncFloder()
{
    QPushButton *create = mCreateSyncFloderButton();
    const QPoint origin = create->mapTo(this, QPoint(0, 0)) + QPoint(-50, -10);
    m_syncFolderMenu->popup(mapToGlobal(origin));
}

void MainWindowController::beginSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::startNotification());
}

void MainWindowController::pauseSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::pauseNotification());
}

void MainWindowController::deleteSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::deleteNotification());
}

void MainWindowController::goSettingSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::showSettingsNotification());
}

void MainWindowController::goDetailSyncFloder()
{
    showSyncDiskDetail();
}

void MainWindowController::onSingleClickedCreateSyncFolder(const QList<Entry> &entries)
{
    // Called for the menu itself as it opens: no item was chosen yet.
    Q_EMIT operationCalled(QStringLiteral("onSingleClickedCreateSyncFolder"), entries);
}

void MainWindowController::onSingleClickedCreateSyncFolder(const QString &itemTitle)
{
    if (itemTitle == localized(QStringLiteral("Synchronize local folders")))
        createSyncLocalFolder();
    else if (itemTitle == localized(QStringLiteral("Synchronize cloud folders")))
        createSyncCloudFolder();
}

void MainWindowController::createSyncLocalFolder()
{
    openSyncCreateWindow(1);
}

void MainWindowController::createSyncCloudFolder()
{
    openSyncCreateWindow(2);
}

void MainWindowController::openSyncCreateWindow(int syncFolderType)
{
    CreateSyncFolderWindowController *window =
        KRWindowControl::open(m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    window->setSyncFolderType(syncFolderType);
    QPointer<MainWindowController> self(this);
    window->setFinishedBlock([self] {
        if (self)
            self->loadSyncDiskData();
    });
    KRWindowControl::front(window);
}

void MainWindowController::syncDiskStart(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncStart(*disk);
    mPauseSyncFloderButton()->setEnabled(disk->workingState != SyncDiskStatePaused);
}

void MainWindowController::syncDiskPause(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncPause(*disk);
    mBeginSyncFloderButton()->setEnabled(disk->workingState != SyncDiskStateRunning);
}

void MainWindowController::syncDiskDelete(const std::shared_ptr<SyncDisk> &disk)
{
    if (SyncFolderCommands::confirmAndDelete(disk))
        isSyncFolderPath();
}

void MainWindowController::showSyncDiskSettings(const std::shared_ptr<SyncDisk> &disk)
{
    SyncFolderCommands::showSettings(m_settingSyncFolderWC, disk);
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

void MainWindowController::openSyncDiskLocalPath(const Entry &remoteRoot)
{
    SyncFolderCommands::openLocalPath(remoteRoot);
}
