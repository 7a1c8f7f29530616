#pragma once

#include "controls/DragDropView.h"
#include "DropWebView.h"
#include "Entry.h"
#include "ErrorInfo.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

// The transfers of the web main window. The server's page cannot touch local
// files, so every upload and download it offers is carried out here: files
// chosen in a file chooser or dropped on the page go up, the page's
// selection comes down into a chosen folder or into the folder where the
// user drops it after dragging it out of the page.
//
// Usage (the window creates one, parented to itself, and forwards the page
// commands' data unchanged):
//
//     m_transfers = new WebTransfers(this, [this](const QString &function, const QJsonObject &argument) {
//         callPage(function, argument);              // the bridge's call into the page
//     });
//     m_webView->setDelegate(m_transfers);           // a DropWebView: dropped local files
//     "UploadFile"       -> m_transfers->uploadFile(data);
//     "DownloadFile"     -> m_transfers->downloadFile(data);
//     "SetCurrentPath"   -> m_transfers->setCurrentPath(data);
//     "StartDrag"        -> m_transfers->startDrag();
//     "SetSelectedPaths" -> m_transfers->setSelectedPaths(data);
//
// Every call returns at once: choosers, alerts, the overwrite question and
// the drag run from the event loop after the bridge call has returned, so no
// page command ever waits in a nested loop. The page hears "GetCurrentPath"
// and "GetSelectedPaths" when this needs its current folder or selection,
// and "TransTaskAdded" {"isUpload": bool} once transfers were queued.
//
// Checks on the way: uploads are admitted by UploadAdmission (fewer than
// 2000 files, the server's authorisation; its refusal message is shown); a
// drop needs the upload right of the page's folder; a drag out needs the
// download right of every item. Counting the files of a selection walks the
// disk on a worker thread while the window shows busy.
//
// Downloads go through DownloadIntoFolder (unsafe names left out, the one
// question over existing items, nothing deleted first); restricted records
// are left out here.
//
// Main thread only.
class WebTransfers : public QObject, public DropWebViewDelegate, public DragDropViewDelegate
{
    Q_OBJECT

public:
    // function: a page function's name; argument: its JSON argument.
    using PageCall = std::function<void(const QString &function, const QJsonObject &argument)>;

    // How a drag out of the page ended.
    enum class DragEnd { Delivered, ReleasedOutside, Cancelled };
    // Runs the drag of the view and tells how it ended. Tests replace it, as
    // a real drag runs its own loop; an empty one restores the real drag.
    using DragRunner = std::function<DragEnd(DragDropView *view)>;

    WebTransfers(QWidget *window, PageCall callPage);
    ~WebTransfers() override;

    // Page commands; data is the command's argument object.
    void uploadFile(const QVariantMap &data);
    void downloadFile(const QVariantMap &data);
    void setCurrentPath(const QVariantMap &data);
    void startDrag();
    void setSelectedPaths(const QVariantMap &data);

    // DropWebViewDelegate: URLs dropped on the page; only local files count.
    void getDraggingArray(const QList<QUrl> &urls) override;
    // DragDropViewDelegate: the page's dragged selection was dropped into a folder.
    void getDraggingDownloadPath(const QString &folder) override;

    // The view that carries the drag out of the page (a hidden child of the window).
    DragDropView *dragDropView() const { return m_dragView.data(); }

    static void setDragRunner(DragRunner runner);

private:
    void chooseUploadFiles(const Entry &target);
    void chooseDownloadFolder(const QList<Entry> &entries);
    // The folders the user chose to download into; none while a chooser is open.
    QStringList askDownloadFolders();
    // Counts off the main thread, then asks UploadAdmission.
    void upload(const QStringList &paths, const Entry &target);
    void admitted(const std::optional<ErrorInfo> &refusal);
    void download(const QList<Entry> &entries, const QString &folder);
    void runDrag();
    void tellPage(const QString &function, const QJsonObject &argument);
    void alert(const QString &message);
    void setBusy(bool busy);

    QPointer<QWidget> m_window;
    PageCall m_callPage;
    QPointer<DragDropView> m_dragView;
    QStringList m_dropUploads;           // local paths of the last drop, taken once
    QList<Entry> m_dragDownloads;        // the page's selection being dragged out
    bool m_dragDelivered = false;
    bool m_choosing = false;             // a chooser is open: a second request is ignored
    int m_busy = 0;
};
