// The main window's spaces and browsing: choosing a space, listing a step
// through the shared history, back and forward, the breadcrumb, opening an
// item, search, refresh and deleted items, and the switch between the views.
#include "MainWindowController.h"

#include "FavoritePage.h"
#include "HttpResponse.h"
#include "controls/MainCollectionView.h"
#include "MainEntryModel.h"
#include "MainFolderPager.h"
#include "NDBrowsingHistory.h"
#include "NDNewSeverApi.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "controls/SpaceButton.h"
#include "controls/ZRPathView.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QStackedWidget>
#include <QTableView>

namespace {

// The category that goSync and goShowDeletedFiles both record their actions under.
const QString ListCategory = QStringLiteral("文件列表");

NDBrowsingHistory *history()
{
    return NDBrowsingHistory::standardBrowsingHistory();
}

// Turns a space's number into the path type its steps carry. The number is the position in the
// list, so the order here must stay in step with the space constants; a space added in the middle
// would shift the type of each one after it.
QString pathTypeOf(int spaceType)
{
    static const QStringList types = {QStringLiteral("ent"),       QStringLiteral("self"),
                                      QStringLiteral("share_out"), QStringLiteral("share_in"),
                                      QStringLiteral("sync_folder"), QStringLiteral("mail"),
                                      QStringLiteral("favorite")};
    // A number outside the list, such as the -1 of an unknown button, gives an empty string
    // instead of failing.
    return types.value(spaceType);
}

} // namespace

// Puts the plain icon and black text on each button of the side bar. The mail button is not in
// m_spaceButtons, so it gets its own line after the loop. The title argument stays empty here
// because translateLanguage sets the titles.
void MainWindowController::setSpaceButtonsNormal()
{
    for (auto it = m_spaceButtons.cbegin(); it != m_spaceButtons.cend(); ++it) {
        const QString type = pathTypeOf(it.key());
        const std::optional<QString> image = NDUtil::getImageNameWithPathType(type, false);
        it.value()->setImage(image ? std::optional<QPixmap>(NDUtil::imageNamed(*image).pixmap(20, 20)) : std::nullopt,
                             std::nullopt, QColor(Qt::black));
        it.value()->setProperty("highlighted", false);
    }
    m_mailButton->setImage(std::nullopt, std::nullopt, QColor(Qt::black));
}

void MainWindowController::setSpaceButtonHighlight(int spaceType)
{
    // Mail and anything unknown light the company space.
    const int shown = m_spaceButtons.contains(spaceType) ? spaceType : int(Company);
    // All buttons go back to normal first, so that at most one is highlighted however often the
    // space changes.
    setSpaceButtonsNormal();
    SpaceButton *button = m_spaceButtons.value(shown);
    const std::optional<QString> image = NDUtil::getImageNameWithPathType(pathTypeOf(shown), true);
    button->setImage(image ? std::optional<QPixmap>(NDUtil::imageNamed(*image).pixmap(20, 20)) : std::nullopt,
                     std::nullopt, QColor::fromRgbF(20 / 255.0, 97 / 255.0, 246 / 255.0, 1.0));
    button->setProperty("highlighted", true);
}

// Keeps the path as well as drawing it: translateLanguage draws the same path again when the texts
// change.
void MainWindowController::drawBreadcrumb(const QString &path)
{
    m_breadcrumb = path;
    m_pathView->reDrawWithPath(path);
}

bool MainWindowController::isListing() const
{
    return m_pager->isLoading();
}

