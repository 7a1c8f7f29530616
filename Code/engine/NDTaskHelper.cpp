/*
 * Does the block arithmetic and the local file steps of a transfer. A file is cut into blocks with
 * one flag each; a download fills a temporary file beside its target, sets flags as blocks end,
 * and is checked before the rename, since the check reads the temporary name that the rename takes
 * away. Progress lives in the task record passed in; the only state kept here is the hook run
 * before a sync replace, guarded by a mutex. Reading local blocks, link checks for sync downloads
 * and the metadata request are here too.
 */
#include "NDTaskHelper.h"

#include "EngineConfig.h"
#include "NDHttpClient.h"
#include "NDTransferDefines.h"
#include "NDUtilFile.h"
#include "NDUtilHash.h"
#include "NDUtilJson.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "SyncDisk.h"
#include "SyncDiskRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

qint64 NDTaskHelper::blockSize(const NDTaskInfo &task)
{
    // An unset or negative size falls back to the default, because splitFileBits divides by the
    // result.
    return task.block_size() > 0 ? task.block_size() : EngineConfig::DefaultBlockSize;
}

QList<bool> NDTaskHelper::splitFileBits(const NDTaskInfo &task)
{
    const qint64 size = qMax<qint64>(0, task.fileSize());
    const qint64 block = blockSize(task);
    // With blocks of 4 bytes, 10 bytes give 2 and a remainder, so 3 blocks; 8 bytes give 2. A file
    // of 3 bytes gives 0 and, like an empty one, gets its single block from the last step.
    qint64 count = size / block;
    if (count > 0 && size % block > 0)
        ++count;
    if (count == 0)
        count = 1;
    return QList<bool>(count, false);
}

qint64 NDTaskHelper::blockLength(const NDTaskInfo &task, qint64 index)
{
    const qint64 block = blockSize(task);
    const qint64 offset = block * index;
    // With blocks of 4 in a 10-byte file, block 2 has 10 - 8 = 2 bytes and block 3, past the end,
    // has 0 rather than a negative length.
    return qBound<qint64>(0, task.fileSize() - offset, block);
}

void NDTaskHelper::getTransferState(NDTaskInfo &task)
{
    // A download is complete by its flags, whatever the byte counter says. An upload never becomes
    // complete here, even with every byte counted.
    if (!NDTransferIsUploadDirection(task.direction()) && task.fileBits() && !task.fileBits()->contains(false)) {
        task.setTask_state(NDTaskStateComplete);
        return;
    }
    // The division is done in doubles, so an empty file does not trap: 0/0 is not a number, fails
    // each comparison and leaves the state alone. A ratio of 1 or more leaves it alone as well.
    const double ratio = double(task.total_transferred_bytes()) / double(task.fileSize());
    if (ratio > 0 && ratio < 1)
        task.setTask_state(NDTaskStateTransferring);
    else if (ratio == 0)
        task.setTask_state(NDTaskStateIdle);
}

void NDTaskHelper::setBlockFinishState(NDTaskInfo &task, qint64 index, bool error)
{
    // Returning before the flag is set keeps a failed block counted as missing.
    if (error) {
        task.setTask_state(NDTaskStateError);
        return;
    }
    std::optional<QList<bool>> bits = task.fileBits();
    // An index outside the flags marks nothing, but the state is still worked out again below.
    if (bits && index >= 0 && index < bits->size()) {
        (*bits)[index] = true;
        task.setFileBits(std::move(bits));
    }
    getTransferState(task);
}

bool NDTaskHelper::isFinishedAllBlocks(const NDTaskInfo &task)
{
    // A record without flags counts as finished here, while getTransferState asks for flags before
    // it calls a download complete.
    return !task.fileBits() || !task.fileBits()->contains(false);
}

QString NDTaskHelper::tmpFilePath(const QString &downloadPath)
{
    return downloadPath + QLatin1Char('.') + QLatin1String(NDUtil::kDownloadingExtension);
}

