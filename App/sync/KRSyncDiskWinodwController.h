#pragma once

#include "KRWindowController.h"
#include "SyncDisk.h"
#include "SyncDiskCollectionViewItem.h"
#include "SyncFolderPanel.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QHBoxLayout;
class QScrollArea;
class SyncDiskDetailListWindowController;

// The window in which the signed-in user sees and runs the sync folders: one
// tile per stored folder and the create, begin, pause, delete, settings and
// details buttons. Tiles post their commands; this window carries them out.
// Made once per process; closing it keeps it, the next show reloads the tiles.
class KRSyncDiskWinodwController : public KRWindowController,
                                   public SyncFolderPanel,
                                   public SyncDiskCollectionViewItemDelegate
{
    Q_OBJECT

public:
    explicit KRSyncDiskWinodwController(QWidget *parent = nullptr);
    ~KRSyncDiskWinodwController() override;

    // Reloads the folders and shows the window in front.
    void showWindow();
    void reLoadKRWindow();
    void loadSyncDiskData();

    QList<SyncDiskCollectionViewItem *> tiles() const { return m_tiles; }
    void selectedSyncDisk(const std::shared_ptr<SyncDisk> &disk) override;
    SyncDiskDetailListWindowController *syncDiskDetailWC() const;

protected:
    void windowDidLoad() override;
    void reloadSyncDisks() override;
    void showSyncDiskDetail() override;
    void syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk) override;
    bool isSyncFolderPath() override;

private:
    void buildControls();
    void addObservers();
    void reloadSyncView();
    void rebuildTiles();
    void followSelection();
    void selectTile(SyncDiskCollectionViewItem *tile);
    void tileClicked(SyncDiskCollectionViewItem *tile);
    void checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked);
    void clickSyncDisk(const SyncDisk &disk);
    void syncDiskStateChanged(const SyncDisk &changed);
    void sessionExpiresNotification();
    void doLogout();

    QScrollArea *m_scrollviewSyncFloder = nullptr;
    QWidget *m_tileView = nullptr;
    QHBoxLayout *m_tileLayout = nullptr;
    QPointer<SyncDiskDetailListWindowController> m_detailWC;
    QList<SyncDiskCollectionViewItem *> m_tiles;
    // The session whose expiry was announced: one alert per session.
    QString m_expiryAlertedSession;
    bool m_expiryAlerted = false;
    // Begin, pause, delete and settings were turned off for want of a folder.
    bool m_offForNoSelection = false;
};
