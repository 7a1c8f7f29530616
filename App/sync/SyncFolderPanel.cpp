/*
 * Runs the row of sync buttons and the create menu inside a host widget. Start, pause, delete and
 * settings buttons do not act directly: they post the same commands as the tiles, naming the
 * selected folder, and the handlers set up in observeSyncFolderCommands() do the work. That method
 * must therefore have run before those buttons have any effect here. The selection is a shared
 * pointer into the loaded folders and is matched again by id after each load.
 */
#include "SyncFolderPanel.h"

#include "CreateSyncFolderWindowController.h"
#include "KRWindowControl.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncDiskController.h"
#include "SyncFolderCommands.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include <utility>

using NDUtil::localized;

// The buttons and the menu are created with the host as parent, so Qt deletes them with it and
// this class does not.
SyncFolderPanel::SyncFolderPanel(QWidget *host) : m_host(host) {}

SyncFolderPanel::~SyncFolderPanel() = default;

CreateSyncFolderWindowController *SyncFolderPanel::createSyncFolderWC() const
{
    return m_createSyncFolderWC;
}

SettingSyncFolderWindowController *SyncFolderPanel::settingSyncFolderWC() const
{
    return m_settingSyncFolderWC;
}

QHBoxLayout *SyncFolderPanel::buildSyncButtons()
{
    struct Button
    {
        const char *name;
        const char *title;
        void (SyncFolderPanel::*action)();
    };
    // One row per button: object name, text key and the method to call. The table order is the
    // order on screen and in m_syncPanelButtons.
    static const Button buttons[] = {
        {"mCreateSyncFloderButton", "Create", &SyncFolderPanel::goCreateSyncFloder},
        {"mBeginSyncFloderButton", "Start", &SyncFolderPanel::beginSyncFloder},
        {"mPauseSyncFloderButton", "Pause", &SyncFolderPanel::pauseSyncFloder},
        {"mDeleteSyncFloderButton", "Delete", &SyncFolderPanel::deleteSyncFloder},
        {"mSettingSyncFloderButton", "Setting", &SyncFolderPanel::goSettingSyncFloder},
        {"mDetailSyncFloderButton", "Sync Details", &SyncFolderPanel::goDetailSyncFloder}};
    auto *row = new QHBoxLayout;
    for (const Button &each : buttons) {
        auto *button = new QPushButton(localized(QString::fromLatin1(each.title)), m_host);
        button->setObjectName(QString::fromLatin1(each.name));
        // The host is the connection's context, so the connection ends with it. The method pointer
        // is copied into the capture because `each` lasts only for one turn of the loop.
        QObject::connect(button, &QPushButton::clicked, m_host, [this, action = each.action] { (this->*action)(); });
        row->addWidget(button);
        m_syncPanelButtons << button;
    }
    row->addStretch(1);

    m_syncFolderMenu = new QMenu(m_host);
    m_syncFolderMenu->setTitle(QStringLiteral("syncFolderMenu"));
    // The entries are rebuilt each time the menu opens, so their texts follow the current
    // language; clear() keeps them from piling up.
    QObject::connect(m_syncFolderMenu, &QMenu::aboutToShow, m_host, [this] {
        m_syncFolderMenu->clear();
        m_syncFolderMenu->addAction(localized(QStringLiteral("Synchronize local folders")), m_host,
                                    [this] { createSyncLocalFolder(); });
        m_syncFolderMenu->addAction(localized(QStringLiteral("Synchronize cloud folders")), m_host,
                                    [this] { createSyncCloudFolder(); });
    });
    return row;
}

void SyncFolderPanel::observeSyncFolderCommands()
{
    // These handlers serve both the tiles and this panel's own buttons. Details ignores the folder
    // named in the command, since showSyncDiskDetail() takes none.
    SyncFolderCommands::observe(
        m_host, {.start = [this](const auto &disk) { syncDiskStart(disk); },
                 .pause = [this](const auto &disk) { syncDiskPause(disk); },
                 // Not inside the posting of the command: the tile that posted it may go with the reload.
                 .remove = [this](const auto &disk) {
                     SyncFolderCommands::later(m_host, [this, disk] { syncDiskDelete(disk); });
                 },
                 .settings = [this](const auto &disk) { showSyncDiskSettings(disk); },
                 .details = [this](const auto &) { showSyncDiskDetail(); },
                 .cloudPath = [this](const auto &disk) { syncDiskShowCloudPath(disk); },
                 .localPath = [this](const auto &disk) { openSyncDiskLocalPath(disk->romteEntry); }});
}

