/*
 * Appends text to a log file whose path is worked out anew from the name and the current date on
 * each use. Lines formatted by writeLog go through writeLogData, which opens, appends and closes
 * the file under the mutex. No handle outlives a write, so a program running past midnight moves
 * on to the next day's file.
 */
#include "LogOperation.h"

#include "NDUtilFile.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

LogOperation::LogOperation(const QString &name)
    : m_logName(name)
{
    NDUtil::createFile(logFilePath());
}

QString LogOperation::logFilePath() const
{
    return QStringLiteral("%1/nimbra/nimbraBox/log/%2/%3.log")
        .arg(NDUtil::getDocumentFilePath(), m_logName, NDUtil::currentDate());
}

void LogOperation::writeLog(const QString &sourcePath, const QString &function, int lineNumber,
                            const QString &fileName, const QString &remark)
{
    static const QString separator = QStringLiteral("\u2014\u2014>");
    const QString line = NDUtil::currentDateAndTime() + separator + QFileInfo(sourcePath).fileName()
        + separator + function + separator + QString::number(lineNumber) + separator + fileName
        + separator + remark + u'\n';
    writeLogData(line.toUtf8());
}

void LogOperation::writeLogData(const QByteArray &data)
{
    const std::lock_guard lock(m_mutex);
    const QString path = logFilePath();
    // The file can be missing after a change of day or after clearLogFolder.
    if (!NDUtil::isExistFile(path, false))
        NDUtil::createFile(path);
    // Declared after the lock, so the file is closed, with its buffer written out, before the
    // mutex is released.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(data);
}

void LogOperation::clearTmpContent()
{
    const std::lock_guard lock(m_mutex);
    m_tmpContent.fill('\0');
    m_tmpContent.clear();
}

void LogOperation::clearLogFolder()
{
    const QString path = logFilePath();
    if (NDUtil::isExistFile(folderOf(path), true))
        QFile::remove(path);
}

qint64 LogOperation::logFolderSize() const
{
    const QString folder = folderOf(logFilePath());
    // The folder holds the files of other days under this name too; a missing folder counts as 0.
    return NDUtil::isExistFile(folder, true) ? NDUtil::folderSize(folder) : 0;
}
