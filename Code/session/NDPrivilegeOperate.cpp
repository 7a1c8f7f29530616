/*
 * Answers whether the signed-in user may carry out an operation on remote items. A single-item
 * check turns the item into an access mode through modeOf, asks NDPrivilege about that mode and
 * adds tests on the item's state; copy, move, delete and rename also pass the top-level folder
 * rule, which needs the administrator flag of the shared session. Selection checks run a
 * single-item check over the list with every(). The alerting checks reach the same kind of
 * decision and then show a refusal. No state is kept here between calls.
 */
#include "NDPrivilegeOperate.h"

#include "AlertPresenter.h"
#include "NDHomeDirectoryPrivilege.h"
#include "NDPrivilege.h"
#include "NDPrivilegeEntryReading.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"

#include <algorithm>

using namespace NDPrivilegeEntryReading;

namespace {

// A null item gets mode 0, no access bits, so checks that use only the mode need no null test of
// their own.
qint32 modeOf(const Entry *entry)
{
    return entry ? NDPrivilege::accessModeWithEntry(*entry) : 0;
}

// Asked of the session on each call and not remembered, so a change of user counts from the next
// check on. Without a first user record the answer is false.
bool isAdmin()
{
    return NDUserSession::shareUserSession()->isAdminAccount();
}

bool isShareRoot(const Entry *entry)
{
    if (!NDHomeDirectoryPrivilege::isRootDirectoryWithDirectoryEntry(entry))
        return false;
    const quint64 space = NDHomeDirectoryPrivilege::filePathTypeWithEntry(entry);
    // 2 is "share_out" and 3 is "share_in". An unknown space reads as 0 and is therefore not taken
    // for a share root.
    return space == 2 || space == 3;
}

using NDUtil::localized;

// A modal alert waits for the user; a sheet belongs to the window that asked
// and returns at once. The presenter places both.
void showAlert(const QString &text, AlertRequest::Style style)
{
    AlertPresenter::shared().present(
        AlertRequest{localized(QStringLiteral("Alert")), text, {localized(QStringLiteral("OK"))}, style});
}

// Takes a text key and translates it here, whereas showSheet takes finished text, so that a caller
// can append a path to the translated part.
void showModal(const QString &key)
{
    showAlert(localized(key), AlertRequest::Warning);
}

void showSheet(const QString &text)
{
    showAlert(text, AlertRequest::Informational);
}

// Stops at the first item that fails and accepts an empty list. The check receives the address of
// a list element, so it is not handed a null item from here.
template<typename Check>
bool every(const QList<Entry> &entries, Check check)
{
    return std::all_of(entries.cbegin(), entries.cend(), [&](const Entry &entry) { return check(&entry); });
}

// Shared by copy and move, which differ only in the bit. Sources are judged by that bit alone; the
// deleted state and the top-level folder rule are not consulted here. An empty dstAccessMode means
// the target's rights are unknown and lets the target pass.
bool isCanCopyOrMove(const QList<Entry> &entries, const QString &dstAccessMode, qint32 bit)
{
    // Must come first: every() accepts an empty list, so without this an empty selection would be
    // allowed.
    if (entries.isEmpty()) {
        showModal(QStringLiteral("Please choose only one file to move or copy"));
        return false;
    }
    const bool sourcesAllowed = every(entries, [bit](const Entry *entry) { return NDPrivilege::hasPriv(modeOf(entry), bit); });
    // A target that states its rights must accept uploads, or the server
    // refuses the whole job after the dialog has closed.
    const bool targetAllowed = dstAccessMode.isEmpty()
        || NDPrivilege::canUpload(NDPrivilege::accessModeWithValue(NDScalar(dstAccessMode)));
    if (sourcesAllowed && targetAllowed)
        return true;
    showSheet(localized(QStringLiteral("Lack of operating permission in the target folder")));
    return false;
}

} // namespace

bool NDPrivilegeOperate::canCreateUploadLink(const Entry *entry)
{
    return NDPrivilege::canCreateUploadLink(modeOf(entry));
}

bool NDPrivilegeOperate::canCreateDownloadLink(const Entry *entry)
{
    return NDPrivilege::canCreateDownloadLink(modeOf(entry));
}

