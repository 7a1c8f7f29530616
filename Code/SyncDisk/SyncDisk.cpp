/*
 * Turns a sync folder record into a key/value map and back, and makes copies of it. The map is
 * flat except for the remote entry, which sits under "otherParam" as a map of its own and holds
 * its children as further nested maps. Copying an entry takes the same route, out to the map and
 * back, so the map decides which of its fields survive a copy. Whoever adds a field has to extend
 * both directions.
 */
#include "SyncDisk.h"

#include "NDDictionaryHelper.h"
#include "NDUtilText.h"

namespace {

// An absent scalar is stored as an explicit null, so its key stays in the map instead of going
// missing.
QVariant scalarValue(const NDScalar &value)
{
    return value.isAbsent() ? QVariant::fromValue(nullptr) : value.toVariant();
}

// Only a null string becomes a null value; an empty but non-null string stays a string.
QVariant textValue(const QString &value)
{
    return value.isNull() ? QVariant::fromValue(nullptr) : QVariant(value);
}

} // namespace

SyncDisk SyncDisk::initWithAttributes(const QVariant &attributes)
{
    SyncDisk disk;
    // Set before the type check, because the early return below hands this record out as it is.
    disk.isAutoSync = false;
    disk.syncType = 0;
    // Anything but a QVariantMap gives a record with default values, not an error, so callers that
    // care must look at diskId.
    if (attributes.typeId() != QMetaType::QVariantMap)
        return disk;
    const QVariantMap dict = attributes.toMap();

    disk.diskId = nd_stringValueForKey(dict, QStringLiteral("diskId"), QString());
    disk.createTime = nd_stringValueForKey(dict, QStringLiteral("createTime"), QString());
    disk.diskName = nd_stringValueForKey(dict, QStringLiteral("diskName"), QString());
    disk.diskPath = nd_stringValueForKey(dict, QStringLiteral("diskPath"), QString());
    disk.deltaCursor = nd_stringValueForKey(dict, QStringLiteral("deltaCursor"), QString());
    disk.filterType = nd_stringValueForKey(dict, QStringLiteral("filterType"), QString());
    disk.syncType = nd_intValueForKey(dict, QStringLiteral("syncType"), 0);
    disk.isAutoSync = nd_boolValueForKey(dict, QStringLiteral("isAutoSync"), false);
    disk.workingState = nd_intValueForKey(dict, QStringLiteral("workingState"), 0);
    // The remote entry is read only when it is a map itself. One that cannot be parsed becomes an
    // empty Entry, and the folder's other fields are kept.
    const QVariant root = nd_dictionaryValueForKey(dict, QStringLiteral("otherParam"));
    if (root.typeId() == QMetaType::QVariantMap)
        disk.romteEntry = Entry::initWithAttributes(root).value_or(Entry());
    return disk;
}

QVariantMap SyncDisk::objectToDictionary() const
{
    // A null cursor is written as an empty string, so the map does not tell a null cursor from an
    // empty one.
    QVariantMap dict{
        {QStringLiteral("diskId"), diskId},
        {QStringLiteral("createTime"), createTime},
        {QStringLiteral("diskName"), diskName},
        {QStringLiteral("diskPath"), diskPath},
        {QStringLiteral("deltaCursor"), deltaCursor.isNull() ? QStringLiteral("") : deltaCursor},
        {QStringLiteral("syncType"), syncType},
        {QStringLiteral("isAutoSync"), isAutoSync},
        {QStringLiteral("workingState"), workingState},
        {QStringLiteral("otherParam"), entryDictionary(romteEntry)},
    };
    // filterType is left out when null, and the reader falls back to a null string for it.
    if (!filterType.isNull())
        dict.insert(QStringLiteral("filterType"), filterType);
    return dict;
}

// The plain copy takes over all fields; the remote entry is then replaced by one rebuilt from its
// map.
SyncDisk SyncDisk::copy() const
{
    SyncDisk disk(*this);
    disk.romteEntry = entryCopy(romteEntry);
    return disk;
}

