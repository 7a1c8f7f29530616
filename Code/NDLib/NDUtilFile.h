#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Local file tests, sizes and scans, and the rule that decides which local
// items the transfer and sync engines leave alone. Every operation works on
// absolute local paths, keeps no state and may be called from any thread.
//
// Tests and attributes follow symbolic links (a link to a folder is a folder,
// a dangling link is nothing). The scans never descend through a link to a
// folder and never list one, so a link that points back into the tree cannot
// make a scan endless.
namespace NDUtil {

// What the file system tells about one item (a symbolic link is described by
// its target).
struct FileAttributes
{
    enum Type { Regular, Directory, Other };

    Type type = Other;
    qint64 size = 0;
    QDateTime modificationDate;   // UTC, to the millisecond
    // The modification time to the nanosecond, the change time and the
    // inode: a rewrite whose modification time was put back still shows in
    // these, where the date above cannot tell it from an untouched file.
    qint64 modificationNanoseconds = 0;   // since the epoch
    qint64 changeNanoseconds = 0;         // since the epoch
    quint64 inode = 0;
};

// The extension of a download still in progress.
inline constexpr char kDownloadingExtension[] = "zidirevezara";

bool existFileWithFilePath(const QString &path);
// Whether a file or folder exists at the path; the flag takes no part in the answer.
bool isExistFile(const QString &path, bool isDir);
bool fileIsDir(const QString &path);
std::optional<FileAttributes> fileAttributes(const QString &path);
qint64 fileSizeWithPath(const QString &path);
// The size of a file; 0 for a folder or a missing path.
qint64 fileSizeForPathString(const QString &path);

// Creates the folder and every missing parent when nothing exists at the path.
// Folders inside the application's data folder are made owner-only.
void createDir(const QString &path);
// Creates the parent folders, then an empty file when nothing exists at the
// path. Files inside the application's data folder are made owner-only.
void createFile(const QString &path);
void removeFileWithFilePath(const QString &path);
void moveToTrash(const QString &path);
// Free bytes on the volume that holds the path; 0 when unknown.
qint64 fileSystemFreeSize(const QString &path);
// Free bytes on the volume of the user's Documents folder; 0 when unknown.
qint64 getFreeDiskSpace();

// Paths of the folder's direct children, hidden items left out, in listing order.
QStringList subfilesFromFolder(const QString &path);
// Whether the folder has at least one child that is not hidden.
bool isIncludeSubFile(const QString &path);

// The ignore rule: downloads in progress, temporary files, system files and
// partial files. Applies to folders and files alike.
bool isHiddenFile(const QString &path);
// The same rule with the item's attributes already read (nothing when it is
// missing), so that a scan does not look the item up a second time.
bool isHiddenFile(const QString &path, const std::optional<FileAttributes> &attributes);
// As isHiddenFile, but never for an existing folder.
bool isTmpFile(const QString &path);

// Bytes of every file below the folder (or the size of a file), the ignored
// ones left out; folders themselves add nothing.
qint64 folderSize(const QString &path);
// Bytes of every file that the depth-first scan lists under the given URLs.
qint64 fileSizeForPath(const QList<QUrl> &urls);

// Breadth-first scan: the kept files below the root (and the kept folders
// when asked), level by level, each folder's children in listing order.
QStringList getSubFilesFromFolder(const QString &root, bool isContainDir);
// The same walk reporting each kept path to `file` at once on the calling
// thread, then calling `complete`.
void getSubFilesFromFolder(const QString &root, bool isContainDir,
                           const std::function<void(const QString &)> &file,
                           const std::function<void()> &complete);
// Depth-first scan: the kept files below the path, and every folder without
// visible children as itself; nothing (nullopt) when nothing exists there.
std::optional<QStringList> DFSSubPathFromLocalPath(const QString &path);

} // namespace NDUtil
