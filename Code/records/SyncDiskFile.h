#pragma once

#include "Entry.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Last action taken for a file (`syncDiskFileType`).
enum SyncDiskFileType : qint32 {
    SyncDiskFileTypeDownload = 1,
    SyncDiskFileTypeUpload = 2,
    SyncDiskFileTypeDelete = 3,
    SyncDiskFileTypeRenameOrMove = 4,
};

// Task state of a row (`syncFileTaskType`).
enum SyncFileTaskType : qint32 {
    SyncFileTaskTypeNew = 1,      // not yet in step
    SyncFileTaskTypeInStep = 2,   // in step with the server
};

// One row of a sync folder's file table: what the sync engine last knew
// about one local file or folder.
class SyncDiskFile
{
public:
    SyncDiskFile() = default;

    // From the dictionary form, starting from an empty row (both codes 0).
    static SyncDiskFile initWithAttributes(const QVariant &attributes);
    // "fileId", "modifiedTime", "localMTime", "fileSize", "syncDiskId",
    // "parentFileId", "filePath", "createTime", the two codes and "entry";
    // userId is not part of it.
    QVariantMap objectToDictionary() const;
    // Every field but userId.
    SyncDiskFile copy() const;

    // The class operation fileId: the local identity of the path (the
    // upper-case MD5 of a folder's path, of a file's path, modification date
    // text and size; empty when nothing is there). Named apart from the field.
    static QString fileIdForPath(const QString &path);
    // Whether the path's extension is one of the ";"-separated items of the
    // filter (".tmp;.log"); a filter without ";" filters nothing.
    static bool isFilteredFile(const QString &path, const QString &filterType);

    qint32 syncDiskFileType = 0;
    qint32 syncFileTaskType = SyncFileTaskTypeNew;
    QString fileId;
    QString createTime;
    QString modifiedTime;
    QString localMTime;
    // The file's stamp when the row was last known in step (SyncFileStamp's
    // text); empty in rows written before stamps were stored.
    QString localStamp;
    qint64 fileSize = 0;
    QString syncDiskId;
    QString parentFileId;
    QString filePath;
    QString userId;        // filled only from the database column
    Entry entry;
};

Q_DECLARE_METATYPE(SyncDiskFile)
