#include "MainWindowRights.h"

#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QFileInfo>

namespace {

bool deleted(const Entry &entry)
{
    return entry.isDeleted.toBool();
}

bool inTeam(const Entry &entry)
{
    return entry.teamId == QLatin1String("1");
}

bool anyDeleted(const QList<Entry> &entries)
{
    return std::any_of(entries.begin(), entries.end(), deleted);
}

qint32 modeOf(const Entry &entry)
{
    return NDPrivilege::accessModeWithEntry(entry);
}

// A shared item right under a space root other than the private one: only an
// administrator renames or deletes those from here.
bool isSharedTopLevelOutsideSelf(const Entry &entry)
{
    return entry.path_type.toText() != QLatin1String("self") && entry.isShared.toBool()
           && MainWindowRights::isTopLevel(entry);
}

bool hasEditRight(const GatingState &state)
{
    return state.shown && NDPrivilege::canEdit(modeOf(*state.shown));
}

MenuChoice item(const QString &title, const QString &operation, const QString &key = {}, const QString &image = {})
{
    return {title, operation, key, image};
}

MenuChoice separator()
{
    return {};
}

MenuChoice deletedToggle(const GatingState &state)
{
    return item(state.includesDeleted ? QStringLiteral("Hide Deleted") : QStringLiteral("Show Deleted"),
                QStringLiteral("goShowDeletedFiles"), {}, QStringLiteral("more-icon5"));
}

bool single(const GatingState &state)
{
    return state.selection.size() == 1;
}

} // namespace

bool MainWindowRights::isTopLevel(const Entry &entry)
{
    const QString path = entry.path.toText();
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return parent == QLatin1String("/");
}

bool MainWindowRights::isSuitPreview(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const QString extension = QFileInfo(path).suffix().toLower();
    if (NDUtil::is3DNumber(extension) && NDUtil::isSecondPath3DFile(name))
        return true;
    if (NDUtil::isSuitPreview(extension))
        return true;
    if (NDUtil::getFileImageForExtension(extension) == QLatin1String("dwg"))
        return true;
    return NDUtil::isSecondPath3DFile(name);
}

ToolbarState MainWindowRights::handlePrivilege(const GatingState &state)
{
    ToolbarState bar;
    if (!state.administrator) {
        const bool atRoot = state.shown && state.shown->path.toText() == QLatin1String("/");
        if (atRoot) {
            const QString type = state.spacePathType;
            if (type == QLatin1String("ent") || type == QLatin1String("share_in")) {
                bar.upload = bar.createFolder = bar.remove = false;
            } else if (type == QLatin1String("share_out")) {
                bar.upload = bar.createFolder = false;
            }
        }
        const qint32 folderMode = state.shown ? modeOf(*state.shown) : 0;
        if (bar.upload)
            bar.upload = NDPrivilege::canUpload(folderMode);
        if (bar.createFolder)
            bar.createFolder = NDPrivilege::canCreateFolder(folderMode);
        for (const Entry &entry : state.selection) {
            const qint32 mode = modeOf(entry);
            if (bar.preview)
                bar.preview = NDPrivilege::canPreview(mode) && isSuitPreview(entry.path.toText()) && single(state);
            if (bar.download)
                bar.download = NDPrivilege::canDownload(mode);
            if (bar.shareLink)
                bar.shareLink = entry.isDir.toBool()
                                    ? NDPrivilege::canCreateUploadLink(mode) || NDPrivilege::canCreateDownloadLink(mode)
                                    : NDPrivilege::canCreateDownloadLink(mode);
            if (bar.remove)
                bar.remove = NDPrivilege::canDelete(mode) && !isSharedTopLevelOutsideSelf(entry);
            if (deleted(entry))
                bar.download = bar.preview = bar.shareLink = false;
        }
    }
    if (std::any_of(state.selection.begin(), state.selection.end(), inTeam))
        bar.remove = false;
    return bar;
}

bool MainWindowRights::canShowMenuCopyMove(const GatingState &state)
{
    return !anyDeleted(state.selection)
           && (NDPrivilegeOperate::canCopyWith(state.selection) || NDPrivilegeOperate::canMoveWith(state.selection));
}