// A folder can take either kind of link, so one of the two rights is enough. A file can only be
// fetched, so for it the upload-link right does not count.
bool NDPrivilegeOperate::canCreateLinkWithEntry(const Entry *entry)
{
    if (!entry)
        return false;
    const qint32 mode = modeOf(entry);
    if (isDir(*entry))
        return NDPrivilege::canCreateUploadLink(mode) || NDPrivilege::canCreateDownloadLink(mode);
    return NDPrivilege::canCreateDownloadLink(mode);
}

bool NDPrivilegeOperate::canDownloadWithEntry(const Entry *entry)
{
    // The null test has to stay leftmost, since isDeleted dereferences the item; the checks below
    // rely on the same order.
    return entry && !isDeleted(*entry) && NDPrivilege::canDownload(modeOf(entry));
}

bool NDPrivilegeOperate::canPreviewWithEntry(const Entry *entry)
{
    // Besides the right, the item itself must be suited to a preview. canPreview, the alerting
    // check, looks at the right alone.
    return entry && !isDeleted(*entry) && NDPrivilege::canPreview(modeOf(entry)) && NDUtil::isSuitPreviewWithEntry(*entry);
}

bool NDPrivilegeOperate::canCopyWithEntry(const Entry *entry)
{
    return entry && !isDeleted(*entry) && _canCopyWithEntry(entry);
}

bool NDPrivilegeOperate::canMoveWithEntry(const Entry *entry)
{
    return entry && !isDeleted(*entry) && _canMoveWithEntry(entry);
}

bool NDPrivilegeOperate::canRenameWithEntry(const Entry *entry)
{
    // Team items are refused whatever their bits say, as they are for delete.
    return entry && !isDeleted(*entry) && !isTeam(*entry) && _canRenameWithEntry(entry);
}

bool NDPrivilegeOperate::canDeleteWithEntry(const Entry *entry)
{
    if (!entry || isPendingTask(*entry))
        return false;
    // The shares themselves, directly under the share roots, are removed
    // through the share operations, not deleted.
    const quint64 space = NDHomeDirectoryPrivilege::filePathTypeWithEntry(entry);
    // Both conditions are needed: an item directly under the root of "share_in" is refused even
    // with the delete bit, while one a level deeper goes on to the checks below.
    if (NDHomeDirectoryPrivilege::isAtRootDirectoryWithEntry(entry) && (space == 2 || space == 3))
        return false;
    if (isDeleted(*entry) || isTeam(*entry))
        return false;
    return _canDeleteWithEntry(entry);
}

// The counterpart of canUnlockWithEntry: the two differ only in the lock test, so no item passes
// both, and a folder or a deleted item passes neither.
bool NDPrivilegeOperate::canLockWithEntry(const Entry *entry)
{
    return entry && !isDir(*entry) && !isDeleted(*entry) && !isLocked(*entry)
        && NDPrivilege::hasPriv(modeOf(entry), NDPrivilege::Download | NDPrivilege::Upload);
}

bool NDPrivilegeOperate::canUnlockWithEntry(const Entry *entry)
{
    return entry && !isDir(*entry) && !isDeleted(*entry) && isLocked(*entry)
        && NDPrivilege::hasPriv(modeOf(entry), NDPrivilege::Download | NDPrivilege::Upload);
}

bool NDPrivilegeOperate::isLockedWithEntry(const Entry *entry)
{
    return entry && isLocked(*entry);
}

bool NDPrivilegeOperate::isReadOnly(const Entry *entry)
{
    const qint32 mode = modeOf(entry);
    return !NDPrivilege::canUpload(mode) && !NDPrivilege::canDownload(mode);
}

// This and the three functions below leave the item's state to their callers. The access bit is
// tested first, so the session is asked for the administrator flag only when the bit is there.
bool NDPrivilegeOperate::_canCopyWithEntry(const Entry *entry)
{
    return entry && NDPrivilege::canCopy(modeOf(entry)) && NDHomeDirectoryPrivilege::canCopyWithEntry(entry, isAdmin());
}

bool NDPrivilegeOperate::_canMoveWithEntry(const Entry *entry)
{
    return entry && NDPrivilege::canMove(modeOf(entry)) && NDHomeDirectoryPrivilege::canMoveWithEntry(entry, isAdmin());
}

bool NDPrivilegeOperate::_canDeleteWithEntry(const Entry *entry)
{
    return entry && NDPrivilege::canDelete(modeOf(entry)) && NDHomeDirectoryPrivilege::canDeleteWithEntry(entry, isAdmin());
}

