// The main window's rights gating and menus: the toolbar after every reload,
// selection change and view switch; the more, create and context menus
// filled each time they open; and the routing of their items by name.
#include "MainWindowController.h"

#include "controls/MainCollectionView.h"
#include "MainEntryModel.h"
#include "MainWindowRights.h"
#include "NDBrowsingHistory.h"
#include "NDStyleModel.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "SyncDiskController.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QToolButton>
#include <QStackedWidget>
#include <QTableView>

#include <algorithm>

namespace {

// The rows of the list's selection as ranges; none when a range holds part of
// a row only, which the list's whole-row selection never makes.
std::optional<MainEntryModel::RowRanges> wholeRows(const QItemSelection &selection, int columns)
{
    MainEntryModel::RowRanges rows;
    rows.reserve(selection.size());
    for (const QItemSelectionRange &range : selection) {
        // A range must run from column 0 to the last one. With 4 columns, 0 to 3 passes, while 0
        // to 2 ends below 3 and gives nullopt for the whole selection, not just for this range.
        if (range.left() > 0 || range.right() < columns - 1)
            return std::nullopt;
        rows.append({range.top(), range.bottom()});
    }
    return rows;
}

// The rows of the icons' selection, which holds the first column only.
MainEntryModel::RowRanges firstColumnRows(const QItemSelection &selection)
{
    MainEntryModel::RowRanges rows;
    rows.reserve(selection.size());
    for (const QItemSelectionRange &range : selection) {
        if (range.left() == 0)
            rows.append({range.top(), range.bottom()});
    }
    return rows;
}

} // namespace

bool MainWindowController::isSuitPreview(const QString &path)
{
    return MainWindowRights::isSuitPreview(path);
}

// Copies the selected entries out of the view that is showing. With neither view showing, or no
// entries in the model, the list is empty.
QList<Entry> MainWindowController::getSelectedBoxData() const
{
    QList<Entry> selected;
    if (m_model->entries().isEmpty())
        return selected;
    // In row order, as shown: the selection models list rows in the order
    // they were picked, and "the first selected" is the topmost.
    const auto addRows = [this, &selected](const QModelIndexList &indexes) {
        QList<int> rows;
        for (const QModelIndex &index : indexes)
            rows << index.row();
        // Sorted before the duplicates go, because std::unique drops only neighbouring ones: rows
        // picked as 5, 2, 5 become 2, 5, 5 and then 2, 5.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int row : std::as_const(rows)) {
            if (const Entry *entry = m_model->entryAt(row))
                selected.append(*entry);
        }
    };
    if (isListVisible())
        addRows(m_tableView->selectionModel()->selectedRows());
    if (isIconVisible())
        addRows(m_collectionView->selectionModel()->selectedIndexes());
    return selected;
}

// Works from row ranges, so that a large selection need not be copied entry by entry as
// getSelectedBoxData does.
SelectionFacts MainWindowController::selectionFacts() const
{
    if (m_model->entries().isEmpty())
        return {};
    const bool administrator = NDUserSession::shareUserSession()->isAdminAccount();
    MainEntryModel::RowRanges rows;
    if (isListVisible()) {
        const std::optional<MainEntryModel::RowRanges> whole =
            wholeRows(m_tableView->selectionModel()->selection(), m_model->columnCount());
        // Partial rows cannot be expressed as row ranges, so the facts are then taken from the
        // copied entries instead.
        if (!whole)
            return SelectionFacts::of(getSelectedBoxData());
        rows = *whole;
    } else if (isIconVisible()) {
        rows = firstColumnRows(m_collectionView->selectionModel()->selection());
    }
    return m_model->selectionFacts(m_model->mergedRanges(rows), administrator);
}

// Gathers in one snapshot the facts handed to MainWindowRights, so the toolbar, the more menu and
// the context menu are judged on the same basis.
GatingState MainWindowController::gatingState() const
{
    GatingState state;
    state.selection = selectionFacts();
    state.shown = m_model->entry();
    state.spacePathType = m_currentSpacePathType;
    state.spaceType = m_currentSpaceType;
    state.administrator = NDUserSession::shareUserSession()->isAdminAccount();
    state.previewType = NDStyleModel::shareStyleModel().custom_preview_type();
    const NDBrowsePtr current = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    state.hasBrowse = bool(current);
    // With no current browse the left side is false and the pointer is not followed; deleted items
    // then count as not included.
    state.includesDeleted = current && current->browseParamates.isIncludeDeletedItems();
    return state;
}

