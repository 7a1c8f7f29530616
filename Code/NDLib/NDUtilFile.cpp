/*
 * Answers questions about paths through direct POSIX calls, creates and removes items, and walks
 * folder trees for listings and size totals. The tree walks share one lister of children, which
 * leaves out links to folders, so a link pointing upwards cannot make a walk run in circles. Which
 * files they keep is decided one by one by the ignore rule, and an ignored folder is still
 * entered. Nothing here keeps changing state between calls, and the walks run on the caller's
 * thread, so a large tree holds that thread until the end.
 */
#include "NDUtilFile.h"
#include "NDUtilFilePrivate.h"
#include "NDUtilText.h"

#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace NDUtil {

namespace {

// Deliberate throttles of the scans, so that a huge tree does not starve the
// rest of the machine.
constexpr quint64 kFoldersPerPause = 5000;
// Used by the scan that returns a list, once after every 5000 folders.
constexpr std::chrono::milliseconds kScanPause{500};
// Used by the callback scan after each child and again after each folder, so 10,000 children ask
// for at least 10 seconds of sleep.
constexpr std::chrono::milliseconds kCallbackScanPause{1};

constexpr quint32 kPartialFileTypeCode = 0x62726F6B; // 'brok': a copy still being written
// The four-character type code of an item, kept in an extended attribute.
constexpr char kTypeCodeAttribute[] = "user.nimbra.typecode";

// System calls take bytes, not QString; childPath() turns names read from a folder back with the
// matching decodeName().
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Trailing slashes are skipped first: for "/a/b//" `end` drops from 6 to 4, the slash before it is
// at 2, and "b" remains. For "/" the result is empty.
QString lastComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// The text after the last dot, so ".tmp" gives "tmp" and "a.tar.gz" gives "gz". A name without a
// dot gives a null string.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString childPath(const QString &folder, const char *name)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QFile::decodeName(name);
}

// Gives 0 when the attribute is missing, shorter than four bytes or too long for the buffer, since
// getxattr then fails.
quint32 typeCode(const QByteArray &nativePath)
{
    unsigned char info[32];
    const ssize_t length = ::getxattr(nativePath.constData(), kTypeCodeAttribute, info, sizeof info);
    if (length < 4)
        return 0;
    // The first byte goes highest whatever the machine's byte order: 62 72 6F 6B becomes
    // 0x62726F6B.
    return quint32(info[0]) << 24 | quint32(info[1]) << 16 | quint32(info[2]) << 8 | quint32(info[3]);
}

// `size` is written only on success, so callers set it beforehand.
bool isRegularOrLinkToRegular(const QString &path, qint64 *size)
{
    struct stat info;
    if (::stat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = info.st_size;
    return true;
}

struct ScanChild
{
    QString path;
    bool isDir;
};

// The children that a scan walks: visible ones only unless asked otherwise;
// folders and regular files only, links to files counting as files; links to
// folders, dangling links, pipes, sockets and devices left out. Nothing when
// the folder cannot be listed.
QList<ScanChild> scanChildren(const QString &folder, bool includeHidden)
{
    QList<ScanChild> children;
    DIR *dir = ::opendir(native(folder).constData());
    if (!dir)
        return children;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        // Even with hidden items included, "." and ".." must be skipped, or a walk would enter the
        // same folder again and climb to its parent.
        if (name[0] == '.' && (!includeHidden || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const QString path = childPath(folder, name);
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems report no entry type, and a link's type says nothing about its target;
        // both need a closer look.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info;
            if (::lstat(native(path).constData(), &info) != 0)
                continue;
            // For a link the second call overwrites `info` with the target's data, so the tests
            // below judge the target and a link to a file passes as a file.
            if (S_ISLNK(info.st_mode) && (::stat(native(path).constData(), &info) != 0 || S_ISDIR(info.st_mode)))
                continue;
            if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
                continue;
            isDir = S_ISDIR(info.st_mode);
        } else if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
            continue; // pipes, sockets and devices: reading them could block forever
        }
        children.append({path, isDir});
    }
    ::closedir(dir);
    return children;
}

