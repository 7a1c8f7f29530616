/*
 * Converts the rows of a sync folder's file table to and from their dictionary form, and decides
 * whether a path is excluded by the folder's extension filter. The remote entry is nested under
 * "entry", written by SyncDisk::entryDictionary and read by Entry's own reader. The keys in the
 * reader and the writer have to stay in step.
 */
#include "SyncDiskFile.h"

#include "NDDictionaryHelper.h"
#include "NDUtilHash.h"
#include "SyncDisk.h"

#include <QFileInfo>

SyncDiskFile SyncDiskFile::initWithAttributes(const QVariant &attributes)
{
    SyncDiskFile file;
    // A new row starts as SyncFileTaskTypeNew; here the code is cleared, so that a dictionary
    // without it yields 0 and not "new".
    file.syncFileTaskType = 0;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return file;
    const QVariantMap dict = attributes.toMap();
    auto text = [&dict](const char *key) { return nd_stringValueForKey(dict, QString::fromLatin1(key), QString()); };

    file.fileId = text("fileId");
    file.modifiedTime = text("modifiedTime");
    file.localMTime = text("localMTime");
    file.fileSize = nd_longlongValueForKey(dict, QStringLiteral("fileSize"), 0);
    file.syncDiskId = text("syncDiskId");
    file.parentFileId = text("parentFileId");
    file.filePath = text("filePath");
    file.createTime = text("createTime");
    file.syncDiskFileType = nd_intValueForKey(dict, QStringLiteral("syncDiskFileType"), 0);
    file.syncFileTaskType = nd_intValueForKey(dict, QStringLiteral("syncFileTaskType"), 0);
    // A missing or unusable entry leaves the default one and does not reject the row.
    const QVariant entry = nd_dictionaryValueForKey(dict, QStringLiteral("entry"));
    if (entry.typeId() == QMetaType::QVariantMap)
        file.entry = Entry::initWithAttributes(entry).value_or(Entry());
    return file;
}

// localStamp is not written either, so a row read back from this has an empty stamp and is
// compared by localMTime to the second.
QVariantMap SyncDiskFile::objectToDictionary() const
{
    return QVariantMap{
        {QStringLiteral("fileId"), fileId},
        {QStringLiteral("modifiedTime"), modifiedTime},
        {QStringLiteral("localMTime"), localMTime},
        {QStringLiteral("fileSize"), fileSize},
        {QStringLiteral("syncDiskId"), syncDiskId},
        {QStringLiteral("parentFileId"), parentFileId},
        {QStringLiteral("filePath"), filePath},
        {QStringLiteral("createTime"), createTime},
        {QStringLiteral("syncDiskFileType"), syncDiskFileType},
        {QStringLiteral("syncFileTaskType"), syncFileTaskType},
        {QStringLiteral("entry"), SyncDisk::entryDictionary(entry)},
    };
}

// The entry is copied as it stands, not through SyncDisk::entryCopy, so its children are kept.
SyncDiskFile SyncDiskFile::copy() const
{
    SyncDiskFile file(*this);
    file.userId.clear();
    return file;
}

QString SyncDiskFile::fileIdForPath(const QString &path)
{
    return NDUtil::fileId(path);
}

bool SyncDiskFile::isFilteredFile(const QString &path, const QString &filterType)
{
    // A single extension needs the separator too: ".tmp;" filters, ".tmp" does not.
    if (!filterType.contains(u';'))
        return false;
    // The suffix is what follows the last dot, so "a.tar.gz" is tested as ".gz". The comparison is
    // case-sensitive and exact: ".TMP" or an item with a blank before it does not match ".tmp".
    // Empty items, such as the one after a final ";", are skipped.
    const QString suffix = QFileInfo(path).suffix();
    const QString candidate = u'.' + suffix;
    const QStringList items = filterType.split(u';');
    for (const QString &item : items) {
        if (!item.isEmpty() && item == candidate)
            return true;
    }
    return false;
}
