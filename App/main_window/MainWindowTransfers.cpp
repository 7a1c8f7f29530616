// The main window's transfers: the upload dialog for the folder on show,
// downloads of the selection into a chosen folder, drags of rows out of the
// views and drops of local files onto them. The rules live in the core
// (UploadAdmission, DownloadIntoFolder), which the web window follows too;
// what is here chooses the target, asks and tells.
#include "MainWindowController.h"

#include "DownloadIntoFolder.h"
#include "FileChooserPresenter.h"
#include "KRWindowControl.h"
#include "NDBrowsingHistory.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "UploadOutcome.h"
#include "UploadWindowController.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

using NDUtil::localized;

const QString DropCategory = QStringLiteral("文件／文件夹");

QString withoutTrailingSlash(QString path)
{
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// ---- Upload dialog --------------------------------------------------------------

void MainWindowController::goUpload(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goUpload"), entries);
    const std::optional<Entry> &folder = entry();
    if (!NDPrivilegeOperate::canUpload(folder ? &*folder : nullptr))
        return;
    UploadWindowController *dialog = UploadWindowController::shareUploadWindowController();
    if (!dialog)
        return;
    dialog->setUserInfo(m_userInfo);
    dialog->setUploadBrowse(NDBrowsingHistory::standardBrowsingHistory()->currentBrowse());
    KRWindowControl::front(dialog);
}

// ---- Downloads ------------------------------------------------------------------

void MainWindowController::downloadAction(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("downloadAction"), entries);
    doDownloadAction(entries);
}

void MainWindowController::menuOpenDownload(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("menuOpenDownload"), entries);
    doDownloadAction(entries);
}

void MainWindowController::doDownloadAction(const QList<Entry> &entries)
{
    if (!NDPrivilegeOperate::isCanDownloadWithSrchPath(entries))
        return;
    if (std::any_of(entries.cbegin(), entries.cend(), [](const Entry &item) { return item.isDeleted.toBool(); }))
        return;
    const QStringList folders = FileChooserPresenter::shared().chooseOnce(
        m_choosing, {FileChooserRequest::OneFolder, localized(QStringLiteral("Download")), this, QString()});
    for (const QString &folder : folders) {
        if (!folder.isEmpty())
            DownloadIntoFolder::download(entries, folder);
    }
}

void MainWindowController::transferWithTaskArray(const QList<Entry> &entries, const QString &folder)
{
    if (entries.isEmpty() || folder.isEmpty())
        return;
    emptyOperation(QStringLiteral("transferWithTaskArray"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("鼠标拖拽下载"), QStringLiteral("下载"), DropCategory);
    // A drop on a folder arrives inside the drag's own loop: the checks and
    // the question come once it has ended.
    QTimer::singleShot(0, this, [this, entries, folder] {
        if (NDPrivilegeOperate::isCanDownloadWithSrchPath(entries))
            DownloadIntoFolder::download(entries, folder);
    });
}

bool MainWindowController::isMlutableEntryFiles(const QList<Entry> &entries)
{
    if (entries.size() < 2)
        return false;
    const bool encrypted = std::any_of(entries.cbegin(), entries.cend(), [](const Entry &item) {
        return QFileInfo(item.path.toText()).suffix() == QLatin1String("lock");
    });
    if (encrypted)
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Cannot download encryped and normal file at one time")), this);
    return encrypted;
}

// ---- Drops ------------------------------------------------------------------------

void MainWindowController::dragToUpload(const QStringList &localPaths)
{
    if (localPaths.isEmpty())
        return;
    emptyOperation(QStringLiteral("dragToUpload"));
    NDNewSeverApi::recordAction(QStringLiteral("鼠标拖拽上传"), QStringLiteral("上传"), DropCategory);
    // The folder the files were dropped on, whatever the window shows by
    // the time the walk ends.
    const std::optional<Entry> &shown = entry();
    if (!shown)
        return;
    const Entry folder = *shown;
    QStringList paths;
    for (const QString &path : localPaths)
        paths << withoutTrailingSlash(path);
    UploadAdmission::measureLater(paths, this, [this, paths, folder](const UploadAdmission::SelectionSize &size) {
        if (!UploadOutcome::acceptSelection(size, this))
            return;
        goUploadWithArray(paths, folder, size);
    });
}

void MainWindowController::goUploadWithArray(const QStringList &paths, const Entry &folder,
                                             const UploadAdmission::SelectionSize &size)
{
    if (!NDPrivilege::canUpload(NDPrivilege::accessModeWithEntry(folder))) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("No permission")), this);
        return;
    }
    if (m_userInfo && UploadAdmission::exceedsOwnSpace(size, folder, *m_userInfo)) {
        NDUtil::showAlert(localized(QStringLiteral("Space of Nimbra Box is not enough for the selected file or folder")));
        return;
    }
    UploadAdmission::admit(paths, folder, size, UploadOutcome::showAdmission(this));
}
