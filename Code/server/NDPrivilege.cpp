/*
 * Turns an access mode, received as a number or as text, into a 32-bit mask and answers what that
 * mask permits. A caller first obtains the mask from an Entry or a raw value and then passes it to
 * the tests, which rest on one rule: every needed bit must be set. Nothing is stored between
 * calls.
 */
#include "NDPrivilege.h"

#include "Entry.h"

#include <algorithm>
#include <limits>

// A value that is neither number nor text gives 0, which grants nothing.
qint32 NDPrivilege::accessModeWithValue(const NDScalar &value)
{
    qint64 mode = 0;
    if (value.isNumber()) {
        mode = value.toLongLong();
    } else if (value.isText()) {
        // Only the leading integer counts: "12.9" is 12 and "1e3" is 1.
        const QString text = value.toText();
        qsizetype i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9')
            ++i;
        bool ok = false;
        mode = text.mid(start, i - start).toLongLong(&ok);
        // A lone sign or missing digits also fail to convert, but keep the 0.
        if (!ok && i - start > 1) // digits beyond 64 bits
            mode = text.at(start) == u'-' ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    // Clamping avoids wrap-around: 4294967295 becomes 2147483647, where a bare cast would give -1.
    return qint32(std::clamp<qint64>(mode, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

qint32 NDPrivilege::accessModeWithEntry(const Entry &entry)
{
    // A restriction outranks whatever mode the entry carries.
    if (entry.access_restriction.toBool())
        return 0;
    return accessModeWithValue(entry.accessMode);
}

bool NDPrivilege::hasPriv(qint32 priv, qint32 needed)
{
    // A partial match fails: 0x02 against 0x22 leaves 0x02. A needed value of 0 always passes.
    return (priv & needed) == needed;
}

bool NDPrivilege::canPreview(qint32 priv) { return hasPriv(priv, Preview); }
bool NDPrivilege::canUpload(qint32 priv) { return hasPriv(priv, Upload); }
bool NDPrivilege::canDownload(qint32 priv) { return hasPriv(priv, Download); }
bool NDPrivilege::canCreateUploadLink(qint32 priv) { return hasPriv(priv, CreateUploadLink); }
bool NDPrivilege::canCreateDownloadLink(qint32 priv) { return hasPriv(priv, CreateDownloadLink); }
bool NDPrivilege::canCreateFolder(qint32 priv) { return hasPriv(priv, CreateFolder); }
bool NDPrivilege::canDelete(qint32 priv) { return hasPriv(priv, Delete); }
bool NDPrivilege::canRename(qint32 priv) { return hasPriv(priv, Rename); }
bool NDPrivilege::canMove(qint32 priv) { return hasPriv(priv, Move); }
bool NDPrivilege::canCopy(qint32 priv) { return hasPriv(priv, Copy); }

bool NDPrivilege::canMove(qint32 priv, qint32 dstPriv)
{
    return canMove(priv) && canUpload(dstPriv);
}

bool NDPrivilege::canCopy(qint32 priv, qint32 dstPriv)
{
    // Asks Download of the source, not the Copy bit.
    return canDownload(priv) && canUpload(dstPriv);
}

bool NDPrivilege::canEdit(qint32 priv) { return hasPriv(priv, 0xfff); }
// Differs from canEdit by more than case: 0x1ef passes here and fails there.
bool NDPrivilege::canedit(qint32 priv) { return hasPriv(priv, 0x1ef); }
bool NDPrivilege::canUploader(qint32 priv) { return hasPriv(priv, Upload | CreateFolder); }
bool NDPrivilege::canDownloader(qint32 priv) { return hasPriv(priv, Preview | Download); }
bool NDPrivilege::canSync(qint32 priv) { return hasPriv(priv, 0x3e6); }
bool NDPrivilege::canSync_Download(qint32 priv) { return hasPriv(priv, Download); }
bool NDPrivilege::canSync_Upload(qint32 priv) { return hasPriv(priv, 0x22); }
bool NDPrivilege::canSync_Bilateral(qint32 priv) { return hasPriv(priv, 0x1e6) && hasPriv(priv, Copy); }