// Shows the space of a side bar button. The shared part puts back the list or icon view, the side
// bar and the path view; then favourites take a way of their own, and the other spaces go through
// setCurrentSpaceType, which starts the listing at the space's root. A null button is ignored, so
// callers may pass the result of a failed lookup.
void MainWindowController::selectSpace(SpaceButton *button)
{
    if (!button)
        return;
    // A lookup by value: the button is known, its type is wanted. A button that is neither mail
    // nor in the map gives -1, which the switch below lets through to its default case.
    const int type = button == m_mailButton ? int(Mail) : m_spaceButtons.key(button, -1);
    // These spaces hide the list, not its rows: a selection left there would
    // let the toolbar's download, delete or lock act on files no longer shown.
    if (type == Favorites || type == SyncFolders) {
        m_tableView->clearSelection();
        m_collectionView->clearSelection();
    }
    goChangeListOrIcon(m_viewSegment);
    m_sideBar->show();
    cancelSearch();
    setSpaceButtonsNormal();
    m_pathView->show();
    if (type == Favorites) {
        // The type must be set before refreshFavoriteWebView runs, since that method skips a page
        // that was never loaded unless favourites are the current space.
        m_currentSpaceType = Favorites;
        _reset();
        m_currentSpacePathType = QStringLiteral("favorite");
        // Favourites are no step of the history and have no listing, so the pager's work for the
        // space being left is ended here.
        m_pager->cancel();
        m_pathView->hide();
        m_content->setCurrentWidget(m_favoritePage);
        refreshFavoriteWebView();
        setSpaceButtonHighlight(Favorites);
        return;
    }
    switch (type) {
    case Company:
    case Private:
    case MyShare:
    case ReceivedShare:
        setCurrentSpaceType(type);
        break;
    case SyncFolders:
        m_content->setCurrentWidget(m_syncTiles);
        setCurrentSpaceType(SyncFolders);
        break;
    default:
        break;   // the mail space lists nothing here
    }
    drawBreadcrumb(QStringLiteral("/"));
    // Must follow setCurrentSpaceType, whose _reset turns all the buttons back to normal; lit any
    // earlier, the highlight would be lost again.
    setSpaceButtonHighlight(type);
}

// The starting point for a newly chosen space: empty search field, no lit button, and upload, new
// folder and delete enabled. What a space does not allow is taken away afterwards by
// setCurrentSpaceType.
void MainWindowController::_reset()
{
    m_search->clear();
    setSpaceButtonsNormal();
    m_uploadButton->setEnabled(true);
    m_createFolderButton->setEnabled(true);
    m_deleteButton->setEnabled(true);
}

// A plain listing step that knows just the path and its space. Callers that hold an entry add its
// neid, prefix_neid and from themselves.
NDBrowsePtr MainWindowController::listStep(const QString &path, const QString &pathType) const
{
    NDBrowsePtr step = NDBrowse::browseWithStyle(NDBrowse::List);
    step->browseParamates.path = path;
    step->browseParamates.pathType = pathType;
    return step;
}

// Makes a space current and roots the history in it. The listing starts in the history's callback,
// so after an error the views keep what they showed.
void MainWindowController::setCurrentSpaceType(int spaceType)
{
    m_currentSpaceType = spaceType;
    _reset();
    // Favourites lie outside this range; selectSpace sets their path type itself.
    if (spaceType >= Company && spaceType <= Mail)
        m_currentSpacePathType = pathTypeOf(spaceType);
    // These run after _reset, which has just enabled the buttons. My share and mail lose new
    // folder and upload; received share loses delete as well.
    if (spaceType == MyShare || spaceType == Mail) {
        m_createFolderButton->setEnabled(false);
        m_uploadButton->setEnabled(false);
    }
    if (spaceType == ReceivedShare) {
        m_uploadButton->setEnabled(false);
        m_createFolderButton->setEnabled(false);
        m_deleteButton->setEnabled(false);
    }
    if (spaceType == SyncFolders)
        loadSyncDiskData();
    NDBrowsePtr step = listStep(QStringLiteral("/"), m_currentSpacePathType);
    // A folder the favourites page chose opens instead of the root, once.
    if (const std::optional<Entry> page = std::exchange(m_goPageEntry, std::nullopt)) {
        NDBrowseParameters &p = step->browseParamates;
        p.path = page->path.toText();
        p.pathType = page->path_type.toText();
        p.prefixNeid = page->prefix_neid.toText();
        p.neid = page->neid.toText();
        p.from = page->from.toText();
    }
    history()->rootWithBrowse(step, [this](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(browse);
    });
}

// Switches between browsing files, index 0, and managing the sync folders, index 1. The two
// toolbars share one row, so showing one goes with hiding the other.
void MainWindowController::goSwitchMySpaceOrSyncManagement(int index)
{
    m_syncMode = index != 0;
    if (index == 1)
        m_content->setCurrentWidget(m_syncTiles);
    else
        goChangeListOrIcon(m_viewSegment);
    setFileToolbarVisible(index == 0);
    m_syncToolbar->setVisible(index != 0);
}

