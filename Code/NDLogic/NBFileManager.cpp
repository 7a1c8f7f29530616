/*
 * Runs file and folder operations on Linux system calls and std::filesystem and turns their errno
 * values into the error codes of NBFileManager. Operations that take an error reset it first, then
 * fill it through fail, failWith or failRanged. Moves try a single rename and fall back to parking
 * the target or to copying between volumes, the latter by calling copy and move again. Ranged
 * reads and writes open the file anew per call and loop until the range is done. No state is kept
 * between calls, so guarantees against other processes rest on the atomic renames alone.
 */
#include "NBFileManager.h"

#include "NBLog.h"
#include "NDUtilFilePrivate.h"
#include "NDUtilSafeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Built from the same encoded bytes as native(), so std::filesystem and the direct system calls
// name the same item.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(native(path).toStdString());
}

// Resetting up front keeps a failure of an earlier call from surviving in an NDError the caller
// uses again.
void clear(NDError *error)
{
    if (error)
        *error = NDError();
}

// The result is false in every case, so a caller can fill the error and leave with one return. A
// reason of 0 leaves the message empty.
bool fail(NDError *error, qint64 code, int reason = 0)
{
    if (error) {
        error->domain = NBFileManager::ErrorDomain;
        error->code = code;
        error->message = reason ? QString::fromLocal8Bit(std::strerror(reason)) : QString();
    }
    return false;
}

// A failure of the system's own file operations, in the file error codes.
bool failWith(NDError *error, int reason, bool reading = false)
{
    // `reading` picks between the read and write variants: ENOENT gives 260 when reading and 4
    // otherwise. Codes without a read variant, such as 516 for EEXIST, are the same for both.
    switch (reason) {
    case ENOENT:
        return fail(error, reading ? NBFileManager::ReadNoSuchFileError : NBFileManager::NoSuchFileError, reason);
    case EACCES:
    case EPERM:
        return fail(error, reading ? NBFileManager::ReadNoPermissionError : NBFileManager::WriteNoPermissionError,
                    reason);
    case EEXIST:
    case ENOTEMPTY:
        return fail(error, NBFileManager::WriteFileExistsError, reason);
    case ENAMETOOLONG:
        return fail(error, NBFileManager::WriteInvalidFileNameError, reason);
    case ENOSPC:
    case EDQUOT:
        return fail(error, NBFileManager::WriteOutOfSpaceError, reason);
    case EROFS:
        return fail(error, NBFileManager::WriteVolumeReadOnlyError, reason);
    default:
        return fail(error, reading ? NBFileManager::ReadUnknownError : NBFileManager::WriteUnknownError, reason);
    }
}

// lstat looks at a link itself, so a dangling link counts as existing here, while isExistFile
// follows it and reports nothing. Any lstat failure, including a denied permission, counts as
// absent.
bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// 0 or the errno of a rename that never replaces an existing target.
int renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS are the answers of a file system or kernel that lacks RENAME_NOREPLACE.
    // Other errors, EEXIST and EXDEV among them, are real results and go to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a check and a rename (a small window).
    if (exists(to))
        return EEXIST;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

// For leftovers whose removal must not change the outcome of the operation; a path that does not
// exist is fine.
void removeQuietly(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(path), ignored);
}

