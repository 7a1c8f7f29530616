#include "SyncDiskRemovalGuard.h"

#include "NDUtilFile.h"
#include "SyncDiskDatabaseManager.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>

namespace {

enum class Contents { Visible, Empty, Unreadable, Gone };

// One item removed from a folder is a deletion like any other, whatever it
// leaves behind.
constexpr qsizetype kEnough = 2;

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Stops at the first item the folder shows; hidden and temporary items are
// not the folder's content, as the scan does not count them.
Contents contentsOf(const QString &folder, int *error = nullptr)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        if (error)
            *error = errno;
        return errno == ENOENT || errno == ENOTDIR ? Contents::Gone : Contents::Unreadable;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno == 0)
                return Contents::Empty;
            if (error)
                *error = errno;
            return Contents::Unreadable;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!NDUtil::isHiddenFile(folder + u'/' + QFile::decodeName(entry->d_name)))
            return Contents::Visible;
    }
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

} // namespace

std::optional<QString> SyncDiskRemovalGuard::refusal(const SyncDisk &disk, const QStringList &removed)
{
    const QString root = disk.diskPath;
    const QString below = root + u'/';
    SyncDiskDatabaseManager &store = SyncDiskDatabaseManager::sharedManager();
    // Many removals share their folder: each folder is looked at once.
    QHash<QString, Contents> looked;
    const auto contents = [&looked](const QString &folder) {
        const auto found = looked.constFind(folder);
        return found != looked.cend() ? *found : *looked.insert(folder, contentsOf(folder));
    };
    QSet<QString> judged;
    for (const QString &path : removed) {
        if (!path.startsWith(below))
            continue;
        QString folder = parentOf(path);
        while (contents(folder) == Contents::Gone && folder != root && folder.startsWith(below))
            folder = parentOf(folder);
        if (judged.contains(folder))
            continue;
        judged.insert(folder);
        switch (contents(folder)) {
        case Contents::Visible:
            continue;
        case Contents::Gone:
            return QStringLiteral("the local root %1 is gone").arg(root);
        case Contents::Unreadable:
            return QStringLiteral("%1 cannot be read").arg(folder);
        case Contents::Empty:
            break;
        }
        // The root counts what was anywhere below it: one folder holding
        // everything is no single item.
        const bool isRoot = folder == root;
        const std::optional<qsizetype> inStep = store.countRowsInStepBelow(disk, folder, !isRoot, kEnough);
        if (!inStep)
            return QStringLiteral("the rows below %1 cannot be read").arg(folder);
        if (*inStep >= kEnough)
            return QStringLiteral("%1 is empty while items in step were below it").arg(folder);
    }
    return std::nullopt;
}

std::optional<QString> SyncDiskRemovalGuard::unreadable(const QString &folder)
{
    int error = 0;
    if (contentsOf(folder, &error) != Contents::Unreadable)
        return std::nullopt;
    return QStringLiteral("%1 cannot be read: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}
