/*
 * Shows the sync folders as a row of tiles, with buttons that act on the selected one.
 * loadSyncDiskData() is the common refresh: it reads the list, sets the buttons and builds the
 * tiles anew. A click on a tile and a state change reported by the engine then adjust the buttons,
 * the latter only for the selected folder. The window also closes itself and the windows it opened
 * on logout, and tells the user once when a session expires.
 */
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

// The controls come first because loading the list sets buttons and fills the tile layout; the
// observers come last, so a notice finds a window that is already built.
KRSyncDiskWinodwController::KRSyncDiskWinodwController(QWidget *parent)
    : KRWindowController(parent), SyncFolderPanel(this)
{
    buildControls();
    loadSyncDiskData();
    addObservers();
}

KRSyncDiskWinodwController::~KRSyncDiskWinodwController()
{
    // The observers registered above hold a plain pointer to this window and must not be called
    // after it is gone.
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
    // The stretch stays the last item and takes up the free width, so the tiles keep to the left;
    // rebuildTiles() inserts in front of it.
    m_tileLayout->addStretch(1);
    m_scrollviewSyncFloder->setWidget(m_tileView);
    layout->addWidget(m_scrollviewSyncFloder, 1);

    layout->addLayout(buildSyncButtons());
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
    observeSyncFolderCommands();
}

SyncDiskDetailListWindowController *KRSyncDiskWinodwController::syncDiskDetailWC() const
{
    return m_detailWC;
}

// The list is read again at every showing, before the window comes to the front, so the user does
// not first see the former tiles.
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

// Repaints on the next pass of the event loop, after the tiles have been changed. The view is held
// by a guarded pointer because it may be gone by then.
void KRSyncDiskWinodwController::reloadSyncView()
{
    QPointer<QWidget> view(m_tileView);
    QTimer::singleShot(0, this, [view] {
        if (view)
            view->update();
    });
}

void KRSyncDiskWinodwController::reloadSyncDisks()
{
    loadSyncDiskData();
}

// The list must be read first, since all the later steps work from it. Passing no folder to
// checkSyncDiskState() updates only the Create button; the others are left to followSelection().
void KRSyncDiskWinodwController::loadSyncDiskData()
{
    loadSyncDisks();
    checkSyncDiskState(nullptr);
    followSelection();
    rebuildTiles();
    reloadSyncView();
}

// Touches the buttons only when the selection goes from none to some or is missing. While a folder
// stays selected, a refresh leaves them as the last click or state change set them.
void KRSyncDiskWinodwController::followSelection()
{
    const std::shared_ptr<SyncDisk> selected = selectSyncDisk();
    if (!selected) {
        // Nothing for them to act on: they would do nothing when pressed.
        museDownCollection();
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

// Throws all tiles away and makes new ones, so a pointer to a tile must not be kept across a
// refresh.
void KRSyncDiskWinodwController::rebuildTiles()
{
    for (SyncDiskCollectionViewItem *tile : std::as_const(m_tiles))
        delete tile;
    m_tiles.clear();
    for (const std::shared_ptr<SyncDisk> &disk : syncDiskArray()) {
        auto *tile = new SyncDiskCollectionViewItem(disk, m_tileView);
        tile->setSyncDiskCollectionViewItemDelegate(this);
        // Compares the objects and not their diskId: a tile is marked only if the selected folder
        // is the very object in the list just read.
        tile->setSelected(disk == m_clickedSyncDisk);
        connect(tile, &SyncDiskCollectionViewItem::clicked, this, &KRSyncDiskWinodwController::tileClicked);
        // The menu selects its tile as it opens; the window follows.
        connect(tile->syncDiskMenu(), &QMenu::aboutToShow, this, [this, tile] { selectTile(tile); });
        // The number of tiles so far is the index just before the stretch: the first tile goes to
        // 0, the second to 1, and the order of the list is kept.
        m_tileLayout->insertWidget(m_tiles.size(), tile);
        m_tiles << tile;
    }
}

// Only remembers the folder; the marks on the tiles and the buttons are changed by the callers.
void KRSyncDiskWinodwController::selectedSyncDisk(const std::shared_ptr<SyncDisk> &disk)
{
    m_clickedSyncDisk = disk;
}

// At most one tile stays marked. With a null tile none matches, so all marks go and the selected
// folder is cleared.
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
    // Must run before clickSyncDisk(): this turns Begin on for any state but running, and for an
    // unavailable folder the next call has to turn it off again.
    checkSyncDiskState(tile->syncDisk());
    clickSyncDisk(*tile->syncDisk());
}

// Create is enabled only while there is no sync folder at all. Begin is decided only when a folder
// is given; with null it keeps its state.
void KRSyncDiskWinodwController::checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked)
{
    mCreateSyncFloderButton()->setEnabled(syncDiskArray().isEmpty());
    if (clicked)
        mBeginSyncFloderButton()->setEnabled(clicked->workingState != SyncDiskStateRunning);
}

