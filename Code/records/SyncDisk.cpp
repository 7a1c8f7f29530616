/*
 * Turns sync folder records and their remote entries into dictionaries and text, and reads folder
 * records back. One sorted table of entry members feeds both entryDictionary and entryText, so the
 * two forms share their keys, values and order. A folder record nests the dictionary of its remote
 * root under "otherParam", and initWithAttributes reads it from there through Entry's own reader.
 * entryCopy reproduces that round trip by hand and does not use the table, so a change to the
 * entry's fields or to its reader has to be made there as well.
 */
#include "SyncDisk.h"

#include "NDDictionaryHelper.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"

#include <algorithm>

namespace {

// An absent scalar becomes a variant holding nullptr, not an invalid variant, so the key stays in
// the dictionary with an explicit null.
QVariant scalarValue(const NDScalar &value)
{
    return value.isAbsent() ? QVariant::fromValue(nullptr) : value.toVariant();
}

// The test is for a null string, not an empty one: a null text is written as null, while "" is
// kept as an empty text.
QVariant textValue(const QString &value)
{
    return value.isNull() ? QVariant::fromValue(nullptr) : QVariant(value);
}

// The entry's members under their own names, in key order: the order of the
// dictionary form, and of its text.
struct EntryMember
{
    QString key;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must take
    // all they need from the entry passed in.
    QVariant (*value)(const Entry &);
};

// Recursive by way of entryDictionary, which calls this again for the children of each child. The
// depth of the calls follows the depth of the entry tree; an entry without children gives an empty
// list, not a null.
QVariant children(const Entry &entry)
{
    QVariantList list;
    list.reserve(entry.entryArray.size());
    for (const Entry &child : entry.entryArray)
        list << SyncDisk::entryDictionary(child);
    return list;
}

// The table is built at the first call and kept for the life of the program, so the returned
// reference stays valid. A field added to Entry reaches the dictionary and the text when a row is
// added here; the place of the row does not matter, because the list is sorted afterwards. The
// rows without scalarValue or textValue, such as direction and beingEdited, hold plain values that
// have no null form.
const QList<EntryMember> &entryMembers()
{
    static const QList<EntryMember> members = [] {
        QList<EntryMember> list{
            {QStringLiteral("accessMode"), [](const Entry &e) -> QVariant { return scalarValue(e.accessMode); }},
            {QStringLiteral("action"), [](const Entry &e) -> QVariant { return scalarValue(e.action); }},
            {QStringLiteral("authable"), [](const Entry &e) -> QVariant { return scalarValue(e.authable); }},
            {QStringLiteral("bytes"), [](const Entry &e) -> QVariant { return scalarValue(e.bytes); }},
            {QStringLiteral("clientMtime"), [](const Entry &e) -> QVariant { return scalarValue(e.clientMtime); }},
            {QStringLiteral("creator"), [](const Entry &e) -> QVariant { return scalarValue(e.creator); }},
            {QStringLiteral("deliveryCode"), [](const Entry &e) -> QVariant { return scalarValue(e.deliveryCode); }},
            {QStringLiteral("fileHash"), [](const Entry &e) -> QVariant { return scalarValue(e.fileHash); }},
            {QStringLiteral("isDeleted"), [](const Entry &e) -> QVariant { return scalarValue(e.isDeleted); }},
            {QStringLiteral("rev_index"), [](const Entry &e) -> QVariant { return scalarValue(e.rev_index); }},
            {QStringLiteral("isDir"), [](const Entry &e) -> QVariant { return scalarValue(e.isDir); }},
            {QStringLiteral("isShared"), [](const Entry &e) -> QVariant { return scalarValue(e.isShared); }},
            {QStringLiteral("lpath"), [](const Entry &e) -> QVariant { return scalarValue(e.lpath); }},
            {QStringLiteral("modified"), [](const Entry &e) -> QVariant { return scalarValue(e.modified); }},
            {QStringLiteral("path_type"), [](const Entry &e) -> QVariant { return scalarValue(e.path_type); }},
            {QStringLiteral("from"), [](const Entry &e) -> QVariant { return scalarValue(e.from); }},
            {QStringLiteral("prefix_neid"), [](const Entry &e) -> QVariant { return scalarValue(e.prefix_neid); }},
            {QStringLiteral("nsid"), [](const Entry &e) -> QVariant { return scalarValue(e.nsid); }},
            {QStringLiteral("path"), [](const Entry &e) -> QVariant { return scalarValue(e.path); }},
            {QStringLiteral("size"), [](const Entry &e) -> QVariant { return scalarValue(e.size); }},
            {QStringLiteral("team"), [](const Entry &e) -> QVariant { return scalarValue(e.team); }},
            {QStringLiteral("teamId"), [](const Entry &e) -> QVariant { return textValue(e.teamId); }},
            {QStringLiteral("rev"), [](const Entry &e) -> QVariant { return scalarValue(e.rev); }},
            {QStringLiteral("desc"), [](const Entry &e) -> QVariant { return scalarValue(e.desc); }},
            {QStringLiteral("entryArray"), [](const Entry &e) -> QVariant { return children(e); }},
            {QStringLiteral("task_id"), [](const Entry &e) -> QVariant { return textValue(e.task_id); }},
            {QStringLiteral("direction"), [](const Entry &e) -> QVariant { return e.direction; }},
            {QStringLiteral("task_state"), [](const Entry &e) -> QVariant { return e.task_state; }},
            {QStringLiteral("owner"), [](const Entry &e) -> QVariant { return scalarValue(e.owner); }},
            {QStringLiteral("bookmark_id"), [](const Entry &e) -> QVariant { return scalarValue(e.bookmark_id); }},
            {QStringLiteral("has_docs_lock"), [](const Entry &e) -> QVariant { return scalarValue(e.has_docs_lock); }},
            {QStringLiteral("lock_uid"), [](const Entry &e) -> QVariant { return scalarValue(e.lock_uid); }},
            {QStringLiteral("neid"), [](const Entry &e) -> QVariant { return scalarValue(e.neid); }},
            {QStringLiteral("dir_type"), [](const Entry &e) -> QVariant { return scalarValue(e.dir_type); }},
            {QStringLiteral("beingEdited"), [](const Entry &e) -> QVariant { return e.beingEdited; }},
            {QStringLiteral("folder_dc_type"), [](const Entry &e) -> QVariant { return scalarValue(e.folder_dc_type); }},
            {QStringLiteral("access_restriction"), [](const Entry &e) -> QVariant { return scalarValue(e.access_restriction); }},
            {QStringLiteral("region_id"), [](const Entry &e) -> QVariant { return scalarValue(e.region_id); }},
            {QStringLiteral("recycle_id"), [](const Entry &e) -> QVariant { return textValue(e.recycle_id); }},
        };
        // QVariantMap orders its keys by itself, but entryText passes on a plain list, so this
        // sort is what gives the text the same order as the dictionary. The comparison goes by
        // character code: "accessMode" comes before "access_restriction", because "M" sorts before
        // "_".
        std::sort(list.begin(), list.end(), [](const EntryMember &a, const EntryMember &b) { return a.key < b.key; });
        return list;
    }();
    return members;
}

} // namespace

