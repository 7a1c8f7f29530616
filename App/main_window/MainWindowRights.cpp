/*
 * Decides which toolbar buttons, lock buttons and menu items the main window offers, reading a
 * GatingState snapshot and keeping no state of its own. Rules over many records do not walk the
 * selection: checksOf turns a record into a bit mask, addTo counts the bits, and anyFails asks
 * whether a count is above zero. Rules for one record read selection.first instead, so count,
 * first and the failure counts must describe the same selection. The canShowMenu functions each
 * answer for one item, and the Clicked functions put the answers together as ordered lists,
 * between which contextMenu chooses by row count.
 */
#include "MainWindowRights.h"

#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QFileInfo>

#include <bit>

namespace {

bool deleted(const Entry &entry)
{
    return entry.isDeleted.toBool();
}

bool inTeam(const Entry &entry)
{
    return entry.teamId == QLatin1String("1");
}

qint32 modeOf(const Entry &entry)
{
    return NDPrivilege::accessModeWithEntry(entry);
}

// A shared item right under a space root other than the private one: only an
// administrator renames or deletes those from here.
bool isSharedTopLevelOutsideSelf(const Entry &entry)
{
    // A shared "/docs" in space "ent" matches. The same path in "self" does not, nor does
    // "/docs/a" in "ent", as its parent is not the root.
    return entry.path_type.toText() != QLatin1String("self") && entry.isShared.toBool()
           && MainWindowRights::isTopLevel(entry);
}

// Reads the folder on show, not the selection. With no folder on show the answer is no, and the
// optional is not dereferenced.
bool hasEditRight(const GatingState &state)
{
    return state.shown && NDPrivilege::canEdit(modeOf(*state.shown));
}

MenuChoice item(const QString &title, const QString &operation, const QString &key = {}, const QString &image = {})
{
    return {title, operation, key, image};
}

// The empty title is what makes it a separator, so a real item must have a title key.
MenuChoice separator()
{
    return {};
}

// The title names what a click will do, so it is the opposite of the current state: "Hide Deleted"
// while deleted items are listed. The operation is the same for both.
MenuChoice deletedToggle(const GatingState &state)
{
    return item(state.includesDeleted ? QStringLiteral("Hide Deleted") : QStringLiteral("Show Deleted"),
                QStringLiteral("goShowDeletedFiles"), {}, QStringLiteral("more-icon5"));
}

// Also guards selection.first: callers dereference the optional only after this has returned true,
// as a count of one comes with a first record.
bool single(const GatingState &state)
{
    return state.selection.count == 1;
}

bool anyDeleted(const GatingState &state)
{
    return state.selection.anyFails(SelectionFacts::Deleted);
}

} // namespace

// Turns the check's bit into its index: NoLinkRight is 1 << 4, so failing[4] is read. Pass exactly
// one check. A combined mask would read only its lowest bit, and zero would give 32, past the end
// of the array.
int SelectionFacts::failures(Check check) const
{
    return failing[std::countr_zero(unsigned(check))];
}

quint16 SelectionFacts::checksOf(const Entry &entry)
{
    const qint32 mode = modeOf(entry);
    // A folder can take either kind of link, so one of the two rights is enough. A file needs the
    // download link right.
    const bool linkable = entry.isDir.toBool()
                              ? NDPrivilege::canCreateUploadLink(mode) || NDPrivilege::canCreateDownloadLink(mode)
                              : NDPrivilege::canCreateDownloadLink(mode);
    quint16 checks = 0;
    const auto fails = [&checks](bool failed, Check check) {
        if (failed)
            checks |= check;
    };
    fails(deleted(entry), Deleted);
    fails(inTeam(entry), Team);
    fails(isSharedTopLevelOutsideSelf(entry), SharedTopLevelOutsideSelf);
    // The plain access bits and the rules of NDPrivilegeOperate are counted apart because
    // different readers use them: the toolbar reads NoDownloadRight and NoDeleteRight, the menus
    // DownloadRefused and DeleteRefused. Changing one of a pair leaves the other place as it was.
    fails(!NDPrivilege::canDownload(mode), NoDownloadRight);
    fails(!linkable, NoLinkRight);
    fails(!NDPrivilege::canDelete(mode), NoDeleteRight);
    fails(!NDPrivilegeOperate::_canCopyWithEntry(&entry), CopyRefused);
    fails(!NDPrivilegeOperate::_canMoveWithEntry(&entry), MoveRefused);
    fails(!NDPrivilegeOperate::canDownloadWithEntry(&entry), DownloadRefused);
    fails(!NDPrivilegeOperate::canDeleteWithEntry(&entry), DeleteRefused);
    fails(!NDPrivilegeOperate::canUploadWithEntry(&entry, false), UploadRefused);
    return checks;
}

