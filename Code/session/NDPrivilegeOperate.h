#pragma once

#include <QList>
#include <QString>

class Entry;

// Which file operations the signed-in user may perform on one remote item or
// on a selection: the access bits combined with the item's own state
// (deleted, team, locked, pending task), with the roots of the two share
// spaces and with the rules for the folders directly under a space's root.
// A null item is no item. The checks that say so tell the user why they
// refuse, through the alert presenter.
class NDPrivilegeOperate
{
public:
    // One item, no alert.
    static bool canCreateUploadLink(const Entry *entry);
    static bool canCreateDownloadLink(const Entry *entry);
    static bool canCreateLinkWithEntry(const Entry *entry);
    static bool canDownloadWithEntry(const Entry *entry);
    static bool canPreviewWithEntry(const Entry *entry);
    static bool canCopyWithEntry(const Entry *entry);
    static bool canMoveWithEntry(const Entry *entry);
    static bool canRenameWithEntry(const Entry *entry);
    static bool canDeleteWithEntry(const Entry *entry);
    static bool canLockWithEntry(const Entry *entry);
    static bool canUnlockWithEntry(const Entry *entry);
    static bool isLockedWithEntry(const Entry *entry);
    static bool isReadOnly(const Entry *entry);
    // The access bit and the top-level folder rule, for the signed-in user.
    static bool _canCopyWithEntry(const Entry *entry);
    static bool _canMoveWithEntry(const Entry *entry);
    static bool _canDeleteWithEntry(const Entry *entry);
    static bool _canRenameWithEntry(const Entry *entry);
    // Refused inside the root of "share_out" and "share_in" whatever the bits
    // say; with needAlert a refusal shows "no privilege".
    static bool canUploadWithEntry(const Entry *entry, bool needAlert);
    static bool canCreateFolderWithEntry(const Entry *entry, bool needAlert);

    // A selection: YES when empty, NO at the first item that fails; no alert.
    static bool canDeleteWith(const QList<Entry> &entries);
    static bool canPreviewWith(const QList<Entry> &entries);
    static bool canUploadWith(const QList<Entry> &entries);
    static bool candownloadWith(const QList<Entry> &entries);
    static bool canCopyWith(const QList<Entry> &entries);
    static bool canMoveWith(const QList<Entry> &entries);
    static bool canRenameWith(const QList<Entry> &entries);
    static bool canCopyOrMoveWithEntrys(const QList<Entry> &entries);

    // Checks that show their refusal.
    static bool canCreateFolder(const Entry *entry);
    static bool canUpload(const Entry *entry);
    static bool canPreview(const Entry *entry);
    static bool canDelete(const QList<Entry> &entries);
    static bool isCanDownloadWithSrchPath(const QList<Entry> &entries);
    // dstAccessMode is the target folder's access-mode text; when one is
    // given the target must accept uploads.
    static bool isCanCopyWithSrchPath(const QList<Entry> &entries, const QString &dstAccessMode);
    static bool isCanMoveWithSrchPath(const QList<Entry> &entries, const QString &dstAccessMode);
};
