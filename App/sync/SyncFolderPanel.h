#pragma once

#include "Entry.h"
#include "SyncDisk.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class CreateSyncFolderWindowController;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QWidget;
class SettingSyncFolderWindowController;

// The buttons of the sync folders and what they do, as the sync-folder window
// and the main window's sync panel have them alike: the folders as last
// loaded, the chosen one, the create, begin, pause, delete, settings and
// details buttons, the create menu, the tile commands and the create and
// settings windows opened from here. How a click, a state change, the
// details window and a delete's follow-up change the host stays the host's.
class SyncFolderPanel
{
public:
    QList<std::shared_ptr<SyncDisk>> syncDiskArray() const { return m_syncDiskArray; }
    // With one folder, that folder whether or not its tile is selected;
    // with more, the chosen one.
    std::shared_ptr<SyncDisk> selectSyncDisk() const;

    QPushButton *mCreateSyncFloderButton() const { return m_syncPanelButtons.value(0); }
    QPushButton *mBeginSyncFloderButton() const { return m_syncPanelButtons.value(1); }
    QPushButton *mPauseSyncFloderButton() const { return m_syncPanelButtons.value(2); }
    QPushButton *mDeleteSyncFloderButton() const { return m_syncPanelButtons.value(3); }
    QPushButton *mSettingSyncFloderButton() const { return m_syncPanelButtons.value(4); }
    QPushButton *mDetailSyncFloderButton() const { return m_syncPanelButtons.value(5); }
    QMenu *syncFolderMenu() const { return m_syncFolderMenu; }
    CreateSyncFolderWindowController *createSyncFolderWC() const;
    SettingSyncFolderWindowController *settingSyncFolderWC() const;

    // The buttons' actions: begin, pause, delete and settings post the tile
    // command for the selected folder, so that buttons and tiles go through
    // the same handlers.
    void goCreateSyncFloder();
    void beginSyncFloder();
    void pauseSyncFloder();
    void deleteSyncFloder();
    void goSettingSyncFloder();
    void goDetailSyncFloder();
    void createSyncLocalFolder();
    void createSyncCloudFolder();

protected:
    explicit SyncFolderPanel(QWidget *host);
    virtual ~SyncFolderPanel();

    // Loads the folders again and shows them.
    virtual void reloadSyncDisks() = 0;
    virtual void showSyncDiskDetail() = 0;
    virtual void syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk) = 0;
    // What the host does once a folder was deleted.
    virtual bool isSyncFolderPath() = 0;

    // The six buttons in a row, and the create menu they pop up.
    QHBoxLayout *buildSyncButtons();
    // The seven tile commands, from every tile and button of the application.
    void observeSyncFolderCommands();
    // Reads the stored folders; the chosen one is found again by its
    // identity, since the records are fresh on every load.
    void loadSyncDisks();
    void museDownCollection();
    void syncDiskStart(const std::shared_ptr<SyncDisk> &disk);
    void syncDiskPause(const std::shared_ptr<SyncDisk> &disk);
    void syncDiskDelete(const std::shared_ptr<SyncDisk> &disk);
    void showSyncDiskSettings(const std::shared_ptr<SyncDisk> &disk);
    void openSyncDiskLocalPath(const Entry &remoteRoot);
    void postSyncDiskCommand(const QString &name);

    std::shared_ptr<SyncDisk> m_clickedSyncDisk;   // the last folder chosen in the tile view
    QPointer<CreateSyncFolderWindowController> m_createSyncFolderWC;
    QPointer<SettingSyncFolderWindowController> m_settingSyncFolderWC;

private:
    void openSyncCreateWindow(int syncFolderType);

    QWidget *m_host;
    QList<QPushButton *> m_syncPanelButtons;
    QMenu *m_syncFolderMenu = nullptr;
    QList<std::shared_ptr<SyncDisk>> m_syncDiskArray;
};
