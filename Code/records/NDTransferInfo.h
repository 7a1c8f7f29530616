#pragma once

#include "NDTransferDefines.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

class SyncDisk;

// The request to add a transfer: what a caller fills in before handing it to
// a transfer manager, which turns it into an NDTaskInfo.
class NDTransferInfo
{
public:
    // The id of a new task built from this request, computed at each read:
    // direction 7: MD5 of downloadPath / last component of path, then rev;
    // direction 6: MD5 of localPath, its modification date text and size (or
    // localPath alone when nothing is there), the file's sync identity;
    // any other: a fresh random UUID, different at every read.
    QString taskid() const;

    const QString &parentTransferId() const { return m_parentTransferId; }
    void setParentTransferId(const QString &value) { m_parentTransferId = value; }
    bool isOriginalImage() const { return m_isOriginalImage; }
    void setIsOriginalImage(bool value) { m_isOriginalImage = value; }
    bool isDir() const { return m_isDir; }
    void setIsDir(bool value) { m_isDir = value; }
    // Carried for callers; the engine does not read it.
    const QVariant &originalImageNum() const { return m_originalImageNum; }
    void setOriginalImageNum(const QVariant &value) { m_originalImageNum = value; }
    qint32 direction() const { return m_direction; }
    void setDirection(qint32 value) { m_direction = value; }
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 value) { m_fileSize = value; }
    const QString &mtime() const { return m_mtime; }
    void setMtime(const QString &value) { m_mtime = value; }
    qint64 total_transferred_bytes() const { return m_totalTransferredBytes; }
    void setTotal_transferred_bytes(qint64 value) { m_totalTransferredBytes = value; }
    const QString &downloadPath() const { return m_downloadPath; }
    void setDownloadPath(const QString &value) { m_downloadPath = value; }
    const QString &localPath() const { return m_localPath; }
    void setLocalPath(const QString &value) { m_localPath = value; }
    const QString &path() const { return m_path; }
    void setPath(const QString &value) { m_path = value; }
    const QString &path_type() const { return m_pathType; }
    void setPath_type(const QString &value) { m_pathType = value; }
    const QString &from() const { return m_from; }
    void setFrom(const QString &value) { m_from = value; }
    const QString &prefix_neid() const { return m_prefixNeid; }
    void setPrefix_neid(const QString &value) { m_prefixNeid = value; }
    const QString &neid() const { return m_neid; }
    void setNeid(const QString &value) { m_neid = value; }
    const QString &rev() const { return m_rev; }
    void setRev(const QString &value) { m_rev = value; }
    const QString &fileHash() const { return m_fileHash; }
    void setFileHash(const QString &value) { m_fileHash = value; }
    const QString &version() const { return m_version; }
    void setVersion(const QString &value) { m_version = value; }
    const std::shared_ptr<SyncDisk> &syncDisk() const { return m_syncDisk; }
    void setSyncDisk(std::shared_ptr<SyncDisk> value) { m_syncDisk = std::move(value); }
    const QString &syncDiskId() const { return m_syncDiskId; }
    void setSyncDiskId(const QString &value) { m_syncDiskId = value; }

private:
    QString m_parentTransferId;
    bool m_isOriginalImage = false;
    bool m_isDir = false;
    QVariant m_originalImageNum;
    qint32 m_direction = 0;
    qint64 m_fileSize = 0;
    QString m_mtime;
    qint64 m_totalTransferredBytes = 0;
    QString m_downloadPath;
    QString m_localPath;
    QString m_path;
    QString m_pathType;
    QString m_from;
    QString m_prefixNeid;
    QString m_neid;
    QString m_rev;
    QString m_fileHash;
    QString m_version;
    std::shared_ptr<SyncDisk> m_syncDisk;
    QString m_syncDiskId;
};

Q_DECLARE_METATYPE(NDTransferInfo)
