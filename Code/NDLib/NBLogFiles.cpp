/*
 * Manages log files that carry their creation time in their names. Age is read from the name, not
 * from the file system, so strFromDate and dateFromStr must stay exact opposites. currentFileName
 * picks the name and remembers it under a mutex, pruning old files when it moves to a new one;
 * makeSureFileExist then creates the file.
 */
#include "NBLog.h"

#include "NBFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <mutex>

namespace {

const QString Prefix = QStringLiteral("NimbraBox");
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
constexpr qint64 MaxFileSize = 200000000;
constexpr int KeptOlderFiles = 5;

std::mutex currentNameMutex;
QString currentName;

QString pathInLogFolder(const QString &name)
{
    return NBLog::logDirectory() + u'/' + name;
}

// The time in a name "NimbraBox_<time>.log"; invalid for any other name (the
// rolling files "NimbraBox.log", "NimbraBox.1.log" share the folder).
QDateTime dateOfName(const QString &name)
{
    // "NimbraBox_<time>.log" splits into two pieces and the second, less ".log", is the time;
    // "NimbraBox.1.log" has no underscore and stays one piece.
    const QStringList pieces = name.split(u'_');
    if (pieces.size() < 2)
        return {};
    return NBLog::dateFromStr(QString(pieces.at(1)).remove(QStringLiteral(".log")));
}

QStringList datedFileNames()
{
    QStringList names;
    const QStringList entries = QDir(NBLog::logDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        // The prefix is checked here because dateOfName looks only at what follows the underscore.
        if (entry.startsWith(Prefix) && dateOfName(entry).isValid())
            names << entry;
    }
    return names;
}

// The entry whose time is the best by `better`, starting from `start`; empty
// when none beats it.
template<typename Better>
QString bestFileName(const QDateTime &start, Better better)
{
    QDateTime best = start;
    QString bestName;
    for (const QString &name : datedFileNames()) {
        const QDateTime date = dateOfName(name);
        if (better(date, best)) {
            best = date;
            bestName = name;
        }
    }
    return bestName;
}

} // namespace

void NBLog::clear()
{
    const QDir folder(logDirectory());
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // A link to a folder is removed as a link, leaving the contents of its target alone.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

qint64 NBLog::fileSize(const QString &name)
{
    const QFileInfo info(pathInLogFolder(name));
    return info.exists() ? info.size() : -1;
}

bool NBLog::fileCanWrite(const QString &name)
{
    const qint64 size = fileSize(name);
    // A missing file counts as not writable, so currentFileName replaces a remembered name whose
    // file was deleted or never created.
    return size != -1 && size < MaxFileSize;
}

QString NBLog::newFileName()
{
    return QStringLiteral("%1_%2.log").arg(Prefix, strFromDate(QDateTime::currentDateTime()));
}

QString NBLog::earliestFileName()
{
    // Starting from now means that files dated in the future are never picked.
    return bestFileName(QDateTime::currentDateTime(),
                        [](const QDateTime &date, const QDateTime &best) { return date < best; });
}

QString NBLog::latestFileName()
{
    return bestFileName(QDateTime::fromSecsSinceEpoch(0),
                        [](const QDateTime &date, const QDateTime &best) { return date > best; });
}

QString NBLog::currentFileName()
{
    // Held across the check, the pruning and the choice, so two threads cannot both roll over. The
    // mutex is not recursive: nothing called below may call currentFileName.
    const std::lock_guard lock(currentNameMutex);
    if (!currentName.isEmpty() && !fileCanWrite(currentName)) {
        // The new file does not exist yet, so the count below covers older files only: with 7
        // dated files, extra starts at 2, the two earliest go and 5 remain.
        currentName = newFileName();
        // Only this helper's own files count, and pruning stops when no dated
        // file is left, so the rolling files and the folder itself are safe.
        for (qsizetype extra = datedFileNames().size() - KeptOlderFiles; extra > 0; --extra) {
            const QString earliest = earliestFileName();
            if (earliest.isEmpty())
                break;
            QFile::remove(pathInLogFolder(earliest));
        }
    }
    if (currentName.isEmpty()) {
        // With no name remembered yet, the newest dated file on disk is continued.
        currentName = latestFileName();
        if (currentName.isEmpty())
            currentName = newFileName();
    }
    return currentName;
}

void NBLog::makeSureFileExist()
{
    const QString path = pathInLogFolder(currentFileName());
    if (!NBFileManager::isExistFile(path))
        NBFileManager::createFile(path);
}

QString NBLog::strFromDate(const QDateTime &date)
{
    // The C locale keeps the names the same whatever the user's language, so they can be parsed
    // again later.
    return QLocale::c().toString(date.toLocalTime(), DateFormat);
}

QDateTime NBLog::dateFromStr(const QString &text)
{
    return QLocale::c().toDateTime(text, DateFormat);
}