void SelectionFacts::addTo(Counts &counts, quint16 checks)
{
    while (checks) {
        ++counts[std::countr_zero(unsigned(checks))];
        // Clears the lowest set bit, so the loop runs once for each failed check. A mask of 9
        // (Deleted and NoDownloadRight) raises counts[0], becomes 8, raises counts[3], becomes 0
        // and ends.
        checks &= checks - 1;
    }
}

// Runs the checks on each record, so the cost grows with the list. An empty list gives a count of
// zero, no first record and no failures, which means that anyFails is false for each check.
SelectionFacts SelectionFacts::of(const QList<Entry> &entries)
{
    SelectionFacts facts;
    facts.count = int(entries.size());
    if (!entries.isEmpty())
        facts.first = entries.first();
    for (const Entry &entry : entries)
        addTo(facts.failing, checksOf(entry));
    return facts;
}

bool MainWindowRights::isTopLevel(const Entry &entry)
{
    const QString path = entry.path.toText();
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a" has its last slash at 0 and "a" has none (-1), so both get the parent "/" and are top
    // level. "/a/b" has it at 2, which gives the parent "/a". The root "/" itself also counts as
    // top level.
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return parent == QLatin1String("/");
}

// One passing test is enough. The extension is tested in lower case, while the 3D test reads the
// whole file name in its own case, so a file can pass by its name when its extension alone does
// not.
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
    // Every button starts enabled and the rules below only switch buttons off. An administrator
    // skips the whole block and meets only the team rule at the end.
    ToolbarState bar;
    if (!state.administrator) {
        const bool atRoot = state.shown && state.shown->path.toText() == QLatin1String("/");
        if (atRoot) {
            const QString type = state.spacePathType;
            // At the root of "ent" or "share_in" nothing can be added or deleted, whatever the
            // rights say. The root of "share_out" refuses only adding, so deleting stays open to
            // the checks on the selection.
            if (type == QLatin1String("ent") || type == QLatin1String("share_in")) {
                bar.upload = bar.createFolder = bar.remove = false;
            } else if (type == QLatin1String("share_out")) {
                bar.upload = bar.createFolder = false;
            }
        }
        // Without a folder on show the mode is 0, and the two checks below decide on that.
        const qint32 folderMode = state.shown ? modeOf(*state.shown) : 0;
        // Tested only while still enabled; otherwise the folder's right would switch on again what
        // the root rule has just refused.
        if (bar.upload)
            bar.upload = NDPrivilege::canUpload(folderMode);
        if (bar.createFolder)
            bar.createFolder = NDPrivilege::canCreateFolder(folderMode);
        const SelectionFacts &selection = state.selection;
        // With nothing selected, download, preview and share link keep their enabled default, and
        // remove keeps what the root rule left.
        if (!selection.isEmpty()) {
            // Only one record previews; every record must allow the rest.
            const Entry &first = *selection.first;
            bar.preview = single(state) && NDPrivilege::canPreview(modeOf(first)) && isSuitPreview(first.path.toText());
            bar.download = !selection.anyFails(SelectionFacts::NoDownloadRight);
            bar.shareLink = !selection.anyFails(SelectionFacts::NoLinkRight);
            if (bar.remove)
                bar.remove = !selection.anyFails(SelectionFacts::NoDeleteRight)
                             && !selection.anyFails(SelectionFacts::SharedTopLevelOutsideSelf);
            // Comes after the rights so that one deleted record switches these three off whatever
            // they allowed. The delete button is left alone.
            if (anyDeleted(state))
                bar.download = bar.preview = bar.shareLink = false;
        }
    }
    // Stands outside the administrator test, so one team record disables the delete button for
    // everyone.
    if (state.selection.anyFails(SelectionFacts::Team))
        bar.remove = false;
    return bar;
}

