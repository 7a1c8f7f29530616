/*
 * Builds the main window and runs everything around its file list: the notices it listens to, its
 * timers, sign-out, texts and drags. windowDidLoad sets the order: the model and pager come first,
 * then the widgets that use them, then the observers and timers, and last the first space. From
 * there a listing travels from the history through the pager into the model, which the table and
 * the icon view share. Each timer fires once and is started again by its own handler. Sign-out and
 * the network go through objects shared by the application, so the window only passes its calls
 * on.
 */
#include "MainWindowController.h"

#include "AlertPresenter.h"
#include "AppShell.h"
#include "Clock.h"
#include "controls/CollectionEvent.h"
#include "FavoritePage.h"
#include "FileChooserPresenter.h"
#include "controls/FileListCellDelegate.h"
#include "controls/IconViewBoxDelegate.h"
#include "KRWindowControl.h"
#include "controls/MainCollectionView.h"
#include "MainEntryModel.h"
#include "MainFolderPager.h"
#include "MainListCellDelegate.h"
#include "MainTableView.h"
#include "controls/MFSCustomProgressIndicator.h"
#include "NBLog.h"
#include "NDBrowseHistoryConfig.h"
#include "NDBrowsingHistory.h"
#include "NDConfig.h"
#include "NDGuarded.h"
#include "NDNewSeverApi.h"
#include "NDStyleModel.h"
#include "NDTransferDefines.h"
#include "NDTaskInfo.h"
#include "NDUserSession.h"
#include "NotificationNames.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "PageBridge.h"
#include "ResumeOnReconnect.h"
#include "SessionSignOut.h"
#include "controls/SpaceButton.h"
#include "SyncDiskController.h"
#include "UserInfoRefresh.h"
#include "controls/ZRPathView.h"
#include "WindowFocus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>


