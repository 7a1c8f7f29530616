#include "UploadAdmission.h"

#include "HttpResponse.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilText.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr char kSystemFile[] = ".DS_Store";

// ---- The counting walk ----------------------------------------------------
// Reads each folder once with readdir and asks the file system about an item
// only when the listing cannot tell its kind or a file's size is needed; no
// link is followed, so a link counts as one item of its own. The folders of
// the first levels are shared out to a few threads, as the time goes into
// the kernel's per-item work, which runs in parallel.

constexpr int kWalkThreads = 4;
constexpr size_t kFoldersToShare = 64;
constexpr int kLevelsToWiden = 3;

// Counts the folder's files; its subfolders are walked at once, or only
// listed in `later` when given. `visible`, when given, is set when the folder
// holds an item whose name does not begin with ".".
void walkFolder(int folderFd, const QByteArray &path, UploadAdmission::SelectionSize &size,
                std::vector<QByteArray> *later, bool *visible = nullptr)
{
    DIR *dir = fdopendir(folderFd);
    if (!dir) {
        close(folderFd);
        return;
    }
    const int fd = dirfd(dir);
    while (const dirent *item = readdir(dir)) {
        const char *name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (visible && name[0] != '.')
            *visible = true;
        unsigned char type = item->d_type;
        struct stat info;
        bool stated = false;
        if (type == DT_UNKNOWN) {
            if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(info.st_mode);
            stated = true;
        }
        if (type == DT_DIR) {
            if (later) {
                later->push_back(path + '/' + name);
                continue;
            }
            const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walkFolder(child, {}, size, nullptr);
            continue;
        }
        if (std::strcmp(name, kSystemFile) == 0)
            continue;
        ++size.files;
        if (type == DT_REG && (stated || fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0))
            size.bytes += info.st_size;
    }
    closedir(dir);
}

int openFolder(const QByteArray &path)
{
    return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void walkFolders(std::vector<QByteArray> folders, UploadAdmission::SelectionSize &size)
{
    // Widens the frontier level by level until there is enough to share. The
    // chosen folders themselves are always listed here, where their own
    // items tell whether the choice holds anything visible.
    for (int level = 0; level < kLevelsToWiden && !folders.empty() && (level == 0 || folders.size() < kFoldersToShare);
         ++level) {
        std::vector<QByteArray> next;
        for (const QByteArray &folder : folders) {
            const int fd = openFolder(folder);
            bool visible = false;
            if (fd >= 0)
                walkFolder(fd, folder, size, &next, level == 0 ? &visible : nullptr);
            if (level == 0 && (fd < 0 || visible))
                size.onlyEmptyFolders = false;
        }
        folders.swap(next);
    }
    std::atomic<size_t> nextFolder{0};
    std::mutex totalMutex;
    auto work = [&] {
        UploadAdmission::SelectionSize own;
        for (size_t n = nextFolder++; n < folders.size(); n = nextFolder++) {
            const int fd = openFolder(folders[n]);
            if (fd >= 0)
                walkFolder(fd, {}, own, nullptr);
        }
        std::lock_guard lock(totalMutex);
        size.files += own.files;
        size.bytes += own.bytes;
    };
    const size_t helpers = std::min<size_t>(kWalkThreads, folders.size() / 2);
    std::vector<std::thread> threads;
    for (size_t n = 1; n < helpers; ++n)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

UploadAdmission::SelectionSize UploadAdmission::measure(const QStringList &paths)
{
    SelectionSize size;
    std::vector<QByteArray> folders;
    for (const QString &path : paths) {
        const QByteArray local = QFile::encodeName(path);
        struct stat info;
        const bool exists = lstat(local.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            folders.push_back(local);
            continue;
        }
        // A chosen item counts even when it is the system file or has gone.
        size.onlyEmptyFolders = false;
        ++size.files;
        if (exists && S_ISREG(info.st_mode))
            size.bytes += info.st_size;
    }
    walkFolders(std::move(folders), size);
    return size;
}

void UploadAdmission::measureLater(const QStringList &paths, const QObject *context, Measured measured)
{
    const QPointer<const QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, paths, measured = std::move(measured)] {
        const SelectionSize size = measure(paths);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, measured, size] {
                if (guard)
                    measured(size);
            },
            Qt::QueuedConnection);
    });
}

std::optional<ErrorInfo> UploadAdmission::tooManyFiles(const SelectionSize &size)
{
    if (size.files < FileLimit)
        return std::nullopt;
    QString message = NDUtil::localized("You have added too many files (%lu), please add less than 2000 files at a time");
    message = message.replace(QStringLiteral("%lu"), QStringLiteral("%1")).arg(size.files);
    return ErrorInfo::errorInfoWithType(QStringLiteral("error"), QStringLiteral("too_many_files"), message);
}

bool UploadAdmission::exceedsOwnSpace(const SelectionSize &size, const Entry &folder, const NDUserInfo &user)
{
    if (folder.path_type.toText() != QLatin1String("self") || folder.isShared.toBool() || NDScalar(folder.teamId).toBool())
        return false;
    return size.bytes >= user.quota.toLongLong() - user.used.toLongLong();
}

void UploadAdmission::admit(const QStringList &paths, const Entry &target, const SelectionSize &size, Done done)
{
    NBLogInfo(QStringLiteral("upload selection holds %1 files").arg(size.files));
    if (std::optional<ErrorInfo> refusal = tooManyFiles(size)) {
        done(*refusal);
        return;
    }
    NDUserSession *session = NDUserSession::shareUserSession();
    session->getNDNewServerApi()->authUpload(
        target.path, target.path_type, target.from, target.prefix_neid, size.bytes, target.neid,
        [paths, target, done = std::move(done)](const EntryResponse &answer) {
            if (answer.errorInfo) {
                done(*answer.errorInfo);
                return;
            }
            NDUserSession::shareUserSession()->addUploadTaskArray(paths, target);
            done(std::nullopt);
        });
}
