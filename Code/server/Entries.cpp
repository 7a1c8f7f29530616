/*
 * Reads a page of the change feed into records and converts between a change and an item. A page
 * becomes a container whose entriesArray holds one record per element, in the order of the answer.
 * Key lookup goes through one shared hash, and both conversions walk one table of member pairs, so
 * a field added there travels both ways.
 */
#include "Entries.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// A change record's keys and the fields they fill, for one pass over each
// record instead of a search per field: a page holds hundreds of records.
// Never destroyed, as a page may still be read on a worker while the process exits.
const QHash<QString, NDScalar Entries::*> &changeFields()
{
    // Initialising a local static is thread-safe in C++, so workers may make the first call at the
    // same time; afterwards the hash is only read.
    static const QHash<QString, NDScalar Entries::*> &fields = *new QHash<QString, NDScalar Entries::*>{
        {QStringLiteral("_id"), &Entries::fileid},
        {QStringLiteral("bytes"), &Entries::bytes},
        {QStringLiteral("desc"), &Entries::desc},
        {QStringLiteral("hash"), &Entries::fileHash},
        {QStringLiteral("is_dir"), &Entries::isDir},
        {QStringLiteral("is_shared"), &Entries::isShared},
        {QStringLiteral("is_team"), &Entries::is_team},
        {QStringLiteral("lock_uid"), &Entries::lock_uid},
        {QStringLiteral("mime_type"), &Entries::mime_type},
        {QStringLiteral("modified"), &Entries::modified},
        {QStringLiteral("neid"), &Entries::neid},
        {QStringLiteral("from"), &Entries::from},
        {QStringLiteral("prefix_neid"), &Entries::prefix_neid},
        {QStringLiteral("nsid"), &Entries::nsid},
        {QStringLiteral("path"), &Entries::path},
        {QStringLiteral("path_depth"), &Entries::path_depth},
        {QStringLiteral("path_type"), &Entries::path_type},
        {QStringLiteral("rev"), &Entries::rev},
    };
    return fields;
}

// The fields an item and its change record carry both ways, each side's member.
struct SharedField
{
    NDScalar Entry::*item;
    NDScalar Entries::*change;
};

// The members' names differ in one pair: an item's team is a change's is_team. lock_uid is left
// out because only changeOfEntry carries it.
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
    if (entries.typeId() != QMetaType::QVariantList)
        return Entries();
    // Both forms of the answer end in the same parser, so they follow the same rules.
    return initWithJson(QJsonValue::fromVariant(entries));
}

Entries Entries::initWithJson(const QJsonValue &entries)
{
    Entries page;
    if (!entries.isArray())
        return page;
    const QJsonArray pairs = entries.toArray();
    page.entriesArray.reserve(pairs.size());
    for (const QJsonValue &element : pairs) {
        Entries change;
        const QJsonArray pair = element.toArray();
        // Set first, since a deletion has nothing else to identify it: ["/a", null] gives fileHash
        // "/a" and isDeleted true.
        if (!pair.isEmpty())
            change.fileHash = NDScalar::fromJson(pair.first());
        // Only a pair of exactly two with an object second is a live change; any other element is
        // taken as a deletion. ["/a", {"path": "/A", "bytes": 5}] gives path "/A", bytes 5 and an
        // absent fileHash.
        if (pair.size() == 2 && pair.at(1).isObject()) {
            // The record's own "hash" names the content; without one there is none.
            change.fileHash = NDScalar();
            const QJsonObject record = pair.at(1).toObject();
            for (auto it = record.begin(); it != record.end(); ++it) {
                const auto field = changeFields().constFind(it.key());
                // Keys outside the table are skipped, so new ones in the answer do no harm.
                if (field != changeFields().cend())
                    change.**field = NDScalar::fromJson(it.value());
            }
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
    // The change holds a bool but the item a scalar, so the flag is written as text "1" or "0".
    entry.isDeleted = NDScalar(change.isDeleted ? QStringLiteral("1") : QStringLiteral("0"));
    return entry;
}

// The result's isDeleted stays false whatever the item's own flag says, and fileid, mime_type and
// path_depth stay absent, as an item has no counterpart in the table.
Entries Entries::changeOfEntry(const Entry &entry)
{
    Entries change;
    for (const auto &[item, field] : kSharedFields)
        change.*field = entry.*item;
    change.lock_uid = entry.lock_uid;
    return change;
}
