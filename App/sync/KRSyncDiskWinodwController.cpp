#include "KRSyncDiskWinodwController.h"

#include "AlertPresenter.h"
#include "KRWindowControl.h"
#include "NotificationNames.h"
#include "controls/CollectionEvent.h"
#include "CreateSyncFolderWindowController.h"
#include "DesktopOpen.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskDetailListWindowController.h"
#include "SyncDiskController.h"
#include "SyncDiskNotifications.h"
#include "SyncFolderCommands.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

using NDUtil::localized;

} // namespace

KRSyncDiskWinodwController::KRSyncDiskWinodwController(QWidget *parent) : KRWindowController(parent)
{
    buildControls();
    loadSyncDiskData();
    addObservers();
}

KRSyncDiskWinodwController::~KRSyncDiskWinodwController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void KRSyncDiskWinodwController::buildControls()
{
    setMinimumSize(380, 230);
    resize(560, 320);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    m_scrollviewSyncFloder = new QScrollArea(this);
    m_scrollviewSyncFloder->setWidgetResizable(true);
    m_tileView = new QWidget(m_scrollviewSyncFloder);
    m_tileLayout = new QHBoxLayout(m_tileView);
    m_tileLayout->setContentsMargins(8, 8, 8, 8);
    m_tileLayout->setSpacing(8);
    m_tileLayout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_tileLayout->addStretch(1);
    m_scrollviewSyncFloder->setWidget(m_tileView);
    layout->addWidget(m_scrollviewSyncFloder, 1);

    auto *buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString &title, void (KRSyncDiskWinodwController::*action)()) {
        auto *b = new QPushButton(localized(title), this);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
        return b;
    };
    m_createButton = button(QStringLiteral("Create"), &KRSyncDiskWinodwController::goCreateSyncFloder);
    m_beginButton = button(QStringLiteral("Start"), &KRSyncDiskWinodwController::beginSyncFloder);
    m_pauseButton = button(QStringLiteral("Pause"), &KRSyncDiskWinodwController::pauseSyncFloder);
    m_deleteButton = button(QStringLiteral("Delete"), &KRSyncDiskWinodwController::deleteSyncFloder);
    m_settingButton = button(QStringLiteral("Setting"), &KRSyncDiskWinodwController::goSettingSyncFloder);
    m_detailButton = button(QStringLiteral("Sync Details"), &KRSyncDiskWinodwController::goDetailSyncFloder);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_syncFolderMenu = new QMenu(this);
    m_syncFolderMenu->setTitle(QStringLiteral("syncFolderMenu"));
    connect(m_syncFolderMenu, &QMenu::aboutToShow, this, [this] {
        m_syncFolderMenu->clear();
        m_syncFolderMenu->addAction(localized(QStringLiteral("Synchronize local folders")), this,
                                    &KRSyncDiskWinodwController::createSyncLocalFolder);
        m_syncFolderMenu->addAction(localized(QStringLiteral("Synchronize cloud folders")), this,
                                    &KRSyncDiskWinodwController::createSyncCloudFolder);
    });
    reLoadKRWindow();
}

void KRSyncDiskWinodwController::windowDidLoad()
{
    reLoadKRWindow();
    KRWindowController::windowDidLoad();
}

void KRSyncDiskWinodwController::addObservers()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(Notice::sessionExpires(), this, [this](const Notification &) { sessionExpiresNotification(); });
    center.addObserver(KeyAcceptsFirstResponderNotification, this, [this](const Notification &) { museDownCollection(); });
    center.addObserver(Notice::logout(), this, [this](const Notification &) { doLogout(); });
    // The engine reports states from its own threads; buttons change on the main thread.
    SyncFolderCommands::observeStateChanges(this, [this](const SyncDisk &changed) { syncDiskStateChanged(changed); });

    SyncFolderCommands::observe(
        this, {.start = [this](const auto &disk) { syncDiskStart(disk); },
               .pause = [this](const auto &disk) { syncDiskPause(disk); },
               // Not inside the posting of the command: the tile that posted it may go with the reload.
               .remove = [this](const auto &disk) {
                   SyncFolderCommands::later(this, [this, disk] { syncDiskDelete(disk); });
               },
               .settings = [this](const auto &disk) { showSyncDiskSettings(disk); },
               .details = [this](const auto &) { showSyncDiskDetail(); },
               .cloudPath = [this](const auto &disk) { syncDiskShowCloudPath(disk); },
               .localPath = [](const auto &disk) { SyncFolderCommands::openLocalPath(disk->romteEntry); }});
}

