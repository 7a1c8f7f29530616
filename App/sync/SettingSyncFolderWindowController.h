#pragma once

#include "KRWindowController.h"
#include "SyncDisk.h"

#include <QStringList>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// The sheet in which a sync folder's type, timing and file filter are set.
// It edits the opener's own record and, on "OK", announces the choices with
// "SyncDiskTypeNotification"; the engine and an open create window take them
// from there. For a stored folder the timing cannot be changed.
class SettingSyncFolderWindowController : public KRWindowController
{
    Q_OBJECT

public:
    // Without a folder the sheet edits a new record.
    explicit SettingSyncFolderWindowController(std::shared_ptr<SyncDisk> disk, QWidget *parent = nullptr);

    void setIsCreateSettings(bool create) { m_isCreateSettings = create; }
    bool isCreateSettings() const { return m_isCreateSettings; }
    std::shared_ptr<SyncDisk> syncDisk() const { return m_syncDisk; }

    // Shows the sheet as the application's modal window. Nothing waits for
    // it: the choices travel by notification.
    void runModal();

    void selectSyncDiskType(int type);

    QTabWidget *tabViewItems() const { return m_tabs; }
    QRadioButton *bilateralSyncRadio() const { return m_bilateral; }
    QRadioButton *onlyUploadRadio() const { return m_upload; }
    QRadioButton *onlyDownloadRadio() const { return m_download; }
    QRadioButton *autoSyncRadio() const { return m_auto; }
    QRadioButton *manualSyncRadio() const { return m_manual; }
    QCheckBox *isFilterFileCheckButton() const { return m_filterCheck; }
    QLineEdit *filterTextField() const { return m_filterField; }
    QLabel *syncTypeDescriptionLabel() const { return m_description; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }
    // The picture each type's image view shows now.
    QStringList typeImageNames() const { return m_typeImageNames; }

public Q_SLOTS:
    void cancelAction();
    void confirmAction();

protected:
    void windowDidLoad() override;

private:
    void buildControls();
    void setDefaultSyncDiskType();
    void setSyncTypeImageView(int type);
    void isFilterFileAction();

    std::shared_ptr<SyncDisk> m_syncDisk;
    bool m_isCreateSettings = false;
    QStringList m_syncTypeDescriptionArray;
    QStringList m_typeImageNames;
    QTabWidget *m_tabs = nullptr;
    QRadioButton *m_bilateral = nullptr;
    QRadioButton *m_upload = nullptr;
    QRadioButton *m_download = nullptr;
    QRadioButton *m_auto = nullptr;
    QRadioButton *m_manual = nullptr;
    QCheckBox *m_filterCheck = nullptr;
    QLineEdit *m_filterField = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_typeImages[3] = {};
    QLabel *m_remotePath = nullptr;
    QLabel *m_localPath = nullptr;
    QLabel *m_syncTypeValue = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};
