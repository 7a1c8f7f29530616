#pragma once

#include "ItemTaskMarks.h"
#include "NDScalar.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One remote file or folder. Server fields keep the JSON value as it arrived
// (NDScalar); `from` and `prefix_neid` are always text, `teamId` "1" or "0".
// A listed folder carries its children, one level deep and without the
// restricted ones, in entryArray.
//
// A plain C++ copy duplicates every field. copy() is the record's own copy:
// it leaves out owner, bookmark_id, dir_type and beingEdited, as every
// caller that duplicates an entry expects.
class Entry : public ItemTaskMarks
{
public:
    Entry() = default;

    // The filled record, or nothing when the dictionary marks the item as
    // restricted. Anything that is not a dictionary gives an empty record.
    static std::optional<Entry> initWithAttributes(const QVariant &attributes);
    // The same from the JSON object itself, without decoding it into a
    // dictionary first.
    static std::optional<Entry> initWithJson(const QJsonObject &attributes);
    Entry copy() const;

    bool isBeingEdited() const { return beingEdited; }
    void setBeingEdited(bool edited) { beingEdited = edited; }

    NDScalar accessMode;
    NDScalar action;
    NDScalar authable;
    NDScalar bytes;
    NDScalar clientMtime;
    NDScalar creator;
    NDScalar deliveryCode;
    NDScalar fileHash;
    NDScalar isDeleted;
    NDScalar rev_index;
    NDScalar isDir;
    NDScalar isShared;
    NDScalar lpath;
    NDScalar modified;
    NDScalar path_type;
    NDScalar from;
    NDScalar prefix_neid;
    NDScalar nsid;
    NDScalar path;
    NDScalar size;
    NDScalar team;
    QString teamId;
    NDScalar rev;
    NDScalar desc;
    QList<Entry> entryArray;
    NDScalar owner;
    NDScalar bookmark_id;
    NDScalar has_docs_lock;
    NDScalar lock_uid;
    NDScalar neid;
    NDScalar dir_type;
    bool beingEdited = false;
    NDScalar folder_dc_type;
    NDScalar access_restriction;
    NDScalar region_id;
    QString recycle_id;
};

// Every field is a Qt value that may be moved by copying its bytes: a large
// folder's list then grows by reallocating its block, not by moving each
// record's thirty-odd fields one by one.
Q_DECLARE_TYPEINFO(Entry, Q_RELOCATABLE_TYPE);
