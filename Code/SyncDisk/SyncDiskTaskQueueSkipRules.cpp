/*
 * Decides whether an upload or download can be left out by comparing size, modification time and
 * hash; true means skip. The upload rules read the item on disk and set it against its stored row,
 * while ignoreDownload sets the server's entry against the entry kept in the row and never looks
 * at the disk. Time texts are first turned into instants, so the same moment written in two zones
 * still matches. The rules set no member of the queue, but the folder rule may query the row
 * store.
 */
#include "SyncDiskTaskQueue.h"

#include "NBLog.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "SyncDiskDatabaseManager.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskTool.h"

#include <QFileInfo>
#include <QTimeZone>

// Every rule answers "transfer" when in doubt: a transfer that was not needed
// costs time, a skipped change is lost without a trace.

namespace {

// A hash is text; anything else reads as missing.
QString hashOf(const NDScalar &value)
{
    return value.isText() ? value.toText() : QString();
}

// A value that is not text gives an invalid date, which sameSecond never matches, so the
// comparison ends in a transfer.
QDateTime serverInstant(const NDScalar &value)
{
    return value.isText() ? SyncDiskDeltaDetector::instantFromServerTime(value.toText()) : QDateTime();
}

// Fractions are dropped because a stored text may hold whole seconds only: 08:30:00.700 on disk
// matches a recorded 08:30:00, but 08:30:01.000 does not. Two invalid dates are not equal either.
bool sameSecond(const QDateTime &first, const QDateTime &second)
{
    return first.isValid() && second.isValid() && first.toSecsSinceEpoch() == second.toSecsSinceEpoch();
}

// For log lines only. It prints UTC, while the recorded time beside it is logged as stored, so a
// row written in local time can look hours further off than it is.
QString describe(const QDateTime &date)
{
    return date.isValid() ? date.toUTC().toString(Qt::ISODate) : QStringLiteral("(no date)");
}

} // namespace

