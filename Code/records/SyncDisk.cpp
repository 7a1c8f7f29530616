#include "SyncDisk.h"

#include "NDDictionaryHelper.h"
#include "NDUtilText.h"

namespace {

QVariant scalarValue(const NDScalar &value)
{
    return value.isAbsent() ? QVariant::fromValue(nullptr) : value.toVariant();
}

QVariant textValue(const QString &value)
{
    return value.isNull() ? QVariant::fromValue(nullptr) : QVariant(value);
}

} // namespace

SyncDisk SyncDisk::initWithAttributes(const QVariant &attributes)
{
    SyncDisk disk;
    disk.isAutoSync = false;
    disk.syncType = 0;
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
    const QVariant root = nd_dictionaryValueForKey(dict, QStringLiteral("otherParam"));
    if (root.typeId() == QMetaType::QVariantMap)
        disk.romteEntry = Entry::initWithAttributes(root).value_or(Entry());
    return disk;
}

QVariantMap SyncDisk::objectToDictionary() const
{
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
    if (!filterType.isNull())
        dict.insert(QStringLiteral("filterType"), filterType);
    return dict;
}

SyncDisk SyncDisk::copy() const
{
    SyncDisk disk(*this);
    disk.romteEntry = entryCopy(romteEntry);
    return disk;
}

// The entry read back from its dictionary form (Entry::initWithAttributes of
// entryDictionary), worked out field by field: every row the sync writes
// holds one, and the trip through a dictionary cost more than the write. A
// field both forms name alike survives, an absent one as the null; the others
// are lost, the children too; a restricted entry leaves nothing. The hash and
// the folder flag are carried over.
Entry SyncDisk::entryCopy(const Entry &entry)
{
    const auto kept = [](const NDScalar &value) { return value.isAbsent() ? NDScalar::null() : value; };
    const auto address = [&kept](const NDScalar &value) {
        return value.isNumber() ? NDScalar(value.toText()) : kept(value);
    };
    Entry copy;
    const bool restricted = !entry.access_restriction.isEmpty() && entry.access_restriction.toBool();
    if (!restricted) {
        copy.rev_index = kept(entry.rev_index);
        copy.action = kept(entry.action);
        copy.authable = kept(entry.authable);
        copy.bytes = kept(entry.bytes);
        copy.creator = kept(entry.creator);
        copy.lpath = kept(entry.lpath);
        copy.modified = kept(entry.modified);
        copy.nsid = kept(entry.nsid);
        copy.path = kept(entry.path);
        copy.path_type = kept(entry.path_type);
        copy.size = kept(entry.size);
        copy.team = kept(entry.team);
        copy.teamId = QStringLiteral("0");
        copy.rev = kept(entry.rev);
        copy.from = address(entry.from);
        copy.neid = kept(entry.neid);
        copy.prefix_neid = address(entry.prefix_neid);
        copy.desc = kept(entry.desc);
        copy.lock_uid = kept(entry.lock_uid);
        copy.dir_type = kept(entry.dir_type);
        copy.access_restriction = kept(entry.access_restriction);
        copy.region_id = kept(entry.region_id);
        copy.bookmark_id = kept(entry.bookmark_id);
        copy.recycle_id = entry.recycle_id.isNull() ? QStringLiteral("(null)") : entry.recycle_id;
    }
    copy.fileHash = entry.fileHash;
    copy.isDir = entry.isDir;
    return copy;
}

QVariantMap SyncDisk::entryDictionary(const Entry &entry)
{
    QVariantList children;
    children.reserve(entry.entryArray.size());
    for (const Entry &child : entry.entryArray)
        children << entryDictionary(child);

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
    switch (syncType) {
    case SyncDiskTypeBothWays: return NDUtil::getLocalizedStringBy(QStringLiteral("BothWay"));
    case SyncDiskTypeUploadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Upload"));
    case SyncDiskTypeDownloadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Download"));
    default: return QStringLiteral("");
    }
}
