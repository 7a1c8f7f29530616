/*
 * Merges the transfer tasks of a remote folder into the listing of that folder. metaData fetches
 * the listing and, when it carries no error, has addTaskFileEntry edit its child list in place
 * before handing it back. An upload has no remote child yet, so it is appended as one; a download
 * is matched by path to a child that is already there.
 */
#include "NDMetadataCache.h"

#include "NDTaskManager.h"

#include <algorithm>

std::optional<EntryResponse> NDMetadataCache::metaData(const QString &path, bool bIncludeDeleted,
                                                       const QString &orderby, const QString &sort,
                                                       const QString &offset, qint64 count)
{
    std::optional<EntryResponse> response =
        refreshMetaDataWithPath(path, bIncludeDeleted, orderby, sort, offset, count);
    // An answer with errorInfo goes back untouched, so the caller still sees the error and no task
    // rows are mixed into it.
    if (response && !response->errorInfo)
        addTaskFileEntry(path, response->entry.entryArray);
    return response;
}

std::optional<EntryResponse> NDMetadataCache::refreshMetaDataWithPath(const QString &, bool, const QString &,
                                                                      const QString &, const QString &, qint64)
{
    return std::nullopt;
}

void NDMetadataCache::addTaskFileEntry(const QString &path, QList<Entry> &children)
{
    addTaskFileEntry(path, children, NDTaskManager());
}

void NDMetadataCache::addTaskFileEntry(const QString &path, QList<Entry> &children, const NDTaskManager &manager)
{
    QList<TaskInfo> tasks;
    manager.getTaskInfoByRemoteParentPath(path, tasks);
    for (const TaskInfo &task : tasks) {
        const TaskStats &stats = task.taskStat;
        if (!stats.sync_id.isEmpty())
            continue;
        // Text, not a boolean: the flag reader of the rights checks takes "1" as true and "0" as
        // false.
        const QString isDir = task.taskParam.is_dir ? QStringLiteral("1") : QStringLiteral("0");
        if (stats.direction == 0) {
            Entry entry;
            entry.isDir = isDir;
            entry.path = stats.dst_path;
            entry.bytes = QString::number(stats.precalc_total_bytes);
            entry.task_id = stats.task_id;
            entry.direction = stats.direction;
            entry.task_state = stats.task_state;
            children.append(entry);
            continue;
        }
        // Searched afresh for each task, because an append above may move the list's storage and
        // leave an older iterator dangling.
        const auto child = std::find_if(children.begin(), children.end(), [&](const Entry &entry) {
            return entry.path.toText() == stats.src_path;
        });
        if (child == children.end())
            continue;
        child->isDir = isDir;
        child->task_id = stats.task_id;
        child->direction = stats.direction;
        child->task_state = stats.task_state;
    }
}

QString NDMetadataCache::addSplashToPath(const QString &path)
{
    // "/a" becomes "/a/", "/a/" stays as it is, and an empty path becomes "/".
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
