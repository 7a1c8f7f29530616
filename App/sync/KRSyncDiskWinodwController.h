#pragma once

#include "KRWindowController.h"
#include "SyncDisk.h"
#include "SyncDiskCollectionViewItem.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CreateSyncFolderWindowController;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QScrollArea;
class SettingSyncFolderWindowController;
class SyncDiskDetailListWindowController;

// The window in which the signed-in user sees and runs the sync folders: one
// tile per stored folder and the create, begin, pause, delete, settings and
// details buttons. Tiles post their commands; this window carries them out.
// Made once per process; closing it keeps it, the next show reloads the tiles.
class KRSyncDiskWinodwController : public KRWindowController, public SyncDiskCollectionViewItemDelegate
{
    Q_OBJECT

public:
    explicit KRSyncDiskWinodwController(QWidget *parent = nullptr);
    ~KRSyncDiskWinodwController() override;

    // Reloads the folders and shows the window in front.
    void showWindow();
    void reLoadKRWindow();
    void loadSyncDiskData();

    // With one folder, that folder whether or not its tile is selected;
    // with more, the first selected one.
    std::shared_ptr<SyncDisk> selectSyncDisk() const;
    QList<std::shared_ptr<SyncDisk>> syncDiskArray() const { return m_syncDiskArray; }
    QList<SyncDiskCollectionViewItem *> tiles() const { return m_tiles; }
    void selectedSyncDisk(const std::shared_ptr<SyncDisk> &disk) override;

    QPushButton *createButton() const { return m_createButton; }
    QPushButton *beginButton() const { return m_beginButton; }
    QPushButton *pauseButton() const { return m_pauseButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *settingButton() const { return m_settingButton; }
    QPushButton *detailButton() const { return m_detailButton; }
    QMenu *syncFolderMenu() const { return m_syncFolderMenu; }
    CreateSyncFolderWindowController *createSyncFolderWC() const;
    SettingSyncFolderWindowController *settingSyncFolderWC() const;
    SyncDiskDetailListWindowController *syncDiskDetailWC() const;

public Q_SLOTS:
    void goCreateSyncFloder();
    void createSyncLocalFolder();
    void createSyncCloudFolder();
    void beginSyncFloder();
    void pauseSyncFloder();
    void deleteSyncFloder();
    void goSettingSyncFloder();
    void goDetailSyncFloder();

protected:
    void windowDidLoad() override;

private:
    void buildControls();
    void addObservers();
    void reloadSyncView();
    void rebuildTiles();
    void followSelection();
    void selectTile(SyncDiskCollectionViewItem *tile);
    void tileClicked(SyncDiskCollectionViewItem *tile);
    void museDownCollection();
    void checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked);
    void clickSyncDisk(const SyncDisk &disk);
    void syncDiskStateChanged(const SyncDisk &changed);
    void syncDiskStart(const std::shared_ptr<SyncDisk> &disk);
    void syncDiskPause(const std::shared_ptr<SyncDisk> &disk);
    void syncDiskDelete(const std::shared_ptr<SyncDisk> &disk);
    bool isSyncFolderPath();
    void showSyncDiskSettings(const std::shared_ptr<SyncDisk> &disk);
    void showSyncDiskDetail();
    void syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk);
    void openSyncDiskLocalPath(const Entry &remoteRoot);
    void openCreateWindow(int syncFolderType);
    void sessionExpiresNotification();
    void doLogout();
    void postCommand(const QString &name);

    QScrollArea *m_scrollviewSyncFloder = nullptr;
    QWidget *m_tileView = nullptr;
    QHBoxLayout *m_tileLayout = nullptr;
    QPushButton *m_createButton = nullptr;
    QPushButton *m_beginButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_settingButton = nullptr;
    QPushButton *m_detailButton = nullptr;
    QMenu *m_syncFolderMenu = nullptr;
    QPointer<CreateSyncFolderWindowController> m_createSyncFolderWC;
    QPointer<SettingSyncFolderWindowController> m_settingSyncFolderWC;
    QPointer<SyncDiskDetailListWindowController> m_detailWC;
    QList<std::shared_ptr<SyncDisk>> m_syncDiskArray;
    QList<SyncDiskCollectionViewItem *> m_tiles;
    std::shared_ptr<SyncDisk> m_clickedSyncDisk;   // the last folder chosen in the tile view
    // The session whose expiry was announced: one alert per session.
    QString m_expiryAlertedSession;
    bool m_expiryAlerted = false;
    // Begin, pause, delete and settings were turned off for want of a folder.
    bool m_offForNoSelection = false;
};
