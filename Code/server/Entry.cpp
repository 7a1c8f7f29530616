#include "Entry.h"

#include "NDDictionaryHelper.h"

namespace {

NDScalar value(const QVariantMap &dictionary, const char *key)
{
    return NDScalar::fromVariant(dictionary.value(QLatin1String(key)));
}

// `from` and `prefix_neid` are parts of the item's address and always travel
// as text: a number becomes its decimal text.
NDScalar addressText(const QVariantMap &dictionary, const char *key)
{
    NDScalar scalar = value(dictionary, key);
    if (scalar.isNumber())
        return NDScalar(scalar.toText());
    return scalar;
}

QString teamFlag(const QVariantMap &dictionary)
{
    return nd_boolValueForKey(dictionary, QStringLiteral("is_team"), false) ? QStringLiteral("1") : QStringLiteral("0");
}

// The recycle id always as text; a missing key gives "(null)", which the
// emptiness test counts as empty.
QString recycleText(const QVariantMap &dictionary)
{
    const NDScalar scalar = value(dictionary, "recycle_id");
    if (scalar.isAbsent() || scalar.isNull())
        return QStringLiteral("(null)");
    return scalar.toText();
}

bool restricted(const NDScalar &flag)
{
    return !flag.isEmpty() && flag.toBool();
}

Entry childFrom(const QVariantMap &d)
{
    Entry child;
    child.rev_index = value(d, "rev_index");
    child.accessMode = value(d, "access_mode");
    child.action = value(d, "action");
    child.authable = value(d, "authable");
    child.bytes = value(d, "bytes");
    child.clientMtime = value(d, "client_mtime");
    child.creator = value(d, "creator");
    child.deliveryCode = value(d, "delivery_code");
    child.fileHash = value(d, "hash");
    child.isDeleted = value(d, "is_deleted");
    child.isDir = value(d, "is_dir");
    child.isShared = value(d, "is_shared");
    child.lpath = value(d, "lpath");
    child.modified = value(d, "modified");
    child.nsid = value(d, "nsid");
    child.path = value(d, "path");
    child.path_type = value(d, "path_type");
    child.from = addressText(d, "from");
    child.size = value(d, "size");
    child.team = value(d, "team");
    child.teamId = teamFlag(d);
    child.rev = value(d, "rev");
    child.desc = value(d, "desc");
    child.prefix_neid = addressText(d, "prefix_neid");
    child.lock_uid = value(d, "lock_uid");
    child.neid = value(d, "neid");
    child.dir_type = value(d, "dir_type");
    child.bookmark_id = value(d, "bookmark_id");
    child.has_docs_lock = value(d, "has_docs_lock");
    child.folder_dc_type = value(d, "folder_dc_type");
    child.access_restriction = value(d, "access_restriction");
    child.region_id = value(d, "region_id");
    child.recycle_id = recycleText(d);
    child.owner = value(d, "from_name");
    return child;
}

} // namespace

std::optional<Entry> Entry::initWithAttributes(const QVariant &attributes)
{
    Entry entry;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return entry;
    const QVariantMap d = attributes.toMap();

    entry.rev_index = value(d, "rev_index");
    entry.accessMode = value(d, "access_mode");
    entry.action = value(d, "action");
    entry.authable = value(d, "authable");
    entry.bytes = value(d, "bytes");
    entry.clientMtime = value(d, "client_mtime");
    entry.creator = value(d, "creator");
    entry.deliveryCode = value(d, "delivery_code");
    entry.fileHash = value(d, "hash");
    entry.isDeleted = value(d, "is_deleted");
    entry.isDir = value(d, "is_dir");
    entry.isShared = value(d, "is_shared");
    entry.lpath = value(d, "lpath");
    entry.modified = value(d, "modified");
    entry.nsid = value(d, "nsid");
    entry.path = value(d, "path");
    entry.path_type = value(d, "path_type");
    entry.size = value(d, "size");
    entry.team = value(d, "team");
    entry.teamId = teamFlag(d);
    entry.rev = value(d, "rev");
    entry.from = addressText(d, "from");
    entry.neid = value(d, "neid");
    entry.prefix_neid = addressText(d, "prefix_neid");
    entry.desc = value(d, "desc");
    entry.lock_uid = value(d, "lock_uid");
    entry.dir_type = value(d, "dir_type");
    entry.owner = value(d, "from_name");
    entry.access_restriction = value(d, "access_restriction");
    entry.region_id = value(d, "region_id");
    entry.bookmark_id = value(d, "bookmark_id");
    entry.recycle_id = recycleText(d);

    const QVariant content = d.value(QStringLiteral("content"));
    if (content.typeId() == QMetaType::QVariantList) {
        const QVariantList children = content.toList();
        for (const QVariant &element : children) {
            if (element.typeId() != QMetaType::QVariantMap)
                continue;
            Entry child = childFrom(element.toMap());
            if (!child.access_restriction.toBool())
                entry.entryArray.append(std::move(child));
        }
    }

    if (restricted(entry.access_restriction))
        return std::nullopt;
    return entry;
}

Entry Entry::copy() const
{
    Entry e;
    e.accessMode = accessMode;
    e.action = action;
    e.authable = authable;
    e.bytes = bytes;
    e.clientMtime = clientMtime;
    e.creator = creator;
    e.deliveryCode = deliveryCode;
    e.fileHash = fileHash;
    e.isDeleted = isDeleted;
    e.lock_uid = lock_uid;
    e.rev_index = rev_index;
    e.isDir = isDir;
    e.isShared = isShared;
    e.lpath = lpath;
    e.modified = modified;
    e.path_type = path_type;
    e.from = from;
    e.prefix_neid = prefix_neid;
    e.neid = neid;
    e.nsid = nsid;
    e.path = path;
    e.size = size;
    e.team = team;
    e.teamId = teamId;
    e.rev = rev;
    e.desc = desc;
    e.entryArray = entryArray;
    e.task_id = task_id;
    e.has_docs_lock = has_docs_lock;
    e.direction = direction;
    e.task_state = task_state;
    e.folder_dc_type = folder_dc_type;
    e.access_restriction = access_restriction;
    e.region_id = region_id;
    e.recycle_id = recycle_id;
    return e;
}