bool NDTaskHelper::createFile(const QString &downloadPath)
{
    createDir(downloadPath);
    const QString tmp = tmpFilePath(downloadPath);
    // An existing temporary file keeps its bytes, so a download can go on from it; a folder of
    // that name gives false.
    if (isFileExist(tmp))
        return QFileInfo(tmp).isFile();
    QFile file(tmp);
    // NewOnly makes the open fail if the name has appeared since the look above, instead of
    // emptying that file.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool NDTaskHelper::createEmptyTmpFile(const QString &downloadPath, bool clearWay)
{
    const QString tmp = tmpFilePath(downloadPath);
    const QByteArray encoded = QFile::encodeName(tmp);
    // The open is tried first: nearly always the folder is there and nothing
    // else is in the way, and a folder of many small files makes one of these
    // per file. A link in the temporary file's place fails it (O_NOFOLLOW),
    // and so does a missing folder; each is dealt with once.
    bool madeFolder = false;
    bool removedLink = false;
    for (;;) {
        // O_TRUNC drops the bytes of an earlier run, unlike createFile, so flags set for those
        // bytes no longer hold after this call.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return ::close(fd) == 0;
        if (errno == EINTR)
            continue;
        if (!clearWay)
            return false;
        // Each repair is tried once; without the two markers, a folder that cannot be made would
        // keep the loop going forever.
        if (errno == ENOENT && !madeFolder) {
            madeFolder = true;
            // The result is not needed here: if the folder is still missing, the next open fails
            // with ENOENT again and ends the loop.
            createDir(downloadPath);
        } else if (errno == ELOOP && !removedLink && QFileInfo(tmp).isSymLink()) {
            removedLink = true;
            if (!QFile::remove(tmp))
                return false;
        } else {
            return false;
        }
    }
}

// Brings the flags in line with the temporary file found on disk; true tells the caller that the
// record was changed.
bool NDTaskHelper::fitFlagsToFile(NDTaskInfo &task, qint64 tmpSize)
{
    if (!task.fileBits())
        return false;
    QList<bool> bits = *task.fileBits();
    const QList<bool> fresh = splitFileBits(task);
    if (bits.size() != fresh.size()) {
        // Flags made under another block size (or for another size) say
        // nothing about where this task's blocks lie.
        task.setFileBits(fresh);
        return true;
    }
    const qint64 block = blockSize(task);
    bool cleared = false;
    for (qsizetype i = 0; i < bits.size(); ++i) {
        // A block that ends past the file's end cannot be fully written. With blocks of 4, a task
        // of 10 bytes and a file of 8, block 1 ends at 8 and keeps its flag; block 2 ends at 10
        // and loses it. The zero-length block of an empty task keeps its flag even at size 0.
        if (bits.at(i) && block * i + blockLength(task, i) > tmpSize) {
            bits[i] = false;
            cleared = true;
        }
    }
    if (cleared)
        task.setFileBits(std::move(bits));
    return cleared;
}

std::optional<NDError> NDTaskHelper::finishedDownloadProblem(const NDTaskInfo &task, const QStringList &writtenDigests)
{
    const QString tmp = tmpFilePath(task.downloadPath());
    const auto problem = [](qint64 code, const QString &message) {
        return NDError{QStringLiteral("NDTransferErrorDomain"), code, message};
    };
    // One look, without following a link: a link in the temporary file's
    // place is no download of ours.
    struct stat file;
    if (::lstat(QFile::encodeName(tmp).constData(), &file) != 0 || !S_ISREG(file.st_mode))
        return problem(NDTransferErrorLocalFileNotFound,
                       QStringLiteral("The downloaded data of %1 is gone").arg(task.downloadPath()));
    // The cheap size check comes before any hashing, so a short or overlong file is never read.
    if (qint64(file.st_size) != task.fileSize())
        return problem(NDTransferErrorOther, QStringLiteral("The downloaded data of %1 has %2 bytes, not %3")
                                                 .arg(task.downloadPath())
                                                 .arg(qint64(file.st_size))
                                                 .arg(task.fileSize()));
    // Without a hash in the record, the matching size is all the proof there is.
    if (task.fileHash().isEmpty())
        return std::nullopt;
    // The digests were taken over the task's blocks: they stand for the
    // hash's blocks only where the two are cut alike. Where every block's is
    // known (the bytes written were hashed on their way in), nothing is read.
    const bool cutAlike = blockSize(task) == NDUtil::kHashBlockSize;
    // Rounded up, so one byte over a full block counts as two. An empty file counts 0 although
    // splitFileBits gives it one flag, so a one-entry digest list does not pass as all known and
    // the file is hashed instead.
    const qint64 blocks = (qint64(file.st_size) + NDUtil::kHashBlockSize - 1) / NDUtil::kHashBlockSize;
    const bool allKnown = cutAlike && writtenDigests.size() == blocks
        && std::none_of(writtenDigests.cbegin(), writtenDigests.cend(), [](const QString &d) { return d.isEmpty(); });
    const std::optional<QString> hash = allKnown ? std::optional<QString>(NDUtil::fileHashOfDigests(writtenDigests))
        : cutAlike                               ? NDUtil::fileHash(tmp, writtenDigests)
                                                 : NDUtil::fileHash(tmp);
    // A hash that could not be worked out is treated like a wrong one. Case is ignored because hex
    // digits may come in either.
    if (!hash || hash->compare(task.fileHash(), Qt::CaseInsensitive) != 0)
        return problem(NDTransferErrorOther,
                       QStringLiteral("The downloaded data of %1 does not match the server's file").arg(task.downloadPath()));
    return std::nullopt;
}

void NDTaskHelper::createDir(const QString &path)
{
    // The path is that of a file: its parent folder is made, with any missing ones above it. A
    // failure shows only when the file is opened.
    const QString folder = dirPath(path);
    if (!isFileExist(folder))
        QDir().mkpath(folder);
}

QString NDTaskHelper::dirPath(const QString &path)
{
    QString expanded = path;
    if (expanded.startsWith(QLatin1Char('~')))
        expanded.replace(0, 1, QDir::homePath());
    if (expanded.isEmpty())
        return path;
    // "/a/b" gives "/a", "/a" gives "/", a bare "a" gives a null string, and a trailing slash only
    // loses the slash: "/a/b/" gives "/a/b".
    const qsizetype slash = expanded.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return expanded.left(slash);
}

bool NDTaskHelper::isFileExist(const QString &path)
{
    return NBFileManager::isExistFile(path);
}

std::optional<qint64> NDTaskHelper::localFileSize(const QString &path)
{
    // Follows links, unlike the check of a finished download: a link to a file gives that file's
    // size. No value means the path could not be looked up, which keeps it apart from a size of 0.
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

namespace {

std::mutex &beforeSyncReplaceMutex()
{
    static std::mutex mutex;
    return mutex;
}

NDTaskHelper::BeforeSyncReplace &beforeSyncReplaceHook()
{
    // Hands out a reference to the shared hook, so callers hold beforeSyncReplaceMutex while they
    // use it.
    static NDTaskHelper::BeforeSyncReplace hook;
    return hook;
}

} // namespace

void NDTaskHelper::setBeforeSyncReplace(BeforeSyncReplace hook)
{
    std::lock_guard<std::mutex> guard(beforeSyncReplaceMutex());
    beforeSyncReplaceHook() = std::move(hook);
}

void NDTaskHelper::beforeSyncReplace(const NDTaskInfo &task)
{
    BeforeSyncReplace hook;
    {
        std::lock_guard<std::mutex> guard(beforeSyncReplaceMutex());
        // The hook is copied under the lock and run outside it, so a slow one holds up nobody and
        // one that calls setBeforeSyncReplace does not deadlock. A call under way may thus still
        // run a hook that has just been replaced.
        hook = beforeSyncReplaceHook();
    }
    if (hook)
        hook(task);
}

// True does not prove that the target exists: it is also the answer when there was no temporary
// file to move.
bool NDTaskHelper::downloadFinishRename(const QString &downloadPath, NDError *error)
{
    const QString tmp = tmpFilePath(downloadPath);
    NDError failure;
    // The rename itself never puts a file over a folder; what stands in the
    // way is looked at only when it failed. A first look at a new target's
    // name takes its folder's lock, which every file made or renamed in that
    // folder waits for, and so does each look at the temporary file: a
    // rename that succeeded has left nothing to check.
    if (!NBFileManager::replaceFile(tmp, downloadPath, &failure)) {
        // No temporary file: nothing to move, as when an earlier run of this
        // end moved it already.
        if (!isFileExist(tmp))
            return true;
        if (!error)
            return false;
        // A folder in the way is reported with a code of its own, whatever error the replace gave.
        if (QFileInfo(downloadPath).isDir())
            *error = NDError{NBFileManager::ErrorDomain, NBFileManager::WriteFileExistsError,
                             QStringLiteral("A folder is in the way of %1").arg(downloadPath)};
        else
            *error = failure.isNull() ? NDError{NBFileManager::ErrorDomain, NBFileManager::WriteUnknownError,
                                                QStringLiteral("The download could not be moved into place")}
                                      : failure;
        return false;
    }
    return true;
}

std::optional<QByteArray> NDTaskHelper::getLocalFileData(const QString &path, qint64 offset, qint64 length)
{
    QByteArray data;
    if (!getLocalFileData(path, offset, length, data))
        return std::nullopt;
    return data;
}

bool NDTaskHelper::getLocalFileData(const QString &path, qint64 offset, qint64 length, QByteArray &into)
{
    QString local = path;
    const QString marker = QStringLiteral("cameraImage:");
    const qsizetype at = local.indexOf(marker);
    // Everything up to and including the marker is dropped: "x/cameraImage:/p/a.jpg" opens
    // "/p/a.jpg".
    if (at >= 0)
        local = local.mid(at + marker.size());
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(offset))
        return false;
    // Cut to what the file holds: asking for 4 bytes at offset 8 of a 10-byte file gives 2, and at
    // offset 12 gives 0. Both return true, so the caller learns of a short block from the data's
    // size.
    const qint64 wanted = qBound<qint64>(0, qMin(length, file.size() - offset), length);
    // Moved out, not copied, so the buffer can stay unshared. A read that fails later leaves
    // `into` empty, while a failed open above leaves it as it was.
    QByteArray data = std::move(into);
    data.resize(wanted);   // reuses the allocation when `into` held the only reference
    qint64 done = 0;
    while (done < wanted) {
        const qint64 got = file.read(data.data() + done, wanted - done);
        if (got < 0)
            return false;
        // The file became shorter after its size was taken; the data is trimmed to what was read.
        if (got == 0)
            break;
        done += got;
    }
    data.resize(done);
    into = std::move(data);
    return true;
}

void NDTaskHelper::setFileAllHashes(QStringList &hashes, qint64 index, const QString &hash)
{
    // The list must already have a slot for the block, as it is never grown here. An empty hash is
    // ignored, so it cannot wipe out a known one.
    if (hashes.isEmpty() || NDUtil::IsEmpty(hash) || index < 0 || index > hashes.size() - 1)
        return;
    hashes[index] = hash;
}

void NDTaskHelper::resetTaskInfoProgress(NDTaskInfo &task, qint64 progress)
{
    task.setCurrentTransferbytes(progress);
}

std::optional<QVariantMap> NDTaskHelper::convertDataToDictionary(const QByteArray &data)
{
    // Only a null array is turned away here; an empty one that is not null still goes to the
    // parser.
    if (data.isNull())
        return std::nullopt;
    return NDUtil::stringToDictionary(QString::fromUtf8(data));
}

namespace {

std::optional<QString> linkRefusalBelowRoot(const NDTaskInfo &task, const QString &path, bool *found)
{
    // Set before the early returns, so a caller gets a defined answer, true, even where the link
    // check does not apply.
    if (found)
        *found = true;
    if (task.direction() != NDTransferDirectionSyncDownload || !task.syncDisk())
        return std::nullopt;
    // A folder record without a local root (one made for the engine alone)
    // has no root to keep the download inside.
    const QString root = task.syncDisk()->diskPath;
    if (root.isEmpty())
        return std::nullopt;
    return SyncDiskRules::linkRefusal(path, root, found);
}

} // namespace

std::optional<QString> NDTaskHelper::syncTargetRefusal(const NDTaskInfo &task, bool *targetFound)
{
    return linkRefusalBelowRoot(task, task.downloadPath(), targetFound);
}

std::optional<QString> NDTaskHelper::syncFolderRefusal(const NDTaskInfo &task)
{
    // Only the folder part is handed on, so the target's own name takes no part in this check;
    // syncTargetRefusal covers the full path.
    return linkRefusalBelowRoot(task, dirPath(task.downloadPath()), nullptr);
}

NDURLRequest NDTaskHelper::metadataRequest(const NDTaskInfo &task, const NetworkParam &param, bool pinned)
{
    QVariantMap params{{QStringLiteral("include_deleted"), QStringLiteral("false")},
                       {QStringLiteral("list"), QStringLiteral("false")},
                       {QStringLiteral("with_seed"), QStringLiteral("false")},
                       {QStringLiteral("limit"), QStringLiteral("1")},
                       {QStringLiteral("content_type"), QStringLiteral("file")},
                       {QStringLiteral("offset"), QStringLiteral("0")}};
    const auto addText = [&params](const char *key, const QString &value) {
        // An empty value leaves its key out of the query instead of sending it blank.
        if (!NDUtil::IsEmpty(value))
            params.insert(QLatin1String(key), value);
    };
    addText("prefix_neid", task.prefix_neid());
    addText("from", task.from());
    addText("path_type", task.path_type());
    // Pinned ties the question to the neid and rev in the record; otherwise neither is sent.
    if (pinned) {
        addText("neid", task.neid());
        addText("rev", task.rev());
    }
    return NDHttpClient::initWithHost(param.server, 2, QStringLiteral("/metadata/databox") + task.path(),
                                      QStringLiteral("GET"), params, param.sessionId)
        ->request();
}