namespace {

// Between two runs of the window's repeating work.
constexpr int UserInfoIntervalMs = 60000;
constexpr int FirstVersionCheckMs = 500;
// 43200 seconds, which is twelve hours. In milliseconds that is 43,200,000, well within an int.
constexpr int VersionIntervalMs = 43200 * 1000;
constexpr int TransferPointIntervalMs = 3000;
// The wait between a finished transfer and the reload of the list.
constexpr int ReloadAfterTaskMs = 500;

// One runner for the whole process, not one per window. While it is empty, dragSelectionOut runs a
// real drag.
NDGuarded<MainWindowController::DragRunner> g_dragRunner;

// A toolbar button whose face is a sign, not a text of the tables.
QToolButton *plainToolButton(const QString &name, const QString &face)
{
    // Made without a parent: the layout the caller adds it to gives it one, so each button from
    // here has to end up in a layout.
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setText(face);
    return button;
}

// Back and forward show arrows: the style draws one as a plain shape, where
// a text face is laid out again on every paint of the button.
QToolButton *arrowButton(const QString &name, Qt::ArrowType arrow)
{
    QToolButton *button = plainToolButton(name, QString());
    button->setArrowType(arrow);
    return button;
}

QString text(const QString &key)
{
    return NDUtil::getLocalizedStringBy(key);
}

// An empty session id means nobody is signed in. The user info and transfer timers stop themselves
// on this answer.
bool hasSession()
{
    return !NDUserSession::shareUserSession()->sessionid().isEmpty();
}

// A row of widgets reaching the edges of the widget that holds it.
QHBoxLayout *edgeToEdgeRow(QWidget *holder)
{
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

// Only the name and the size are set here. The model, the pager and the widgets come with
// windowDidLoad, so methods that use them must not be called earlier.
MainWindowController::MainWindowController(QWidget *parent) : KRWindowController(parent), SyncFolderPanel(this)
{
    setObjectName(QStringLiteral("MainWindowController"));
    resize(1000, 640);
}

MainWindowController::~MainWindowController()
{
    removeAllNotification();
    // The network watch is not an observer of the notification centre, so removing those does not
    // end it. A token of zero means there is nothing to unsubscribe.
    if (m_reachabilityToken)
        Reachability::shared().unsubscribe(m_reachabilityToken);
}

// Reads from the model, which exists from windowDidLoad on.
const std::optional<Entry> &MainWindowController::entry() const
{
    return m_model->entry();
}

QString MainWindowController::metaDataOrderBy() const
{
    return m_model->metaDataOrderBy();
}

// ---- Set-up -----------------------------------------------------------------

void MainWindowController::windowDidLoad()
{
    KRWindowController::windowDidLoad();
    // Before buildWindow, because buildContent gives this model to both views and connects to
    // their selection models.
    m_model = new MainEntryModel(this);
    // The pager reports in four ways: the first page goes to showListing, later pages are appended
    // to the model, failures arrive with a mark for the first page, and the last callback lifts
    // the busy state.
    m_pager = new MainFolderPager(
        [this](const NDBrowsePtr &browse, const EntryResponse &answer) { showListing(browse, answer); },
        [this](QList<Entry> children) { m_model->appendPage(std::move(children)); },
        [this](const NDBrowsePtr &browse, const EntryResponse &answer, bool firstPage) {
            // If a later page fails, the rows already listed stay and only the message is shown,
            // if there is one. Only a failed first page can send the user back a step.
            if (firstPage)
                showListingFailure(browse, answer);
            else if (answer.errorInfo)
                NDUtil::showAlertNoReturn(answer.errorInfo->message, this);
        },
        [this] { listingEnded(); }, this);
    buildWindow();
    addNotification();
    addOpenersAndPanel();

    // The timers belong to the window and end with it.
    m_userInfoTimer = new QTimer(this);
    // Single shot for all three timers: the handler starts the next run itself when it has done
    // its work, and it can end the series simply by not doing so.
    m_userInfoTimer->setSingleShot(true);
    connect(m_userInfoTimer, &QTimer::timeout, this, &MainWindowController::getUserInfoTimely);
    m_versionTimer = new QTimer(this);
    m_versionTimer->setSingleShot(true);
    connect(m_versionTimer, &QTimer::timeout, this, &MainWindowController::getVersion);
    m_transferTimer = new QTimer(this);
    m_transferTimer->setSingleShot(true);
    connect(m_transferTimer, &QTimer::timeout, this, &MainWindowController::ChangeTransferPoint);

    // Shows the file toolbar and the list view, and hides the sync toolbar, before the first space
    // is opened.
    goSwitchMySpaceOrSyncManagement(0);
    auto config = std::make_shared<NDBrowseHistoryConfig>();
    config->setLog(true);
    config->setRecordSearchBrowse(true);
    // The history gets its settings before setCurrentSpaceType makes the first step, so that step
    // is already kept under them.
    NDBrowsingHistory::standardBrowsingHistory()->setConfig(config);
    // The style chooses the space the window opens in: "self" means the private space, and any
    // other value, an empty one included, means the company space.
    const bool self = NDStyleModel::shareStyleModel().custom_default_selected_node() == QLatin1String("self");
    setCurrentSpaceType(self ? Private : Company);
    getUserInfoTimely();
    m_versionTimer->start(Clock::intervalMs(FirstVersionCheckMs));
    ChangeTransferPoint();
    // After setCurrentSpaceType, which leaves all the space buttons unlit: translateLanguage gives
    // them their titles and lights the current one.
    translateLanguage();
    if (AppShell *shell = AppShell::shared())
        shell->startUnfinishedTasks();
    // Runs once control is back in the event loop, so loading the queue does not hold up the rest
    // of the set-up.
    QTimer::singleShot(0, this, [] { SyncDiskController::sharedSyncDiskController().loadSyncDiskQueue(); });
    startNetworkMonitoring();
    connect(&ResumeOnReconnect::shared(), &ResumeOnReconnect::transfersResumed, this,
            &MainWindowController::transfersResumed);
}

// Makes a button for a named operation. The name serves as object name and as the argument of
// runOperation, so a wrong spelling compiles and shows only on the click. The title's key is kept
// as a property, from which translateLanguage sets the text again in another language.
QToolButton *MainWindowController::toolButton(const QString &operation, const QString &titleKey)
{
    // Tool buttons are as wide as their text: a dozen push buttons at their
    // style's least width made the window wider than a laptop's screen.
    auto *button = new QToolButton;
    button->setText(titleKey.isEmpty() ? operation : text(titleKey));
    button->setObjectName(operation);
    if (!titleKey.isEmpty())
        button->setProperty("titleKey", titleKey);
    connect(button, &QToolButton::clicked, this, [this, operation] { runOperation(operation); });
    return button;
}

// Puts the side bar on the left; beside it stand the toolbar, the path view, the content and the
// status bar in a column. The content has the stretch, so it takes the height the others leave.
void MainWindowController::buildWindow()
{
    QHBoxLayout *layout = edgeToEdgeRow(this);
    layout->setSpacing(0);
    layout->addWidget(buildSideBar());
    auto *main = new QWidget;
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(buildToolbar());
    m_pathView = new ZRPathView;
    m_pathView->setDelegate(this);
    m_pathView->setFixedHeight(36);
    column->addWidget(m_pathView);
    column->addWidget(buildContent(), 1);
    column->addWidget(buildStatusBar());
    layout->addWidget(main, 1);
    // The drag view is in no layout. It stays hidden and serves dragSelectionOut as the source of
    // a drag.
    m_dragView = new DragDropView(this);
    m_dragView->setDelegate(this);
    m_dragView->hide();
}

// Creates the space buttons and enters them in m_spaceButtons by their type. selectSpace finds the
// type again from the button, so a button left out of the map would count as unknown. The texts
// stay empty until translateLanguage runs.
QWidget *MainWindowController::buildSideBar()
{
    m_sideBar = new QWidget;
    m_sideBar->setFixedWidth(157);
    auto *layout = new QVBoxLayout(m_sideBar);
    m_titleField = new QLabel;
    layout->addWidget(m_titleField);
    const QList<std::pair<int, QString>> spaces = {{Company, QStringLiteral("mFinderCompanySpace")},
                                                   {Private, QStringLiteral("mFinderPrivate")},
                                                   {MyShare, QStringLiteral("mFinderMyShare")},
                                                   {ReceivedShare, QStringLiteral("mFinderReceivedShare")},
                                                   {SyncFolders, QStringLiteral("mFinderSyncFolder")},
                                                   {Favorites, QStringLiteral("mfavoriteButton")}};
    for (const auto &[type, name] : spaces) {
        auto *button = new SpaceButton;
        button->setObjectName(name);
        // As tall as the button's two-line label.
        button->setFixedHeight(50);
        connect(button, &QPushButton::clicked, this, [this, button] { selectSpace(button); });
        m_spaceButtons.insert(type, button);
        layout->addWidget(button);
    }
    // The mail space has no listing of its own here: its button is not shown.
    m_mailButton = new SpaceButton;
    m_mailButton->setObjectName(QStringLiteral("mFinderEmail"));
    m_mailButton->hide();
    layout->addWidget(m_mailButton);
    layout->addStretch(1);
    m_userLabel = new QLabel;
    layout->addWidget(m_userLabel);
    return m_sideBar;
}

// Holds the file toolbar and the sync toolbar side by side in one row;
// goSwitchMySpaceOrSyncManagement shows one of them at a time. Buttons made by toolButton run the
// operation they are named after, while the arrows and the view buttons call their method
// directly.
QWidget *MainWindowController::buildToolbar()
{
    auto *bar = new QWidget;
    QHBoxLayout *layout = edgeToEdgeRow(bar);
    m_fileToolbar = new QWidget;
    QHBoxLayout *file = edgeToEdgeRow(m_fileToolbar);
    m_backButton = arrowButton(QStringLiteral("goBack"), Qt::LeftArrow);
    connect(m_backButton, &QToolButton::clicked, this, [this] { goNextOrPreviewsFolderPath(0); });
    m_forwardButton = arrowButton(QStringLiteral("goForword"), Qt::RightArrow);
    connect(m_forwardButton, &QToolButton::clicked, this, [this] { goNextOrPreviewsFolderPath(1); });
    m_uploadButton = toolButton(QStringLiteral("goUpload"), QStringLiteral("Upload"));
    m_createFolderButton = toolButton(QStringLiteral("goCreateNewFolder"), QStringLiteral("New Folder"));
    attachCreateMenu(m_createFolderButton);
    m_downloadButton = toolButton(QStringLiteral("downloadAction"), QStringLiteral("Download"));
    m_previewButton = toolButton(QStringLiteral("previewAction"), QStringLiteral("Preview"));
    m_shareLinkButton = toolButton(QStringLiteral("shareLinkAction"), QStringLiteral("Link"));
    m_deleteButton = toolButton(QStringLiteral("deleteAction"), QStringLiteral("Delete"));
    m_lockButton = toolButton(QStringLiteral("goLock"), QStringLiteral("Lock"));
    m_unlockButton = toolButton(QStringLiteral("goUnLock"), QStringLiteral("Unlock"));
    // Lock and unlock take neighbouring places in the row; the window starts with lock showing.
    m_unlockButton->hide();
    m_refreshButton = toolButton(QStringLiteral("goSync"), QStringLiteral("Refresh"));
    m_moreButton = plainToolButton(QStringLiteral("mMySpaceMoreButton"), QStringLiteral("..."));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    m_moreMenu = new QMenu(QStringLiteral("MoreMenu"), this);
    // menuWillOpen is called each time just before the menu appears, so the menu can follow the
    // selection of that moment.
    connect(m_moreMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(m_moreMenu); });
    m_moreButton->setMenu(m_moreMenu);
    m_listButton = plainToolButton(QStringLiteral("listView"), QStringLiteral("≡"));
    connect(m_listButton, &QToolButton::clicked, this, [this] { goChangeListOrIcon(0); });
    m_iconButton = plainToolButton(QStringLiteral("iconView"), QStringLiteral("▦"));
    connect(m_iconButton, &QToolButton::clicked, this, [this] { goChangeListOrIcon(1); });
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("goSearch"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::returnPressed, this, &MainWindowController::goSearch);
    // The order of this list is the order on the screen, from left to right.
    for (QWidget *widget : QList<QWidget *>{m_backButton, m_forwardButton, m_uploadButton, m_createFolderButton,
                                            m_downloadButton, m_previewButton, m_shareLinkButton, m_deleteButton,
                                            m_lockButton, m_unlockButton, m_moreButton, m_refreshButton, m_listButton, m_iconButton})
        file->addWidget(widget);
    file->addStretch(1);
    file->addWidget(m_search);
    layout->addWidget(m_fileToolbar);

    // The sync-folder mode's commands come with the sync-folder panel.
    m_syncToolbar = new QWidget;
    m_syncToolbar->hide();
    layout->addWidget(m_syncToolbar);
    return bar;
}

// Builds the four pages of the content stack: table, icons, sync tiles and favourites. Table and
// icons show the same model, so a listing or a sort reaches both, but each has a selection of its
// own. Both selections lead to handlePrivilege, which keeps the toolbar in step.
QWidget *MainWindowController::buildContent()
{
    m_content = new QStackedWidget;
    auto *table = new MainTableView;
    m_tableView = table;
    m_tableView->setObjectName(QStringLiteral("mTableViewUserList"));
    m_tableView->setModel(m_model);
    // The first column has a delegate of its own for names; the one set next serves the remaining
    // columns, since a column's delegate goes before the view's.
    m_tableView->setItemDelegateForColumn(0, new MainListCellDelegate(FileListCellDelegate::Name, m_tableView));
    m_tableView->setItemDelegate(new MainListCellDelegate(FileListCellDelegate::Text, m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows without cell borders, as the other lists of the application.
    m_tableView->setShowGrid(false);
    m_tableView->verticalHeader()->hide();
    // One height for every row: the view never measures the rows.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(int(tableViewCellHeight()));
    m_tableView->horizontalHeader()->setSectionsClickable(true);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->horizontalHeader()->setDefaultSectionSize(160);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(false);
    // The two directions of dragging: local files dropped on the table are uploaded, and rows
    // dragged from it go to dragSelectionOut.
    table->setDropHandler([this](const QStringList &paths) { dragToUpload(paths); });
    table->setDragStarter([this] { dragSelectionOut(); });
    connect(m_tableView, &QTableView::customContextMenuRequested, this, &MainWindowController::showTableContextMenu);
    connect(m_tableView, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // The row may have no entry, and the model may change while the item is being opened. So
        // the entry is copied, and a missing one becomes an empty value that openFileOrDirectory
        // ignores.
        const Entry *item = m_model->entryAt(index.row());
        openFileOrDirectory(item ? std::optional<Entry>(*item) : std::nullopt);
    });
    connect(m_tableView->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The position is translated into a column first, because the path column of a search
        // changes which column stands where. A column the model does not sort by leaves the
        // selection alone too.
        if (!m_model->sortByColumn(m_model->columnAt(section)))
            return;
        // After a sort the first row is taken out of the selection; the other selected rows stay
        // selected.
        m_tableView->selectionModel()->select(m_model->index(0, 0),
                                              QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    });
    // Must come after setModel, which gives the view a new selection model; a connection to the
    // earlier one would never fire.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindowController::handlePrivilege);
    // Gives a width to a column that joins later, as the path column does when a search is shown.
    connect(m_model, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &, int first) {
        m_tableView->setColumnWidth(first, 200);
    });

    m_collectionView = new MainCollectionView;
    m_collectionView->setObjectName(QStringLiteral("mCollectionView"));
    m_collectionView->setModel(m_model);
    m_collectionView->setModelColumn(0);
    m_collectionView->setItemDelegate(new IconViewBoxDelegate(m_collectionView));
    m_collectionView->setUniformItemSizes(true);
    // Items are laid out in batches, so a folder with many entries does not block the window until
    // the last one has its place.
    m_collectionView->setLayoutMode(QListView::Batched);
    m_collectionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_collectionView->setDragDelegate(this);
    m_collectionView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_collectionView, &QWidget::customContextMenuRequested, this, &MainWindowController::showIconContextMenu);
    connect(m_collectionView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindowController::handlePrivilege);