// Sets the buttons for the folder's state, except that Begin is only ever turned off here. A
// running folder gets Pause and Detail, a paused one Detail without Pause, and an unavailable one
// keeps just Delete and Settings.
void KRSyncDiskWinodwController::clickSyncDisk(const SyncDisk &disk)
{
    // From here on the buttons follow a real folder, so the next refresh need not decide them
    // again.
    m_offForNoSelection = false;
    const qint32 s = disk.workingState;
    const bool gone = s == SyncDiskStateUnavailable;
    if (gone) {
        mCreateSyncFloderButton()->setEnabled(false);
        mBeginSyncFloderButton()->setEnabled(false);
    }
    mPauseSyncFloderButton()->setEnabled(s != SyncDiskStatePaused && !gone);
    mDeleteSyncFloderButton()->setEnabled(true);
    mSettingSyncFloderButton()->setEnabled(true);
    mDetailSyncFloderButton()->setEnabled(!gone);
}

void KRSyncDiskWinodwController::syncDiskStateChanged(const SyncDisk &changed)
{
    const std::shared_ptr<SyncDisk> selected = selectSyncDisk();
    // The report carries its own copy of the folder, so the two are matched by diskId. Changes of
    // other folders must not move buttons that belong to the selected one.
    if (!selected || selected->diskId != changed.diskId)
        return;
    switch (changed.workingState) {
    case SyncDiskStateRunning:
        mBeginSyncFloderButton()->setEnabled(false);
        mPauseSyncFloderButton()->setEnabled(true);
        break;
    case SyncDiskStatePaused:
        mBeginSyncFloderButton()->setEnabled(true);
        mPauseSyncFloderButton()->setEnabled(false);
        break;
    case SyncDiskStateUnavailable:
        mCreateSyncFloderButton()->setEnabled(false);
        mBeginSyncFloderButton()->setEnabled(false);
        mPauseSyncFloderButton()->setEnabled(false);
        mDetailSyncFloderButton()->setEnabled(false);
        break;
    // Other states leave the buttons as they are.
    default:
        break;
    }
}

// Refreshes the window and returns true in every case, so the result says nothing about the
// folders.
bool KRSyncDiskWinodwController::isSyncFolderPath()
{
    mCreateSyncFloderButton()->setEnabled(SyncDiskController::sharedSyncDiskController().loadSyncDisk().isEmpty());
    loadSyncDiskData();
    return true;
}

void KRSyncDiskWinodwController::showSyncDiskDetail()
{
    const std::shared_ptr<SyncDisk> disk = selectSyncDisk();
    // The detail window gets a copy, so it does not share the object in this window's list; with
    // no selection it gets an empty value.
    const std::optional<SyncDisk> folder = disk ? std::optional<SyncDisk>(*disk) : std::nullopt;
    // Opened without coming to the front, so that it takes on the selected folder before the user
    // sees it.
    SyncDiskDetailListWindowController *detail = KRWindowControl::open<SyncDiskDetailListWindowController>(
        m_detailWC, {.front = false}, [&folder] { return new SyncDiskDetailListWindowController(folder); });
    // Also for a new window: it loads nothing until it is activated.
    detail->windowWillActivation(folder);
    KRWindowControl::front(detail);
}

// A folder without a cloud path has nowhere to lead, so nothing is posted. Otherwise the entry
// travels in the notice, and this window needs no knowledge of who shows it.
void KRSyncDiskWinodwController::syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk)
{
    if (disk->romteEntry.path.isEmpty())
        return;
    NotificationCenter::defaultCenter().post(Notice::showRemotePath(), SyncDisk::entryDictionary(disk->romteEntry));
}

void KRSyncDiskWinodwController::sessionExpiresNotification()
{
    // Every request of an expired session reports the expiry; the user hears
    // of it once per session, and again when a later session expires.
    const QString session = NDUserSession::shareUserSession()->sessionid();
    // The flag is needed beside the id: without it, a first expiry whose id equals the string's
    // starting value would pass for one already told. Three reports for session "a" give one
    // alert, and a later one for "b" gives another.
    if (m_expiryAlerted && session == m_expiryAlertedSession)
        return;
    // Marked before the alert is shown, so a further report that arrives while it is open returns
    // above.
    m_expiryAlerted = true;
    m_expiryAlertedSession = session;
    AlertRequest alert;
    alert.style = AlertRequest::Informational;
    alert.messageText = localized(QStringLiteral("Tips"));
    alert.informativeText = localized(QStringLiteral("Session Expired, please login again "));
    alert.buttons = {localized(QStringLiteral("OK"))};
    AlertPresenter::shared().present(alert);
    // Put off to the event loop, so the windows are not closed from inside the notice's delivery.
    QTimer::singleShot(0, this, &KRSyncDiskWinodwController::doLogout);
}

// Closes windows only; it does not end the session itself. The two child windows go first, and
// either may not exist.
void KRSyncDiskWinodwController::doLogout()
{
    // A sheet or create window left open would act for a user who has gone.
    if (m_settingSyncFolderWC)
        m_settingSyncFolderWC->close();
    if (m_createSyncFolderWC)
        m_createSyncFolderWC->close();
    close();
}