CreateSyncFolderWindowController *KRSyncDiskWinodwController::createSyncFolderWC() const
{
    return m_createSyncFolderWC;
}

SettingSyncFolderWindowController *KRSyncDiskWinodwController::settingSyncFolderWC() const
{
    return m_settingSyncFolderWC;
}

SyncDiskDetailListWindowController *KRSyncDiskWinodwController::syncDiskDetailWC() const
{
    return m_detailWC;
}

void KRSyncDiskWinodwController::showWindow()
{
    reLoadKRWindow();
    loadSyncDiskData();
    KRWindowControl::front(this);
}

void KRSyncDiskWinodwController::reLoadKRWindow()
{
    setWindowTitle(localized(QStringLiteral("sync_folder")));
}

void KRSyncDiskWinodwController::reloadSyncView()
{
    QPointer<QWidget> view(m_tileView);
    QTimer::singleShot(0, this, [view] {
        if (view)
            view->update();
    });
}

void KRSyncDiskWinodwController::loadSyncDiskData()
{
    m_syncDiskArray = SyncDiskController::sharedSyncDiskController().loadSyncDisk();
    // The chosen folder is known by its identity: the records are fresh on every load.
    if (m_clickedSyncDisk) {
        const QString id = m_clickedSyncDisk->diskId;
        m_clickedSyncDisk.reset();
        for (const std::shared_ptr<SyncDisk> &disk : std::as_const(m_syncDiskArray))
            if (disk->diskId == id)
                m_clickedSyncDisk = disk;
    }
    checkSyncDiskState(nullptr);
    followSelection();
    rebuildTiles();
    reloadSyncView();
}

void KRSyncDiskWinodwController::followSelection()
{
    const std::shared_ptr<SyncDisk> selected = selectSyncDisk();
    if (!selected) {
        // Nothing for them to act on: they would do nothing when pressed.
        for (QPushButton *b : {m_beginButton, m_pauseButton, m_deleteButton, m_settingButton})
            b->setEnabled(false);
        m_offForNoSelection = true;
        return;
    }
    // Off only because no folder was there: the folder now shown decides
    // them as a click on its tile would.
    if (std::exchange(m_offForNoSelection, false)) {
        checkSyncDiskState(selected);
        clickSyncDisk(*selected);
    }
}

void KRSyncDiskWinodwController::rebuildTiles()
{
    for (SyncDiskCollectionViewItem *tile : std::as_const(m_tiles))
        delete tile;
    m_tiles.clear();
    for (const std::shared_ptr<SyncDisk> &disk : std::as_const(m_syncDiskArray)) {
        auto *tile = new SyncDiskCollectionViewItem(disk, m_tileView);
        tile->setSyncDiskCollectionViewItemDelegate(this);
        tile->setSelected(disk == m_clickedSyncDisk);
        connect(tile, &SyncDiskCollectionViewItem::clicked, this, &KRSyncDiskWinodwController::tileClicked);
        // The menu selects its tile as it opens; the window follows.
        connect(tile->syncDiskMenu(), &QMenu::aboutToShow, this, [this, tile] { selectTile(tile); });
        m_tileLayout->insertWidget(m_tiles.size(), tile);
        m_tiles << tile;
    }
}

