/*
 * Registers a fixed set of named commands on the bridge and dispatches each one to the transfers,
 * to the host window or to a handler here. The data arrives as a QVariant and is read as a map;
 * GetSearchKey and GetVersion are the commands that send a map back. Handlers that open windows
 * run later through afterReturn, on their own copy of the data. Editing is a chain: LocalEdit
 * remembers the path, openEditor prepares a hidden window, and showEditWindowController brings it
 * up after a delay. The remembered path is what refreshEditedFolder hands to the host.
 */
#include "WebPageCommands.h"

#include "AppShell.h"
#include "KRWindowControl.h"
#include "Clock.h"
#include "CreateSyncFolderWindowController.h"
#include "DesktopOpen.h"
#include "EditOnLineWindowController.h"
#include "KRSyncDiskWinodwController.h"
#include "KRTransferListWindowController.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "OnlineEditStart.h"
#include "PageBridge.h"
#include "PreviewWindowController.h"
#include "SyncDiskController.h"
#include "WebPageHost.h"
#include "WebTransfers.h"
#include "WebWindowSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTimer>

// The window is the QObject parent, so it deletes this object. The registered handlers capture
// this, so the bridge may call them only while the object lives.
WebPageCommands::WebPageCommands(QObject &window, WebPageHost &host, PageBridge &bridge, WebTransfers &transfers)
    : QObject(&window), m_window(window), m_host(host), m_bridge(bridge), m_transfers(transfers)
{
    // In the order the page's names are compared; the first equal name wins.
    static const char *const names[] = {"DownloadFile",   "UploadFile",   "LocalEdit",      "OpenUrlOutside",
                                        "CreateSync",     "ShowSyncWnd",  "ShowTransWnd",   "LoginOut",
                                        "GetSearchKey",   "SetCurrentPath", "StartDrag",    "SetSelectedPaths",
                                        "SetSearchKey",   "GetVersion",   "SetClipboard",   "UserInfoChanged",
                                        "OpenUrlInside",  "Refresh"};
    // Each name listed here needs a matching branch in run(). A name without one would still be
    // accepted by the bridge but do nothing and answer nullopt.
    for (const char *name : names) {
        const QString command = QString::fromLatin1(name);
        m_bridge.addCommand(command, [this, command](const QVariant &data) { return run(command, data); });
    }
}

std::optional<QVariantMap> WebPageCommands::run(const QString &name, const QVariant &data)
{
    // A value that is not a map becomes an empty one, so handlers only have to deal with missing
    // keys. The deferred lambdas copy the map because data is a reference that ends with this
    // call.
    const QVariantMap map = data.toMap();
    // Anything that could open a window, a dialog or a drag, reload or close
    // waits until the page's call has returned.
    const auto later = [this](std::function<void()> work) { m_bridge.afterReturn(std::move(work)); };
    // The transfers open their choosers, questions and drags after the call
    // has returned by themselves.
    if (name == QLatin1String("DownloadFile"))
        m_transfers.downloadFile(map);
    else if (name == QLatin1String("UploadFile"))
        m_transfers.uploadFile(map);
    else if (name == QLatin1String("LocalEdit"))
        later([this, map] { LocalEdit(map); });
    else if (name == QLatin1String("OpenUrlOutside"))
        OpenUrlOutside(map);
    else if (name == QLatin1String("CreateSync"))
        later([this, map] { CreateSync(map); });
    else if (name == QLatin1String("ShowSyncWnd"))
        later([this] { ShowSyncWnd(); });
    else if (name == QLatin1String("ShowTransWnd"))
        later([this] { ShowTransWnd(); });
    else if (name == QLatin1String("LoginOut"))
        m_host.LoginOut();
    else if (name == QLatin1String("GetSearchKey"))
        return GetSearchKey();
    else if (name == QLatin1String("SetCurrentPath"))
        m_transfers.setCurrentPath(map);
    else if (name == QLatin1String("StartDrag"))
        m_transfers.startDrag();
    else if (name == QLatin1String("SetSelectedPaths"))
        m_transfers.setSelectedPaths(map);
    else if (name == QLatin1String("SetSearchKey"))
        SetSearchKey(map);
    else if (name == QLatin1String("GetVersion"))
        return GetVersion();
    else if (name == QLatin1String("SetClipboard"))
        SetClipboard(map);
    else if (name == QLatin1String("UserInfoChanged"))
        m_host.getUserInfo();
    else if (name == QLatin1String("OpenUrlInside"))
        later([this, map] { OpenUrlInside(map); });
    else if (name == QLatin1String("Refresh"))
        later([this] { m_host.Refresh(); });
    // Reached by the commands that have no answer, including those only scheduled so far, and by
    // unknown names.
    return std::nullopt;
}