bool MainWindowRights::canShowMenuRename(const GatingState &state)
{
    if (!single(state))
        return false;
    const Entry &entry = state.selection.first();
    if (deleted(entry) || inTeam(entry))
        return false;
    if (!state.administrator && isSharedTopLevelOutsideSelf(entry))
        return false;
    return NDPrivilegeOperate::canRenameWith(state.selection);
}

bool MainWindowRights::canShowMenuFileHistory(const GatingState &state)
{
    return single(state) && !state.selection.first().isDir.toBool() && !deleted(state.selection.first());
}

bool MainWindowRights::canShowMenuPrepertys(const GatingState &state)
{
    return single(state) && !deleted(state.selection.first());
}

bool MainWindowRights::canShowMenuDownload(const GatingState &state)
{
    return !anyDeleted(state.selection) && NDPrivilegeOperate::candownloadWith(state.selection);
}

bool MainWindowRights::canShowMenuShareDelivary(const GatingState &state)
{
    if (!single(state) || deleted(state.selection.first()))
        return false;
    const Entry &entry = state.selection.first();
    if (entry.isDir.toBool())
        return NDPrivilegeOperate::canCreateUploadLink(&entry) || NDPrivilegeOperate::canCreateDownloadLink(&entry);
    return NDPrivilegeOperate::canCreateDownloadLink(&entry);
}

bool MainWindowRights::canShowMenuOpenFolder(const GatingState &state)
{
    return single(state) && !deleted(state.selection.first());
}

bool MainWindowRights::canShowMenupreview(const GatingState &state)
{
    if (!single(state) || deleted(state.selection.first()))
        return false;
    const Entry &entry = state.selection.first();
    return isSuitPreview(entry.path.toText()) && NDPrivilege::canPreview(modeOf(entry));
}

bool MainWindowRights::canShowMenuDelete(const GatingState &state)
{
    for (const Entry &entry : state.selection) {
        if (inTeam(entry))
            return false;
        if (!state.administrator && isSharedTopLevelOutsideSelf(entry))
            return false;
    }
    return NDPrivilegeOperate::canDeleteWith(state.selection);
}

bool MainWindowRights::canShowMenuShowDelete(const GatingState &state)
{
    if (state.spaceType >= 0 && state.spaceType <= 2)
        return true;
    return hasEditRight(state);
}

bool MainWindowRights::canShowMenuRestoreAndDeleteForever(const GatingState &state)
{
    return hasEditRight(state);
}

QList<MenuChoice> MainWindowRights::onMoreClicked(const GatingState &state)
{
    QList<MenuChoice> items;
    if (canShowMenuCopyMove(state))
        items << item(QStringLiteral("Move/Copy"), QStringLiteral("goCopyMove"), {}, QStringLiteral("more-icon1"));
    if (canShowMenuRename(state))
        items << item(QStringLiteral("Rename"), QStringLiteral("goRename"), {}, QStringLiteral("more-icon2"));
    if (canShowMenuFileHistory(state))
        items << item(QStringLiteral("Version"), QStringLiteral("goShowFileHistory"), {}, QStringLiteral("more-icon4"));
    if (canShowMenuPrepertys(state))
        items << item(QStringLiteral("zProperty"), QStringLiteral("goShowProperties"), {}, QStringLiteral("more-icon3"));
    if (canShowMenuShowDelete(state)) {
        items << separator();
        if (state.hasBrowse)
            items << deletedToggle(state);
    }
    return items;
}

QList<MenuChoice> MainWindowRights::onBlankClicked(const GatingState &state)
{
    QList<MenuChoice> items{item(QStringLiteral("Upload"), QStringLiteral("goUpload")),
                              item(QStringLiteral("New Folder"), QStringLiteral("goCreateNewFolder"))};
    if (state.hasBrowse)
        items << deletedToggle(state);
    return items;
}