std::shared_ptr<SyncDisk> KRSyncDiskWinodwController::selectSyncDisk() const
{
    if (m_syncDiskArray.size() == 1)
        return m_syncDiskArray.first();
    return m_clickedSyncDisk;
}

void KRSyncDiskWinodwController::selectedSyncDisk(const std::shared_ptr<SyncDisk> &disk)
{
    m_clickedSyncDisk = disk;
}

void KRSyncDiskWinodwController::selectTile(SyncDiskCollectionViewItem *tile)
{
    for (SyncDiskCollectionViewItem *each : std::as_const(m_tiles))
        each->setSelected(each == tile);
    selectedSyncDisk(tile ? tile->syncDisk() : nullptr);
}

void KRSyncDiskWinodwController::tileClicked(SyncDiskCollectionViewItem *tile)
{
    // In the order a click reaches them: the tile view takes the focus, the
    // tile is selected, then the clicked folder decides.
    museDownCollection();
    selectTile(tile);
    checkSyncDiskState(tile->syncDisk());
    clickSyncDisk(*tile->syncDisk());
}

void KRSyncDiskWinodwController::museDownCollection()
{
    for (QPushButton *b : {m_beginButton, m_pauseButton, m_deleteButton, m_settingButton})
        b->setEnabled(false);
}

void KRSyncDiskWinodwController::checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked)
{
    m_createButton->setEnabled(m_syncDiskArray.isEmpty());
    if (clicked)
        m_beginButton->setEnabled(clicked->workingState != SyncDiskStateRunning);
}

void KRSyncDiskWinodwController::clickSyncDisk(const SyncDisk &disk)
{
    m_offForNoSelection = false;
    const qint32 s = disk.workingState;
    const bool gone = s == SyncDiskStateUnavailable;
    if (gone) {
        m_createButton->setEnabled(false);
        m_beginButton->setEnabled(false);
    }
    m_pauseButton->setEnabled(s != SyncDiskStatePaused && !gone);
    m_deleteButton->setEnabled(true);
    m_settingButton->setEnabled(true);
    m_detailButton->setEnabled(!gone);
}

void KRSyncDiskWinodwController::syncDiskStateChanged(const SyncDisk &changed)
{
    const std::shared_ptr<SyncDisk> selected = selectSyncDisk();
    if (!selected || selected->diskId != changed.diskId)
        return;
    switch (changed.workingState) {
    case SyncDiskStateRunning:
        m_beginButton->setEnabled(false);
        m_pauseButton->setEnabled(true);
        break;
    case SyncDiskStatePaused:
        m_beginButton->setEnabled(true);
        m_pauseButton->setEnabled(false);
        break;
    case SyncDiskStateUnavailable:
        m_createButton->setEnabled(false);
        m_beginButton->setEnabled(false);
        m_pauseButton->setEnabled(false);
        m_detailButton->setEnabled(false);
        break;
    default:
        break;
    }
}

void KRSyncDiskWinodwController::postCommand(const QString &name)
{
    if (const std::shared_ptr<SyncDisk> disk = selectSyncDisk())
        NotificationCenter::defaultCenter().post(name, QVariant::fromValue(disk));
}

void KRSyncDiskWinodwController::goCreateSyncFloder()
{
    const QPoint origin = m_createButton->mapTo(this, QPoint(0, 0)) + QPoint(-50, -10);
    m_syncFolderMenu->popup(mapToGlobal(origin));
}

void KRSyncDiskWinodwController::createSyncLocalFolder()
{
    openCreateWindow(1);
}

void KRSyncDiskWinodwController::createSyncCloudFolder()
{
    openCreateWindow(2);
}

