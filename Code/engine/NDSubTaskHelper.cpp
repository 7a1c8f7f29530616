#include "NDSubTaskHelper.h"

#include "NDSubTaskDB.h"
#include "NDUtilFile.h"
#include "NDUtilText.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

NDSubTaskHelper &NDSubTaskHelper::sharedSubTaskHelper()
{
    static NDSubTaskHelper helper;
    return helper;
}

QString NDSubTaskHelper::fileHashPath(const QString &taskId)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_{}-]+$"));
    if (!safe.match(taskId).hasMatch())
        return QString();
    return NDUtil::dataFolderPath() + QStringLiteral("/subtask/%1.hash").arg(taskId);
}

QString NDSubTaskHelper::subTaskDBPath()
{
    return NDUtil::dataFolderPath() + QStringLiteral("/subtask/subtask.db");
}

void NDSubTaskHelper::markTaskBlockHash(const QString &hash, qint64 index, const QString &taskId)
{
    const QString path = fileHashPath(taskId);
    if (path.isNull())
        return;
    QMutexLocker lock(&m_lock);
    NDUtil::createFile(path);
    writHashToFile(path, hash, index);
}

bool NDSubTaskHelper::writHashToFile(const QString &path, const QString &hash, qint64 index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.seek(index * SlotSize) && file.write(hash.toUtf8()) == hash.toUtf8().size();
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
    QMutexLocker lock(&m_lock);
    QFile::remove(path);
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
