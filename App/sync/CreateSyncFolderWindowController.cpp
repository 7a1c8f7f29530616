/*
 * Lets the user pair a cloud folder with a local one and stores the pair as a sync folder. A tree
 * selection, or a preset entry, goes through reloadLocalPath(), which keeps it in m_entry and lets
 * SyncPairRules decide the sync type, the permission text and whether OK is enabled. OK runs
 * goCreatSyncFolder(), which checks the pair, and createSyncDisk(), which fills in the record.
 * Mode 2 then stores it at once, while mode 1 first makes the cloud folder and reads its server
 * record in two chained requests. Both modes end in doCreateSyncDisk(), and refusals on the way go
 * through fail(), which leaves the window open.
 */
#include "CreateSyncFolderWindowController.h"

#include "AlertPresenter.h"
#include "DataSource.h"
#include "FileChooserPresenter.h"
#include "FileSystemItem.h"
#include "FolderTreeBox.h"
#include "KRWindowControl.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SettingSyncFolderWindowController.h"
#include "SyncDiskController.h"
#include "SyncPairRules.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int WindowWidth = 500;
constexpr int WindowHeight = 540;
// Height used when the cloud folder is preset: the tree is hidden then and only the local box and
// the buttons remain.
constexpr int PresetHeight = 250;

using NDUtil::localized;

// Adds the slash only where it is missing, so the root "/" and "plans" give "/plans" and not
// "//plans", while "/work" and "plans" give "/work/plans".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A fresh folder record as a new window starts it: both ways, automatic.
SyncDisk newFolder()
{
    SyncDisk folder;
    folder.syncType = SyncDiskTypeBothWays;
    folder.isAutoSync = true;
    return folder;
}

} // namespace

CreateSyncFolderWindowController::CreateSyncFolderWindowController(QWidget *parent)
    : KRWindowController(parent), m_folder(newFolder())
{
    // A pair chosen by one user must not be stored for the next one.
    const QPointer<CreateSyncFolderWindowController> self = this;
    // The close is put off to the next pass of the event loop, so the window is not closed in the
    // middle of the notice's delivery. The guarded pointer covers a window destroyed before that
    // pass.
    NotificationCenter::defaultCenter().addObserver(Notice::logout(), this, [self](const Notification &) {
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->close();
        });
    });
}

CreateSyncFolderWindowController::~CreateSyncFolderWindowController()
{
    // The observer was registered under this window's address, so the registration must not
    // outlive the window.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Takes what follows the last slash, so "/docs/plans" gives "plans"; a path with no slash is used
// whole. The name is refused rather than repaired, so the local folder never differs silently from
// the cloud one.
std::optional<QString> CreateSyncFolderWindowController::localNameOf(const QString &remotePath)
{
    const QString name = remotePath.section(QLatin1Char('/'), -1);
    if (!NDUtil::isSafeName(name))
        return std::nullopt;
    return name;
}

// The order matters: the controls must exist before reloadLocalPath() writes to them, and
// m_homePath must be set before it builds the shown path. The tree's roots are requested last, and
// only when the user has to choose; a preset entry needs no listing.
void CreateSyncFolderWindowController::windowDidLoad()
{
    setFixedSize(WindowWidth, WindowHeight);
    buildControls();
    m_homePath = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    m_localPath->setText(m_homePath);
    reloadLocalPath(m_presetEntry ? m_entry : std::nullopt);
    defaultInfo();
    translateLanguage();
    KRWindowController::windowDidLoad();
    if (!m_presetEntry)
        m_cloud.source->reloadRoots();
}

void CreateSyncFolderWindowController::buildControls()
{
    // The tree has to exist first, because the connection is to the selection model it has now.
    // Giving the tree another model later would replace that selection model, and selections would
    // no longer arrive here.
    m_cloud = makeFolderTreeBox(this);
    // Only this window's tree decides its cloud folder; other pickers' selections are theirs.
    connect(m_cloud.tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { changeSyncFolderSelected(); });

    m_localBox = new QGroupBox(this);
    m_localPath = new QLineEdit(m_localBox);
    // In mode 1 goCreatSyncFolder() takes the local folder from this text, so it may change only
    // through the folder chooser and not by typing.
    m_localPath->setReadOnly(true);
    m_change = new QPushButton(m_localBox);
    connect(m_change, &QPushButton::clicked, this, &CreateSyncFolderWindowController::goChangeLocalPath);
    m_syncTypeCaption = new QLabel(m_localBox);
    m_permission = new QLabel(m_localBox);
    m_advanced = new QPushButton(m_localBox);
    connect(m_advanced, &QPushButton::clicked, this, &CreateSyncFolderWindowController::creaetSyncDiskSettingsAction);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_localPath, 1);
    pathRow->addWidget(m_change);
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(m_syncTypeCaption);
    typeRow->addWidget(m_permission, 1);
    typeRow->addWidget(m_advanced);
    auto *localLayout = new QVBoxLayout(m_localBox);
    localLayout->addLayout(pathRow);
    localLayout->addLayout(typeRow);
    localLayout->addStretch(1);

    m_cancel = new QPushButton(this);
    connect(m_cancel, &QPushButton::clicked, this, &CreateSyncFolderWindowController::goCancel);
    m_create = new QPushButton(this);
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, &CreateSyncFolderWindowController::goCreatSyncFolder);
}