void KRSyncDiskWinodwController::openCreateWindow(int syncFolderType)
{
    CreateSyncFolderWindowController *window = KRWindowControl::open(
        m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    window->setSyncFolderType(syncFolderType);
    QPointer<KRSyncDiskWinodwController> self(this);
    window->setFinishedBlock([self] {
        if (self)
            self->loadSyncDiskData();
    });
    window->show();
    window->raise();
}

void KRSyncDiskWinodwController::beginSyncFloder()
{
    postCommand(SyncDiskCollectionViewItem::startNotification());
}

void KRSyncDiskWinodwController::pauseSyncFloder()
{
    postCommand(SyncDiskCollectionViewItem::pauseNotification());
}

void KRSyncDiskWinodwController::deleteSyncFloder()
{
    postCommand(SyncDiskCollectionViewItem::deleteNotification());
}

void KRSyncDiskWinodwController::goSettingSyncFloder()
{
    postCommand(SyncDiskCollectionViewItem::showSettingsNotification());
}

void KRSyncDiskWinodwController::goDetailSyncFloder()
{
    showSyncDiskDetail();
}

void KRSyncDiskWinodwController::syncDiskStart(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncStart(*disk);
    m_pauseButton->setEnabled(disk->workingState != SyncDiskStatePaused);
}

void KRSyncDiskWinodwController::syncDiskPause(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncPause(*disk);
    m_beginButton->setEnabled(disk->workingState != SyncDiskStateRunning);
}

void KRSyncDiskWinodwController::syncDiskDelete(const std::shared_ptr<SyncDisk> &disk)
{
    if (SyncFolderCommands::confirmAndDelete(disk))
        isSyncFolderPath();
}

bool KRSyncDiskWinodwController::isSyncFolderPath()
{
    m_createButton->setEnabled(SyncDiskController::sharedSyncDiskController().loadSyncDisk().isEmpty());
    loadSyncDiskData();
    return true;
}

void KRSyncDiskWinodwController::showSyncDiskSettings(const std::shared_ptr<SyncDisk> &disk)
{
    SyncFolderCommands::showSettings(m_settingSyncFolderWC, disk);
}

void KRSyncDiskWinodwController::showSyncDiskDetail()
{
    const std::shared_ptr<SyncDisk> disk = selectSyncDisk();
    const std::optional<SyncDisk> folder = disk ? std::optional<SyncDisk>(*disk) : std::nullopt;
    SyncDiskDetailListWindowController *detail = KRWindowControl::open<SyncDiskDetailListWindowController>(
        m_detailWC, {.front = false}, [&folder] { return new SyncDiskDetailListWindowController(folder); });
    // Also for a new window: it loads nothing until it is activated.
    detail->windowWillActivation(folder);
    KRWindowControl::front(detail);
}

void KRSyncDiskWinodwController::syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk)
{
    if (disk->romteEntry.path.isEmpty())
        return;
    NotificationCenter::defaultCenter().post(Notice::showRemotePath(), SyncDisk::entryDictionary(disk->romteEntry));
}

void KRSyncDiskWinodwController::openSyncDiskLocalPath(const Entry &remoteRoot)
{
    SyncFolderCommands::openLocalPath(remoteRoot);
}

void KRSyncDiskWinodwController::sessionExpiresNotification()
{
    // Every request of an expired session reports the expiry; the user hears
    // of it once per session, and again when a later session expires.
    const QString session = NDUserSession::shareUserSession()->sessionid();
    if (m_expiryAlerted && session == m_expiryAlertedSession)
        return;
    m_expiryAlerted = true;
    m_expiryAlertedSession = session;
    AlertRequest alert;
    alert.style = AlertRequest::Informational;
    alert.messageText = localized(QStringLiteral("Tips"));
    alert.informativeText = localized(QStringLiteral("Session Expired, please login again "));
    alert.buttons = {localized(QStringLiteral("OK"))};
    AlertPresenter::shared().present(alert);
    QTimer::singleShot(0, this, &KRSyncDiskWinodwController::doLogout);
}

void KRSyncDiskWinodwController::doLogout()
{
    // A sheet or create window left open would act for a user who has gone.
    if (m_settingSyncFolderWC)
        m_settingSyncFolderWC->close();
    if (m_createSyncFolderWC)
        m_createSyncFolderWC->close();
    close();
}
