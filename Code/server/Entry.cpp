#include "Entry.h"

#include "NDDictionaryHelper.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace {

// The keys an entry reads. Both forms of an answer (a decoded dictionary, or
// the JSON object itself) give each key's value as QJsonValue::toVariant
// would, so both fill the same record.
enum Key {
    RevIndex, AccessMode, Action, Authable, Bytes, ClientMtime, Creator, DeliveryCode, Hash, IsDeleted, IsDir,
    IsShared, Lpath, Modified, Nsid, Path, PathType, From, Size, Team, IsTeam, Rev, Desc, PrefixNeid, LockUid,
    Neid, DirType, BookmarkId, HasDocsLock, FolderDcType, AccessRestriction, RegionId, RecycleId, FromName,
    KeyCount
};

constexpr const char *KeyNames[KeyCount] = {
    "rev_index", "access_mode", "action", "authable", "bytes", "client_mtime", "creator", "delivery_code", "hash",
    "is_deleted", "is_dir", "is_shared", "lpath", "modified", "nsid", "path", "path_type", "from", "size", "team",
    "is_team", "rev", "desc", "prefix_neid", "lock_uid", "neid", "dir_type", "bookmark_id", "has_docs_lock",
    "folder_dc_type", "access_restriction", "region_id", "recycle_id", "from_name"};

class MapFields
{
public:
    explicit MapFields(const QVariantMap &map) : m_map(map) {}
    QVariant operator[](Key key) const { return m_map.value(QLatin1String(KeyNames[key])); }

private:
    const QVariantMap &m_map;
};

// One pass over the object: a listing page holds a thousand children, and a
// lookup per key would walk each child's keys thirty times.
class JsonFields
{
public:
    explicit JsonFields(const QJsonObject &object)
    {
        std::fill(std::begin(m_values), std::end(m_values), QJsonValue(QJsonValue::Undefined));
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto key = keyIndex().constFind(it.key());
            if (key != keyIndex().cend())
                m_values[*key] = it.value();
        }
    }
    QVariant operator[](Key key) const { return m_values[key].toVariant(); }

private:
    // Never destroyed: the sync database's last write turn reads rows while
    // the process exits.
    static const QHash<QString, Key> &keyIndex()
    {
        static const QHash<QString, Key> &index = *[] {
            auto *keys = new QHash<QString, Key>;
            for (int key = 0; key < KeyCount; ++key)
                keys->insert(QString::fromLatin1(KeyNames[key]), Key(key));
            return keys;
        }();
        return index;
    }

    QJsonValue m_values[KeyCount];
};

template<typename Fields>
NDScalar value(const Fields &fields, Key key)
{
    return NDScalar::fromVariant(fields[key]);
}

// `from` and `prefix_neid` are parts of the item's address and always travel
// as text: a number becomes its decimal text.
template<typename Fields>
NDScalar addressText(const Fields &fields, Key key)
{
    NDScalar scalar = value(fields, key);
    if (scalar.isNumber())
        return NDScalar(scalar.toText());
    return scalar;
}

template<typename Fields>
QString teamFlag(const Fields &fields)
{
    return nd_boolValue(fields[IsTeam], false) ? QStringLiteral("1") : QStringLiteral("0");
}

// The recycle id always as text; a missing key gives "(null)", which the
// emptiness test counts as empty.
template<typename Fields>
QString recycleText(const Fields &fields)
{
    const NDScalar scalar = value(fields, RecycleId);
    if (scalar.isAbsent() || scalar.isNull())
        return QStringLiteral("(null)");
    return scalar.toText();
}

bool restricted(const NDScalar &flag)
{
    return !flag.isEmpty() && flag.toBool();
}

// The fields that keep the value as the answer gives it, each beside its key.
struct PlainField
{
    Key key;
    NDScalar Entry::*field;
};

constexpr PlainField PlainFields[] = {
    {RevIndex, &Entry::rev_index},
    {AccessMode, &Entry::accessMode},
    {Action, &Entry::action},
    {Authable, &Entry::authable},
    {Bytes, &Entry::bytes},
    {ClientMtime, &Entry::clientMtime},
    {Creator, &Entry::creator},
    {DeliveryCode, &Entry::deliveryCode},
    {Hash, &Entry::fileHash},
    {IsDeleted, &Entry::isDeleted},
    {IsDir, &Entry::isDir},
    {IsShared, &Entry::isShared},
    {Lpath, &Entry::lpath},
    {Modified, &Entry::modified},
    {Nsid, &Entry::nsid},
    {Path, &Entry::path},
    {PathType, &Entry::path_type},
    {Size, &Entry::size},
    {Team, &Entry::team},
    {Rev, &Entry::rev},
    {Desc, &Entry::desc},
    {LockUid, &Entry::lock_uid},
    {Neid, &Entry::neid},
    {DirType, &Entry::dir_type},
    {BookmarkId, &Entry::bookmark_id},
    {AccessRestriction, &Entry::access_restriction},
    {RegionId, &Entry::region_id},
    {FromName, &Entry::owner},
};

// The fields of a listed folder and of its children alike; only a child
// reads the document lock and the folder's type.
template<typename Fields>
Entry fieldsFrom(const Fields &d, bool child)
{
    Entry entry;
    for (const auto &[key, field] : PlainFields)
        entry.*field = value(d, key);
    entry.from = addressText(d, From);
    entry.prefix_neid = addressText(d, PrefixNeid);
    entry.teamId = teamFlag(d);
    if (child) {
        entry.has_docs_lock = value(d, HasDocsLock);
        entry.folder_dc_type = value(d, FolderDcType);
    }
    entry.recycle_id = recycleText(d);
    return entry;
}

void appendChild(Entry &folder, Entry child)
{
    if (!child.access_restriction.toBool())
        folder.entryArray.append(std::move(child));
}

std::optional<Entry> unlessRestricted(Entry entry)
{
    if (restricted(entry.access_restriction))
        return std::nullopt;
    return entry;
}

} // namespace

std::optional<Entry> Entry::initWithAttributes(const QVariant &attributes)
{
    if (attributes.typeId() != QMetaType::QVariantMap)
        return Entry();
    const QVariantMap d = attributes.toMap();
    Entry entry = fieldsFrom(MapFields(d), false);
    const QVariant content = d.value(QStringLiteral("content"));
    if (content.typeId() == QMetaType::QVariantList) {
        const QVariantList children = content.toList();
        entry.entryArray.reserve(children.size());
        for (const QVariant &element : children) {
            if (element.typeId() == QMetaType::QVariantMap)
                appendChild(entry, fieldsFrom(MapFields(element.toMap()), true));
        }
    }
    return unlessRestricted(std::move(entry));
}

std::optional<Entry> Entry::initWithJson(const QJsonObject &attributes)
{
    Entry entry = fieldsFrom(JsonFields(attributes), false);
    const QJsonValue content = attributes.value(QLatin1String("content"));
    if (content.isArray()) {
        const QJsonArray children = content.toArray();
        entry.entryArray.reserve(children.size());
        for (const QJsonValue &element : children) {
            if (element.isObject())
                appendChild(entry, fieldsFrom(JsonFields(element.toObject()), true));
        }
    }
    return unlessRestricted(std::move(entry));
}

Entry Entry::copy() const
{
    Entry e = *this;
    e.owner = NDScalar();
    e.bookmark_id = NDScalar();
    e.dir_type = NDScalar();
    e.beingEdited = false;
    return e;
}
