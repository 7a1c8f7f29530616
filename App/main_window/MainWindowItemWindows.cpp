// The main window's openers of the properties and version windows, from the
// toolbar, the menus and the favourites page.
#include "MainWindowController.h"

#include "AppDelegate.h"
#include "DirectoryPropertyWindowController.h"
#include "FileHistoryWindowController.h"
#include "FilePropertyWindowController.h"
#include "KRWindowControl.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

namespace {

using NDUtil::localized;

bool isFolderEntry(const Entry &entry)
{
    return entry.isDir.toBool();
}

// A window opened for an item is set up before it shows.
constexpr WindowOpening AnotherWindow{.instance = WindowInstance::New, .front = false};

} // namespace

// The toolbar and menu variants report their own operation name and action record, then share
// showPropertiesAction, so a change to the checks belongs there.
void MainWindowController::goShowProperties(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("goShowProperties"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("工具栏按钮查看"), QStringLiteral("属性"), QStringLiteral("文件/文件夹"));
    showPropertiesAction(entries);
}

void MainWindowController::menuOpenShowProperties(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("menuOpenShowProperties"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("右键菜单查看"), QStringLiteral("属性"), QStringLiteral("文件/文件夹"));
    showPropertiesAction(entries);
}

void MainWindowController::showPropertiesAction(const QList<Entry> &entries)
{
    // The empty test has to stay ahead of first() below, which is not valid on an empty list.
    if (entries.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose file or folder")), this);
        return;
    }
    if (entries.size() > 1) {
        NDUtil::showAlert(localized(QStringLiteral("Please choose a file to check the property")));
        return;
    }
    const Entry &entry = entries.first();
    // Looking at properties asks for the same right as a preview, taken from the access mode of
    // this one entry.
    if (!NDPrivilege::canPreview(NDPrivilege::accessModeWithEntry(entry))) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("No permission")), this);
        return;
    }
    showPropertyList(entry);
}

// Takes one entry and picks the window by its kind; counting the selection is left to the callers.
void MainWindowController::showPropertyList(const Entry &entry)
{
    // The typed pointers in the branches are needed for setMBoxData; the base pointer lets the two
    // kinds share the steps that keep the window and bring it forward.
    KRWindowController *window = nullptr;
    if (isFolderEntry(entry)) {
        auto *folder = KRWindowControl::open<DirectoryPropertyWindowController>(AnotherWindow);
        folder->setMBoxData(entry);
        window = folder;
    } else {
        auto *file = KRWindowControl::open<FilePropertyWindowController>(AnotherWindow);
        file->setMBoxData(entry);
        window = file;
    }
    // Nobody else holds the window: the application keeps it until it is closed.
    if (AppDelegate *application = AppDelegate::shared())
        application->addWC(window);
    KRWindowControl::front(window);
}

void MainWindowController::goShowFileHistory(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("goShowFileHistory"), entries);
    if (entries.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose a file")), this);
        return;
    }
    // A folder is turned away with the same alert as a selection of several. The size is tested
    // first, so the kind is looked at only when exactly one entry is left.
    if (entries.size() > 1 || isFolderEntry(entries.first())) {
        NDUtil::showAlert(localized(QStringLiteral("Please choose a file to check its history")));
        return;
    }
    // m_userInfo may still be empty here; it is passed on as it is.
    showFileHistory(entries.first(), m_userInfo);
}

void MainWindowController::showFileHistory(const Entry &entry, const std::optional<NDUserInfo> &user)
{
    // A new window each time: the one opened before stays until its user closes it.
    FileHistoryWindowController *window = KRWindowControl::open(m_fileHistoryWC, AnotherWindow);
    // open may give no window, and the setters below would then go through a null pointer.
    if (!window)
        return;
    window->setDelegate(this);
    window->setMBoxData(entry);
    window->setUserInfo(user);
    KRWindowControl::front(window);
}

FileHistoryWindowController *MainWindowController::fileHistoryWC() const
{
    return m_fileHistoryWC;
}

void MainWindowController::pageOpensItemWindow(const QString &operation, const QList<Entry> &entries)
{
    // Of several entries only the first is used, and a name other than the two below opens
    // nothing.
    if (entries.isEmpty())
        return;
    // The page hands over no user record: any lock blocks a restore there.
    if (operation == QLatin1String("showFileHistory"))
        showFileHistory(entries.first(), std::nullopt);
    else if (operation == QLatin1String("showPropertyList"))
        showPropertyList(entries.first());
}