    m_syncTiles = new QWidget;
    auto *tiles = new QVBoxLayout(m_syncTiles);
    m_syncCollectionView = new MainCollectionView;
    m_syncCollectionView->setObjectName(QStringLiteral("mConllectionViewSync"));
    tiles->addWidget(m_syncCollectionView);

    m_favoritePage = new FavoritePage(this);
    connect(m_favoritePage, &FavoritePage::jumpToPage, this, &MainWindowController::jumpToPage);
    // One signal of the page has three receivers, called in the order they are connected: it is
    // passed on as this window's own signal first, then the two handlers look at the operation.
    connect(m_favoritePage, &FavoritePage::operationCalled, this, &MainWindowController::operationCalled);
    connect(m_favoritePage, &FavoritePage::operationCalled, this, &MainWindowController::pageOpensItemWindow);
    connect(m_favoritePage, &FavoritePage::operationCalled, this, &MainWindowController::shareLinkFromPage);
    m_content->addWidget(m_tableView);
    m_content->addWidget(m_collectionView);
    m_content->addWidget(m_syncTiles);
    m_content->addWidget(m_favoritePage);
    m_fileMenu = new QMenu(QStringLiteral("FileMenu"), this);
    connect(m_fileMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(m_fileMenu); });
    return m_content;
}