void MainWindowController::setFileToolbarVisible(bool visible)
{
    m_fileToolbar->setVisible(visible);
    m_pathView->setVisible(visible);
}

// The common end of the history's callbacks: root, back, forward, push, pop and reload all hand
// their step to this method, which has it listed. A null step changes nothing.
void MainWindowController::_refreshViewWithBrowse(const NDBrowsePtr &browse)
{
    if (!browse)
        return;
    // Clears the search text and the path column for whatever comes next. If the step is itself a
    // search, showListing puts both back when the answer arrives.
    cancelSearch();
    // By now the history has moved to the step, so its answers already fit the new position.
    m_backButton->setEnabled(history()->canGoBack());
    m_forwardButton->setEnabled(history()->canGoForword());
    if (browse->path_type() == QLatin1String("sync_folder")) {
        m_pager->cancel();
        // The breadcrumb's root names the space: the sync folders' title.
        drawBreadcrumb(QStringLiteral("/"));
        // Called for what it does, not for its answer: it loads the sync folders and brings their
        // tiles to the front.
        isSyncFolderPath();
        return;
    }
    // The busy state starts here and has to be lifted on each way out of the listing: showListing,
    // showListingFailure and listingEnded all do so.
    NDUtil::addHodingTheWindow(this);
    m_pager->list(browse);
}

// Takes the first page of a listing or a search from the pager; further pages go straight to the
// model. The breadcrumb is drawn from the answer's own path, or for a search from the place that
// was searched.
void MainWindowController::showListing(const NDBrowsePtr &browse, const EntryResponse &answer)
{
    NDUtil::cancelHodingTheWindow(this);
    if (browse->browseStyle == NDBrowse::Search) {
        // _refreshViewWithBrowse emptied the field before the listing began, so the words come
        // back from the step.
        m_search->setText(browse->browseParamates.searchContent);
        // The breadcrumb reads a path beginning "Search" as the place searched.
        const QString place = NDUtil::searchCrumbsPathWithBrowse(*browse)
                                  .mid(NDUtil::getLocalizedStringBy(QStringLiteral("Search")).size());
        // The localized word is cut off by its length and the fixed English one put in its place.
        // With a two-character translation, mid(2) leaves just the place, and "Search" goes in
        // front of it whatever the language.
        drawBreadcrumb(QStringLiteral("Search") + place);
        m_model->addPathTableColumn();
    } else {
        // The breadcrumb names the space at its root itself: it takes the path.
        drawBreadcrumb(answer.entry.path.toText());
    }
    reloadTableViewAndCollectionViewWithEntry(answer.entry);
}

void MainWindowController::showListingFailure(const NDBrowsePtr &, const EntryResponse &answer)
{
    NDUtil::cancelHodingTheWindow(this);
    // A folder the user may not enter is left again without an alert by returning to the step
    // before it. Other failures keep the step and show the server's message, or an empty text if
    // the answer has none.
    if (answer.status_code == QLatin1String("403")) {
        _popToPreBrowse();
        return;
    }
    NDUtil::showAlertNoReturn(answer.errorInfo ? answer.errorInfo->message : QString(), this);
}

void MainWindowController::listingEnded()
{
    NDUtil::cancelHodingTheWindow(this);
}

void MainWindowController::_popToPreBrowse()
{
    // The index is unsigned, so 0 has to be caught before the subtraction: 0 - 1 would wrap to the
    // largest number. From index 2 the history goes back to 1 and that step is listed again.
    const quint64 index = history()->currentIndex();
    // The first step of a space has nothing before it: the views stay.
    if (index == NDBrowsingHistory::NotFound || index == 0)
        return;
    history()->popToBrowseAtIndex(index - 1, [this](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(browse);
    });
}

// Lists the step the history hands back, not the one passed in, and only once the history has
// accepted it.
void MainWindowController::pushAndList(const NDBrowsePtr &browse)
{
    history()->pushToBrowse(browse, [this](const NDBrowsePtr &step, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(step);
    });
}

