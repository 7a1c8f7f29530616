// The main window's way to the share-link window: the toolbar, the menus
// and the favourites page open it for one item.
#include "MainWindowController.h"

#include "DeliveryWindowController.h"
#include "KRWindowControl.h"
#include "controls/MainCollectionView.h"
#include "NDPrivilegeOperate.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QItemSelectionModel>
#include <QTableView>

void MainWindowController::shareLinkAction(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("shareLinkAction"), entries);
    openShareLink(entries);
}

void MainWindowController::menuOpenShareLink(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("menuOpenShareLink"), entries);
    openShareLink(entries);
}

void MainWindowController::openShareLink(const QList<Entry> &entries)
{
    // One deleted entry anywhere in the list ends the request without a message, before the size
    // is looked at. An empty list passes the loop and gets its message below.
    for (const Entry &entry : entries) {
        if (entry.isDeleted.toBool())
            return;
    }
    if (entries.size() > 1) {
        setAlertByMessage(QStringLiteral("Multiple selection not supported"));
        return;
    }
    if (entries.isEmpty()) {
        setAlertByMessage(QStringLiteral("Please choose the file or the directory you want to share the link"));
        return;
    }
    showDeliveryWC(entries.first());
    // showDeliveryWC may return without opening a window when the rights are missing, so the
    // member is tested first.
    if (m_deliveryWC)
        KRWindowControl::front(m_deliveryWC);
}

void MainWindowController::showDeliveryWC(const Entry &entry)
{
    // One share-link window at a time, whoever asks.
    KRWindowControl::removeWindowController(QStringLiteral("DeliveryWindowController"));
    // Either link right is enough, so an entry that allows only an upload link still opens the
    // window.
    if (!NDPrivilegeOperate::canCreateDownloadLink(&entry) && !NDPrivilegeOperate::canCreateUploadLink(&entry)) {
        NDUtil::showAlertNoReturn(NDUtil::localized(QStringLiteral("No permission")), this);
        return;
    }
    DeliveryWindowController *window = KRWindowControl::open<DeliveryWindowController>(
        m_deliveryWC, {.instance = KRWindowControl::Instance::New, .front = false});
    window->setEntry(entry);
    window->setDelegate(this);
    // Holds the rows of this opening only. They are stored as plain numbers, so they do not follow
    // the items if the list is sorted again later.
    m_shareLinkChosedIndex.clear();
    const bool icons = !isListVisible() && isIconVisible();
    // The icon view counts only when the list is hidden; otherwise the table is read. There
    // selectedRows gives one index for each row, where selectedIndexes would repeat the row for
    // every column.
    const QModelIndexList rows = icons ? m_collectionView->selectionModel()->selectedIndexes()
                                       : m_tableView->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows)
        m_shareLinkChosedIndex.append(row.row());
    KRWindowControl::front(window);
}

void MainWindowController::setAlertByMessage(const QString &messageKey)
{
    NDUtil::showAlertNoReturn(NDUtil::localized(messageKey), this);
}

// Another operation name, or a list that does not hold exactly one entry, is ignored without a
// message.
void MainWindowController::shareLinkFromPage(const QString &operation, const QList<Entry> &entries)
{
    if (operation == QLatin1String("showDeliveryWC") && entries.size() == 1)
        showDeliveryWC(entries.first());
}