// Only places the fields. translateLanguage writes the labels and the version, and
// ChangeTransferPoint keeps the transfer state up to date.
QWidget *MainWindowController::buildStatusBar()
{
    auto *bar = new QWidget;
    QHBoxLayout *layout = edgeToEdgeRow(bar);
    m_capacityLabel = new QLabel;
    m_capacityBar = new MFSCustomProgressIndicator;
    m_capacityBar->setFixedSize(122, 12);
    m_capacityFigures = new QLabel;
    m_transferState = new QLabel;
    m_transferState->setObjectName(QStringLiteral("mTransferState"));
    m_versionLabel = new QLabel;
    layout->addWidget(m_capacityLabel);
    layout->addWidget(m_capacityBar);
    layout->addWidget(m_capacityFigures);
    layout->addStretch(1);
    layout->addWidget(m_transferState);
    layout->addWidget(m_versionLabel);
    return bar;
}

// Mail is answered apart because its button is not in the map. A type without a button gives null.
SpaceButton *MainWindowController::spaceButton(int spaceType) const
{
    if (spaceType == Mail)
        return m_mailButton;
    return m_spaceButtons.value(spaceType);
}

// Asks the content stack which page is in front, so it needs no flag that could fall out of step.
// Without a stack the answer is no; the same holds for the two methods after it.
bool MainWindowController::isListVisible() const
{
    return m_content && m_content->currentWidget() == m_tableView;
}

