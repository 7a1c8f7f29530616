#include "NDSubTaskHelper.h"

#include "NDSubTaskDB.h"
#include "NDUtilFile.h"
#include "NDUtilText.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NDSubTaskHelper &NDSubTaskHelper::sharedSubTaskHelper()
{
    static NDSubTaskHelper helper;
    return helper;
}

namespace {

// Only what task ids are made of names a file: nothing else can reach
// outside the folder.
bool isFileSafeTaskId(const QString &taskId)
{
    if (taskId.isEmpty())
        return false;
    for (const QChar c : taskId) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'{' || u == u'}' || u == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

QString NDSubTaskHelper::fileHashPath(const QString &taskId)
{
    if (!isFileSafeTaskId(taskId))
        return QString();
    // Asked twice for every uploaded file: no look at the disk here. The
    // write makes the folders it finds missing; a read or a removal of a
    // file that is not there has nothing to do.
    return NDUtil::dataFolderLocation() + QStringLiteral("/subtask/") + taskId + QStringLiteral(".hash");
}

QString NDSubTaskHelper::subTaskDBPath()
{
    return NDUtil::dataFolderPath() + QStringLiteral("/subtask/subtask.db");
}

QMutex &NDSubTaskHelper::lockOf(const QString &taskId)
{
    return m_locks[qHash(taskId) % LockCount];
}

void NDSubTaskHelper::markTaskBlockHash(const QString &hash, qint64 index, const QString &taskId)
{
    const QString path = fileHashPath(taskId);
    if (path.isNull())
        return;
    QMutexLocker lock(&lockOf(taskId));
    // Every small file of a folder upload writes one slot into a file of its
    // own: the file is made, owner-only from the start, by the open that
    // writes it; its folder only when that open finds it missing.
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        NDUtil::createDir(QFileInfo(path).absolutePath());
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;
    writeSlot(fd, hash, index);
    ::close(fd);
}

bool NDSubTaskHelper::writHashToFile(const QString &path, const QString &hash, qint64 index)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeSlot(fd, hash, index);
    ::close(fd);
    return written;
}

bool NDSubTaskHelper::writeSlot(int fd, const QString &hash, qint64 index)
{
    // Owner-only, whoever made the file and however; a file system that
    // keeps no modes still gets the slot.
    struct stat info;
    if (::fstat(fd, &info) != 0 || (info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    const QByteArray bytes = hash.toUtf8();
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t put = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), index * SlotSize + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

QStringList NDSubTaskHelper::fileHash(const NDTaskInfo &task)
{
    QStringList hashes;
    const QString path = fileHashPath(task.taskId());
    if (!task.fileBits() || path.isNull())
        return hashes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return hashes;
    const QByteArray content = file.readAll();
    for (qint64 i = 0; i < task.fileBits()->size(); ++i)
        hashes << QString::fromUtf8(content.mid(i * SlotSize, SlotSize));
    return hashes;
}

void NDSubTaskHelper::deleteHashFile(const QString &taskId)
{
    const QString path = fileHashPath(taskId);
    if (path.isNull())
        return;
    QMutexLocker lock(&lockOf(taskId));
    ::unlink(QFile::encodeName(path).constData());
}

void NDSubTaskHelper::deleteSubTask(const QString &taskId, const QString &parentTaskId)
{
    deleteHashFile(taskId);
    NDSubTaskDB::shardSubTaskDB().deleteTaskWithParentTaskId(parentTaskId);
}

std::optional<NDTaskInfo> NDSubTaskHelper::subTask(const QString &taskId)
{
    return NDSubTaskDB::shardSubTaskDB().subTask(taskId);
}

void NDSubTaskHelper::setSubTaskFinished(const QString &taskId)
{
    NDSubTaskDB::shardSubTaskDB().setSubTaskFinished(taskId);
}
