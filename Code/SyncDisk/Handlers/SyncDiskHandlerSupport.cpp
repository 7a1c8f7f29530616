#include "SyncDiskHandlerSupport.h"

#include "NBFileManager.h"
#include "NBLog.h"
#include "SyncDiskDeltaDetector.h"
#include "SyncDiskNotifications.h"
#include "SyncDiskTaskQueue.h"

#include <QFileInfo>
#include <QVariant>

namespace SyncDiskHandlerSupport {

namespace {

QString withSuffix(const QString &fileName, const QString &suffix)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return fileName + suffix;
    return fileName.left(dot) + suffix + fileName.mid(dot);
}

} // namespace

QString conflictCopyName(const QString &fileName, const QDateTime &when)
{
    return withSuffix(fileName,
                      QStringLiteral(" (conflict %1)").arg(when.toString(QStringLiteral("yyyy-MM-dd HHmmss"))));
}

std::optional<QString> moveToConflictCopy(const QString &path, const QDateTime &when)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    const QString folder = info.absolutePath() + QLatin1Char('/');
    const QString first = conflictCopyName(info.fileName(), when);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name = attempt == 1 ? first : withSuffix(first, QStringLiteral(" %1").arg(attempt));
        const QString target = folder + name;
        if (QFileInfo::exists(target))
            continue;
        // Without replacing: a file that appeared at the name in the meantime
        // is data too.
        if (NBFileManager::move(path, target))
            return target;
        if (!QFileInfo::exists(path))
            return std::nullopt;
    }
    NBLogError(QStringLiteral("no free conflict name beside %1").arg(path));
    return std::nullopt;
}

void retryLocalTask(SyncDiskTaskQueue &queue, const QString &path, const QString &key)
{
    queue.addTaskNotification(key, QVariantMap{{QStringLiteral("filePath"), path},
                                               {QStringLiteral("syncDisk"), QVariant::fromValue(queue.syncDisk())}});
}

Entry remoteEntryFor(const SyncDisk &disk, const QString &remotePath, bool isDir)
{
    Entry entry = SyncDisk::entryCopy(disk.romteEntry);
    entry.path = remotePath;
    entry.neid = QString();
    entry.isDir = isDir ? QStringLiteral("1") : QStringLiteral("0");
    return entry;
}

SyncDisk folderSnapshot(const std::shared_ptr<SyncDisk> &disk)
{
    if (!disk)
        return SyncDisk();
    std::lock_guard<std::mutex> guard(SyncDiskDeltaDetector::recordLock());
    return *disk;
}

} // namespace SyncDiskHandlerSupport
