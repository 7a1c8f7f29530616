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
#include "SyncDiskDatabaseManager.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QStackedWidget>
#include <QTableView>

namespace {

// The operations whose items and buttons come with later work: they are
// called, and report so, but change nothing yet.
const QStringList LaterOperations = {
    QStringLiteral("goUpload"), QStringLiteral("goCreateNewFolder"), QStringLiteral("downloadAction"),
    QStringLiteral("previewAction"), QStringLiteral("shareLinkAction"), QStringLiteral("deleteAction"),
    QStringLiteral("goCopyMove"), QStringLiteral("goRename"), QStringLiteral("goShowFileHistory"),
    QStringLiteral("goShowProperties"), QStringLiteral("goRecoverFileFromDeleted"),
    QStringLiteral("goDeleteFileForever"), QStringLiteral("syncDiskQuickCreate"), QStringLiteral("menuOpenDownload"),
    QStringLiteral("menuOpenShareLink"), QStringLiteral("IBMDocsEditing"), QStringLiteral("menuOpenPreview"),
    QStringLiteral("menuOpenDelete"), QStringLiteral("menuOpenCopyMove"), QStringLiteral("menuOpenRename"),
    QStringLiteral("menuOpenShowProperties"), QStringLiteral("goDelete")};

// The rows of the list's selection as ranges; none when a range holds part of
// a row only, which the list's whole-row selection never makes.
std::optional<MainEntryModel::RowRanges> wholeRows(const QItemSelection &selection, int columns)
{
    MainEntryModel::RowRanges rows;
    rows.reserve(selection.size());
    for (const QItemSelectionRange &range : selection) {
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

QList<Entry> MainWindowController::getSelectedBoxData() const
{
    QList<Entry> selected;
    if (m_model->entries().isEmpty())
        return selected;
    if (isListVisible()) {
        for (const QModelIndex &index : m_tableView->selectionModel()->selectedRows()) {
            if (const Entry *entry = m_model->entryAt(index.row()))
                selected.append(*entry);
        }
    }
    if (isIconVisible()) {
        for (const QModelIndex &index : m_collectionView->selectionModel()->selectedIndexes()) {
            if (const Entry *entry = m_model->entryAt(index.row()))
                selected.append(*entry);
        }
    }
    return selected;
}

SelectionFacts MainWindowController::selectionFacts() const
{
    if (m_model->entries().isEmpty())
        return {};
    const bool administrator = NDUserSession::shareUserSession()->isAdminAccount();
    MainEntryModel::RowRanges rows;
    if (isListVisible()) {
        const std::optional<MainEntryModel::RowRanges> whole =
            wholeRows(m_tableView->selectionModel()->selection(), m_model->columnCount());
        if (!whole)
            return SelectionFacts::of(getSelectedBoxData());
        rows = *whole;
    } else if (isIconVisible()) {
        rows = firstColumnRows(m_collectionView->selectionModel()->selection());
    }
    return m_model->selectionFacts(m_model->mergedRanges(rows), administrator);
}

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
    state.includesDeleted = current && current->browseParamates.isIncludeDeletedItems();
    return state;
}

void MainWindowController::handlePrivilege()
{
    if (!m_uploadButton)
        return;
    setToolbar(MainWindowRights::handlePrivilege(gatingState()));
}

int MainWindowController::getSelectRowCount()
{
    if (isListVisible()) {
        const int row = std::exchange(m_contextRow, -1);
        if (row < 0 || !m_model->entryAt(row))
            return 0;
        QItemSelectionModel *selection = m_tableView->selectionModel();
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
        if (!choice.keyEquivalent.isEmpty()) {
            static const QKeySequence deleteKey(QKeySequence::Delete);
            action->setShortcut(deleteKey);
        }
        if (!choice.image.isEmpty())
            action->setIcon(NDUtil::imageNamed(choice.image));
        const QString operation = choice.operation;
        connect(action, &QAction::triggered, this, [this, operation] { runOperation(operation); });
    }
}

QString MainWindowController::menuTitle(const QString &key)
{
    auto found = m_menuTitles.constFind(key);
    if (found == m_menuTitles.cend())
        found = m_menuTitles.insert(key, NDUtil::getLocalizedStringBy(key));
    return *found;
}

void MainWindowController::menuWillOpen(QMenu *menu)
{
    menu->clear();
    const QString title = menu->title();
    if (title == QLatin1String("MoreMenu")) {
        addMenuItems(menu, MainWindowRights::onMoreClicked(gatingState()));
        return;
    }
    if (title == QLatin1String("CreateMenu") || title == QLatin1String("syncFolderMenu")) {
        emptyOperation(title == QLatin1String("CreateMenu") ? QStringLiteral("onSingleClickedCreateNewFile")
                                                            : QStringLiteral("onSingleClickedCreateSyncFolder"),
                       getSelectedBoxData());
        return;
    }
    const int count = getSelectRowCount();
    GatingState state = gatingState();
    if (count > 0 && state.selection.isEmpty())
        return;
    if (count <= 0)
        state.selection = {};
    // Only the menu of one folder asks; the question reads the database.
    if (count == 1)
        state.hasSyncFolder = !SyncDiskDatabaseManager::sharedManager().seleteAllSyncDiskSql().isEmpty();
    addMenuItems(menu, MainWindowRights::contextMenu(state, count));
}

void MainWindowController::showTableContextMenu(const QPoint &position)
{
    const QModelIndex index = m_tableView->indexAt(position);
    m_contextRow = index.isValid() ? index.row() : -1;
    m_fileMenu->popup(m_tableView->viewport()->mapToGlobal(position));
}

void MainWindowController::showIconContextMenu(const QPoint &position)
{
    m_fileMenu->popup(m_collectionView->viewport()->mapToGlobal(position));
}

void MainWindowController::runOperation(const QString &operation)
{
    if (operation == QLatin1String("goSync")) {
        goSync();
        return;
    }
    if (operation == QLatin1String("goShowDeletedFiles")) {
        goShowDeletedFiles();
        return;
    }
    if (operation == QLatin1String("menuOpenFileOrDirectory")) {
        menuOpenFileOrDirectory();
        return;
    }
    if (operation == QLatin1String("goSearch")) {
        goSearch();
        return;
    }
    if (LaterOperations.contains(operation))
        emptyOperation(operation, getSelectedBoxData());
}
