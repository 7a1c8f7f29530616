#pragma once

#include "Entry.h"
#include "HttpResponse.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class NDTaskManager;

// A folder listing with the unfinished legacy transfers of the folder shown
// among its children.
class NDMetadataCache
{
public:
    // The listing of the path, tasks merged in; nothing while no listing
    // source is attached (refreshMetaDataWithPath gives none).
    std::optional<EntryResponse> metaData(const QString &path, bool bIncludeDeleted, const QString &orderby,
                                          const QString &sort, const QString &offset, qint64 count);
    std::optional<EntryResponse> refreshMetaDataWithPath(const QString &path, bool bIncludeDeleted,
                                                         const QString &orderby, const QString &sort,
                                                         const QString &offset, qint64 count);

    // The tasks of the manager under the remote parent path, outside sync
    // folders: an upload becomes a new child, a download marks the child it
    // fetches. Without a manager the lookup is made on an empty one.
    void addTaskFileEntry(const QString &path, QList<Entry> &children);
    void addTaskFileEntry(const QString &path, QList<Entry> &children, const NDTaskManager &manager);

    // The path with a "/" at its end.
    static QString addSplashToPath(const QString &path);

    QVariantMap mapEntries;
    QVariantMap mapAllEntries;
    QStringList listChangedPath;
};