void MainWindowController::handlePrivilege()
{
    if (!m_uploadButton)
        return;
    const GatingState state = gatingState();
    setToolbar(MainWindowRights::handlePrivilege(state));
    showLockOrUnlock(state.selection);
}

// Counts the rows the context menu is for, and in the list may also change the selection to the
// clicked row. Anything that reads the selection for that menu must therefore come after it.
int MainWindowController::getSelectRowCount()
{
    if (isListVisible()) {
        // The clicked row is used up here: a second call without a new right click finds -1 and
        // returns 0.
        const int row = std::exchange(m_contextRow, -1);
        // A click below the last row also leaves -1, so the answer is 0 even while other rows are
        // selected.
        if (row < 0 || !m_model->entryAt(row))
            return 0;
        QItemSelectionModel *selection = m_tableView->selectionModel();
        // A click inside the selection keeps it: with rows 2 to 4 selected, a click on row 3
        // counts 3. A click on row 7 drops them, selects row 7 alone and counts 1.
        if (selection->isRowSelected(row, {})) {
            const std::optional<MainEntryModel::RowRanges> whole =
                wholeRows(selection->selection(), m_model->columnCount());
            return whole ? MainEntryModel::rowsIn(m_model->mergedRanges(*whole)) : int(selection->selectedRows().size());
        }
        m_tableView->selectRow(row);
        selection->select(m_model->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return 1;
    }
    // The icon view records no clicked row, so its selection is counted as it stands.
    if (isIconVisible())
        return MainEntryModel::rowsIn(
            m_model->mergedRanges(firstColumnRows(m_collectionView->selectionModel()->selection())));
    return 0;
}

void MainWindowController::addMenuItems(QMenu *menu, const QList<MenuChoice> &items)
{
    for (const MenuChoice &choice : items) {
        if (choice.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(menuTitle(choice.titleKey));
        action->setObjectName(choice.operation);
        action->setData(choice.titleKey);
        // The text of keyEquivalent is only tested for being present; an item that has one gets
        // the Delete key.
        if (!choice.keyEquivalent.isEmpty()) {
            static const QKeySequence deleteKey(QKeySequence::Delete);
            action->setShortcut(deleteKey);
        }
        if (!choice.image.isEmpty())
            action->setIcon(NDUtil::imageNamed(choice.image));
        // Copied, because the action can be triggered after the list that choice refers into is
        // gone.
        const QString operation = choice.operation;
        connect(action, &QAction::triggered, this, [this, operation] { runOperation(operation); });
    }
}

QString MainWindowController::menuTitle(const QString &key)
{
    // A key is localized once and then served from m_menuTitles, since the menus are refilled
    // again and again.
    auto found = m_menuTitles.constFind(key);
    if (found == m_menuTitles.cend())
        found = m_menuTitles.insert(key, NDUtil::getLocalizedStringBy(key));
    return *found;
}

void MainWindowController::menuWillOpen(QMenu *menu)
{
    // The menus are told apart by title; one with a title not tested here is filled as a context
    // menu.
    const QString title = menu->title();
    if (title == QLatin1String("MoreMenu")) {
        menu->clear();
        addMenuItems(menu, MainWindowRights::onMoreClicked(gatingState()));
        addFavoriteMenu(menu, QStringLiteral("more-icon1"));
        return;
    }
    if (title == QLatin1String("CreateMenu") || title == QLatin1String("syncFolderMenu")) {
        menu->clear();
        if (title == QLatin1String("CreateMenu"))
            onSingleClickedCreateNewFile(menu, getSelectedBoxData());
        else
            onSingleClickedCreateSyncFolder(getSelectedBoxData());
        return;
    }
    // This must run before gatingState, since it may move the selection that the state is then
    // built from.
    const int count = getSelectRowCount();
    GatingState state = gatingState();
    QList<MenuChoice> items;
    // A counted row the selection no longer holds gets an empty menu.
    const bool lost = count > 0 && state.selection.isEmpty();
    // With a count of 0 the selection is blanked in the state only, so a click on empty space gets
    // the menu for no items while the view keeps its rows.
    if (!lost) {
        if (count <= 0)
            state.selection = {};
        // Only the menu of one folder asks; the question reads the database.
        if (count == 1)
            state.hasSyncFolder = !SyncDiskController::sharedSyncDiskController().storedSyncDisks().isEmpty();
        items = MainWindowRights::contextMenu(state, count);
    }
    // The same choices as the menu holds: its items stay. The menu of one
    // item also offers the favourites, which may have changed meanwhile.
    if (count != 1 && menu == m_filledMenu && items == m_filledMenuItems
        && menu->actions().size() == items.size())
        return;
    menu->clear();
    // Forgotten before refilling, so a menu that gets the favourites added is not mistaken later
    // for one holding just the items.
    m_filledMenu = nullptr;
    addMenuItems(menu, items);
    if (count == 1 && !lost) {
        addFavoriteMenu(menu);
        return;
    }
    m_filledMenu = menu;
    m_filledMenuItems = items;
}

void MainWindowController::showTableContextMenu(const QPoint &position)
{
    const QModelIndex index = m_tableView->indexAt(position);
    // Has to be stored before the popup, as getSelectRowCount takes it when the menu is filled.
    m_contextRow = index.isValid() ? index.row() : -1;
    m_fileMenu->popup(m_tableView->viewport()->mapToGlobal(position));
}

void MainWindowController::showIconContextMenu(const QPoint &position)
{
    m_fileMenu->popup(m_collectionView->viewport()->mapToGlobal(position));
}

// A name is looked up among the plain members first, then among those that take the selection; one
// in neither table does nothing.
void MainWindowController::runOperation(const QString &operation)
{
    // Every name an item or a button carries, and the member it calls.
    using Plain = void (MainWindowController::*)();
    using OnSelection = void (MainWindowController::*)(const QList<Entry> &);
    // The tables are built on the first call and shared by later ones; they hold member pointers,
    // which are tied to no window until called through this.
    static const QHash<QString, Plain> plain = {
        {QStringLiteral("goSync"), &MainWindowController::goSync},
        {QStringLiteral("goShowDeletedFiles"), &MainWindowController::goShowDeletedFiles},
        {QStringLiteral("menuOpenFileOrDirectory"), &MainWindowController::menuOpenFileOrDirectory},
        {QStringLiteral("goSearch"), &MainWindowController::goSearch}};
    static const QHash<QString, OnSelection> onSelection = {
        {QStringLiteral("goUpload"), &MainWindowController::goUpload},
        {QStringLiteral("downloadAction"), &MainWindowController::downloadAction},
        {QStringLiteral("menuOpenDownload"), &MainWindowController::menuOpenDownload},
        {QStringLiteral("deleteAction"), &MainWindowController::deleteAction},
        {QStringLiteral("goDelete"), &MainWindowController::goDelete},
        {QStringLiteral("menuOpenDelete"), &MainWindowController::menuOpenDelete},
        {QStringLiteral("goDeleteFileForever"), &MainWindowController::goDeleteFileForever},
        {QStringLiteral("goRecoverFileFromDeleted"), &MainWindowController::goRecoverFileFromDeleted},
        {QStringLiteral("goCreateNewFolder"), &MainWindowController::goCreateNewFolder},
        {QStringLiteral("previewAction"), &MainWindowController::previewAction},
        {QStringLiteral("menuOpenPreview"), &MainWindowController::menuOpenPreview},
        {QStringLiteral("IBMDocsEditing"), &MainWindowController::IBMDocsEditing},
        {QStringLiteral("shareLinkAction"), &MainWindowController::shareLinkAction},
        {QStringLiteral("menuOpenShareLink"), &MainWindowController::menuOpenShareLink},
        {QStringLiteral("goCopyMove"), &MainWindowController::goCopyMove},
        {QStringLiteral("menuOpenCopyMove"), &MainWindowController::menuOpenCopyMove},
        {QStringLiteral("goRename"), &MainWindowController::goRename},
        {QStringLiteral("menuOpenRename"), &MainWindowController::menuOpenRename},
        {QStringLiteral("goShowFileHistory"), &MainWindowController::goShowFileHistory},
        {QStringLiteral("goShowProperties"), &MainWindowController::goShowProperties},
        {QStringLiteral("menuOpenShowProperties"), &MainWindowController::menuOpenShowProperties},
        {QStringLiteral("syncDiskQuickCreate"), &MainWindowController::syncDiskQuickCreate},
        {QStringLiteral("goLock"), &MainWindowController::goLock},
        {QStringLiteral("goUnLock"), &MainWindowController::goUnLock}};
    if (const Plain member = plain.value(operation)) {
        (this->*member)();
        return;
    }
    // The selection is read now, not when the menu was filled, so the member gets the rows
    // selected at the moment of the trigger.
    if (const OnSelection member = onSelection.value(operation))
        (this->*member)(getSelectedBoxData());
}