void SyncFolderPanel::loadSyncDisks()
{
    m_syncDiskArray = SyncDiskController::sharedSyncDiskController().loadSyncDisk();
    // The id is saved before the reset because loading may yield new objects for the same folders.
    // If folder "A" was chosen and is still listed, the selection moves to its new object; if it
    // is gone, or nothing was chosen, the selection ends up empty.
    const QString chosen = m_clickedSyncDisk ? m_clickedSyncDisk->diskId : QString();
    m_clickedSyncDisk.reset();
    for (const std::shared_ptr<SyncDisk> &disk : std::as_const(m_syncDiskArray)) {
        if (!chosen.isEmpty() && disk->diskId == chosen)
            m_clickedSyncDisk = disk;
    }
}

// A single folder counts as selected even without a click. With several, the result is null until
// one has been chosen, so callers must check it.
std::shared_ptr<SyncDisk> SyncFolderPanel::selectSyncDisk() const
{
    if (m_syncDiskArray.size() == 1)
        return m_syncDiskArray.first();
    return m_clickedSyncDisk;
}

// Create and details stay enabled, as neither needs a selected folder.
void SyncFolderPanel::museDownCollection()
{
    for (QPushButton *button : {mBeginSyncFloderButton(), mPauseSyncFloderButton(), mDeleteSyncFloderButton(),
                                mSettingSyncFloderButton()})
        button->setEnabled(false);
}

void SyncFolderPanel::postSyncDiskCommand(const QString &name)
{
    // With no folder selected nothing is posted, so a click has no effect.
    if (const std::shared_ptr<SyncDisk> disk = selectSyncDisk())
        NotificationCenter::defaultCenter().post(name, QVariant::fromValue(disk));
}

void SyncFolderPanel::goCreateSyncFloder()
{
    QPushButton *create = mCreateSyncFloderButton();
    // Worked out in host coordinates and then turned into screen coordinates for popup(). A button
    // at (100, 40) in the host opens the menu at (50, 30), that is 50 pixels to the left and 10
    // up.
    const QPoint origin = create->mapTo(m_host, QPoint(0, 0)) + QPoint(-50, -10);
    m_syncFolderMenu->popup(m_host->mapToGlobal(origin));
}

void SyncFolderPanel::beginSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::startNotification());
}

void SyncFolderPanel::pauseSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::pauseNotification());
}

void SyncFolderPanel::deleteSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::deleteNotification());
}

void SyncFolderPanel::goSettingSyncFloder()
{
    postSyncDiskCommand(SyncDiskCollectionViewItem::showSettingsNotification());
}

void SyncFolderPanel::goDetailSyncFloder()
{
    showSyncDiskDetail();
}

void SyncFolderPanel::createSyncLocalFolder()
{
    // 1 stands for a local folder and 2, below, for a cloud folder; the number goes unchanged to
    // setSyncFolderType().
    openSyncCreateWindow(1);
}

void SyncFolderPanel::createSyncCloudFolder()
{
    openSyncCreateWindow(2);
}

void SyncFolderPanel::openSyncCreateWindow(int syncFolderType)
{
    // Opened without coming to the front, so that the type and the finished callback are in place
    // before KRWindowControl::front() is called.
    CreateSyncFolderWindowController *window =
        KRWindowControl::open(m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    window->setSyncFolderType(syncFolderType);
    // The create window may finish after the host has gone; the guarded pointer then makes the
    // callback skip the reload.
    QPointer<QWidget> host(m_host);
    window->setFinishedBlock([host, this] {
        if (host)
            reloadSyncDisks();
    });
    KRWindowControl::front(window);
}

void SyncFolderPanel::syncDiskStart(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncStart(*disk);
    mPauseSyncFloderButton()->setEnabled(disk->workingState != SyncDiskStatePaused);
}

void SyncFolderPanel::syncDiskPause(const std::shared_ptr<SyncDisk> &disk)
{
    SyncDiskController::sharedSyncDiskController().syncPause(*disk);
    mBeginSyncFloderButton()->setEnabled(disk->workingState != SyncDiskStateRunning);
}

void SyncFolderPanel::syncDiskDelete(const std::shared_ptr<SyncDisk> &disk)
{
    // The follow-up runs only after a confirmed deletion; a refusal leaves the panel as it is.
    // This is reached through later(), because the tile that posted the command may be destroyed
    // on the way.
    if (SyncFolderCommands::confirmAndDelete(disk))
        isSyncFolderPath();
}

void SyncFolderPanel::showSyncDiskSettings(const std::shared_ptr<SyncDisk> &disk)
{
    SyncFolderCommands::showSettings(m_settingSyncFolderWC, disk);
}

void SyncFolderPanel::openSyncDiskLocalPath(const Entry &remoteRoot)
{
    SyncFolderCommands::openLocalPath(remoteRoot);
}
