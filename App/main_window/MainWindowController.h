#pragma once

#include "CreateFolderWindowController.h"
#include "controls/DragDropView.h"
#include "Entry.h"
#include "KRWindowController.h"
#include "controls/MainWindowOperations.h"
#include "MainWindowRights.h"
#include "NDBrowse.h"
#include "NDTaskInfo.h"
#include "NDUserInfo.h"
#include "SyncFolderPanel.h"
#include "UploadAdmission.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class CopyMoveWindowController;
class BatchResponse;
class DeliveryWindowController;
class FavoritePage;
class FileHistoryWindowController;
class LockWindowController;
class NDNewSeverApi;
class NDProgressModelWindow;
class MainCollectionView;
class MainEntryModel;
class MainFolderPager;
class MFSCustomProgressIndicator;
class QAbstractButton;
class QJsonArray;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QStackedWidget;
class QTableView;
class QTimer;
class RenameWindowController;
class SpaceButton;
class ZRPathView;
struct Notification;
// What the preview, the openers, the status bar and the sync-folder panel hold.
class CopyMoveWindowController;
class QStandardItemModel;
class RenameWindowController;
class SyncDisk;
class SyncDiskCollectionViewItem;
class SyncDiskDetailListWindowController;
class TaskPopoverViewController;
struct TaskStats;