// A click in the breadcrumb gives just a path, empty for the root. If the history has been in that
// folder, the new step is made from that visit; otherwise listStep makes one from path and space
// alone. Either way it is pushed as a new step, so back still leads to where the user was.
void MainWindowController::zrPathViewSelectPath(const QString &path)
{
    const QString folder = path.isEmpty() ? QStringLiteral("/") : path;
    const NDBrowsePtr visited = history()->firstBrowseWithPath(folder, m_currentSpacePathType);
    pushAndList(visited ? NDBrowse::browseWithAnBrowse(visited) : listStep(folder, m_currentSpacePathType));
}

// Segment 0 goes back and anything else forward, matching the values the two arrow buttons pass.
void MainWindowController::goNextOrPreviewsFolderPath(int segment)
{
    auto list = [this](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(browse);
    };
    if (segment == 0)
        history()->goBackWithCompletion(list);
    else
        history()->goForwordWithCompletion(list);
}

void MainWindowController::openFileOrDirectoryByDoubleClick(const Entry &entry)
{
    openFileOrDirectory(entry);
}

// Opens the first selected item only. With nothing selected it passes an empty value, which
// openFileOrDirectory ignores.
void MainWindowController::menuOpenFileOrDirectory()
{
    const QList<Entry> selected = getSelectedBoxData();
    openFileOrDirectory(selected.isEmpty() ? std::nullopt : std::optional<Entry>(selected.first()));
}

// A folder becomes a new step of the history; a file goes to a preview. Empty and deleted items
// are dropped first, so neither is recorded or opened.
void MainWindowController::openFileOrDirectory(const std::optional<Entry> &item)
{
    if (!item || item->isDeleted.toBool())
        return;
    if (item->isDir.toBool()) {
        NDBrowsePtr step = listStep(item->path.toText(), m_currentSpacePathType);
        step->browseParamates.from = item->from.toText();
        step->browseParamates.prefixNeid = item->prefix_neid.toText();
        step->browseParamates.neid = item->neid.toText();
        pushAndList(step);
        return;
    }
    // Recorded before the check for editing, so an attempt that ends in the alert is counted too.
    NDNewSeverApi::recordAction(QStringLiteral("双击文件预览"), QStringLiteral("预览"), QStringLiteral("文件"));
    if (item->isBeingEdited()) {
        NDUtil::showAlertNoReturn(NDUtil::getLocalizedStringBy(QStringLiteral("file is being editted")), this);
        return;
    }
    const QString extension = QFileInfo(item->path.toText()).suffix();
    // The test is on the icon name for the extension, not on the extension itself, so each
    // extension that maps to the dwg icon goes to the CAD preview.
    if (NDUtil::getFileImageForExtension(extension) == QLatin1String("dwg")) {
        cadFilePreview({*item});
        return;
    }
    previewAction({*item}, false, false);
}

// Reloads the history's current step. Besides the refresh button, finished transfers, the end of
// online editing and RefreshMetaListDelegate come through here, and each of them is recorded as a
// refresh.
void MainWindowController::goSync()
{
    NDNewSeverApi::recordAction(QStringLiteral("刷新"), ListCategory, QString());
    history()->reloadWithCompletion([this](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(browse);
    });
}

void MainWindowController::goShowDeletedFiles()
{
    const NDBrowsePtr current = history()->currentBrowse();
    if (!current)
        return;
    NDBrowseParameters &p = current->browseParamates;
    // The switch is kept in the step's parameters, not in the window. The record below reads it
    // after the flip, so it names the state the user has just asked for.
    p.setIncludeDeletedItems(!p.isIncludeDeletedItems());
    NDNewSeverApi::recordAction(p.isIncludeDeletedItems() ? QStringLiteral("显示已删除") : QStringLiteral("隐藏已删除"),
                                ListCategory, QString());
    history()->reloadWithCompletion([this](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (!error)
            _refreshViewWithBrowse(browse);
    });
}