SyncDisk SyncDisk::initWithAttributes(const QVariant &attributes)
{
    SyncDisk disk;
    // These two assignments replace the defaults of the class, which are automatic and both ways.
    // Without them, input that is not a dictionary would yield a folder that syncs by itself in
    // both directions; type 0 matches none of the three direction tests.
    disk.isAutoSync = false;
    disk.syncType = 0;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return disk;
    const QVariantMap dict = attributes.toMap();

    // The last argument of each call is the value for a missing key. For syncType and isAutoSync
    // it repeats the empty values set above, not the class defaults.
    disk.diskId = nd_stringValueForKey(dict, QStringLiteral("diskId"), QString());
    disk.createTime = nd_stringValueForKey(dict, QStringLiteral("createTime"), QString());
    disk.diskName = nd_stringValueForKey(dict, QStringLiteral("diskName"), QString());
    disk.diskPath = nd_stringValueForKey(dict, QStringLiteral("diskPath"), QString());
    disk.deltaCursor = nd_stringValueForKey(dict, QStringLiteral("deltaCursor"), QString());
    disk.filterType = nd_stringValueForKey(dict, QStringLiteral("filterType"), QString());
    disk.syncType = nd_intValueForKey(dict, QStringLiteral("syncType"), 0);
    disk.isAutoSync = nd_boolValueForKey(dict, QStringLiteral("isAutoSync"), false);
    disk.workingState = nd_intValueForKey(dict, QStringLiteral("workingState"), 0);
    // The remote root is optional: when the key holds no dictionary, or Entry's reader gives no
    // entry for it, the record keeps an empty root entry and the rest of the record still stands.
    const QVariant root = nd_dictionaryValueForKey(dict, QStringLiteral("otherParam"));
    if (root.typeId() == QMetaType::QVariantMap)
        disk.romteEntry = Entry::initWithAttributes(root).value_or(Entry());
    return disk;
}

