#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// A transfer record of the task database's older form. Its dictionary form
// has four decimal texts: "block_size", "direction", "fileSize" and "idDir".
struct NDDBDownloadModel
{
    QString userId;
    QString taskId;
    QString filePath;
    QString fileBitsString;   // block flags joined with ","
    QString downloadPath;
    QString reserved;
    QString localPath;
    qint32 downloadState = 0;
    qint32 direction = 0;
    qint64 block_size = 0;
    qint64 fileSize = 0;
    bool idDir = false;

    // Takes the four dictionary values; anything but a dictionary leaves the
    // record empty.
    static NDDBDownloadModel initWithAttributes(const QVariant &attributes);
    QVariantMap objectToDictionary() const;
    QString description() const;
};