// Geometry is given bottom-up, as the window's frames were drawn.
void CreateSyncFolderWindowController::defaultInfo()
{
    // Turns a distance from the bottom into Qt's distance from the top. In mode 1 the local box
    // has y 355 and height 155 in a window of 540, so its top is 540 - 355 - 155 = 30; the cloud
    // box below it starts at 540 - 50 - 290 = 200.
    const auto place = [](QWidget *widget, int height, int x, int y, int w, int h) {
        widget->setGeometry(x, height - y - h, w, h);
    };
    int height = WindowHeight;
    if (m_presetEntry) {
        height = PresetHeight;
        setFixedSize(WindowWidth, height);
        m_cloud.box->hide();
        // Inset like the other layouts: a box flush with the window's edges looks cut off.
        place(m_localBox, height, 20, height - 200, WindowWidth - 40, 150);
    } else if (m_type == 1) {
        place(m_localBox, height, 20, 355, 460, 155);
        place(m_cloud.box, height, 20, 50, 460, 290);
    } else {
        place(m_cloud.box, height, 20, 220, 460, 290);
        place(m_localBox, height, 20, 50, 460, 155);
    }
    // Measured from the right edge: Cancel covers x 280 to 376 and OK 384 to 480, which leaves a
    // gap of 8 and a margin of 20.
    place(m_cancel, height, WindowWidth - 220, 12, 96, 30);
    place(m_create, height, WindowWidth - 116, 12, 96, 30);
}

void CreateSyncFolderWindowController::translateLanguage()
{
    setWindowTitle(localized("Create Sync Folder"));
    m_cloud.box->setTitle(localized("Please select cloud path"));
    m_localBox->setTitle(localized("Please select local path"));
    m_advanced->setText(localized("Advanced Settings"));
    m_cancel->setText(localized("Cancel"));
    m_create->setText(localized("OK"));
    m_syncTypeCaption->setText(localized("Sync Type:"));
    m_change->setText(localized("Change"));
}

// Turns the tree's selection into the chosen entry. An empty selection clears the entry, and that
// turns OK off if the rules allow nothing without one.
void CreateSyncFolderWindowController::changeSyncFolderSelected()
{
    // The tree is hidden when the entry is preset; a selection change in it must not replace that
    // entry.
    if (m_cloud.box->isHidden())
        return;
    // Counted for every selection, a cleared one included, so an answer still under way can tell
    // that it is late. If the private root was selected as number 4 and another folder as number
    // 5, the answer for 4 finds 5 and is dropped.
    const quint64 generation = ++m_selectionGeneration;
    const QModelIndexList rows = m_cloud.tree->selectionModel()->selectedRows();
    FileSystemItem *item = rows.isEmpty() ? nullptr : m_cloud.source->itemForIndex(rows.first());
    if (!item) {
        reloadLocalPath(std::nullopt);
        return;
    }
    // Only mode 2 needs the extra listing, and only for the root of the "self" space; other items
    // bring the entry they already hold.
    const bool privateRoot = item->relativePath() == QLatin1String("/") && item->path_type() == QLatin1String("self");
    if (m_type != 2 || !privateRoot) {
        reloadLocalPath(item->mBoxData());
        return;
    }
    // The private root's own rights come with a fresh listing of it; until
    // it answers nothing is chosen, and a newer selection wins.
    reloadLocalPath(std::nullopt);
    const QPointer<CreateSyncFolderWindowController> self = this;
    NDUserSession::shareUserSession()->browsePath(
        QStringLiteral("self"), QStringLiteral("/"), QString(), QString(), QString(), QStringLiteral("dir"),
        [self, generation](const EntryResponse &answer) {
            if (!self || self->m_selectionGeneration != generation)
                return;
            // A failed listing leaves nothing chosen, the same as an empty selection.
            self->reloadLocalPath(answer.succeeded() ? std::optional<Entry>(answer.entry) : std::nullopt);
        });
}

