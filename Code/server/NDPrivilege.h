#pragma once

#include <QtGlobal>

class Entry;
class NDScalar;

// Tests on the access-mode number of a remote item. Each bit grants one file
// operation; the composite tests need every bit they name.
class NDPrivilege
{
public:
    enum Bit : qint32 {
        Preview = 0x1,
        Upload = 0x2,
        Download = 0x4,
        CreateUploadLink = 0x8,
        CreateDownloadLink = 0x10,
        CreateFolder = 0x20,
        Delete = 0x40,
        Rename = 0x80,
        Move = 0x100,
        Copy = 0x200,
    };

    // An access-mode value as every rights check reads it: the leading decimal
    // integer of its text (a number as it is), 0 when there is none, held to
    // the signed 32-bit range.
    static qint32 accessModeWithValue(const NDScalar &value);
    // The item's access mode. A restricted item carries no rights at all.
    static qint32 accessModeWithEntry(const Entry &entry);

    static bool hasPriv(qint32 priv, qint32 needed);

    static bool canPreview(qint32 priv);
    static bool canUpload(qint32 priv);
    static bool canDownload(qint32 priv);
    static bool canCreateUploadLink(qint32 priv);
    static bool canCreateDownloadLink(qint32 priv);
    static bool canCreateFolder(qint32 priv);
    static bool canDelete(qint32 priv);
    static bool canRename(qint32 priv);
    static bool canMove(qint32 priv);
    static bool canCopy(qint32 priv);
    // The source may leave and the target folder accepts uploads.
    static bool canMove(qint32 priv, qint32 dstPriv);
    // The source may be read and the target folder accepts uploads.
    static bool canCopy(qint32 priv, qint32 dstPriv);

    static bool canEdit(qint32 priv);        // all of 0xfff
    static bool canedit(qint32 priv);        // all of 0x1ef: everything up to move but the download link
    static bool canUploader(qint32 priv);    // upload and create folder
    static bool canDownloader(qint32 priv);  // preview and download
    static bool canSync(qint32 priv);        // all of 0x3e6
    static bool canSync_Download(qint32 priv);
    static bool canSync_Upload(qint32 priv);
    static bool canSync_Bilateral(qint32 priv);
};