bool MainWindowController::isIconVisible() const
{
    return m_content && m_content->currentWidget() == m_collectionView;
}

bool MainWindowController::isSyncTilesVisible() const
{
    return m_content && m_content->currentWidget() == m_syncTiles;
}

// The six values are filled in by position, so they must follow the order of ToolbarState's
// fields: upload, new folder, download, preview, link, delete. setToolbar is the counterpart.
// Lock, unlock and refresh are not part of the state.
ToolbarState MainWindowController::toolbarState() const
{
    return {m_uploadButton->isEnabled(),    m_createFolderButton->isEnabled(), m_downloadButton->isEnabled(),
            m_previewButton->isEnabled(),   m_shareLinkButton->isEnabled(),    m_deleteButton->isEnabled()};
}

void MainWindowController::setToolbar(const ToolbarState &state)
{
    m_uploadButton->setEnabled(state.upload);
    m_createFolderButton->setEnabled(state.createFolder);
    m_downloadButton->setEnabled(state.download);
    m_previewButton->setEnabled(state.preview);
    m_shareLinkButton->setEnabled(state.shareLink);
    m_deleteButton->setEnabled(state.remove);
}

void MainWindowController::closeEvent(QCloseEvent *event)
{
    // The close button only puts the window away; logout and the registry
    // close it for good.
    if (!hideOnUserClose(event))
        KRWindowController::closeEvent(event);
}

// ---- Notifications ----------------------------------------------------------

void MainWindowController::addNotification()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The work may run after the window is gone, so the lambdas hold a guarded pointer, which
    // turns null then, instead of a plain this.
    QPointer<MainWindowController> self(this);
    // Brings work to the application's thread: a notice posted there runs at once, one from
    // another thread is queued. The window is checked when the work runs, not when the notice
    // arrives.
    auto onMain = [self](std::function<void(MainWindowController *)> work) {
        QMetaObject::invokeMethod(qApp, [self, work] {
            if (self)
                work(self);
        });
    };
    center.addObserver(Notice::taskStateChanged(), this, [onMain](const Notification &notice) {
        // The object comes as a variant of any type. The cast below is only valid for an
        // NDTaskInfo, so anything else is dropped here.
        if (notice.object.typeId() != qMetaTypeId<NDTaskInfo>())
            return;
        // Copied, because the work may run later in the main thread, after the notice itself is
        // gone.
        const NDTaskInfo task = *static_cast<const NDTaskInfo *>(notice.object.constData());
        onMain([task](MainWindowController *window) { window->taskStateDidChanged(task); });
    });
    center.addObserver(DeleteBackwardNotification, this, [self](const Notification &notice) {
        if (self)
            self->onDeleteBackward(notice);
    });
    // A key or click in a collection view asks nothing of this window.
    center.addObserver(QStringLiteral("kNotificationOnlineEditingOver"), this, [onMain](const Notification &) {
        onMain([](MainWindowController *window) { window->goSync(); });
    });
    // After a logout this window hears nothing more, further logout and expiry notices included.
    center.addObserver(Notice::logout(), this, [onMain](const Notification &) {
        onMain([](MainWindowController *window) { window->removeAllNotification(); });
    });
    // Only the favourites page is refreshed on this notice. The window's own texts follow through
    // translateLanguage when a window gets the focus.
    center.addObserver(Notice::changeLanguage(), this, [onMain](const Notification &) {
        onMain([](MainWindowController *window) { window->refreshFavoriteWebView(); });
    });
    // The tray's and the settings' logout: the delegate leaves it to this
    // window as to an open web main window, so the server hears it once.
    center.addObserver(Notice::webLogout(), this, [onMain](const Notification &) {
        onMain([](MainWindowController *window) { window->doLogout(); });
    });
    m_observingExpiry = true;
    center.addObserver(Notice::sessionExpires(), this, [onMain](const Notification &) {
        onMain([](MainWindowController *window) { window->sessionExpiresNotification(); });
    });
    whenAWindowGetsFocus(this, [this] { translateLanguage(); });
}