// What every scan drops besides the ignore rule: names ending with ":".
bool isScanExcluded(const QString &path)
{
    return path.endsWith(u':') || isHiddenFile(path);
}

// Adds the files below `path` in depth-first order. A folder is added only when the lister finds
// no children in it, which includes a folder that holds only dot files or cannot be opened; the
// ignore rule is not applied to such a folder.
void depthFirst(const QString &path, bool isDir, QStringList &result)
{
    if (!isDir) {
        if (!isScanExcluded(path))
            result.append(path);
        return;
    }
    const QList<ScanChild> children = scanChildren(path, false);
    if (children.isEmpty()) {
        result.append(path);
        return;
    }
    for (const ScanChild &child : children)
        depthFirst(child.path, child.isDir, result);
}

// Walks level by level below `root`, which is itself never passed to `keep`. `afterEntry` runs for
// each child, kept or not, and once more per folder; `everyManyFolders` runs at 5000, 10,000 and
// so on. If `root` is no folder, none of them runs.
void breadthFirst(const QString &root, bool isContainDir,
                  const std::function<void(const QString &)> &keep,
                  const std::function<void()> &afterEntry,
                  const std::function<void(quint64)> &everyManyFolders)
{
    if (!fileIsDir(root))
        return;
    QQueue<QString> folders;
    folders.enqueue(root);
    quint64 walked = 0;
    while (!folders.isEmpty()) {
        const QList<ScanChild> children = scanChildren(folders.dequeue(), false);
        for (const ScanChild &child : children) {
            // Queued before the ignore test, so the contents of an ignored folder are still
            // visited.
            if (child.isDir)
                folders.enqueue(child.path);
            if ((isContainDir || !child.isDir) && !isScanExcluded(child.path))
                keep(child.path);
            afterEntry();
        }
        afterEntry();
        if (++walked % kFoldersPerPause == 0)
            everyManyFolders(walked);
    }
}

} // namespace

namespace detail {

// The path is cleaned first so that ".." cannot make an outside path look like an inside one. The
// added slash keeps a sibling such as "nimbra2" from matching.
bool isInDataFolder(const QString &path)
{
    const QString root = getDocumentFilePath() + QStringLiteral("/nimbra");
    const QString clean = QDir::cleanPath(path);
    return clean == root || clean.startsWith(root + u'/');
}

// Creates the missing folders from the top down and returns 0 or an errno value. For "/a/b" the
// parts are "/a" and then "/a/b"; the last one is reached when no further slash is found and `end`
// becomes -1, which also ends the loop.
int makePath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    qsizetype end = clean.startsWith(u'/') ? 1 : 0;
    while (end >= 0) {
        end = clean.indexOf(u'/', end + 1);
        const QString part = end < 0 ? clean : clean.left(end);
        // Chosen for each part, so parents outside the data folder get the usual mode, less the
        // umask, and only those inside are private to the user.
        const mode_t mode = isInDataFolder(part) ? 0700 : 0777;
        if (::mkdir(native(part).constData(), mode) == 0)
            continue;
        // Saved at once, because the stat() below may overwrite errno.
        const int error = errno;
        struct stat info;
        // A part that already exists is no failure, even if another process made it a moment ago.
        // A dangling link ends here with EEXIST.
        if (error != EEXIST || ::stat(native(part).constData(), &info) != 0)
            return error;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
    }
    return 0;
}