void WebPageCommands::OpenUrlOutside(const QVariantMap &data)
{
    if (!data.contains(QStringLiteral("url")))
        return;
    const QString address = data.value(QStringLiteral("url")).toString();
    // The callback captures nothing of this object, so it needs no lifetime guard however late the
    // answer comes. The language is read when the answer arrives: 2 gives "en", 0 gives "en" only
    // if currentSystemLanguage() is true, and 1 gives "zh". The two-argument arg() fills both
    // markers in one pass, so a percent escape such as %20 inside jump is not mistaken for a
    // marker.
    NDUserSession::shareUserSession()->getNDNewServerApi()->serverJumpUrl(address, [](const QString &jump) {
        const int language = NDUtil::currentLanguage();
        const QString code = language == 2 || (language == 0 && NDUtil::currentSystemLanguage())
                                 ? QStringLiteral("en")
                                 : QStringLiteral("zh");
        // Only http and https leave the application (the workspace refuses the rest).
        DesktopOpen::page(QStringLiteral("%1&language=%2").arg(jump, code));
    });
}

void WebPageCommands::CreateSync(const QVariantMap &data)
{
    // The limit is checked before the record is read, so the alert appears even when remotePath is
    // unusable.
    if (!SyncDiskController::sharedSyncDiskController().loadSyncDisk().isEmpty()) {
        // A user has at most one sync folder.
        NDUtil::showAlert(NDUtil::localized("Sync Disk limit only one"));
        return;
    }
    const std::optional<Entry> entry = entryOf(data.value(QStringLiteral("remotePath")));
    if (!entry)
        return;
    syncDiskQuickCreateWithEntry(*entry);
}

