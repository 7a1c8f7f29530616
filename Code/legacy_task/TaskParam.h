#pragma once

#include "LegacyRecordText.h"

#include <QString>
#include <QVariant>

// What one legacy transfer is asked to do. The two constructors give the
// defaults of an upload (direction 0, 4 MiB blocks) and of a download
// (direction 1, 128 KiB blocks); callers then set what their settings say.
struct TaskParam : LegacyTransferEnds
{
    static TaskParam initWithUploadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath);
    static TaskParam initWithDownloadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath);
    // Anything but a dictionary gives a record with every field zero or empty.
    static TaskParam initWithAttributes(const QVariant &attributes);

    // The stored form; the revision, base path, priority and password are not stored.
    OrderedDictionary objectToDictionary() const;
    // The sync id, revision, base path and password do not travel with a copy.
    TaskParam copy() const;

    bool is_dir = false;
    qint32 user_oper_type = 0;
    qint32 direction = 0;
    qint32 overwrite = 1;
    qint32 encryption = 0;
    QString sync_id;
    QString rev;
    QString base_path;
    qint64 priority_level = 100;
    QString password;
    qint64 max_thread_size = 5;
    qint64 block_size = 0;
};
