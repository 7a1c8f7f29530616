#pragma once

#include "Entry.h"
#include "ItemTaskMarks.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

// One change of the change feed. A deletion has no path and no path_type;
// its fileHash holds the deleted item's path key. The container record of a
// page holds the changes in entriesArray.
class Entries : public ItemTaskMarks
{
public:
    Entries() = default;

    // The container of one page, from the answer's "entries" list of
    // [path key, metadata object or null] pairs. Anything that is not a list
    // gives an empty record with no list.
    static Entries initWithAttributes(const QVariant &entries);
    // The same from the JSON value itself, without decoding it first.
    static Entries initWithJson(const QJsonValue &entries);
    static Entry convertEntriesToEntry(const Entries &change);
    // The change the feed would report for an item; unlike the way back, it
    // keeps the item's lock_uid.
    static Entries changeOfEntry(const Entry &entry);

    QString filepath;
    bool isDeleted = false;
    NDScalar fileid;
    NDScalar bytes;
    NDScalar desc;
    NDScalar fileHash;
    NDScalar isDir;
    NDScalar isShared;
    NDScalar is_team;
    NDScalar lock_uid;
    NDScalar mime_type;
    NDScalar modified;
    NDScalar neid;
    NDScalar from;
    NDScalar prefix_neid;
    NDScalar nsid;
    NDScalar path;
    NDScalar path_depth;
    NDScalar path_type;
    NDScalar rev;
    QList<Entries> entriesArray;
};
