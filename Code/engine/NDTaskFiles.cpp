/*
 * Takes away what a download task left on disk and leaves in place whatever cannot be shown to be
 * the task's own. Paths are looked at with lstat, so a link counts as a link and not as what it
 * points to; a target goes only while its stamp equals the recorded one, and folders go through
 * rmdir. Callers get no result: a refusal is only logged. The removals do not take lockTarget
 * themselves, so the caller holds it around them.
 */
#include "NDTaskFiles.h"

#include "NBLog.h"
#include "NDTaskHelper.h"

#include <QFile>
#include <QHashFunctions>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes a regular file or a link at the path, never a folder.
void removeFileEntry(const QString &path, const char *what)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        NBLogInfo(QStringLiteral("left in place, a folder stands where the %1 was: %2")
                      .arg(QLatin1String(what), path));
        return;
    }
    if (::unlink(native(path).constData()) != 0)
        NBLogError(QStringLiteral("could not remove the %1 %2: %3").arg(QLatin1String(what), path, reason(errno)));
}

// Bottom-up: true when the folder was removed (it held nothing else).
bool removeIfEmpty(const QString &folder)
{
    DIR *dir = ::opendir(native(folder).constData());
    if (!dir)
        return false;
    QStringList subfolders;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString child = folder + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info;
        // A link to a folder is no folder to lstat, so it is not entered; it stays and keeps its
        // parent from being removed.
        if (::lstat(native(child).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            subfolders << child;
    }
    ::closedir(dir);
    // The folder is closed before the descent, so a deep tree does not hold one open descriptor
    // per level.
    for (const QString &child : std::as_const(subfolders))
        removeIfEmpty(child);
    // rmdir refuses a folder that still holds anything: a user's files stay.
    return ::rmdir(native(folder).constData()) == 0;
}

} // namespace

QString NDTaskFiles::stampOf(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    // Stamps are compared as whole texts, so a new format would match no stored record. 5 bytes at
    // 12 s and 34 ns give "5:12.000000034".
    return QStringLiteral("%1:%2.%3")
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

std::unique_lock<std::mutex> NDTaskFiles::lockTarget(const QString &target)
{
    // A few locks shared by all targets: a rename is short, and two targets
    // that share a lock only wait for each other a moment.
    static std::array<std::mutex, 64> locks;
    // Equal targets always pick the same mutex, but different ones may too: a thread holding one
    // target's lock must not ask for a second, or it could wait for itself.
    return std::unique_lock(locks[qHash(target) % locks.size()]);
}

void NDTaskFiles::removeWrittenFiles(const NDTaskInfo &task, bool withTarget)
{
    const QString target = task.downloadPath();
    if (task.task_state() != NDTaskStateComplete)
        removeFileEntry(NDTaskHelper::tmpFilePath(target), "temporary file");
    if (!withTarget)
        return;
    const QString stamp = stampOf(target);
    if (stamp.isEmpty()) {
        // An empty stamp also means a missing target; this second look keeps that ordinary case
        // out of the log.
        struct stat info;
        if (::lstat(native(target).constData(), &info) == 0)
            NBLogInfo(QStringLiteral("left in place, not a file this task wrote: %1").arg(target));
        return;
    }
    if (task.completedTarget().isEmpty() || stamp != task.completedTarget()) {
        NBLogInfo(QStringLiteral("left in place, not the file this task completed: %1").arg(target));
        return;
    }
    if (::unlink(native(target).constData()) != 0)
        NBLogError(QStringLiteral("could not remove the download %1: %2").arg(target, reason(errno)));
}

void NDTaskFiles::removeEmptyFolders(const QString &root)
{
    struct stat info;
    if (root.isEmpty() || ::lstat(native(root).constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        NBLogInfo(QStringLiteral("left in place, not a folder this task made: %1").arg(root));
        return;
    }
    // Empty subfolders are gone by now even when the root itself has to stay.
    if (!removeIfEmpty(root))
        NBLogInfo(QStringLiteral("left in place, the folder still holds files: %1").arg(root));
}