Entry SyncDisk::entryCopy(const Entry &entry)
{
    // The hash and the folder flag are set again from the source, so they match it whatever the
    // parsing made of them. This holds for the top entry only; its children come from the map
    // alone.
    Entry copy = Entry::initWithAttributes(entryDictionary(entry)).value_or(Entry());
    copy.fileHash = entry.fileHash;
    copy.isDir = entry.isDir;
    return copy;
}

QVariantMap SyncDisk::entryDictionary(const Entry &entry)
{
    // Recurses through the children before the entry's own map is built. An entry with two
    // children, one of which has a child, takes four calls. A leaf ends the recursion with an
    // empty list.
    QVariantList children;
    children.reserve(entry.entryArray.size());
    for (const Entry &child : entry.entryArray)
        children << entryDictionary(child);

    // Scalars go through scalarValue and nullable strings through textValue; direction, task_state
    // and beingEdited are stored directly. A field of Entry missing from this list is lost in
    // entryCopy unless it is set there by hand.
    return QVariantMap{
        {QStringLiteral("accessMode"), scalarValue(entry.accessMode)},
        {QStringLiteral("action"), scalarValue(entry.action)},
        {QStringLiteral("authable"), scalarValue(entry.authable)},
        {QStringLiteral("bytes"), scalarValue(entry.bytes)},
        {QStringLiteral("clientMtime"), scalarValue(entry.clientMtime)},
        {QStringLiteral("creator"), scalarValue(entry.creator)},
        {QStringLiteral("deliveryCode"), scalarValue(entry.deliveryCode)},
        {QStringLiteral("fileHash"), scalarValue(entry.fileHash)},
        {QStringLiteral("isDeleted"), scalarValue(entry.isDeleted)},
        {QStringLiteral("rev_index"), scalarValue(entry.rev_index)},
        {QStringLiteral("isDir"), scalarValue(entry.isDir)},
        {QStringLiteral("isShared"), scalarValue(entry.isShared)},
        {QStringLiteral("lpath"), scalarValue(entry.lpath)},
        {QStringLiteral("modified"), scalarValue(entry.modified)},
        {QStringLiteral("path_type"), scalarValue(entry.path_type)},
        {QStringLiteral("from"), scalarValue(entry.from)},
        {QStringLiteral("prefix_neid"), scalarValue(entry.prefix_neid)},
        {QStringLiteral("nsid"), scalarValue(entry.nsid)},
        {QStringLiteral("path"), scalarValue(entry.path)},
        {QStringLiteral("size"), scalarValue(entry.size)},
        {QStringLiteral("team"), scalarValue(entry.team)},
        {QStringLiteral("teamId"), textValue(entry.teamId)},
        {QStringLiteral("rev"), scalarValue(entry.rev)},
        {QStringLiteral("desc"), scalarValue(entry.desc)},
        {QStringLiteral("entryArray"), children},
        {QStringLiteral("task_id"), textValue(entry.task_id)},
        {QStringLiteral("direction"), entry.direction},
        {QStringLiteral("task_state"), entry.task_state},
        {QStringLiteral("owner"), scalarValue(entry.owner)},
        {QStringLiteral("bookmark_id"), scalarValue(entry.bookmark_id)},
        {QStringLiteral("has_docs_lock"), scalarValue(entry.has_docs_lock)},
        {QStringLiteral("lock_uid"), scalarValue(entry.lock_uid)},
        {QStringLiteral("neid"), scalarValue(entry.neid)},
        {QStringLiteral("dir_type"), scalarValue(entry.dir_type)},
        {QStringLiteral("beingEdited"), entry.beingEdited},
        {QStringLiteral("folder_dc_type"), scalarValue(entry.folder_dc_type)},
        {QStringLiteral("access_restriction"), scalarValue(entry.access_restriction)},
        {QStringLiteral("region_id"), scalarValue(entry.region_id)},
        {QStringLiteral("recycle_id"), textValue(entry.recycle_id)},
    };
}

QString SyncDisk::syncTyoeDescription() const
{
    // A type that is none of the three gives an empty text, so a caller can show the result
    // without checking the type first.
    switch (syncType) {
    case SyncDiskTypeBothWays: return NDUtil::getLocalizedStringBy(QStringLiteral("BothWay"));
    case SyncDiskTypeUploadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Upload"));
    case SyncDiskTypeDownloadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Download"));
    default: return QStringLiteral("");
    }
}