bool NDPrivilegeOperate::_canRenameWithEntry(const Entry *entry)
{
    return entry && NDPrivilege::canRename(modeOf(entry)) && NDHomeDirectoryPrivilege::canRenameWithEntry(entry, isAdmin());
}

bool NDPrivilegeOperate::canUploadWithEntry(const Entry *entry, bool needAlert)
{
    // The share root is tested apart from the mode because its access bits may well grant upload.
    const bool allowed = !isShareRoot(entry) && NDPrivilege::canUpload(modeOf(entry));
    if (!allowed && needAlert)
        showModal(QStringLiteral("no privilege"));
    return allowed;
}

bool NDPrivilegeOperate::canCreateFolderWithEntry(const Entry *entry, bool needAlert)
{
    const bool allowed = !isShareRoot(entry) && NDPrivilege::canCreateFolder(modeOf(entry));
    if (!allowed && needAlert)
        showModal(QStringLiteral("no privilege"));
    return allowed;
}

bool NDPrivilegeOperate::canDeleteWith(const QList<Entry> &entries)
{
    return every(entries, canDeleteWithEntry);
}

bool NDPrivilegeOperate::canPreviewWith(const QList<Entry> &entries)
{
    return every(entries, canPreviewWithEntry);
}

bool NDPrivilegeOperate::canUploadWith(const QList<Entry> &entries)
{
    // Alerts are switched off, so that a selection check stays silent like its neighbours.
    return every(entries, [](const Entry *entry) { return canUploadWithEntry(entry, false); });
}

bool NDPrivilegeOperate::candownloadWith(const QList<Entry> &entries)
{
    return every(entries, canDownloadWithEntry);
}

bool NDPrivilegeOperate::canCopyWith(const QList<Entry> &entries)
{
    // Uses the underscore form, as canMoveWith does, so the deleted state is not looked at, unlike
    // in canCopyOrMoveWithEntrys.
    return every(entries, _canCopyWithEntry);
}

bool NDPrivilegeOperate::canMoveWith(const QList<Entry> &entries)
{
    return every(entries, _canMoveWithEntry);
}

bool NDPrivilegeOperate::canRenameWith(const QList<Entry> &entries)
{
    return every(entries, canRenameWithEntry);
}

// Each item may pass by a different right: one that can only be copied and one that can only be
// moved together give true. The result therefore does not promise that a single operation suits
// the whole selection.
bool NDPrivilegeOperate::canCopyOrMoveWithEntrys(const QList<Entry> &entries)
{
    return every(entries, [](const Entry *entry) { return canCopyWithEntry(entry) || canMoveWithEntry(entry); });
}

bool NDPrivilegeOperate::canCreateFolder(const Entry *entry)
{
    return canCreateFolderWithEntry(entry, true);
}

bool NDPrivilegeOperate::canUpload(const Entry *entry)
{
    return canUploadWithEntry(entry, true);
}

bool NDPrivilegeOperate::canPreview(const Entry *entry)
{
    if (NDPrivilege::canPreview(modeOf(entry)))
        return true;
    showModal(QStringLiteral("no privilege"));
    return false;
}

bool NDPrivilegeOperate::canDelete(const QList<Entry> &entries)
{
    // The whole delete rule, not only the bit: the windows go ahead on YES.
    if (canDeleteWith(entries))
        return true;
    showModal(QStringLiteral("no privilege"));
    return false;
}

bool NDPrivilegeOperate::isCanDownloadWithSrchPath(const QList<Entry> &entries)
{
    // Ends at the first item without the download right, so one sheet appears and names that
    // item's path, however many others would fail too.
    for (const Entry &entry : entries) {
        if (!NDPrivilege::canDownload(modeOf(&entry))) {
            showSheet(localized(QStringLiteral("No permissions to download: ")) + entry.path.toText());
            return false;
        }
    }
    // Reached with an empty list because the loop then does nothing; without it an empty selection
    // would count as downloadable.
    if (entries.isEmpty()) {
        showSheet(localized(QStringLiteral("Please choose a file")));
        return false;
    }
    return true;
}

bool NDPrivilegeOperate::isCanCopyWithSrchPath(const QList<Entry> &entries, const QString &dstAccessMode)
{
    return isCanCopyOrMove(entries, dstAccessMode, NDPrivilege::Copy);
}

bool NDPrivilegeOperate::isCanMoveWithSrchPath(const QList<Entry> &entries, const QString &dstAccessMode)
{
    return isCanCopyOrMove(entries, dstAccessMode, NDPrivilege::Move);
}