// The native main window: a file browser over the spaces with a breadcrumb,
// back and forward, a list and an icon view of one model, a toolbar and
// menus that follow the rights, the sync-folder tiles and the favourites
// page. Browsing lives in MainWindowBrowsing.cpp, menus and gating in
// MainWindowMenus.cpp, the model in MainEntryModel, paging in
// MainFolderPager and the page in FavoritePage.
class MainWindowController : public KRWindowController,
                             public MainWindowOperations,
                             public SyncFolderPanel,
                             public DragDropViewDelegate,
                             public CloseCreateFolderWindowControllerDelegate
{
    Q_OBJECT

public:
    enum SpaceType { Company = 0, Private = 1, MyShare = 2, ReceivedShare = 3, SyncFolders = 4, Mail = 5, Favorites = 6 };
    // How a drag of rows out of the views ended.
    enum class DragEnd { Delivered, ReleasedOutside, Cancelled };
    using DragRunner = std::function<DragEnd(DragDropView *view)>;

    explicit MainWindowController(QWidget *parent = nullptr);
    ~MainWindowController() override;

    // ---- State ------------------------------------------------------------
    int currentSpaceType() const { return m_currentSpaceType; }
    QString currentSpacePathType() const { return m_currentSpacePathType; }
    const std::optional<Entry> &entry() const;
    QString metaDataOrderBy() const;
    QString mAccessMode_Root() const { return m_accessModeRoot; }
    const std::optional<Entry> &goPageEntry() const { return m_goPageEntry; }
    std::optional<NDUserInfo> userInfo() const { return m_userInfo; }
    MainEntryModel *entryModel() const { return m_model; }
    static constexpr double tableViewCellHeight() { return 50.0; }

    // ---- Views ------------------------------------------------------------
    QTableView *mTableViewUserList() const { return m_tableView; }
    MainCollectionView *mCollectionView() const { return m_collectionView; }
    MainCollectionView *mConllectionViewSync() const { return m_syncCollectionView; }
    ZRPathView *mPathContentView() const { return m_pathView; }
    QLineEdit *mMySpaceSearch() const { return m_search; }
    SpaceButton *spaceButton(int spaceType) const;
    QMenu *mMoreMenu() const { return m_moreMenu; }
    QMenu *fileMenu() const { return m_fileMenu; }
    FavoritePage *favoritePage() const { return m_favoritePage; }
    bool isListVisible() const;
    bool isIconVisible() const;
    bool isSyncTilesVisible() const;
    // The six toolbar buttons as they stand.
    ToolbarState toolbarState() const;
    QString breadcrumbPath() const { return m_breadcrumb; }
    // A listing or one of its pages is on its way.
    bool isListing() const;

    // ---- Spaces and browsing (MainWindowBrowsing.cpp) ----------------------
    void selectSpace(SpaceButton *button);
    void setCurrentSpaceType(int spaceType);
    void _reset();
    void goSwitchMySpaceOrSyncManagement(int index);
    void _refreshViewWithBrowse(const NDBrowsePtr &browse);
    void _popToPreBrowse();
    void zrPathViewSelectPath(const QString &path) override;
    // Segment 0 goes back, any other forward.
    void goNextOrPreviewsFolderPath(int segment);
    void openFileOrDirectoryByDoubleClick(const Entry &entry) override;
    void openFileOrDirectory(const std::optional<Entry> &item);
    void menuOpenFileOrDirectory();
    void goSync();
    void goShowDeletedFiles();
    void goSearch();
    void cancelSearch();
    bool isSyncFolderPath() override;
    // 0 the list, anything else the icons.
    void goChangeListOrIcon(int segment);
    void reloadTableViewAndCollectionViewWithEntry(const Entry &entry);
    // The file dialogs call it by name when the folder on show changed.
    Q_SLOT void RefreshMetaListDelegate();

    // ---- Gating and menus (MainWindowMenus.cpp) ----------------------------
    GatingState gatingState() const;
    void handlePrivilege();
    void menuWillOpen(QMenu *menu);
    // The row a right-click hit in the list, -1 for none; the count follows.
    int getSelectRowCount();
    void setContextClickRow(int row) { m_contextRow = row; }
    QList<Entry> getSelectedBoxData() const;
    // What the rights read of the selection on show, without copying it.
    SelectionFacts selectionFacts() const;
    static bool isSuitPreview(const QString &path);
    // Runs the operation an item or button names.
    void runOperation(const QString &operation);

    // ---- Core --------------------------------------------------------------
    void getUserInfoTimely();
    void getUserInfo();
    void getVersion();
    void ChangeTransferPoint();
    void taskStateDidChanged(const NDTaskInfo &task);
    void sessionExpiresNotification();
    void doLogout();
    void networkChanged(int status);
    // Ids of the stored transfers a return of the network resumes: every
    // state but complete (5) and instant upload done (6).
    static QStringList tasksToResume(const QList<NDTaskInfo> &tasks);
    void translateLanguage();
    // A menu item's title in the window's language: menus fill on every
    // opening, and a lookup reads the configuration and the tables' files.
    QString menuTitle(const QString &key);
    // Whether the user-information, version and transfer-indicator timers
    // are armed, in that order.
    QList<bool> timersActive() const;

    // ---- Transfers, drags and the favourites page --------------------------
    void dragToUpload(const QStringList &localPaths);
    void transferWithTaskArray(const QList<Entry> &entries, const QString &folder);
    void collectionViewEndDragWithDragInfo(MainCollectionView *view, const QStringList &localPaths) override;
    void getDraggingDownloadPath(const QString &folder) override;
    // Starts the drag of the selected rows out of the views.
    void dragSelectionOut();
    static void setDragRunner(DragRunner runner);
    void refreshFavoriteWebView();
    // The favourites page's jump to a folder: opens it in its space.
    void jumpToPage(Entry entry);

    // ---- File actions whose work comes later (MainWindowActions.cpp) -------
    // Each announces itself through operationCalled with what it acts on;
    // buttons and items reach them by their own name through runOperation.
    // Transfers (MainWindowTransfers.cpp).
    void goUpload(const QList<Entry> &entries);
    void downloadAction(const QList<Entry> &entries);
    void menuOpenDownload(const QList<Entry> &entries);
    // Delete, purge and restore.
    void deleteAction(const QList<Entry> &entries);
    void goDelete(const QList<Entry> &entries);
    void menuOpenDelete(const QList<Entry> &entries);
    void goDeleteFileForever(const QList<Entry> &entries);
    void goRecoverFileFromDeleted(const QList<Entry> &entries);
    // The create menu.
    void goCreateNewFolder(const QList<Entry> &entries);
    // Fills the create menu with its four items.
    void onSingleClickedCreateNewFile(QMenu *menu, const QList<Entry> &entries);
    // Preview and online editing.
    void previewAction(const QList<Entry> &entries);
    void menuOpenPreview(const QList<Entry> &entries);
    void cadFilePreview(const QList<Entry> &entries);
    void OWAPreviewFile(const QList<Entry> &entries);
    void IBMDocsEditing(const QList<Entry> &entries);
    // Dialogs and the status bar.
    void shareLinkAction(const QList<Entry> &entries);
    void menuOpenShareLink(const QList<Entry> &entries);
    void goCopyMove(const QList<Entry> &entries);
    void menuOpenCopyMove(const QList<Entry> &entries);
    void goRename(const QList<Entry> &entries);
    void menuOpenRename(const QList<Entry> &entries);
    void goShowFileHistory(const QList<Entry> &entries);
    void goShowProperties(const QList<Entry> &entries);
    void menuOpenShowProperties(const QList<Entry> &entries);
    void syncDiskQuickCreate(const QList<Entry> &entries);
    void immediatelyShowCapacity(const QList<Entry> &entries = {});
    // Locking.
    void goLock(const QList<Entry> &entries);
    void goUnLock(const QList<Entry> &entries);
    // The sync-folder panel.
    void loadSyncDiskData(const QList<Entry> &entries = {});
    void onSingleClickedCreateSyncFolder(const QList<Entry> &entries);

    // ---- Transfers' steps (MainWindowTransfers.cpp) -------------------------
    // The download right, no deleted entry, then a folder chosen to download into.
    void doDownloadAction(const QList<Entry> &entries);
    // Refuses, saying why, a drag of two or more rows holding an encrypted file.
    bool isMlutableEntryFiles(const QList<Entry> &entries);
    // A walked drop: the folder's upload right, the user's own space, the server's authorisation.
    void goUploadWithArray(const QStringList &paths, const Entry &folder, const UploadAdmission::SelectionSize &size);
    // ---- Delete, purge, restore and locks (MainWindowDeleting.cpp, MainWindowLocking.cpp)
    // The confirmation's answer (1 the default button) starts the run of the
    // kind, 0 delete or 1 purge, over the entries behind the progress sheet.
    void alertDidEnd(int returnCode, int kind, const QList<Entry> &entries);
    void doDelete(int kind, const QList<Entry> &entries);
    void goRecoverFileFromDeletedNoti(const QList<Entry> &entries);
    void closeModelWindow();
    NDProgressModelWindow *modelWC() const;
    int deleteSuccessCount() const { return m_deleteSuccessCount; }
    int deleteFailCount() const { return m_deleteFailCount; }
    int rememberDeleteSelect() const { return m_rememberDeleteSelect; }
    void menuOpenLock();
    void menuOpenUnlock();
    // The unlock button stands in the lock button's place while the one
    // selected item is a file this user may unlock.
    void showLockOrUnlock(const SelectionFacts &selection);
    LockWindowController *lockWc() const;
    // ---- Preview and online editing (MainWindowPreview.cpp), dialog openers
    // and the status bar (MainWindowOpeners.cpp), the sync-folder panel
    // (MainWindowSyncPanel.cpp) ------------------------------------------------
    // The decision for the selection: previewOnly from the toolbar and menus,
    // not from a double-click; isIBMDocs for the online document editor.
    void previewAction(const QList<Entry> &selection, bool previewOnly, bool isIBMDocs);
    void OWAPreviewFile(const QList<Entry> &entries, bool isIBMDocs);
    static bool isEditOnLine(const Entry &entry);
    // The preview and editing windows this window opened, while they are open.
    QList<KRWindowController *> wcs() const;
    QLabel *mCapacityTextField() const { return m_capacityFigures; }
    QLabel *mCapacityText2() const { return m_capacityText2; }
    MFSCustomProgressIndicator *mFProgress() const { return m_capacityBar; }
    QLabel *mTransferState() const { return m_transferState; }
    void transferStateAnimation(bool transferring);
    void transferAnimtion();
    bool isBlinking() const;
    void popOverView();
    void refreshPopoverView(TaskPopoverViewController *popover);
    void popoverClose();
    QWidget *tagPopover() const { return m_tagPopover; }
    void taskFinish(const TaskStats &stats);
    bool shouldReloadList(const TaskStats &stats) const;
    // The panel's tiles; its folders, buttons and commands are the
    // SyncFolderPanel's.
    QList<SyncDiskCollectionViewItem *> syncDiskTiles() const;
    SyncDiskDetailListWindowController *syncDiskDetailListWC() const;

Q_SIGNALS:
    // Every operation of a button, an item or the page, with what it acts
    // on, as it is called (the later dialogs and transfers hang off these).
    void operationCalled(const QString &operation, const QList<Entry> &entries);
    void transfersResumed(const QStringList &taskIds);

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    QWidget *buildSideBar();
    QWidget *buildToolbar();
    QWidget *buildContent();
    QWidget *buildStatusBar();
    QToolButton *toolButton(const QString &operation, const QString &titleKey);
    void addNotification();
    void removeAllNotification();
    void startNetworkMonitoring();
    void loadFailedTask();
    // The session's one sign-out, asked for by this window.
    void signOutOnce();
    void drawBreadcrumb(const QString &path);
    void setSpaceButtonHighlight(int spaceType);
    void setSpaceButtonsNormal();
    void setToolbar(const ToolbarState &state);
    void setFileToolbarVisible(bool visible);
    void showListing(const NDBrowsePtr &browse, const struct EntryResponse &answer);
    void showListingFailure(const NDBrowsePtr &browse, const struct EntryResponse &answer);
    void listingEnded();
    void pushAndList(const NDBrowsePtr &browse);
    NDBrowsePtr listStep(const QString &path, const QString &pathType) const;
    void showTableContextMenu(const QPoint &position);
    void showIconContextMenu(const QPoint &position);
    void addMenuItems(QMenu *menu, const QList<MenuChoice> &items);
    void onDeleteBackward(const Notification &notice);
    void emptyOperation(const QString &operation, const QList<Entry> &entries = {});
    // A command of the toolbar or a menu: noted as called, and counted in
    // the usage statistics under the action, category and object given.
    void noteCommand(const QString &operation, const QList<Entry> &entries, const QString &action,
                     const QString &category, const QString &object);
    // One step of the delete run: an entry and whether it is sent with ignore_share.
    struct DeleteStep
    {
        Entry entry;
        bool ignoreShare = false;
    };
    // The checks, the question and the run behind every delete entry.
    void askAndDelete(const QList<Entry> &entries);
    void deleteNext();
    void deleteNormalPathType(const DeleteStep &step, int taskCount);
    void handleDeleteAnswer(const DeleteStep &step, bool sentIgnore, const BatchResponse &answer, int taskCount);
    void showIgnorShareAlert(const QString &message, const std::function<void(int button, bool remember)> &end);
    void purgeOne(const Entry &entry, int taskCount);
    void runModelWindow(NDProgressModelWindow *sheet);
    QString currentUid() const;
    void showLockOwnerMessage(const Entry &entry);
    QList<Entry> dragEntries() const;
    // The share-link window: its opener, the favourites page's way to it, the window last opened.
    void showDeliveryWC(const Entry &entry);
    void setAlertByMessage(const QString &messageKey);
    void openShareLink(const QList<Entry> &entries);
    void shareLinkFromPage(const QString &operation, const QList<Entry> &entries);
    QPointer<DeliveryWindowController> m_deliveryWC;
    QList<int> m_shareLinkChosedIndex;

    MainEntryModel *m_model = nullptr;
    MainFolderPager *m_pager = nullptr;
    FavoritePage *m_favoritePage = nullptr;

    QWidget *m_sideBar = nullptr;
    QWidget *m_syncSideBar = nullptr;
    QHash<int, SpaceButton *> m_spaceButtons;
    SpaceButton *m_mailButton = nullptr;
    QWidget *m_fileToolbar = nullptr;
    QWidget *m_syncToolbar = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_forwardButton = nullptr;
    QToolButton *m_uploadButton = nullptr;
    QToolButton *m_createFolderButton = nullptr;
    QToolButton *m_downloadButton = nullptr;
    QToolButton *m_previewButton = nullptr;
    QToolButton *m_shareLinkButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_lockButton = nullptr;     // mMySpaceLockButton
    QToolButton *m_unlockButton = nullptr;   // mMySpaceUnLockButton, hidden at start
    QToolButton *m_moreButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_listButton = nullptr;
    QToolButton *m_iconButton = nullptr;
    QLineEdit *m_search = nullptr;
    ZRPathView *m_pathView = nullptr;
    QStackedWidget *m_content = nullptr;
    QTableView *m_tableView = nullptr;
    MainCollectionView *m_collectionView = nullptr;
    MainCollectionView *m_syncCollectionView = nullptr;
    QWidget *m_syncTiles = nullptr;
    QMenu *m_moreMenu = nullptr;
    QMenu *m_fileMenu = nullptr;
    QLabel *m_titleField = nullptr;
    QLabel *m_userLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_capacityLabel = nullptr;
    QLabel *m_capacityFigures = nullptr;
    QLabel *m_transferState = nullptr;
    MFSCustomProgressIndicator *m_capacityBar = nullptr;
    DragDropView *m_dragView = nullptr;

    QTimer *m_userInfoTimer = nullptr;
    QTimer *m_versionTimer = nullptr;
    QTimer *m_transferTimer = nullptr;

    int m_currentSpaceType = Company;
    QString m_currentSpacePathType = QStringLiteral("ent");
    int m_viewSegment = 0;            // the list/icon control: 0 list, 1 icons
    bool m_syncMode = false;          // the sync-folder management mode
    int m_contextRow = -1;
    QHash<QString, QString> m_menuTitles;
    // The context menu as last filled, while its items may be kept: the
    // menu of a large selection is otherwise rebuilt at every right-click.
    QPointer<QMenu> m_filledMenu;
    QList<MenuChoice> m_filledMenuItems;
    QString m_accessModeRoot;
    QString m_breadcrumb;
    std::optional<Entry> m_goPageEntry;
    std::optional<NDUserInfo> m_userInfo;
    QList<Entry> m_dragDownloads;
    bool m_dragDelivered = false;
    bool m_choosing = false;
    bool m_observingExpiry = false;
    int m_reachabilityToken = 0;

    // ---- Create menu, favourites, copy/move and rename (MainWindowCreating.cpp, MainWindowDialogs.cpp)
public:
    // The extension of a new document's kind: "docx", "pptx", "xlsx", else "".
    static QString createFileTypeString(int createFileType);
    void createNewFolder();
    void createWordFile();
    void createPowerPointFile();
    void createExcelFile();
    void createNewFile(const QString &defaultName, int createFileType);
    void closeCreateFolderWindowController(const QString &name, CreateFolderWindowController *window) override;
    // `completion` runs only when the server made the item.
    void doCreateFolder(const QString &name, const std::function<void()> &completion);
    void doCreateFile(const QString &name, int createFileType, const std::function<void()> &completion);
    // The create-folder button's menu ("CreateMenu"), filled on every opening.
    QMenu *createMenu() const { return m_createMenu; }
    // Adds "Favorite" or "Remove Favorite" to the menu once the server has
    // said which the selected item is; the menu is not held back meanwhile.
    void addFavoriteMenu(QMenu *menu, const QString &imageName = {});
    void extraMeta(const QList<Entry> &entries, const std::function<void(const QList<Entry> &)> &operation);
    static void resetEntryArray(QList<Entry> &entries, const QJsonArray &extraMetaArray);
    void addFavorite(const QList<Entry> &entries);
    void deleteFavorite(const QList<Entry> &entries);
    void copyMoveAction(const QList<Entry> &entries);
    void renameAction(const QList<Entry> &entries);
    // True when the first entry is a file another user locked: the action in
    // hand stops, and the lock's owner is named once the server has answered.
    bool unlockMessage(const QList<Entry> &entries);
    CreateFolderWindowController *createFolderWC() const { return m_createFolderWC; }
    CopyMoveWindowController *copyMoveWC() const;
    RenameWindowController *renameWC() const;

private:
    void attachCreateMenu(QToolButton *button);
    void reloadAfterCreate(CreateFolderWindowController *window);

    QMenu *m_createMenu = nullptr;
    // The last dialog of each kind; an earlier one still open or following
    // its job lives on by itself.
    QPointer<CreateFolderWindowController> m_createFolderWC;
    QPointer<CopyMoveWindowController> m_copyMoveWC;
    QPointer<RenameWindowController> m_renameWC;

    // ---- Properties and versions of one item (MainWindowItemWindows.cpp) ----
public:
    void showPropertiesAction(const QList<Entry> &entries);
    // A folder's or a file's properties window, kept until it is closed.
    void showPropertyList(const Entry &entry);
    // A new version window; one opened before stays open.
    void showFileHistory(const Entry &entry, const std::optional<NDUserInfo> &user);
    FileHistoryWindowController *fileHistoryWC() const;
    // The favourites page's "showFileHistory" and "showPropertyList".
    void pageOpensItemWindow(const QString &operation, const QList<Entry> &entries);

private:
    QPointer<FileHistoryWindowController> m_fileHistoryWC;
    // The delete run and the lock dialog.
    int m_deleteSuccessCount = 0;
    int m_deleteFailCount = 0;
    int m_rememberDeleteSelect = -1;   // -1 not asked, 1 delete anyway, 2 do not
    int m_deleteKind = 0;
    int m_deleteTotal = 0;
    quint64 m_deleteRun = 0;
    QList<DeleteStep> m_deleteQueue;
    std::shared_ptr<NDNewSeverApi> m_deleteApi;
    QPointer<NDProgressModelWindow> m_modelWC;
    QPointer<LockWindowController> m_lockWc;
    // Preview, editing, openers, status bar and the sync-folder panel.
    void addOpenersAndPanel();
    void openEditOnLine(const Entry &entry);
    void openPreview(const Entry &entry, bool isIBMDocs);
    void keepWindow(KRWindowController *window);
    void buildSyncPanel();
    void addSyncPanelObservers();
    void rebuildSyncTiles();
    void checkSyncDiskState(const std::shared_ptr<SyncDisk> &clicked);
    void clickSyncDisk(const SyncDisk &disk);
    void syncDiskStateChanged(const SyncDisk &changed);
    void reloadSyncDisks() override;
    void showSyncDiskDetail() override;
    void syncDiskShowCloudPath(const std::shared_ptr<SyncDisk> &disk) override;
    QList<QPointer<KRWindowController>> m_wcs;
    QPointer<SyncDiskDetailListWindowController> m_syncDiskDetailListWC;
    QLabel *m_capacityText2 = nullptr;
    QTimer *m_blinkTimer = nullptr;
    QPointer<QWidget> m_tagPopover;
    QStandardItemModel *m_syncTileModel = nullptr;
};