// Searches below the folder being shown, or from the root of the current space if the history has
// no step yet. An empty field only clears the search and starts no listing.
void MainWindowController::goSearch()
{
    NDNewSeverApi::recordAction(QStringLiteral("普通搜索"), QStringLiteral("搜索"), QStringLiteral("文件／文件夹"));
    const QString words = m_search->text();
    if (words.isEmpty()) {
        cancelSearch();
        return;
    }
    const NDBrowsePtr current = history()->currentBrowse();
    NDBrowsePtr step = NDBrowse::browseWithStyle(NDBrowse::Search);
    NDBrowseParameters &p = step->browseParamates;
    p.searchContent = words;
    p.path = current ? current->path() : QStringLiteral("/");
    p.pathType = current ? current->path_type() : m_currentSpacePathType;
    p.prefixNeid = current ? current->prefix_neid() : QString();
    p.from = current ? current->from() : QString();
    // The history records a search in the folder it was made in as that
    // folder's step: the search itself is what the user asked to see.
    history()->pushToBrowse(step, [this, step](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
        if (error)
            return;
        _refreshViewWithBrowse(browse && browse->browseStyle == NDBrowse::Search ? browse : step);
    });
}

// Removes the traces of a search, the text and the path column, but lists nothing; the rows stay
// until another listing replaces them.
void MainWindowController::cancelSearch()
{
    m_search->clear();
    m_model->removePathTableColumn();
}

// More than a question: if the history stands in the sync folders, it also lifts the busy state,
// loads their data and shows the tiles. Otherwise it changes nothing.
bool MainWindowController::isSyncFolderPath()
{
    const NDBrowsePtr current = history()->currentBrowse();
    if (!current || current->path_type() != QLatin1String("sync_folder"))
        return false;
    NDUtil::cancelHodingTheWindow(this);
    loadSyncDiskData();
    m_content->setCurrentWidget(m_syncTiles);
    return true;
}

void MainWindowController::goChangeListOrIcon(int segment)
{
    // Any segment but 0 counts as the icon view. The choice is kept so that a later space or
    // listing opens in the same view.
    m_viewSegment = segment != 0 ? 1 : 0;
    m_content->setCurrentWidget(m_viewSegment ? static_cast<QWidget *>(m_collectionView) : m_tableView);
    handlePrivilege();
}

void MainWindowController::reloadTableViewAndCollectionViewWithEntry(const Entry &entry)
{
    getUserInfo();
    // The rights of the space's root are remembered on passing it; listings of deeper folders
    // leave the value alone.
    if (entry.path.toText() == QLatin1String("/"))
        m_accessModeRoot = entry.accessMode.toText();
    NDUtil::cancelHodingTheWindow(this);
    m_model->setEntry(entry);
    // Favourites and sync folders have pages of their own, which a listing answered late must not
    // push aside.
    if (m_currentSpaceType != Favorites && m_currentSpaceType != SyncFolders)
        m_content->setCurrentWidget(m_viewSegment ? static_cast<QWidget *>(m_collectionView) : m_tableView);
    handlePrivilege();
}

void MainWindowController::RefreshMetaListDelegate()
{
    goSync();
    refreshFavoriteWebView();
}

// Opens the place of an entry chosen on the favourites page. The entry is taken by value because a
// file is turned into its parent folder here before it is kept.
void MainWindowController::jumpToPage(Entry entry)
{
    if (!entry.isDir.toBool()) {
        const QString path = entry.path.toText();
        const qsizetype slash = path.lastIndexOf(u'/');
        // For "/a/b.txt" the last slash is at 2 and the folder is "/a"; for "/b.txt" it is at 0,
        // and with no slash it is -1, and both give the root. The neid is cleared next because it
        // belongs to the file, not to the folder.
        entry.path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        entry.neid = QString();
    }
    static const QHash<QString, int> spaces = {{QStringLiteral("ent"), Company},
                                               {QStringLiteral("self"), Private},
                                               {QStringLiteral("share_out"), MyShare},
                                               {QStringLiteral("share_in"), ReceivedShare}};
    const auto space = spaces.constFind(entry.path_type.toText());
    // A place no space shows is not kept: the next space would open it in
    // the wrong space.
    if (space == spaces.cend())
        return;
    // Has to be set before selectSpace, since setCurrentSpaceType takes the entry on the way and
    // clears it.
    m_goPageEntry = entry;
    selectSpace(m_spaceButtons.value(space.value()));
}