// The keys must match those that initWithAttributes reads. A null cursor is written as an empty
// text, so a record without a cursor still has the key.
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
    // Left out when null, so that reading the dictionary back falls to the null default and "no
    // filter" stays distinct from an empty filter text.
    if (!filterType.isNull())
        dict.insert(QStringLiteral("filterType"), filterType);
    return dict;
}

// Not an exact duplicate: the folder's own fields are copied as they are, but the remote root is
// reduced by entryCopy, so its children and some of its fields are gone. The diskId is the same,
// so the copy still counts as the same folder.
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
    // The dictionary form writes an absent scalar as null, so after the trip the two can no longer
    // be told apart; this gives the same result.
    const auto kept = [](const NDScalar &value) { return value.isAbsent() ? NDScalar::null() : value; };
    // For the two fields whose number turns into text on the way: a numeric 12 comes out as the
    // text "12", and other values are treated as in kept.
    const auto address = [&kept](const NDScalar &value) {
        return value.isNumber() ? NDScalar(value.toText()) : kept(value);
    };
    Entry copy;
    // An empty restriction counts as unrestricted and is tested before the value is read as a
    // boolean.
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
        // A fixed value: the teamId of the source entry does not reach the copy.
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
        // A missing recycle_id comes out as the literal text "(null)", so a test for a null string
        // does not recognise it in a copy of an unrestricted entry.
        copy.recycle_id = entry.recycle_id.isNull() ? QStringLiteral("(null)") : entry.recycle_id;
    }
    // Set outside the block above, so a restricted entry keeps these two as well. They bypass
    // kept, so an absent value stays absent here.
    copy.fileHash = entry.fileHash;
    copy.isDir = entry.isDir;
    return copy;
}

// All keys of the table are present in the result, with null for what the entry lacks, so a reader
// must test the value and not the presence of the key.
QVariantMap SyncDisk::entryDictionary(const Entry &entry)
{
    QVariantMap dictionary;
    for (const EntryMember &member : entryMembers())
        dictionary.insert(member.key, member.value(entry));
    return dictionary;
}

// Only the outermost level avoids the map: the children inside the "entryArray" value are still
// built as dictionaries. The pairs go out in table order, since nothing later in this method sorts
// them.
QString SyncDisk::entryText(const Entry &entry)
{
    QList<std::pair<QString, QVariant>> members;
    members.reserve(entryMembers().size());
    for (const EntryMember &member : entryMembers())
        members.emplace_back(member.key, member.value(entry));
    return NDUtil::membersToString(members);
}

// Looked up at each call, so nothing is cached here. Type 0, which an empty record carries, takes
// the default branch.
QString SyncDisk::syncTyoeDescription() const
{
    switch (syncType) {
    case SyncDiskTypeBothWays: return NDUtil::getLocalizedStringBy(QStringLiteral("BothWay"));
    case SyncDiskTypeUploadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Upload"));
    case SyncDiskTypeDownloadOnly: return NDUtil::getLocalizedStringBy(QStringLiteral("Sync_Download"));
    default: return QStringLiteral("");
    }
}
