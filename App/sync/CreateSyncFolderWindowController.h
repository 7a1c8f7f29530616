#pragma once

#include "Entry.h"
#include "FolderTreeBox.h"
#include "KRWindowController.h"
#include "SyncDisk.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

// The window that pairs a cloud folder with a local folder and stores the
// pair as a sync folder. Mode 1 starts from a local folder (a cloud folder of
// its name is made inside the chosen cloud folder); mode 2 starts from a
// cloud folder (a local folder of its name is made inside the chosen base).
//
// The window reads its cloud folder only from its own tree and its settings
// only from the sheet it opened itself; every failed attempt leaves it open
// and usable. Main thread only.
class CreateSyncFolderWindowController : public KRWindowController
{
    Q_OBJECT

public:
    using FinishedBlock = std::function<void()>;
    explicit CreateSyncFolderWindowController(QWidget *parent = nullptr);
    ~CreateSyncFolderWindowController() override;

    // Read when the window loads: set them before showing it.
    void setSyncFolderEntry(const Entry &entry) { m_entry = entry; m_presetEntry = true; }
    std::optional<Entry> syncFolderEntry() const { return m_entry; }
    void setSyncFolderType(int type) { m_type = type; }
    int syncFolderType() const { return m_type; }
    void setFinishedBlock(FinishedBlock block) { m_finished = std::move(block); }

    const SyncDisk &currentCreateSyncSisk() const { return m_folder; }
    QString homeLoaclPath() const { return m_homePath; }

    // The local folder name a cloud path gives in mode 2; nothing when the
    // server's name cannot be a single local name.
    static std::optional<QString> localNameOf(const QString &remotePath);

    QTreeView *syncOutlineView() const { return m_cloud.tree; }
    DataSource *dataSource() const { return m_cloud.source.get(); }
    QLineEdit *localPathTextField() const { return m_localPath; }
    QLabel *permissionLabel() const { return m_permission; }
    QPushButton *creatSyncFolderButton() const { return m_create; }
    QPushButton *advancedSettingsButton() const { return m_advanced; }
    QPushButton *changeLocalPathButton() const { return m_change; }
    QPushButton *cancelButton() const { return m_cancel; }
    QGroupBox *remoteEntrySelectBox() const { return m_cloud.box; }
    QGroupBox *localPathSelectBox() const { return m_localBox; }

public Q_SLOTS:
    void goChangeLocalPath();
    void goCreatSyncFolder();
    void creaetSyncDiskSettingsAction();
    void goCancel() { close(); }

protected:
    void windowDidLoad() override;

private:
    void buildControls();
    void defaultInfo();
    void translateLanguage();
    void changeSyncFolderSelected();
    void reloadLocalPath(const std::optional<Entry> &entry);
    void setDefaultSyncDescription();
    void showLocalPath();
    void refuse(const QString &key);
    void fail(const QString &message);
    void createSyncDisk(const QString &local);
    void createCloudFolder(SyncDisk folder);
    void doCreateSyncDisk(const SyncDisk &folder);

    std::optional<Entry> m_entry;
    bool m_presetEntry = false;
    int m_type = 1;
    FinishedBlock m_finished;
    SyncDisk m_folder;
    QString m_homePath;
    bool m_allowed = false;
    quint64 m_selectionGeneration = 0;

    FolderTreeBox m_cloud;   // the cloud path's box, its folder tree and their source
    QGroupBox *m_localBox = nullptr;
    QLineEdit *m_localPath = nullptr;
    QPushButton *m_change = nullptr;
    QLabel *m_syncTypeCaption = nullptr;
    QLabel *m_permission = nullptr;
    QPushButton *m_advanced = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_create = nullptr;
};
