#pragma once

#include "NotificationNames.h"
#include "SyncDisk.h"
#include "controls/TorvNSCollectionViewItemView.h"

#include <QStringList>

#include <memory>

class QLabel;
class QMenu;

// Picked by a tile's owner: the window that shows the tiles.
class SyncDiskCollectionViewItemDelegate
{
public:
    virtual ~SyncDiskCollectionViewItemDelegate() = default;
    virtual void selectedSyncDisk(const std::shared_ptr<SyncDisk> &disk) = 0;
};

// One sync folder in a tile view: its type, its working state and its name,
// and a context menu with the folder commands. The tile never acts on the
// folder: every command is posted with the folder as object, for whichever
// window shows the tile. The folder object is the showing window's own, so
// the state written before start and pause is what the window's handler reads.
class SyncDiskCollectionViewItem : public TorvNSCollectionViewItemView
{
    Q_OBJECT

public:
    // Names of the commands the tile posts.
    static QString startNotification() { return Notice::syncDiskStart(); }
    static QString pauseNotification() { return Notice::syncDiskPause(); }
    static QString deleteNotification() { return QStringLiteral("kSYNCDISK_DELETE_NOTIFICATION"); }
    static QString showSettingsNotification() { return QStringLiteral("kSYNCDISK_SHOWSETTINGS_NOTIFICATION"); }
    static QString showDetailsNotification() { return QStringLiteral("kSYNCDISK_SHOWDETAILS_NOTIFICATION"); }
    static QString showCloudPathNotification() { return QStringLiteral("kSYNCDISK_SHOWCLOUDPTAH_NOTIFICATION"); }
    static QString showLocalPathNotification() { return QStringLiteral("kSYNCDISK_SHOWLOCALPATH_NOTIFICATION"); }
    static QString clickNotification() { return QStringLiteral("kSyncDiskCollectionViweItemClick"); }

    // Without a folder the tile draws nothing, follows no state and ignores selection.
    explicit SyncDiskCollectionViewItem(std::shared_ptr<SyncDisk> disk, QWidget *parent = nullptr);
    ~SyncDiskCollectionViewItem() override;

    std::shared_ptr<SyncDisk> syncDisk() const { return m_syncDisk; }
    void setSyncDiskCollectionViewItemDelegate(SyncDiskCollectionViewItemDelegate *delegate) { m_delegate = delegate; }
    SyncDiskCollectionViewItemDelegate *syncDiskCollectionViewItemDelegate() const { return m_delegate; }

    QString folderImageName() const;
    QString stateImageName() const;
    // What the tile shows now (after the queued redraw has run).
    QString shownFolderImageName() const { return m_shownFolderImage; }
    QString shownStateImageName() const { return m_shownStateImage; }
    qreal iconAlpha() const { return m_iconAlpha; }
    QString shownName() const;

    bool isSyncDisk(const SyncDisk &disk) const;
    void setSelected(bool selected);

    // Rebuilds the menu for the folder's current state, as each opening does.
    QMenu *menuWillOpen();
    QMenu *syncDiskMenu() const { return m_menu; }

    static QPixmap imageNamed(const QString &name, const QSize &size);

Q_SIGNALS:
    void clicked(SyncDiskCollectionViewItem *item);

public Q_SLOTS:
    void startSyncDisk();
    void pauseSyncDisk();
    void deleteSyncDisk();
    void syncDiskSettings();
    void syncDiskDetails();
    void syncDiskCloudPath();
    void syncDiskLocalPath();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void loadData();
    void syncDiskFinished(const SyncDisk &changed);
    void postCommand(const QString &name);

    std::shared_ptr<SyncDisk> m_syncDisk;
    SyncDiskCollectionViewItemDelegate *m_delegate = nullptr;
    QLabel *m_collImageView = nullptr;
    QLabel *m_stateImageView = nullptr;
    QLabel *m_syncDiskName = nullptr;
    QMenu *m_menu = nullptr;
    QString m_shownFolderImage;
    QString m_shownStateImage;
    qreal m_iconAlpha = 1.0;
};