QDateTime SyncDiskTaskQueue::localMTimeInstant(const QString &text)
{
    const QDateTime instant = SyncDiskDeltaDetector::instantFromServerTime(text);
    if (instant.isValid())
        return instant;
    // Written on this machine without a zone: its own local time.
    return QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool SyncDiskTaskQueue::isLocalFileModified(const QDateTime &localMtime, const QDateTime &remoteMtime,
                                            qint64 localFileSize, qint64 remoteFileSize,
                                            const QString &localFileHash, const QString &remoteFileHash)
{
    if (localFileSize != remoteFileSize)
        return true;
    if (!sameSecond(localMtime, remoteMtime))
        return true;
    // Testing the first hash for empty is enough: with it present, an empty second one differs
    // anyway. Without that test, two missing hashes would compare equal and pass for the same
    // content.
    return localFileHash.isEmpty() || localFileHash != remoteFileHash;
}

bool SyncDiskTaskQueue::ignoreUploadSyncDiskFile(const std::optional<SyncDiskFile> &row) const
{
    if (!row)
        return true;
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(row->filePath);
    if (!attributes)
        return true;
    const std::optional<qint64> recordedSize = SyncDiskTool::byteCount(row->entry.bytes);
    const qint64 size = attributes->size;
    // A recorded size that gives no byte count is treated like a different one, so the file is
    // uploaded.
    if (!recordedSize || *recordedSize != size) {
        NBLogInfo(QStringLiteral("upload %1: size %2, recorded %3")
                      .arg(row->filePath, QString::number(size), row->entry.bytes.toText()));
        return false;
    }
    // A row without a recorded time is not sent for that reason alone; the hash below then
    // decides.
    if (!NDUtil::IsEmpty(row->localMTime)) {
        const QDateTime recorded = localMTimeInstant(row->localMTime);
        if (!sameSecond(recorded, attributes->modificationDate)) {
            NBLogInfo(QStringLiteral("upload %1: modified %2, recorded %3")
                          .arg(row->filePath, describe(attributes->modificationDate), row->localMTime));
            return false;
        }
    }
    const QString recordedHash = hashOf(row->entry.fileHash);
    // The hash is taken last, so a file whose size or time already differs is never hashed. Equal
    // size and time do not suffice for a skip: the hash must be obtained, recorded and equal.
    const std::optional<QString> hash = NDUtil::fileHash(row->filePath);
    if (!hash || recordedHash.isEmpty() || *hash != recordedHash) {
        NBLogInfo(QStringLiteral("upload %1: hash %2, recorded %3")
                      .arg(row->filePath, hash.value_or(QString()), recordedHash));
        return false;
    }
    return true;
}

bool SyncDiskTaskQueue::ignoreUploadFolderWithSyncDiskFile(const std::optional<SyncDiskFile> &row) const
{
    if (!row)
        return true;
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(row->filePath);
    if (!attributes)
        return true;
    // With a neid in the row, the time alone decides, and a row lacking one is skipped. Without a
    // neid, the rows below the folder decide.
    if (!row->entry.neid.toText().isEmpty()) {
        if (NDUtil::IsEmpty(row->localMTime))
            return true;
        if (sameSecond(localMTimeInstant(row->localMTime), attributes->modificationDate))
            return true;
        NBLogInfo(QStringLiteral("folder %1: modified %2, recorded %3")
                      .arg(row->filePath, describe(attributes->modificationDate), row->localMTime));
        return false;
    }
    // A folder that came down from the server has in-step downloaded rows below it.
    const QList<SyncDiskFile> below = SyncDiskDatabaseManager::sharedManager().selectSubSyncFilesWithParentPath(
        row->filePath + QLatin1Char('/'), snapshot(), SyncDiskFileTypeDownload, SyncFileTaskTypeInStep);
    return !below.isEmpty();
}

bool SyncDiskTaskQueue::ignoreDownload(const std::optional<Entry> &remote, const std::optional<SyncDiskFile> &row) const
{
    if (!remote || !row)
        return false;
    const Entry &recorded = row->entry;
    if (recorded.path.toText().isEmpty() || recorded.path_type.toText().isEmpty())
        return false;
    // Checked ahead of the comparison, so a row with no usable server time leads to a download
    // whatever its size and hash.
    if (!recorded.modified.isText() || recorded.modified.toText().isEmpty())
        return false;
    const std::optional<qint64> recordedSize = SyncDiskTool::byteCount(recorded.bytes);
    const std::optional<qint64> remoteSize = SyncDiskTool::byteCount(remote->bytes);
    // Both counts are dereferenced below, so this return has to stay before the comparison.
    if (!recordedSize || !remoteSize)
        return false;
    const QDateTime recordedAt = serverInstant(recorded.modified);
    const QDateTime remoteAt = serverInstant(remote->modified);
    const QString recordedHash = hashOf(recorded.fileHash);
    const QString remoteHash = hashOf(remote->fileHash);
    // The recorded entry takes the place of the local side here. Size 100 on both, the same second
    // and the same non-empty hash give a skip; a remote size of 101 gives a download.
    if (!isLocalFileModified(recordedAt, remoteAt, *recordedSize, *remoteSize, recordedHash, remoteHash))
        return true;
    NBLogInfo(QStringLiteral("file modified: local path %1, remote path %2, local file modified %3, remote file "
                             "modified %4, local file size %5, remote file size %6, local file hash %7, remote "
                             "file hash %8")
                  .arg(row->filePath, remote->path.toText(), recorded.modified.toText(), remote->modified.toText(),
                       recorded.bytes.toText(), remote->bytes.toText(), recordedHash, remoteHash));
    return false;
}

bool SyncDiskTaskQueue::ignoreUpload(const Entry &, const SyncDiskFile &row) const
{
    const Entry &remote = row.entry;
    const std::optional<NDUtil::FileAttributes> attributes = NDUtil::fileAttributes(row.filePath);
    if (!attributes)
        return false;
    const std::optional<qint64> remoteSize = SyncDiskTool::byteCount(remote.bytes);
    if (!remoteSize)
        return false;
    return !isLocalFileModified(attributes->modificationDate, serverInstant(remote.modified),
                                attributes->size, *remoteSize, QString(), hashOf(remote.fileHash));
}