// The single way a choice enters the window. The entry is stored first because both the rules and
// the shown path read it; setDefaultSyncDescription() then has the last word on whether OK is
// enabled.
void CreateSyncFolderWindowController::reloadLocalPath(const std::optional<Entry> &entry)
{
    m_entry = entry;
    m_create->setEnabled(false);
    setDefaultSyncDescription();
    showLocalPath();
}

// In mode 1 the field already shows the local folder itself and is left alone. In mode 2 it shows
// where the new folder will go: base "/home/u/Desktop" and cloud path "/docs/plans" give
// "/home/u/Desktop/plans".
void CreateSyncFolderWindowController::showLocalPath()
{
    if (m_type != 2)
        return;
    if (!m_entry) {
        m_localPath->setText(m_homePath);
        return;
    }
    m_localPath->setText(joined(m_homePath, m_entry->path.toText().section(QLatin1Char('/'), -1)));
}

void CreateSyncFolderWindowController::setDefaultSyncDescription()
{
    const SyncPairRules::Allowed allowed =
        SyncPairRules::allowedSyncType(m_type, m_entry, NDUserSession::shareUserSession()->isAdministrator());
    // The rules may give no type, and then the earlier one stays. When they do give one, it
    // replaces a type picked in the settings sheet before this selection; the filter and the
    // automatic sync setting are kept.
    if (allowed.syncType)
        m_folder.syncType = *allowed.syncType;
    // Remembered so that fail() can bring OK back to the state the rules gave it.
    m_allowed = allowed.allowed;
    m_create->setEnabled(allowed.allowed);
    m_advanced->setEnabled(allowed.allowed);
    m_permission->setText(NDUtil::localized(allowed.description));
}

void CreateSyncFolderWindowController::goChangeLocalPath()
{
    FileChooserRequest request;
    request.mode = FileChooserRequest::OneFolder;
    request.title = localized("Please select local path");
    request.window = this;
    const QStringList chosen = FileChooserPresenter::shared().choose(request);
    // An empty answer means no folder was chosen, so the earlier path stays.
    if (chosen.isEmpty())
        return;
    m_homePath = chosen.first();
    m_localPath->setText(m_homePath);
    // In mode 2 this adds the cloud folder's name to the new base; in mode 1 the text just set
    // stands.
    showLocalPath();
}

// Takes a text key and translates it; fail() takes a message that is ready to show, such as one
// from the server.
void CreateSyncFolderWindowController::refuse(const QString &key)
{
    fail(localized(key));
}

void CreateSyncFolderWindowController::fail(const QString &message)
{
    // OK may have been turned off while a request ran. It comes back before the alert, and only if
    // the rules allowed the current pair.
    m_create->setEnabled(m_allowed);
    NDUtil::showAlertNoReturn(message, this);
}

// Checks the pair before anything is created on disk or on the server. The stored sync folders are
// read afresh here, so the rules compare with the present list.
void CreateSyncFolderWindowController::goCreatSyncFolder()
{
    if (!m_entry || !m_allowed)
        return;
    const QString remote = m_entry->path.toText();
    QString local = m_localPath->text();
    if (m_type == 2) {
        // The local name comes from the server: it must stay one name inside the base.
        const std::optional<QString> name = localNameOf(remote);
        if (!name)
            return refuse(QStringLiteral("Please select cloud path"));
        // Built again from the checked name, because the path in the field was put together for
        // display without that check.
        local = joined(m_homePath, *name);
    }
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QList<SyncDisk> stored = SyncDiskController::sharedSyncDiskController().storedSyncDisks();
    if (const std::optional<QString> refusal = SyncPairRules::refusalFor(m_type, local, remote, stored, desktop))
        return refuse(*refusal);
    createSyncDisk(SyncPairRules::normalizedLocalPath(local));
}

// Completes the record for a local folder that now has to exist. Mode 2 makes it here; mode 1
// expects the one the user chose.
void CreateSyncFolderWindowController::createSyncDisk(const QString &local)
{
    if (m_type == 2)
        NDUtil::createDir(local);
    // Also catches a folder that could not be made just above, since that call's result is not
    // looked at.
    if (!QFileInfo(local).isDir())
        return refuse(QStringLiteral("Please select local folder"));
    SyncDisk folder = m_folder;
    folder.diskId = NDUtil::fileId(local);
    folder.diskName = QFileInfo(local).fileName();
    folder.diskPath = local;
    folder.romteEntry = *m_entry;
    folder.createTime = NDUtil::currentDateTime();
    m_folder = folder;
    if (m_type == 2)
        return doCreateSyncDisk(folder);
    createCloudFolder(folder);
}