// O_EXCL makes this fail with EEXIST instead of opening a file that is already there, so existing
// content is never touched.
int createEmptyFile(const QString &path)
{
    const mode_t mode = isInDataFolder(path) ? 0600 : 0666;
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace detail

// stat() follows links, so a dangling link counts as missing.
bool existFileWithFilePath(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(native(path).constData(), &info) == 0;
}

bool isExistFile(const QString &path, bool)
{
    return existFileWithFilePath(path);
}

bool fileIsDir(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<FileAttributes> fileAttributes(const QString &path)
{
    const QByteArray nativePath = native(path);
    struct stat info;
    if (path.isEmpty() || ::stat(nativePath.constData(), &info) != 0)
        return std::nullopt;
    FileAttributes attributes;
    attributes.type = S_ISREG(info.st_mode) ? FileAttributes::Regular
                    : S_ISDIR(info.st_mode) ? FileAttributes::Directory
                                            : FileAttributes::Other;
    attributes.size = info.st_size;
    // Cut to whole milliseconds: 1.234567890 s is kept as 1234 here, while the nanosecond field
    // below holds 1234567890.
    attributes.modificationDate = QDateTime::fromMSecsSinceEpoch(
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    attributes.modificationNanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // The time of the last status change, which a change of mode or owner also moves, not only a
    // write.
    attributes.changeNanoseconds = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    attributes.inode = quint64(info.st_ino);
    return attributes;
}

// Gives 0 for a missing item as well as for an empty file; for a folder it is the size of the
// directory entry itself, not of its contents.
qint64 fileSizeWithPath(const QString &path)
{
    const auto attributes = fileAttributes(path);
    return attributes ? attributes->size : 0;
}

qint64 fileSizeForPathString(const QString &path)
{
    const auto attributes = fileAttributes(path);
    return attributes && attributes->type != FileAttributes::Directory ? attributes->size : 0;
}

// Anything at the path counts as existing, so a file there means that no folder is made and
// nothing is logged.
void createDir(const QString &path)
{
    if (existFileWithFilePath(path))
        return;
    if (const int error = detail::makePath(path))
        NBLogError(QStringLiteral("the folder could not be created: %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

void createFile(const QString &path)
{
    createDir(QFileInfo(path).absolutePath());
    // If the file appears between this test and the creation, the exclusive open leaves it as it
    // is.
    if (!existFileWithFilePath(path))
        detail::createEmptyFile(path);
}

// Removes a folder with all its contents; a link is removed without following it. The error_code
// form does not throw for file system errors, and the caller is not told of a failure.
void removeFileWithFilePath(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), ignored);
}

void moveToTrash(const QString &path)
{
    QFile::moveToTrash(path);
}

qint64 fileSystemFreeSize(const QString &path)
{
    struct statvfs info;
    if (::statvfs(native(path).constData(), &info) != 0)
        return 0;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it is counted in:
    // 1000 blocks of 4096 give 4,096,000 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

qint64 getFreeDiskSpace()
{
    const QString documents = getDocumentFilePath();
    struct statvfs info;
    if (::statvfs(native(documents).constData(), &info) != 0) {
        NBLogError(QStringLiteral("Error Obtaining System Memory Info: Domain = %1, Code = %2")
                       .arg(QStringLiteral("NSPOSIXErrorDomain")).arg(errno));
        return 0;
    }
    const quint64 total = quint64(info.f_blocks) * info.f_frsize;
    const quint64 free = quint64(info.f_bavail) * info.f_frsize;
    NBLogDebug(QStringLiteral("Memory Capacity of %1 MiB with %2 MiB Free memory available.")
                   .arg(total >> 20).arg(free >> 20));
    return qint64(free);
}

// Direct children only, as full paths in the order the file system gives them; names starting with
// a dot are left out.
QStringList subfilesFromFolder(const QString &path)
{
    QStringList paths;
    DIR *dir = ::opendir(native(path).constData());
    if (!dir)
        return paths;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            paths.append(childPath(path, entry->d_name));
    }
    ::closedir(dir);
    return paths;
}

// Stops at the first visible name, so a full folder costs no more than a nearly empty one. False
// also when the folder cannot be opened.
bool isIncludeSubFile(const QString &path)
{
    DIR *dir = ::opendir(native(path).constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// `mayExist`: false when the item is known to be missing, and the file system
// need not be asked.
static bool hiddenByRule(const QString &path, bool mayExist)
{
    static const QStringList systemNames = {
        QStringLiteral(".DS_Store"), QStringLiteral(".apdisk"), QStringLiteral(".TemporaryItems"),
        QStringLiteral(".AppleDouble"), QStringLiteral(".LSOverride"), QStringLiteral(".Trashes"),
    };
    // Only the last component is judged, so a file inside "x.tmp" is not hidden by its folder's
    // name.
    const QString name = lastComponent(path);
    const QString extension = extensionOf(name);
    if (extension == QLatin1String(kDownloadingExtension))
        return true;
    // "TMP" and "Temp" match too, while the downloading extension above must match exactly.
    const QString lower = extension.toLower();
    if (lower == QLatin1String("tmp") || lower == QLatin1String("temp"))
        return true;
    if (systemNames.contains(name))
        return true;
    if (name.startsWith(QLatin1String("~$")) || name.startsWith(QLatin1String("._")))
        return true;
    // Only now is the file system asked: the name tests above are far cheaper.
    // The type code is read here alone, so that no size or time check pays for it.
    return mayExist && typeCode(native(path)) == kPartialFileTypeCode;
}

bool isHiddenFile(const QString &path)
{
    return hiddenByRule(path, true);
}

// For callers that have already read the attributes: an empty optional saves the attribute read,
// and the name tests still apply.
bool isHiddenFile(const QString &path, const std::optional<FileAttributes> &attributes)
{
    return hiddenByRule(path, attributes.has_value());
}

bool isTmpFile(const QString &path)
{
    return !fileIsDir(path) && isHiddenFile(path);
}

// A path that is itself a file gives its size without the ignore rule. Inside a folder the rule
// applies, but ordinary dot files are counted, unlike in the listings.
qint64 folderSize(const QString &path)
{
    const auto attributes = fileAttributes(path);
    if (!attributes)
        return 0;
    if (attributes->type != FileAttributes::Directory)
        return attributes->size;
    qint64 total = 0;
    QList<QString> pending{path};
    while (!pending.isEmpty()) {
        const QList<ScanChild> children = scanChildren(pending.takeLast(), true);
        for (const ScanChild &child : children) {
            // An ignored folder is still walked: its files are judged one by one.
            if (child.isDir) {
                pending.append(child.path);
                continue;
            }
            qint64 size = 0;
            if (!isHiddenFile(child.path) && isRegularOrLinkToRegular(child.path, &size))
                total += size;
        }
    }
    return total;
}

// A URL that is not local or whose item is missing adds nothing. Empty folders in the list fail
// the regular-file test and add nothing either.
qint64 fileSizeForPath(const QList<QUrl> &urls)
{
    qint64 total = 0;
    for (const QUrl &url : urls) {
        const auto paths = DFSSubPathFromLocalPath(url.toLocalFile());
        if (!paths)
            continue;
        for (const QString &path : *paths) {
            qint64 size = 0;
            if (isRegularOrLinkToRegular(path, &size))
                total += size;
        }
    }
    return total;
}

QStringList getSubFilesFromFolder(const QString &root, bool isContainDir)
{
    QStringList result;
    breadthFirst(
        root, isContainDir, [&result](const QString &path) { result.append(path); }, [] {},
        [](quint64 walked) {
            NBLogDebug(QStringLiteral("%1 folders walked").arg(walked));
            Clock::sleep(kScanPause);
        });
    NBLogDebug(QStringLiteral("%1 items in all").arg(result.size()));
    return result;
}

// Both callbacks may be empty and run on the calling thread. `complete` is called once the walk is
// over, also when `root` is no folder.
void getSubFilesFromFolder(const QString &root, bool isContainDir,
                           const std::function<void(const QString &)> &file,
                           const std::function<void()> &complete)
{
    breadthFirst(
        root, isContainDir,
        [&file](const QString &path) {
            if (file)
                file(path);
        },
        [] { Clock::sleep(kCallbackScanPause); },
        [](quint64 walked) {
            runOnMain([walked] {
                NBLogInfo(QStringLiteral("listing the folder's files: %1 so far").arg(walked));
            });
        });
    if (complete)
        complete();
}

// Nothing means the item is missing; an empty list means it is a single file that the ignore rule
// drops.
std::optional<QStringList> DFSSubPathFromLocalPath(const QString &path)
{
    const auto attributes = fileAttributes(path);
    if (!attributes)
        return std::nullopt;
    QStringList result;
    depthFirst(path, attributes->type == FileAttributes::Directory, result);
    return result;
}

} // namespace NDUtil