LockButtons MainWindowRights::lockButtons(const SelectionFacts &selection)
{
    // Nothing selected, a deleted item or a folder has no lock to take or
    // release: an enabled button would only do nothing when clicked.
    if (selection.count != 1 || !selection.first)
        return {};
    const Entry &item = *selection.first;
    // Unlocking is asked first and wins: an entry that can be unlocked shows the unlock button and
    // leaves lock disabled, so the two are not offered together.
    if (NDPrivilegeOperate::canUnlockWithEntry(&item))
        return {false, true};
    return {NDPrivilegeOperate::canLockWithEntry(&item), false};
}

// One item serves both operations, so it is enough that the whole selection allows one of them.
// With three records, of which one refuses copying and none refuses moving, it shows. If one
// refuses copying and another refuses moving, it is hidden.
bool MainWindowRights::canShowMenuCopyMove(const GatingState &state)
{
    return !anyDeleted(state)
           && (!state.selection.anyFails(SelectionFacts::CopyRefused)
               || !state.selection.anyFails(SelectionFacts::MoveRefused));
}

bool MainWindowRights::canShowMenuRename(const GatingState &state)
{
    if (!single(state))
        return false;
    const Entry &entry = *state.selection.first;
    if (deleted(entry) || inTeam(entry))
        return false;
    // An administrator is excused from the shared top-level rule only. The deleted and team tests
    // above and the rename right below still apply.
    if (!state.administrator && isSharedTopLevelOutsideSelf(entry))
        return false;
    return NDPrivilegeOperate::canRenameWithEntry(&entry);
}

bool MainWindowRights::canShowMenuFileHistory(const GatingState &state)
{
    // The count is tested first because && stops there, before selection.first is dereferenced.
    return single(state) && !state.selection.first->isDir.toBool() && !deleted(*state.selection.first);
}

bool MainWindowRights::canShowMenuPrepertys(const GatingState &state)
{
    return single(state) && !deleted(*state.selection.first);
}

bool MainWindowRights::canShowMenuDownload(const GatingState &state)
{
    return !anyDeleted(state) && !state.selection.anyFails(SelectionFacts::DownloadRefused);
}

bool MainWindowRights::canShowMenuShareDelivary(const GatingState &state)
{
    if (!single(state) || deleted(*state.selection.first))
        return false;
    const Entry &entry = *state.selection.first;
    if (entry.isDir.toBool())
        return NDPrivilegeOperate::canCreateUploadLink(&entry) || NDPrivilegeOperate::canCreateDownloadLink(&entry);
    // Splits folders and files as NoLinkRight does, but asks NDPrivilegeOperate about the entry
    // instead of reading the access bits.
    return NDPrivilegeOperate::canCreateDownloadLink(&entry);
}

bool MainWindowRights::canShowMenuOpenFolder(const GatingState &state)
{
    return single(state) && !deleted(*state.selection.first);
}

bool MainWindowRights::canShowMenupreview(const GatingState &state)
{
    if (!single(state) || deleted(*state.selection.first))
        return false;
    const Entry &entry = *state.selection.first;
    return isSuitPreview(entry.path.toText()) && NDPrivilege::canPreview(modeOf(entry));
}