// Makes a cloud folder named after the local one inside the chosen folder: "/work" and a local
// "plans" give "/work/plans". The record is passed by value, because each callback fills in its
// own copy and m_folder changes only once the server has answered in full.
void CreateSyncFolderWindowController::createCloudFolder(SyncDisk folder)
{
    Entry target = SyncDisk::entryCopy(*m_entry);
    target.path = joined(m_entry->path.toText(), folder.diskName);
    folder.romteEntry = target;
    // Turned off before the request goes out; each failure below goes through fail(), which
    // restores it.
    m_create->setEnabled(false);
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    const QPointer<CreateSyncFolderWindowController> self = this;
    api->newFolderWithPathType(
        target.path_type.toText(), target.path.toText(), target.from, target.prefix_neid,
        [self, api, folder](const EntryResponse &made) mutable {
            // The window may have been closed and destroyed before the answer; nothing is stored
            // then.
            if (!self)
                return;
            // Status 409 is a conflict: the name is already taken in the cloud folder. It gets its
            // own text instead of the server's.
            if (made.status_code == QLatin1String("409"))
                return self->refuse(QStringLiteral("Folder has been exist"));
            if (!made.succeeded())
                return self->fail(made.errorInfo->message.isEmpty() ? made.description() : made.errorInfo->message);
            // The ids of the new folder are needed by the request that follows, which reads the
            // folder's full record.
            folder.romteEntry.neid = made.entry.neid;
            folder.romteEntry.prefix_neid = made.entry.prefix_neid;
            const Entry &root = folder.romteEntry;
            NDUserSession::shareUserSession()->metaDataWithPathASync(
                root.path_type.toText(), root.path.toText(), root.from.toText(), root.prefix_neid.toText(),
                root.neid.toText(), [self, folder](const EntryResponse &answer) mutable {
                    if (!self)
                        return;
                    // A folder without its server record cannot be synced: store nothing.
                    if (!answer.succeeded() || answer.entry.path.toText().isEmpty()) {
                        const QString message = answer.errorInfo ? answer.errorInfo->message : QString();
                        return self->fail(message.isEmpty() ? localized(QStringLiteral("Error")) : message);
                    }
                    folder.romteEntry = answer.entry;
                    self->m_entry = answer.entry;
                    self->doCreateSyncDisk(folder);
                });
        });
}

// The last step of both modes. Storing comes first, because a refusal must stop everything after
// it: no finished call, no sync and no success message.
void CreateSyncFolderWindowController::doCreateSyncDisk(const SyncDisk &folder)
{
    m_folder = folder;
    if (const std::optional<ErrorInfo> refused = SyncDiskController::sharedSyncDiskController().addSyncDisk(folder))
        return fail(refused->message);
    if (!QFileInfo::exists(folder.diskPath))
        NDUtil::createDir(folder.diskPath);
    if (m_finished)
        m_finished();
    // Started only after the pair is stored; without automatic sync the folder is just kept in the
    // list.
    if (folder.isAutoSync)
        SyncDiskController::sharedSyncDiskController().syncStart(folder);
    AlertRequest request;
    request.messageText = localized("Tips");
    request.informativeText = localized("Create successfully");
    request.buttons = QStringList{localized("OK")};
    request.style = AlertRequest::Informational;
    AlertPresenter::shared().present(request);
    m_create->setEnabled(true);
    close();
}

void CreateSyncFolderWindowController::creaetSyncDiskSettingsAction()
{
    if (!m_entry)
        return;
    // Set before the copy below is taken, so the sheet sees the folder chosen now and not an
    // earlier one.
    m_folder.romteEntry = *m_entry;
    const QPointer<CreateSyncFolderWindowController> self = this;
    auto apply = [self](const SyncDisk &confirmed) {
        if (!self)
            return;
        // Only the three choices are taken over. The rest of the sheet's copy is ignored, so it
        // cannot change which folders are paired.
        self->m_folder.filterType = confirmed.filterType;
        self->m_folder.isAutoSync = confirmed.isAutoSync;
        self->m_folder.syncType = confirmed.syncType;
        self->m_permission->setText(self->m_folder.syncTyoeDescription());
    };
    // The sheet edits its own copy of the folder being built; only its "OK"
    // hands the choices back, so a sheet opened for another folder never does.
    const auto record = std::make_shared<SyncDisk>(m_folder);
    auto *sheet = KRWindowControl::open<SettingSyncFolderWindowController>(
        {.instance = KRWindowControl::Instance::New, .front = false},
        [&record] { return new SettingSyncFolderWindowController(record); });
    sheet->setIsCreateSettings(true);
    // The connection holds the record, so it stays valid for as long as the button can be pressed.
    connect(sheet->confirmButton(), &QPushButton::clicked, this, [record, apply] { apply(*record); });
    sheet->runModal();
}
