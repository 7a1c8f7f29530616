#pragma once

#include "Entry.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Direction of a sync folder (`syncType`).
enum SyncDiskType : qint32 {
    SyncDiskTypeBothWays = 1,
    SyncDiskTypeUploadOnly = 2,
    SyncDiskTypeDownloadOnly = 3,
};

// State of a sync folder (`workingState`).
enum SyncDiskWorkingState : qint32 {
    SyncDiskStateNone = 0,          // a fresh record before its first state
    SyncDiskStateWaiting = 1,
    SyncDiskStateRunning = 2,
    SyncDiskStatePaused = 3,
    SyncDiskStateDone = 4,
    SyncDiskStateDoneWithFailures = 5,
    SyncDiskStateUnavailable = 6,   // local root missing, or remote root gone or forbidden
};

// One sync folder: a local folder kept in step with a remote folder. The
// sync-folder table stores its dictionary form as JSON text. Records are
// matched by diskId, never by identity; a copy has its own remote root entry.
class SyncDisk
{
public:
    SyncDisk() = default;

    // A record from the dictionary form, starting from an empty record (type
    // 0, manual): a missing key leaves its field empty. Anything but a
    // dictionary gives an empty record.
    static SyncDisk initWithAttributes(const QVariant &attributes);
    QVariantMap objectToDictionary() const;

    // A record whose remote root is an entryCopy of this one's.
    SyncDisk copy() const;
    // A new entry made from the dictionary form of the given one, with its
    // fileHash and isDir carried over.
    static Entry entryCopy(const Entry &entry);
    // The dictionary form of an entry: every field under its own name.
    static QVariantMap entryDictionary(const Entry &entry);
    // The text NDUtil::dictionaryToString gives the dictionary form, written
    // without making the dictionary: every row the sync writes holds one.
    static QString entryText(const Entry &entry);

    // Localised label of the type; empty for an unknown type.
    QString syncTyoeDescription() const;
    bool isBilateralSync() const { return syncType == SyncDiskTypeBothWays; }
    bool isUploadOnly() const { return syncType == SyncDiskTypeUploadOnly; }
    bool isDownloadOnly() const { return syncType == SyncDiskTypeDownloadOnly; }

    bool isAutoSync = true;
    qint32 syncType = SyncDiskTypeBothWays;
    qint32 workingState = SyncDiskStateNone;
    QString diskId;       // local identity of the root folder; names its file table
    QString createTime;   // "yyyy-MM-dd HH:mm:ss"
    QString diskName;     // last component of the local root
    QString diskPath;     // absolute local root
    QString filterType;   // extensions such as ".tmp;.log"; null when there is none
    QString deltaCursor;  // change-feed cursor; empty before the first answer
    Entry romteEntry;     // the remote root folder
};

Q_DECLARE_METATYPE(SyncDisk)