// Owns one descriptor and closes it on every way out. A failed open shows as get() < 0, and the
// callers read errno right after the construction.
class FileDescriptor
{
public:
    FileDescriptor(const QString &path, int flags) : m_fd(::open(native(path).constData(), flags | O_CLOEXEC)) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    // 0 or the errno of closing; some file systems report a failed write only here.
    int close()
    {
        const int result = m_fd >= 0 && ::close(m_fd) != 0 ? errno : 0;
        // Forgotten even when closing failed, so the destructor after an explicit close() does
        // nothing and a number reused by another open is not closed by mistake.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Reads up to `length` bytes from `offset`; 0 or the errno of the failure.
int readRange(const FileDescriptor &file, quint64 offset, quint64 length, QByteArray &data)
{
    data.clear();
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return errno;
    // An offset at or past the end of a regular file succeeds with no data. That return also keeps
    // size - offset below from wrapping around, as both are unsigned. For a file of 100 bytes,
    // offset 90 and length 50, wanted is min(50, 10) = 10. Anything but a regular file is capped
    // at 64 MiB per call.
    const quint64 size = S_ISREG(info.st_mode) ? quint64(info.st_size) : 0;
    if (S_ISREG(info.st_mode) && offset >= size)
        return 0;
    // Never allocate more than the file can give (a device reports no size).
    const quint64 wanted = S_ISREG(info.st_mode) ? std::min(length, size - offset) : std::min<quint64>(length, 1 << 26);
    data.resize(qsizetype(wanted));
    quint64 done = 0;
    while (done < wanted) {
        // pread may return fewer bytes than asked for, so each turn continues at offset + done.
        const ssize_t got = ::pread(file.get(), data.data() + done, std::size_t(wanted - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            data.clear();
            return errno;
        }
        // The file ended earlier than fstat said; the resize below cuts the buffer to what was
        // really read.
        if (got == 0)
            break;
        done += quint64(got);
    }
    data.resize(qsizetype(done));
    return 0;
}

// For the ranged operations, which tell only a full disk apart; other reasons get the code their
// caller passes.
bool failRanged(NDError *error, int reason, qint64 otherwise)
{
    return fail(error, reason == ENOSPC ? NBFileManager::WriteOutOfSpaceError : otherwise, reason);
}

// A target that one rename cannot replace goes aside first and comes back
// when the source cannot take its place.
bool replaceByParking(const QString &source, const QString &target, NDError *error)
{
    // A target "docs" waits as "docs.will_delete_nimbrabox" in the same folder, so parking is a
    // plain rename. If that name is taken, the operation fails before anything has moved.
    const QString parked = target + u'.' + NBFileManager::OverwriteMarker;
    if (const int reason = renameNoReplace(target, parked))
        return failWith(error, reason);
    if (::rename(native(source).constData(), native(target).constData()) != 0) {
        // Saved before the rename that puts the target back, which may overwrite errno.
        const int reason = errno;
        ::rename(native(parked).constData(), native(target).constData());
        return failWith(error, reason);
    }
    // Only now is the old item given up; a failure to delete it does not undo the finished
    // replacement.
    removeQuietly(parked);
    return true;
}

// The source is copied beside the target, moved over it on the same volume,
// and removed afterwards.
bool moveAcrossVolumes(const QString &source, const QString &target, bool forceCover, NDError *error)
{
    // Looked up before the copy so that a taken target costs no copying; the final move checks
    // again.
    if (!forceCover && exists(target))
        return failWith(error, EEXIST);
    const QFileInfo targetInfo(target);
    // For "a.txt" the staging name is ".a.txt.<random>.tmp". It lies in the target's folder, so
    // the last step is a rename on one volume, and its leading dot keeps it out of
    // contentOfDirectory.
    const QString staging = targetInfo.dir().filePath(QStringLiteral(".%1.%2.tmp").arg(
        targetInfo.fileName(), QString::number(QRandomGenerator::global()->generate64(), 36)));
    if (!NBFileManager::copy(source, staging, error)) {
        removeQuietly(staging);
        return false;
    }
    if (!NBFileManager::move(staging, target, forceCover, error)) {
        removeQuietly(staging);
        return false;
    }
    std::error_code removal;
    // The target is complete by now, so a source that cannot be removed is logged and the move
    // still succeeds, leaving the item in both places.
    std::filesystem::remove_all(fsPath(source), removal);
    if (removal)
        NBLogError(QStringLiteral("moved %1 to %2 but could not remove the source: %3")
                       .arg(source, target, QString::fromStdString(removal.message())));
    return true;
}

} // namespace

bool NBFileManager::createFolder(const QString &path, NDError *error)
{
    clear(error);
    if (isExistFile(path))
        return true;
    NBLogInfo(QStringLiteral("creating folder: %1").arg(path));
    if (const int reason = NDUtil::detail::makePath(path)) {
        failWith(error, reason);
        NBLogError(QStringLiteral("creating the folder failed: %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    return true;
}

bool NBFileManager::createFile(const QString &path, NDError *error)
{
    // The result is not checked here; the outcome is decided by creating the file itself, and the
    // final clear drops an error this call may have left.
    createFolder(QFileInfo(path).absolutePath(), error);
    if (exists(path))
        return fail(error, NoSuchFileError);
    if (const int reason = NDUtil::detail::createEmptyFile(path))
        return failWith(error, reason);
    clear(error);
    return true;
}

bool NBFileManager::rename(const QString &path, const QString &newName, NDError *error)
{
    clear(error);
    if (!NDUtil::isSafeName(newName))
        return fail(error, WriteInvalidFileNameError);
    // "/a/b.txt" with the new name "c.txt" becomes "/a/c.txt". It goes through the move that does
    // not cover, so an existing "c.txt" makes it fail.
    return move(path, QFileInfo(path).dir().filePath(newName), error);
}

bool NBFileManager::move(const QString &source, const QString &target, NDError *error)
{
    return move(source, target, false, error);
}

bool NBFileManager::move(const QString &source, const QString &target, bool forceCover, NDError *error)
{
    clear(error);
    // Checked before the target is touched, so a missing source cannot cause an existing target to
    // be parked.
    if (!exists(source))
        return failWith(error, ENOENT);
    if (!forceCover) {
        const int reason = renameNoReplace(source, target);
        if (reason == EXDEV)
            return moveAcrossVolumes(source, target, false, error);
        return reason ? failWith(error, reason) : true;
    }
    if (::rename(native(source).constData(), native(target).constData()) == 0) {
        // What an earlier interrupted replacement left aside is obsolete now.
        removeQuietly(target + u'.' + OverwriteMarker);
        return true;
    }
    // EXDEV means two volumes, where no rename works. The next four codes mean the kinds do not
    // fit or the target folder is not empty, which parking resolves.
    switch (const int reason = errno) {
    case EXDEV:
        return moveAcrossVolumes(source, target, true, error);
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
    case EEXIST:
        return replaceByParking(source, target, error);
    default:
        return failWith(error, reason);
    }
}

// Does not copy between volumes as move does: EXDEV ends as WriteUnknownError, so source and
// target must share one.
bool NBFileManager::replaceFile(const QString &source, const QString &target, NDError *error)
{
    clear(error);
    // A missing source fails the rename with ENOENT: no look before it.
    if (::rename(native(source).constData(), native(target).constData()) == 0)
        return true;
    const int reason = errno;
    // rename(2) puts a file over a folder never: what stands there stays.
    if (reason == EISDIR || reason == ENOTEMPTY || reason == EEXIST)
        return fail(error, WriteFileExistsError, reason);
    return failWith(error, reason);
}

// Has no check-and-rename fallback as renameNoReplace does, so true means the kernel itself
// ensured that nothing was replaced.
bool NBFileManager::moveOntoNothing(const QString &source, const QString &target)
{
    return ::renameat2(AT_FDCWD, native(source).constData(), AT_FDCWD, native(target).constData(), RENAME_NOREPLACE)
           == 0;
}

bool NBFileManager::copy(const QString &source, const QString &target, NDError *error)
{
    clear(error);
    if (!exists(source))
        return failWith(error, ENOENT, true);
    if (exists(target))
        return failWith(error, EEXIST);
    std::error_code failure;
    // Links are copied as links, not followed. A failure midway leaves the part copied so far at
    // the target, which is why moveAcrossVolumes removes its staging item.
    std::filesystem::copy(fsPath(source), fsPath(target),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          failure);
    return failure ? failWith(error, failure.value()) : true;
}

bool NBFileManager::remove(const QString &path, NDError *error)
{
    clear(error);
    // remove_all reports a missing path as success, so absence has to be found here. A link is
    // removed itself, not what it points to.
    if (!exists(path))
        return failWith(error, ENOENT);
    std::error_code failure;
    std::filesystem::remove_all(fsPath(path), failure);
    return failure ? failWith(error, failure.value()) : true;
}

std::optional<NDUtil::FileAttributes> NBFileManager::getInfo(const QString &path, NDError *error)
{
    clear(error);
    struct stat info;
    // Called for its errno, since fileAttributes is only seen to give a value or none.
    if (::stat(native(path).constData(), &info) != 0) {
        failWith(error, errno, true);
        return std::nullopt;
    }
    const auto attributes = NDUtil::fileAttributes(path);
    if (!attributes)
        failWith(error, ENOENT, true); // gone in between
    return attributes;
}

qint64 NBFileManager::getSize(const QString &path, NDError *error)
{
    const auto attributes = getInfo(path, error);
    return attributes ? attributes->size : -1;
}

std::optional<QList<QUrl>> NBFileManager::contentOfDirectory(const QString &path, NDError *error)
{
    clear(error);
    bool isDir = false;
    if (!isExistFile(path, &isDir)) {
        fail(error, NoSuchFileError);
        NBLogError(QStringLiteral("no such folder: %1").arg(path));
        return std::nullopt;
    }
    if (!isDir) {
        fail(error, ReadUnknownError);
        NBLogError(QStringLiteral("not a folder: %1").arg(path));
        return std::nullopt;
    }
    DIR *dir = ::opendir(native(path).constData());
    if (!dir) {
        failWith(error, errno, true);
        return std::nullopt;
    }
    QList<QUrl> children;
    const QDir folder(path);
    while (const dirent *entry = ::readdir(dir)) {
        // Skips "." and ".." along with hidden items. The order is that of readdir, not sorted.
        if (entry->d_name[0] != '.')
            children.append(QUrl::fromLocalFile(folder.filePath(QFile::decodeName(entry->d_name))));
    }
    ::closedir(dir);
    return children;
}

void NBFileManager::readData(QByteArray &data, quint64 offset, quint64 length, const QString &path, NDError *error)
{
    clear(error);
    data.clear();
    FileDescriptor file(path, O_RDONLY);
    if (file.get() < 0) {
        fail(error, ReadUnknownError, errno);
        return;
    }
    int reason = readRange(file, offset, length, data);
    // The close runs in every case, but its error counts only when the read had none.
    if (const int closing = file.close(); !reason)
        reason = closing;
    if (reason)
        failRanged(error, reason, ReadNoSuchFileError);
}

std::optional<QByteArray> NBFileManager::readDataOffset(quint64 offset, quint64 length, const QString &path,
                                                        NDError *error)
{
    clear(error);
    FileDescriptor file(path, O_RDONLY);
    if (file.get() < 0) {
        fail(error, NoSuchFileError, errno);
        return std::nullopt;
    }
    QByteArray data;
    int reason = readRange(file, offset, length, data);
    if (const int closing = file.close(); !reason)
        reason = closing;
    if (reason) {
        failRanged(error, reason, ReadNoSuchFileError);
        return std::nullopt;
    }
    return data;
}

void NBFileManager::writeData(const QByteArray &data, quint64 offset, const QString &path, NDError *error)
{
    // The file is opened without truncation, so bytes outside the written range stay. Writing past
    // the end leaves a gap that reads as zeros, and empty data still creates a missing file.
    clear(error);
    if (!isExistFile(path))
        createFile(path, error);
    FileDescriptor file(path, O_WRONLY);
    if (file.get() < 0) {
        fail(error, WriteUnknownError, errno);
        return;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t put = ::pwrite(file.get(), data.constData() + done, std::size_t(data.size() - done),
                                     off_t(offset + quint64(done)));
        if (put < 0 && errno == EINTR)
            continue;
        // Bytes written before the failure stay in the file.
        if (put < 0) {
            failRanged(error, errno, WriteUnknownError);
            return;
        }
        done += put;
    }
    if (const int reason = file.close())
        failRanged(error, reason, WriteUnknownError);
    else
        clear(error);
}

bool NBFileManager::isExistFile(const QString &path, bool *isDir)
{
    struct stat info;
    // The stat must succeed before info is read below; an empty path skips it and counts as not
    // found.
    const bool found = !path.isEmpty() && ::stat(native(path).constData(), &info) == 0;
    if (isDir)
        *isDir = found && S_ISDIR(info.st_mode);
    return found;
}

qint64 NBFileManager::diskSpaceFree(const QString &path)
{
    struct statvfs info;
    if (::statvfs(native(path).constData(), &info) != 0)
        return -1;
    // f_bavail counts blocks open to ordinary users, without those reserved for root, in units of
    // f_frsize: 1000 blocks of 4096 give 4096000 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

qint64 NBFileManager::sysDiskFree()
{
    // Measures the volume of the home folder, which may differ from that of the root folder.
    return diskSpaceFree(QDir::homePath());
}
