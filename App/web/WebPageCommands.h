#pragma once

#include "Entry.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class CreateSyncFolderWindowController;
class EditOnLineWindowController;
class PageBridge;
class PreviewWindowController;
class WebPageHost;
class WebTransfers;

// The commands the server's browser page sends the main window through the
// bridge ("jsToNative"), each under the page's own name. The transfers'
// commands go to WebTransfers, the rules behind the others to the core
// (OnlineEditStart, SyncPairRules, SessionSignOut); what is left here is the
// page glue: read the command's data, call, show the outcome.
//
// Anything that could open a window, a dialog or a drag, reload or close runs
// after the page's call has returned (PageBridge::afterReturn): a command
// never spins a loop inside the bridge call. Main thread only.
class WebPageCommands : public QObject
{
    Q_OBJECT

public:
    // The window owns the commands and is the editing windows' delegate (its
    // slot RefreshMetaListDelegate()); the host is that window's side the
    // commands call.
    WebPageCommands(QObject &window, WebPageHost &host, PageBridge &bridge, WebTransfers &transfers);

    // Runs the page's command; the map is the answer the page receives.
    std::optional<QVariantMap> run(const QString &name, const QVariant &data);

    PreviewWindowController *previewWindowController() const;
    CreateSyncFolderWindowController *createSyncFolderWC() const;
    // The folder of the file last opened for editing, refreshed after each
    // lock or unlock answer.
    void refreshEditedFolder();

private:
    void OpenUrlOutside(const QVariantMap &data);
    void CreateSync(const QVariantMap &data);
    void syncDiskQuickCreateWithEntry(const Entry &entry);
    void ShowSyncWnd();
    void ShowTransWnd();
    QVariantMap GetSearchKey() const;
    void SetSearchKey(const QVariantMap &data);
    QVariantMap GetVersion() const;
    void SetClipboard(const QVariantMap &data);
    void OpenUrlInside(const QVariantMap &data);
    void LocalEdit(const QVariantMap &data);
    void openEditor(const Entry &fresh);
    void showEditWindowController();

    QObject &m_window;
    WebPageHost &m_host;
    PageBridge &m_bridge;
    WebTransfers &m_transfers;
    QPointer<PreviewWindowController> m_previewWindowController;
    QPointer<CreateSyncFolderWindowController> m_createSyncFolderWC;
    QPointer<EditOnLineWindowController> m_editOnLineWindowController;
    QString m_localEditPath;
    QString m_localEditPathType;
};
