#include "Entries.h"

namespace {

NDScalar value(const QVariantMap &dictionary, const char *key)
{
    return NDScalar::fromVariant(dictionary.value(QLatin1String(key)));
}

// The fields an item and its change record carry both ways, each side's member.
struct SharedField
{
    NDScalar Entry::*item;
    NDScalar Entries::*change;
};

const SharedField kSharedFields[] = {
    {&Entry::bytes, &Entries::bytes},
    {&Entry::fileHash, &Entries::fileHash},
    {&Entry::isDir, &Entries::isDir},
    {&Entry::isShared, &Entries::isShared},
    {&Entry::modified, &Entries::modified},
    {&Entry::nsid, &Entries::nsid},
    {&Entry::path, &Entries::path},
    {&Entry::path_type, &Entries::path_type},
    {&Entry::from, &Entries::from},
    {&Entry::prefix_neid, &Entries::prefix_neid},
    {&Entry::team, &Entries::is_team},
    {&Entry::rev, &Entries::rev},
    {&Entry::desc, &Entries::desc},
    {&Entry::neid, &Entries::neid},
};

} // namespace

Entries Entries::initWithAttributes(const QVariant &entries)
{
    Entries page;
    if (entries.typeId() != QMetaType::QVariantList)
        return page;

    const QVariantList pairs = entries.toList();
    for (const QVariant &element : pairs) {
        Entries change;
        const QVariantList pair = element.toList();
        if (!pair.isEmpty())
            change.fileHash = NDScalar::fromVariant(pair.first());
        if (pair.size() == 2 && pair.at(1).typeId() == QMetaType::QVariantMap) {
            const QVariantMap d = pair.at(1).toMap();
            change.fileid = value(d, "_id");
            change.bytes = value(d, "bytes");
            change.desc = value(d, "desc");
            change.fileHash = value(d, "hash");
            change.isDir = value(d, "is_dir");
            change.isShared = value(d, "is_shared");
            change.is_team = value(d, "is_team");
            change.lock_uid = value(d, "lock_uid");
            change.mime_type = value(d, "mime_type");
            change.modified = value(d, "modified");
            change.neid = value(d, "neid");
            change.from = value(d, "from");
            change.prefix_neid = value(d, "prefix_neid");
            change.nsid = value(d, "nsid");
            change.path = value(d, "path");
            change.path_depth = value(d, "path_depth");
            change.path_type = value(d, "path_type");
            change.rev = value(d, "rev");
            change.isDeleted = false;
        } else {
            change.isDeleted = true;
        }
        page.entriesArray.append(std::move(change));
    }
    return page;
}

Entry Entries::convertEntriesToEntry(const Entries &change)
{
    Entry entry;
    for (const auto &[item, field] : kSharedFields)
        entry.*item = change.*field;
    entry.isDeleted = NDScalar(change.isDeleted ? QStringLiteral("1") : QStringLiteral("0"));
    return entry;
}

Entries Entries::changeOfEntry(const Entry &entry)
{
    Entries change;
    for (const auto &[item, field] : kSharedFields)
        change.*field = entry.*item;
    change.lock_uid = entry.lock_uid;
    return change;
}