QList<MenuChoice> MainWindowRights::onSingleClicked(const GatingState &state)
{
    QList<MenuChoice> items;
    if (state.selection.isEmpty())
        return items;
    const Entry &entry = state.selection.first();
    const qint32 mode = modeOf(entry);
    const bool folder = entry.isDir.toBool();
    if (deleted(entry)) {
        if (canShowMenuRestoreAndDeleteForever(state))
            items << item(QStringLiteral("Restore"), QStringLiteral("goRecoverFileFromDeleted"))
                  << item(QStringLiteral("Delete"), QStringLiteral("goDeleteFileForever"), QStringLiteral("delete"));
        return items;
    }
    if (folder && (NDPrivilege::canDownload(mode) || NDPrivilege::canUpload(mode)) && !state.hasSyncFolder)
        items << item(QStringLiteral("Sync"), QStringLiteral("syncDiskQuickCreate"));
    if (canShowMenuDownload(state))
        items << item(QStringLiteral("Download"), QStringLiteral("menuOpenDownload"));
    if (canShowMenuShareDelivary(state))
        items << item(QStringLiteral("Link"), QStringLiteral("menuOpenShareLink"));
    items << separator();
    const bool docsEditing = state.previewType == QLatin1String("nimbraDocs_owa")
                             || state.previewType == QLatin1String("nimbraDocs");
    if (docsEditing && !folder && NDPrivilegeOperate::candownloadWith(state.selection)
        && NDPrivilegeOperate::canUploadWith(state.selection) && NDUtil::isIBMDocsPreview(entry.path.toText())
        && NDPrivilege::canDownload(mode) && NDPrivilege::canUpload(mode) && entry.lock_uid.toLongLong() == 0)
        items << item(QStringLiteral("edit online"), QStringLiteral("IBMDocsEditing"));
    if (folder && canShowMenuOpenFolder(state))
        items << item(QStringLiteral("Open"), QStringLiteral("menuOpenFileOrDirectory"));
    if (!folder && canShowMenupreview(state))
        items << item(QStringLiteral("Preview"), QStringLiteral("menuOpenPreview"));
    if (!folder && canShowMenuFileHistory(state))
        items << item(QStringLiteral("Version"), QStringLiteral("goShowFileHistory"));
    if (canShowMenuDelete(state))
        items << item(QStringLiteral("Delete"), QStringLiteral("menuOpenDelete"), QStringLiteral("delete"));
    if (canShowMenuCopyMove(state))
        items << item(QStringLiteral("Move/Copy"), QStringLiteral("menuOpenCopyMove"));
    if (canShowMenuRename(state))
        items << item(QStringLiteral("Rename"), QStringLiteral("menuOpenRename"));
    if (canShowMenuPrepertys(state))
        items << item(QStringLiteral("zProperty"), QStringLiteral("menuOpenShowProperties"));
    return items;
}

QList<MenuChoice> MainWindowRights::onMultipleClicked(const GatingState &state)
{
    QList<MenuChoice> items;
    const bool someDeleted = anyDeleted(state.selection);
    if (someDeleted) {
        const bool allDeleted = std::all_of(state.selection.begin(), state.selection.end(), deleted);
        if (allDeleted && canShowMenuRestoreAndDeleteForever(state))
            items << item(QStringLiteral("Restore"), QStringLiteral("goRecoverFileFromDeleted"))
                  << item(QStringLiteral("Delete"), QStringLiteral("goDeleteFileForever"), QStringLiteral("delete"));
        return items;
    }
    if (canShowMenuDownload(state))
        items << item(QStringLiteral("Download"), QStringLiteral("menuOpenDownload"));
    if (canShowMenuDelete(state))
        items << item(QStringLiteral("Delete"), QStringLiteral("menuOpenDelete"), QStringLiteral("delete"));
    if (canShowMenuCopyMove(state))
        items << item(QStringLiteral("Move/Copy"), QStringLiteral("menuOpenCopyMove"));
    return items;
}

QList<MenuChoice> MainWindowRights::contextMenu(const GatingState &state, int count)
{
    if (count <= 0)
        return onBlankClicked(state);
    if (count == 1)
        return onSingleClicked(state);
    return onMultipleClicked(state);
}