bool MainWindowRights::canShowMenuDelete(const GatingState &state)
{
    const SelectionFacts &selection = state.selection;
    // The team rule comes before the administrator test, so it holds for administrators too, as it
    // does for the toolbar's delete button.
    if (selection.anyFails(SelectionFacts::Team))
        return false;
    if (!state.administrator && selection.anyFails(SelectionFacts::SharedTopLevelOutsideSelf))
        return false;
    return !selection.anyFails(SelectionFacts::DeleteRefused);
}

bool MainWindowRights::canShowMenuShowDelete(const GatingState &state)
{
    // Space types 0 to 2 get the toggle without a look at rights. For another value, such as 3 or
    // -1, the user must be able to edit the folder on show.
    if (state.spaceType >= 0 && state.spaceType <= 2)
        return true;
    return hasEditRight(state);
}

// The right that counts is the edit right on the folder on show, not a right on the deleted
// records.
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
    // The toggle changes what the current browse step lists, so without a step it is left out.
    if (state.hasBrowse)
        items << deletedToggle(state);
    return items;
}

QList<MenuChoice> MainWindowRights::onSingleClicked(const GatingState &state)
{
    QList<MenuChoice> items;
    if (state.selection.isEmpty())
        return items;
    const Entry &entry = *state.selection.first;
    const qint32 mode = modeOf(entry);
    const bool folder = entry.isDir.toBool();
    // A deleted record gets only restore and final deletion, and returns before the ordinary items
    // are considered. Without the edit right on the folder the menu is empty.
    if (deleted(entry)) {
        if (canShowMenuRestoreAndDeleteForever(state))
            items << item(QStringLiteral("Restore"), QStringLiteral("goRecoverFileFromDeleted"))
                  << item(QStringLiteral("Delete"), QStringLiteral("goDeleteFileForever"), QStringLiteral("delete"));
        return items;
    }
    // Offered only while the user has no sync folder yet, and for a folder that allows at least
    // one direction, download or upload.
    if (folder && (NDPrivilege::canDownload(mode) || NDPrivilege::canUpload(mode)) && !state.hasSyncFolder)
        items << item(QStringLiteral("Sync"), QStringLiteral("syncDiskQuickCreate"));
    if (canShowMenuDownload(state))
        items << item(QStringLiteral("Download"), QStringLiteral("menuOpenDownload"));
    if (canShowMenuShareDelivary(state))
        items << item(QStringLiteral("Link"), QStringLiteral("menuOpenShareLink"));
    items << separator();
    const bool docsEditing = state.previewType == QLatin1String("nimbraDocs_owa")
                             || state.previewType == QLatin1String("nimbraDocs");
    // Editing saves back, so both download and upload must pass, by the counted rules as well as
    // by the access bits. A lock_uid other than 0 means that someone holds the lock, and the item
    // is left out.
    if (docsEditing && !folder && !state.selection.anyFails(SelectionFacts::DownloadRefused)
        && !state.selection.anyFails(SelectionFacts::UploadRefused) && NDUtil::isIBMDocsPreview(entry.path.toText())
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
    const bool someDeleted = anyDeleted(state);
    if (someDeleted) {
        // Compares the number of deleted records with the whole selection. Five deleted out of
        // five can be restored or removed for good, while three out of five give an empty menu, as
        // neither set of items fits all the records.
        const bool allDeleted = state.selection.failures(SelectionFacts::Deleted) == state.selection.count;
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

// The count comes from the click and is separate from state.selection. If it says one row while
// the selection holds three, the single-row list is built, but the items that ask for exactly one
// selected record drop out.
QList<MenuChoice> MainWindowRights::contextMenu(const GatingState &state, int count)
{
    if (count <= 0)
        return onBlankClicked(state);
    if (count == 1)
        return onSingleClicked(state);
    return onMultipleClicked(state);
}