// Clearing the flag matters as well as removing the observers: an expiry notice already queued for
// the main thread then finds it false and shows no alert.
void MainWindowController::removeAllNotification()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    m_observingExpiry = false;
}

void MainWindowController::onDeleteBackward(const Notification &notice)
{
    // Every collection view of the application posts it: only this window's
    // icon view deletes here.
    QObject *view = notice.object.value<QObject *>();
    if (!view || view != m_collectionView)
        return;
    // Acts on what is selected now; the notice only tells which view the key was pressed in.
    goDelete(getSelectedBoxData());
}

// ---- Repeating work ---------------------------------------------------------

QList<bool> MainWindowController::timersActive() const
{
    // In the order user info, version, transfer state.
    return {m_userInfoTimer->isActive(), m_versionTimer->isActive(), m_transferTimer->isActive()};
}

// Fetches the user's data and arms the timer for the next minute. Without a session it returns
// before arming, which ends the series until it is called again.
void MainWindowController::getUserInfoTimely()
{
    if (!hasSession())
        return;
    getUserInfo();
    m_userInfoTimer->start(Clock::intervalMs(UserInfoIntervalMs));
}

// Also called for each listing that is shown, so the capacity follows changes to the files without
// waiting for the timer.
void MainWindowController::getUserInfo()
{
    refreshUserInfo(this, [this](const NDUserInfo &user) {
        m_userInfo = user;
        immediatelyShowCapacity();
    });
}

// Unlike the other two, this series does not depend on a session: it always arms itself again, for
// twelve hours later.
void MainWindowController::getVersion()
{
    NDUserSession::shareUserSession()->getNDNewServerApi()->checkVersionWithTip(false);
    m_versionTimer->start(Clock::intervalMs(VersionIntervalMs));
}

// Asks the session every three seconds whether at least one task is running and shows the answer.
// The property is set before the animation is started or stopped. Without a session the series
// ends.
void MainWindowController::ChangeTransferPoint()
{
    if (!hasSession())
        return;
    const bool running = NDUserSession::shareUserSession()->getRunningTaskCount() >= 1;
    m_transferState->setProperty("transferring", running);
    transferStateAnimation(running);
    m_transferTimer->start(Clock::intervalMs(TransferPointIntervalMs));
}

// Reloads the list after a finished transfer. Tasks with a direction from 4 to 7, tasks in any
// other state, and tasks that end while sync folders or favourites are shown cause no reload.
void MainWindowController::taskStateDidChanged(const NDTaskInfo &task)
{
    const qint32 direction = task.direction();
    if (direction >= 4 && direction <= 7)
        return;
    if (task.task_state() != NDTaskStateComplete)
        return;
    if (m_currentSpaceType == SyncFolders || m_currentSpaceType == Favorites)
        return;
    QTimer::singleShot(Clock::intervalMs(ReloadAfterTaskMs), this, &MainWindowController::goSync);
}

// ---- Session expiry and logout ----------------------------------------------

void MainWindowController::sessionExpiresNotification()
{
    // One alert per session, however many calls find it expired.
    if (!m_observingExpiry)
        return;
    // Cleared before the alert is shown: further expiry notices can arrive while it waits for the
    // user, and each of them must find the flag already false.
    m_observingExpiry = false;
    NotificationCenter::defaultCenter().removeObserver(this, Notice::sessionExpires());
    AlertRequest alert;
    alert.messageText = text(QStringLiteral("Tips"));
    alert.informativeText = text(QStringLiteral("Session Expired, please login again "));
    alert.buttons = {text(QStringLiteral("OK"))};
    // 0 is the first button, the only one offered. If the alert ends in any other way, the user is
    // not signed out here.
    if (AlertPresenter::shared().present(alert) != 0)
        return;
    // Left to the next turn of the event loop, so the handler of the notice has returned before
    // windows are closed.
    QTimer::singleShot(0, this, &MainWindowController::doLogout);
}

