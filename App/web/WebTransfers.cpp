/*
 * Carries out the page's uploads and downloads, with two exchanges that span several calls. A drop
 * waits in m_dropUploads until the page answers through setCurrentPath; a drag starts with
 * startDrag asking for the selection, which setSelectedPaths stores and runDrag uses. Uploads go
 * through upload() to be measured and admitted, and downloads end in download(). Zero timers move
 * choosers and drags out of the page's call. Both kinds of chooser share m_choosing, so one open
 * chooser blocks the other.
 */
#include "WebTransfers.h"
#include "NDUtilText.h"

#include "DownloadIntoFolder.h"
#include "FileChooserPresenter.h"
#include "NBLog.h"
#include "NDGuarded.h"
#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "UploadAdmission.h"
#include "WebWindowSupport.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

namespace {

// ---- Small helpers --------------------------------------------------------

// Restricted records give no entry and are left out.
QList<Entry> entriesOf(const QVariant &records)
{
    // The page's order and any duplicates are kept. A value that cannot be read as a list gives an
    // empty result, which callers treat as nothing to do.
    QList<Entry> entries;
    for (const QVariant &record : records.toList()) {
        if (std::optional<Entry> entry = entryOf(record))
            entries << *entry;
    }
    return entries;
}

// Removes a single slash: "/home/a/" becomes "/home/a". The size test keeps the root "/" from
// turning into an empty path.
QString withoutTrailingSlash(QString path)
{
    if (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// One runner serves the whole process, so a replacement affects each WebTransfers at its next
// drag.
NDGuarded<WebTransfers::DragRunner> &dragRunner()
{
    static NDGuarded<WebTransfers::DragRunner> runner;
    return runner;
}

} // namespace

WebTransfers::WebTransfers(QWidget *window, PageCall callPage)
    : QObject(window), m_window(window), m_callPage(std::move(callPage))
{
    m_dragView = new DragDropView(window);
    m_dragView->setDelegate(this);
    m_dragView->hide();
}

// The view is a child of the window, not of this object, and may live longer. Clearing the
// delegate keeps it from calling into a destroyed object; the QPointer is null if the view went
// first.
WebTransfers::~WebTransfers()
{
    if (m_dragView)
        m_dragView->setDelegate(nullptr);
}

void WebTransfers::setDragRunner(DragRunner runner)
{
    dragRunner().set(std::move(runner));
}

// ---- Page commands ----------------------------------------------------------

void WebTransfers::uploadFile(const QVariantMap &data)
{
    const std::optional<Entry> target = entryOf(data.value(QStringLiteral("remotePath")));
    if (!target)
        return;
    // The target is copied because data ends with this call, and the timer is dropped if this
    // object is destroyed first.
    QTimer::singleShot(0, this, [this, target = *target] { chooseUploadFiles(target); });
}

void WebTransfers::downloadFile(const QVariantMap &data)
{
    const QList<Entry> entries = entriesOf(data.value(QStringLiteral("remotePaths")));
    if (entries.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, entries] { chooseDownloadFolder(entries); });
}

// Keeps the local files of a drop and asks the page for its folder; the upload goes on in
// setCurrentPath. A newer drop replaces one still waiting, but a drop without local files leaves
// the waiting one in place.
void WebTransfers::getDraggingArray(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    m_dropUploads = paths;
    tellPage(QStringLiteral("GetCurrentPath"), {});
}

void WebTransfers::setCurrentPath(const QVariantMap &data)
{
    // The drop is taken here, so an answer that comes again uploads nothing.
    const QStringList dropped = std::exchange(m_dropUploads, {});
    if (dropped.isEmpty())
        return;
    // The waiting drop has already been taken, so an unusable record or a missing right discards
    // it, and the user has to drop again.
    const std::optional<Entry> target = entryOf(data.value(QStringLiteral("remotePath")));
    if (!target)
        return;
    if (!NDPrivilege::canUpload(NDPrivilege::accessModeWithEntry(*target))) {
        alert(NDUtil::localized("No permission"));
        return;
    }
    QStringList paths;
    for (const QString &path : dropped)
        paths << withoutTrailingSlash(path);
    upload(paths, *target);
}

void WebTransfers::startDrag()
{
    tellPage(QStringLiteral("GetSelectedPaths"), {});
}

void WebTransfers::setSelectedPaths(const QVariantMap &data)
{
    // An empty selection also overwrites the previous one, so no later delivery can download old
    // entries.
    m_dragDownloads = entriesOf(data.value(QStringLiteral("remotePaths")));
    if (m_dragDownloads.isEmpty())
        return;
    // The drag runs its own loop: never inside the page's call.
    QTimer::singleShot(0, this, [this] { runDrag(); });
}

// Reached in two ways: from the view while a drag runs, and from runDrag with a folder the user
// chose. The flag is set before the folder is tested, so even an empty folder counts as delivered
// and no chooser follows. Taking the entries out makes a second delivery do nothing.
void WebTransfers::getDraggingDownloadPath(const QString &folder)
{
    m_dragDelivered = true;
    const QList<Entry> entries = std::exchange(m_dragDownloads, {});
    if (folder.isEmpty() || entries.isEmpty())
        return;
    // Delivered from inside the drag's own loop: the checks and the question
    // come once it has ended.
    QTimer::singleShot(0, this, [this, entries, folder] {
        // One answer covers the whole selection: if it is false, none of the entries is
        // downloaded.
        if (!NDPrivilegeOperate::isCanDownloadWithSrchPath(entries))
            return;
        download(entries, folder);
    });
}

// ---- Uploads ----------------------------------------------------------------

void WebTransfers::chooseUploadFiles(const Entry &target)
{
    const QStringList paths = FileChooserPresenter::shared().chooseOnce(
        m_choosing, {FileChooserRequest::FilesAndFolders, NDUtil::localized("Upload"), m_window, QString()});
    if (!paths.isEmpty())
        upload(paths, target);
}

void WebTransfers::upload(const QStringList &paths, const Entry &target)
{
    // Paired with setBusy(false) in the measuring callback, so the window is released before
    // admission begins.
    setBusy(true);
    UploadAdmission::measureLater(paths, this, [this, paths, target](const UploadAdmission::SelectionSize &size) {
        setBusy(false);
        // admit() is given no context object, so its answer may come after this object is gone;
        // the QPointer catches that.
        const QPointer<WebTransfers> self(this);
        UploadAdmission::admit(paths, target, size, [self](const std::optional<ErrorInfo> &refusal) {
            if (self)
                self->admitted(refusal);
        });
    });
}

// No refusal means the upload was accepted, and only then is the page told.
void WebTransfers::admitted(const std::optional<ErrorInfo> &refusal)
{
    if (refusal) {
        alert(refusal->message);
        return;
    }
    tellPage(QStringLiteral("TransTaskAdded"), {{QStringLiteral("isUpload"), true}});
}

// ---- Downloads --------------------------------------------------------------

QStringList WebTransfers::askDownloadFolders()
{
    return FileChooserPresenter::shared().chooseOnce(
        m_choosing, {FileChooserRequest::OneFolder, NDUtil::localized("Download"), m_window, QString()});
}

void WebTransfers::chooseDownloadFolder(const QList<Entry> &entries)
{
    for (const QString &folder : askDownloadFolders()) {
        if (!folder.isEmpty())
            download(entries, folder);
    }
}

void WebTransfers::download(const QList<Entry> &entries, const QString &folder)
{
    // When nothing was queued the page hears nothing, as there is no new task to show.
    if (DownloadIntoFolder::download(entries, folder).queued > 0)
        tellPage(QStringLiteral("TransTaskAdded"), {{QStringLiteral("isUpload"), false}});
}

// ---- Drag out of the page -----------------------------------------------------

void WebTransfers::runDrag()
{
    const DragRunner runner = dragRunner().get();
    // Must be reset before the drag starts, because getDraggingDownloadPath sets it while the drag
    // is running.
    m_dragDelivered = false;
    DragEnd end = DragEnd::Cancelled;
    if (runner) {
        end = runner(m_dragView);
    } else {
        // Returns once the drag is over. A drop on one of our folder views has set the flag by
        // then, giving Delivered; a release over one of our windows without delivery gives
        // Cancelled; a release where topLevelAt finds none gives ReleasedOutside, which leads to
        // the folder chooser below.
        m_dragView->beginDrag();
        // The drag says only whether one of our own folder views took it;
        // released where no window of ours is, it was meant for a folder
        // elsewhere, which this desktop does not name to us.
        end = m_dragDelivered                                ? DragEnd::Delivered
              : QApplication::topLevelAt(QCursor::pos()) ? DragEnd::Cancelled
                                                             : DragEnd::ReleasedOutside;
    }
    if (m_dragDelivered || end != DragEnd::ReleasedOutside)
        return;
    // The chosen folder takes the same path as a real delivery, so the download right is checked
    // there too. The list is empty if the user cancels.
    const QStringList folders = askDownloadFolders();
    if (!folders.isEmpty())
        getDraggingDownloadPath(folders.first());
}

// ---- Window -------------------------------------------------------------------

void WebTransfers::tellPage(const QString &function, const QJsonObject &argument)
{
    if (m_callPage)
        m_callPage(function, argument);
}

void WebTransfers::alert(const QString &message)
{
    NDUtil::showAlertNoReturn(message, m_window);
}

// Counts overlapping measurements so that the busy state ends with the last one. With two uploads
// the count goes 0, 1, 2, 1, 0: the window is held at the first step and released at the last. An
// extra false at 0 is ignored.
void WebTransfers::setBusy(bool busy)
{
    if (!m_window)
        return;
    if (busy && m_busy++ == 0)
        NDUtil::addHodingTheWindow(m_window);
    else if (!busy && m_busy > 0 && --m_busy == 0)
        NDUtil::cancelHodingTheWindow(m_window);
}
