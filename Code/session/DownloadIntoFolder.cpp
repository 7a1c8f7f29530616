/*
 * Filters the requested entries by whether they map to a local path, asks once about those already
 * present in the folder, and queues the rest as one batch of downloads. Declining the question
 * queues nothing, not even the entries without a namesake.
 */
#include "DownloadIntoFolder.h"

#include "AlertPresenter.h"
#include "NBLog.h"
#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "Workspace.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool isLockFile(const Entry &entry)
{
    return QFileInfo(entry.path.toText()).suffix() == QLatin1String("lock");
}

bool isFolderEntry(const Entry &entry)
{
    return entry.isDir.toBool();
}

// Uses lstat, so a symbolic link to a folder does not count as a folder.
bool isRealFolder(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Asks once; after a yes, moves aside what the downloads would not replace.
bool replaceExisting(const QList<Entry> &existing, const QString &folder, const QString &text)
{
    AlertRequest question;
    question.messageText = NDUtil::localized("Alert");
    question.informativeText = !text.isEmpty() ? text : NDUtil::localized(
        "A file or folder with the same name already exists. Replacing it will overwrite its current contents.");
    question.buttons = {NDUtil::localized("OK"), NDUtil::localized("Cancel")};
    // The answer is a button index: 0 is OK, and any other value keeps the existing items.
    if (AlertPresenter::shared().present(question) != 0)
        return false;

    NDUserSession *session = NDUserSession::shareUserSession();
    for (const Entry &entry : existing) {
        // An existing item whose entry ends in ".lock" keeps its transfer task and is not moved
        // aside.
        if (isLockFile(entry))
            continue;
        const QString local = NDUserSession::filePathWithBoxDataPath(entry.path, folder);
        session->removeTransferTask(entry.path);
        // A file over a file is replaced by the finished download in one
        // rename, so a failed download leaves the old one. Anything else
        // would not be replaced and is moved aside, never deleted.
        if (!isRealFolder(local) && !isFolderEntry(entry))
            continue;
        // A failed move is logged and does not hold back the download.
        if (!Workspace::moveToTrash(local))
            NBLogError(QStringLiteral("could not move %1 to the trash before its download").arg(local));
    }
    return true;
}

} // namespace

DownloadIntoFolder::Outcome DownloadIntoFolder::download(const QList<Entry> &entries, const QString &folder,
                                                        const QString &question)
{
    QList<Entry> safe;
    for (const Entry &entry : entries) {
        // A null path marks a name that cannot be placed in the folder. Such entries must go
        // before the existence check and replaceExisting, which build local paths from the names.
        if (NDUserSession::filePathWithBoxDataPath(entry.path, folder).isNull()) {
            NBLogError(QStringLiteral("refused to download %1: its name is not a local name").arg(entry.path.toText()));
            continue;
        }
        safe << entry;
    }
    if (safe.isEmpty())
        return {};
    const QList<Entry> existing = NDUserSession::isExistFileWithFilePath(folder, safe);
    if (!existing.isEmpty() && !replaceExisting(existing, folder, question))
        return {0, true};
    NDUserSession::shareUserSession()->addTaskArray(safe, NDTransferDirectionDownload, folder);
    return {safe.size(), false};
}