void MainWindowController::doLogout()
{
    signOutOnce();
}

void MainWindowController::signOutOnce()
{
    // The one sign-out: the server's, then the local one, once however many
    // windows and the tray ask.
    QPointer<MainWindowController> self(this);
    // The callback runs when the sign-out is done, and by then this window may be gone. Only
    // closing it depends on the pointer; the title bar is reset and the login window opened in
    // either case.
    SessionSignOut::shared().signOut(&PageBridge::forgetAtSignOut, [self] {
        KRWindowControl::removeWindowController();
        if (self)
            self->close();
        if (AppShell *shell = AppShell::shared())
            shell->refreshTheAppTitleBar(std::nullopt);
        KRWindowControl::open(QStringLiteral("LoginWindowController"));
    });
}

// ---- Network ----------------------------------------------------------------

void MainWindowController::startNetworkMonitoring()
{
    QPointer<MainWindowController> self(this);
    // The token is kept for the destructor, which needs it to end the watch.
    m_reachabilityToken = NDUtil::isNetWorkReachable([self](int status) {
        if (self)
            self->networkChanged(status);
    });
}

void MainWindowController::networkChanged(int status)
{
    // The session's own watch hears the same change; the rule of what a
    // return resumes, and that it runs once, lives there.
    ResumeOnReconnect::shared().networkChanged(status != Reachability::NotReachable);
}

QStringList MainWindowController::tasksToResume(const QList<NDTaskInfo> &tasks)
{
    return ResumeOnReconnect::tasksToResume(tasks);
}

void MainWindowController::loadFailedTask()
{
    ResumeOnReconnect::shared().resumeUnfinished();
}

// ---- Texts ------------------------------------------------------------------

void MainWindowController::translateLanguage()
{
    // The cached menu titles are in the old language. Dropping them, and forgetting which menu was
    // filled, lets the menus be made again with new texts.
    m_menuTitles.clear();
    m_filledMenu = nullptr;
    const NDStyleModel &style = NDStyleModel::shareStyleModel();
    const std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    bool ok = false;
    // Without a configuration ok stays false. It stays false for text that is no number too, where
    // toInt gives 0, a valid setting; so ok has to be tested along with the range.
    const int language = config ? config->lang().toInt(&ok) : -1;
    // 2 is English, and 0 follows the system, English if currentSystemLanguage answers true. With
    // 1 the Chinese names of the style are used.
    const bool english = language == 2 || (language == 0 && NDUtil::currentSystemLanguage());
    if (ok && language >= 0 && language <= 2) {
        QString company = english ? style.custom_company_space_en_name() : style.custom_company_space_zh_name();
        QString mine = english ? style.custom_my_space_en_name() : style.custom_my_space_zh_name();
        // The style may leave a space unnamed in the chosen language; the text from the tables
        // takes its place then.
        if (company.isEmpty())
            company = text(QStringLiteral("Company space"));
        if (mine.isEmpty())
            mine = text(QStringLiteral("Private File"));
        m_spaceButtons.value(Company)->setImage(std::nullopt, company, std::nullopt);
        m_spaceButtons.value(Private)->setImage(std::nullopt, mine, std::nullopt);
    }
    m_titleField->setText(text(QStringLiteral("Nimbra Box")));
    m_spaceButtons.value(MyShare)->setImage(std::nullopt, text(QStringLiteral("My Share")), std::nullopt);
    m_spaceButtons.value(ReceivedShare)->setImage(std::nullopt, text(QStringLiteral("Received Share")), std::nullopt);
    m_spaceButtons.value(SyncFolders)
        ->setImage(std::nullopt, text(QStringLiteral("Local synchronization")), std::nullopt);
    m_spaceButtons.value(Favorites)->setImage(std::nullopt, text(QStringLiteral("My Favorites")), std::nullopt);
    // Only titles were passed above, without icons or colours. This sets those for all the spaces
    // and lights the current one.
    setSpaceButtonHighlight(m_currentSpaceType);
    m_model->translate();
    m_versionLabel->setText(text(QStringLiteral("tVersion")) + QStringLiteral(":") + NDUtil::bundleVersion());
    m_capacityLabel->setText(text(QStringLiteral("Capacity")) + QStringLiteral(":"));
    m_userLabel->setText(NDUserSession::shareUserSession()->userName());
    m_search->setPlaceholderText(text(QStringLiteral("search")));
    // Each button in this list needs the titleKey property that toolButton sets; one without it
    // would be looked up under an empty key.
    for (QToolButton *button : {m_uploadButton, m_createFolderButton, m_downloadButton, m_previewButton,
                                m_shareLinkButton, m_deleteButton, m_lockButton, m_unlockButton, m_refreshButton})
        button->setText(text(button->property("titleKey").toString()));
    const NDBrowsePtr current = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    // The path itself does not change with the language, but the name of the space at its root
    // does, so the same path is drawn again. Nothing is redrawn for the sync folders or before a
    // first path was drawn.
    if (current && !current->path().isEmpty() && m_currentSpaceType != SyncFolders && !m_breadcrumb.isEmpty())
        m_pathView->reDrawWithPath(m_breadcrumb);
    // The setting arrives as text, and only exactly "true" hides the three capacity fields.
    // Anything else, an empty value included, shows them.
    const bool capacityHidden = NDUserSession::shareUserSession()->disable_personal_space() == QLatin1String("true");
    m_capacityLabel->setHidden(capacityHidden);
    m_capacityFigures->setHidden(capacityHidden);
    m_capacityBar->setHidden(capacityHidden);
}