// Opens the dialog behind the scenes, fills it in and only then brings it to the front, so the
// user does not see it without its entry. The finished block looks the shell up when it runs
// instead of holding a pointer to it.
void WebPageCommands::syncDiskQuickCreateWithEntry(const Entry &entry)
{
    CreateSyncFolderWindowController *dialog = KRWindowControl::open(
        m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    dialog->setSyncFolderEntry(entry);
    dialog->setSyncFolderType(2);
    dialog->setFinishedBlock([] {
        if (AppShell *shell = AppShell::shared())
            shell->showSyncDiskWindow();
    });
    KRWindowControl::front(dialog);
}

void WebPageCommands::ShowSyncWnd()
{
    NBLogInfo(QStringLiteral("ShowSyncWnd"));
    // The folders may have changed since the window was last shown.
    if (AppShell *shell = AppShell::shared())
        shell->showSyncDiskWindow();
}

void WebPageCommands::ShowTransWnd()
{
    NBLogInfo(QStringLiteral("ShowTransWnd"));
    // Without a shell the command only leaves its log line.
    if (AppShell *shell = AppShell::shared())
        shell->showTransferList();
}

// The answer has its "key" entry even when the host has no search field; the text is then a null
// string.
QVariantMap WebPageCommands::GetSearchKey() const
{
    return {{QStringLiteral("key"), m_host.searchTextField() ? m_host.searchTextField()->text() : QString()}};
}

void WebPageCommands::SetSearchKey(const QVariantMap &data)
{
    // A missing key leaves the field alone, while a key with an empty text clears it.
    // QLineEdit::setText emits textChanged but not textEdited, so listeners of the latter do not
    // take this for typing.
    if (!data.contains(QStringLiteral("key")) || !m_host.searchTextField())
        return;
    m_host.searchTextField()->setText(data.value(QStringLiteral("key")).toString());
}

QVariantMap WebPageCommands::GetVersion() const
{
    const QString version = NDUtil::bundleVersion();
    // Only a null version is replaced by the blank; an empty string that is not null goes out as
    // it is.
    return {{QStringLiteral("version"), version.isNull() ? QStringLiteral(" ") : version}};
}

void WebPageCommands::SetClipboard(const QVariantMap &data)
{
    setClipboardFromPage(data);
}

void WebPageCommands::OpenUrlInside(const QVariantMap &data)
{
    PreviewWindowController::openInto(m_previewWindowController, data.value(QStringLiteral("url")).toString());
}

void WebPageCommands::LocalEdit(const QVariantMap &data)
{
    const QVariant record = data.value(QStringLiteral("remotePath"));
    const std::optional<Entry> entry = entryOf(record);
    if (!entry)
        return;
    // The type is read from the page's raw record, while the path and path type below come from
    // the parsed entry.
    const QString type = record.toMap().value(QStringLiteral("type")).toString();
    // Other types leave the remembered path as it was, so refreshEditedFolder keeps working for
    // the file edited before.
    if (OnlineEditStart::isEditedHere(type)) {
        m_localEditPath = entry->path.toText();
        m_localEditPathType = entry->path_type.toText();
    }
    // The editor is filled from the entry that start() passes back, not from the one the page
    // named.
    OnlineEditStart::start(*entry, type, m_host.userInfo(), this, [this](const Entry &fresh) { openEditor(fresh); });
}

void WebPageCommands::openEditor(const Entry &fresh)
{
    // The member is about to point to a new editor, so a hidden one is released here, while it can
    // still be reached. A visible one stays open, and the member then follows only the newest.
    // deleteLater waits for the event loop, so calls still running in the old window can finish.
    if (m_editOnLineWindowController && !m_editOnLineWindowController->isVisible())
        m_editOnLineWindowController->deleteLater();
    EditOnLineWindowController *editor = KRWindowControl::open(
        m_editOnLineWindowController, {.instance = KRWindowControl::Instance::New, .front = false});
    editor->setEntryModel(fresh);
    editor->setUserInfo(m_host.userInfo());
    editor->setDelegate(&m_window);
    // Passing this as the context drops the timer if the commands are destroyed within the half
    // second.
    QTimer::singleShot(Clock::intervalMs(500), this, [this] { showEditWindowController(); });
}

// Asks the server for the account's file_lock_type and shows the prepared editor once the answer
// is in. With no signed-in user the account id sent is empty.
void WebPageCommands::showEditWindowController()
{
    QPointer<WebPageCommands> self(this);
    const std::optional<NDUserInfo> user = m_host.userInfo();
    const QString accountId = user ? user->accountId : QString();
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->configGet(QStringLiteral("0"), accountId, QStringLiteral("file_lock_type"), [api, self](const EntryResponse &answer) {
        // Both this object and the editor can go away while the request runs. The QPointers turn
        // null then, and the answer is dropped.
        if (!self || !self->m_editOnLineWindowController)
            return;
        EditOnLineWindowController *editor = self->m_editOnLineWindowController;
        // Without a locking value in the answer the editor keeps the setting it has, and it is
        // brought to the front either way.
        if (const std::optional<QString> locking = OnlineEditStart::automaticLockingOf(answer.response))
            editor->setAutomaticLocking(*locking);
        KRWindowControl::front(editor);
    });
}

// Null until a preview has been opened, and null again once that window is destroyed, so callers
// must test it.
PreviewWindowController *WebPageCommands::previewWindowController() const
{
    return m_previewWindowController;
}

CreateSyncFolderWindowController *WebPageCommands::createSyncFolderWC() const
{
    return m_createSyncFolderWC;
}

// Does nothing until LocalEdit has stored both values. They are not cleared here, so repeated
// calls refresh the same path.
void WebPageCommands::refreshEditedFolder()
{
    if (m_localEditPath.isEmpty() || m_localEditPathType.isEmpty())
        return;
    m_host.RefreshFolder(m_localEditPath, m_localEditPathType);
}