// ---- Operations of the file actions -----------------------------------------

void MainWindowController::emptyOperation(const QString &operation, const QList<Entry> &entries)
{
    // Does no file work itself: it tells listeners which operation was called and with which
    // entries.
    Q_EMIT operationCalled(operation, entries);
}

// For commands that are also recorded: listeners hear of the call first, then the action is
// recorded under its category and object.
void MainWindowController::noteCommand(const QString &operation, const QList<Entry> &entries, const QString &action,
                                       const QString &category, const QString &object)
{
    emptyOperation(operation, entries);
    NDNewSeverApi::recordAction(action, category, object);
}

void MainWindowController::collectionViewEndDragWithDragInfo(MainCollectionView *view, const QStringList &localPaths)
{
    // Files dropped on any other collection view, such as the one of the sync tiles, are not
    // uploaded from here.
    if (view != m_collectionView)
        return;
    dragToUpload(localPaths);
}

// ---- Drag out ---------------------------------------------------------------

void MainWindowController::setDragRunner(DragRunner runner)
{
    // Replaces the real drag for all main windows; an empty runner brings the real one back.
    g_dragRunner.set(std::move(runner));
}

QList<Entry> MainWindowController::dragEntries() const
{
    return getSelectedBoxData();
}

// Drags the selection out of the window to download it. A drop on a folder that reports its path
// arrives through getDraggingDownloadPath while the drag is still running. If the items were
// released elsewhere, the user is asked for the folder afterwards. A cancelled drag downloads
// nothing.
void MainWindowController::dragSelectionOut()
{
    const QList<Entry> entries = dragEntries();
    if (entries.isEmpty() || isMlutableEntryFiles(entries))
        return;
    // The entries are fixed when the drag starts, so what is downloaded does not depend on the
    // selection at the time of the drop.
    m_dragDownloads = entries;
    m_dragDelivered = false;
    const DragRunner runner = g_dragRunner.get();
    DragEnd end = DragEnd::Cancelled;
    if (runner) {
        end = runner(m_dragView);
    } else {
        m_dragView->beginDrag();
        // After a real drag the flag alone decides: no delivery counts as released outside. Only a
        // runner can report a cancelled drag.
        end = m_dragDelivered ? DragEnd::Delivered : DragEnd::ReleasedOutside;
    }
    // Three reasons not to ask for a folder: the files already have one, the drag was cancelled,
    // or a chooser from an earlier drag is still open.
    if (m_dragDelivered || end != DragEnd::ReleasedOutside || m_choosing) {
        m_dragDownloads.clear();
        return;
    }
    // Released where no folder of ours is: the desktop does not name the
    // folder, so the user does.
    m_choosing = true;
    const QStringList folders =
        FileChooserPresenter::shared().choose({FileChooserRequest::OneFolder, text(QStringLiteral("Download")), this, QString()});
    m_choosing = false;
    // An empty answer means the user chose no folder, and then nothing is downloaded.
    if (!folders.isEmpty())
        getDraggingDownloadPath(folders.first());
    m_dragDownloads.clear();
}

// Starts the download into the folder of the drop, or into the one chosen afterwards. The flag
// tells dragSelectionOut that no chooser is needed.
void MainWindowController::getDraggingDownloadPath(const QString &folder)
{
    m_dragDelivered = true;
    // The entries are taken out and the list emptied in one step, so a second call for the same
    // drag finds none left to transfer.
    const QList<Entry> entries = std::exchange(m_dragDownloads, {});
    transferWithTaskArray(entries, folder);
}

// ---- Favourites page ----------------------------------------------------------

void MainWindowController::refreshFavoriteWebView()
{
    // A page that was never shown has nothing to bring up to date.
    if (m_currentSpaceType != Favorites && !m_favoritePage->property("loaded").toBool())
        return;
    // From here on the page counts as loaded, and later refreshes reach it even while another
    // space is shown.
    m_favoritePage->setProperty("loaded", true);
    m_favoritePage->refreshFavoriteWebView();
}
