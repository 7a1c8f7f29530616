/*
 * Moves a transfer task's record between its fields, its dictionary form and the JSON text of a
 * table row, and keeps the list of a folder's unfinished children. The dictionary and the text are
 * built by separate code from the same fields, so a stored key has to be added to both and to the
 * reader. Child keys live in a set, for lookup, and in a list, for order; the list may lag behind
 * the set after removals. Methods that touch these two take the record's lock themselves, so none
 * of them may be called with it held.
 */
#include "NDTaskInfo.h"

#include "NDDictionaryHelper.h"
#include "NDTransferInfo.h"
#include "NDUtilJson.h"
#include "SyncDisk.h"

#include <QMutexLocker>

namespace {

// A missing key gives a null text; objectToDictionary writes null and empty alike, so the
// difference does not survive storing.
QString text(const QVariantMap &dict, const QString &key)
{
    return nd_stringValueForKey(dict, key, QString());
}

// A stored flag list holds booleans, or "1"/"0" texts when it came back
// through a text form.
QList<bool> flagsFromList(const QVariantList &list)
{
    QList<bool> flags;
    flags.reserve(list.size());
    for (const QVariant &value : list) {
        const QVariant number = nd_numberFromValue(value);
        // An entry that is no number becomes false instead of being skipped, so each flag keeps
        // the index of its block: true, "0", "1" gives true, false, true.
        flags << (number.isValid() && number.toDouble() != 0);
    }
    return flags;
}

} // namespace

// The mutex is not copied: the new record starts with its own, unlocked. Only the source needs
// locking, since no other thread can know the new record yet.
NDTaskInfo::NDTaskInfo(const NDTaskInfo &other)
{
    QMutexLocker lock(&other.m_subFileLock);
    d = other.d;
}

NDTaskInfo &NDTaskInfo::operator=(const NDTaskInfo &other)
{
    if (this == &other)
        return *this;
    // The fields pass through a local so that the two locks are never held together. With both
    // held, one thread running a = b and another running b = a could each wait for the other.
    Fields fields;
    {
        QMutexLocker lock(&other.m_subFileLock);
        fields = other.d;
    }
    QMutexLocker lock(&m_subFileLock);
    d = std::move(fields);
    return *this;
}

// Numbers and flags keep their values in the source while its texts and lists are given away, so a
// moved-from record should be assigned afresh before it is read again.
NDTaskInfo::NDTaskInfo(NDTaskInfo &&other) noexcept
{
    QMutexLocker lock(&other.m_subFileLock);
    d = std::move(other.d);
}

NDTaskInfo &NDTaskInfo::operator=(NDTaskInfo &&other) noexcept
{
    if (this == &other)
        return *this;
    // As in the copy assignment, one lock is released before the other is taken, so opposite moves
    // cannot block each other.
    Fields fields;
    {
        QMutexLocker lock(&other.m_subFileLock);
        fields = std::move(other.d);
    }
    QMutexLocker lock(&m_subFileLock);
    d = std::move(fields);
    return *this;
}

NDTaskInfo NDTaskInfo::initWithAttributes(const QVariant &attributes)
{
    NDTaskInfo task;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return task;
    const QVariantMap dict = attributes.toMap();

    // Written without the lock, as the record is still local to this call.
    Fields &f = task.d;
    f.direction = nd_intValueForKey(dict, QStringLiteral("direction"), 0);
    f.fileSize = nd_longlongValueForKey(dict, QStringLiteral("fileSize"), 0);
    f.start_time_ms = nd_longlongValueForKey(dict, QStringLiteral("start_time_ms"), 0);
    f.total_transferred_bytes = nd_longlongValueForKey(dict, QStringLiteral("total_transferred_bytes"), 0);
    f.path = text(dict, QStringLiteral("path"));
    f.mtime = text(dict, QStringLiteral("mtime"));
    f.downloadPath = text(dict, QStringLiteral("downloadPath"));
    f.localPath = text(dict, QStringLiteral("localPath"));
    f.path_type = text(dict, QStringLiteral("path_type"));
    f.from = text(dict, QStringLiteral("from"));
    f.prefix_neid = text(dict, QStringLiteral("prefix_neid"));
    f.neid = text(dict, QStringLiteral("neid"));
    f.rev = text(dict, QStringLiteral("rev"));
    f.version = text(dict, QStringLiteral("version"));
    f.overwrite = nd_intValueForKey(dict, QStringLiteral("overwrite"), 0);
    f.block_size = nd_longlongValueForKey(dict, QStringLiteral("block_size"), 0);
    f.error_Code = nd_longlongValueForKey(dict, QStringLiteral("error_Code"), 0);
    f.message = text(dict, QStringLiteral("message"));
    f.task_state = nd_intValueForKey(dict, QStringLiteral("task_state"), 0);
    f.isDir = nd_boolValueForKey(dict, QStringLiteral("isDir"), false);
    f.isAddSubFileFinished = nd_boolValueForKey(dict, QStringLiteral("isAddSubFileFinished"), false);
    f.inComplete = nd_boolValueForKey(dict, QStringLiteral("inComplete"), false);
    f.fileHash = text(dict, QStringLiteral("fileHash"));
    f.parentTaskId = text(dict, QStringLiteral("parentTaskId"));
    // Only the id comes back, not the SyncDisk object. Until a folder is set, storedSyncDiskId
    // falls back to this text, so storing the record again keeps the id.
    f.syncDiskId = text(dict, QStringLiteral("syncDiskId"));
    f.completedTarget = text(dict, QStringLiteral("completedTarget"));

    const QVariant bits = nd_arrayValueForKey(dict, QStringLiteral("fileBits"));
    // The type check leaves fileBits without a value when no list is stored, while a stored empty
    // list gives a present, empty one.
    if (bits.typeId() == QMetaType::QVariantList || bits.typeId() == QMetaType::QStringList)
        f.fileBits = flagsFromList(bits.toList());

    // Loading through addSubFileHashes applies its rules to stored data as well: "a", "", "a", "b"
    // comes back as "a", "b".
    const QVariant keys = nd_arrayValueForKey(dict, QStringLiteral("subFileHashArray"));
    if (keys.typeId() == QMetaType::QVariantList || keys.typeId() == QMetaType::QStringList)
        task.addSubFileHashes(keys.toStringList());
    return task;
}

QVariantMap NDTaskInfo::objectToDictionary() const
{
    // Taken before the rest as a snapshot under the lock. The other fields are read without it, so
    // the caller must be the record's owner or hold a copy.
    const QStringList subFileKeys = subFileHashArray();
    auto number = [](qint64 value) { return QString::number(value); };
    // Absent texts are written as empty texts: every stored value is a text,
    // which the table's LIKE filters rely on.
    auto textValue = [](const QString &value) { return value.isNull() ? QStringLiteral("") : value; };

    QVariantMap dict{
        {QStringLiteral("direction"), number(d.direction)},
        {QStringLiteral("fileSize"), number(d.fileSize)},
        {QStringLiteral("start_time_ms"), number(d.start_time_ms)},
        {QStringLiteral("total_transferred_bytes"), number(d.total_transferred_bytes)},
        {QStringLiteral("path"), textValue(d.path)},
        {QStringLiteral("mtime"), textValue(d.mtime)},
        {QStringLiteral("downloadPath"), textValue(d.downloadPath)},
        {QStringLiteral("localPath"), textValue(d.localPath)},
        {QStringLiteral("path_type"), textValue(d.path_type)},
        {QStringLiteral("from"), textValue(d.from)},
        {QStringLiteral("prefix_neid"), textValue(d.prefix_neid)},
        {QStringLiteral("neid"), textValue(d.neid)},
        {QStringLiteral("rev"), textValue(d.rev)},
        {QStringLiteral("version"), textValue(d.version)},
        {QStringLiteral("overwrite"), number(d.overwrite)},
        {QStringLiteral("block_size"), number(d.block_size)},
        {QStringLiteral("error_Code"), number(d.error_Code)},
        {QStringLiteral("message"), textValue(d.message)},
        {QStringLiteral("task_state"), number(d.task_state)},
        {QStringLiteral("isDir"), d.isDir},
        {QStringLiteral("isAddSubFileFinished"), d.isAddSubFileFinished},
        {QStringLiteral("fileHash"), textValue(d.fileHash)},
        {QStringLiteral("parentTaskId"), textValue(d.parentTaskId)},
        {QStringLiteral("syncDiskId"), textValue(storedSyncDiskId())},
        {QStringLiteral("subFileHashArray"), QVariant(subFileKeys)},
        {QStringLiteral("inComplete"), d.inComplete},
    };
    // Only a completed download has one; older rows simply lack the key.
    if (!d.completedTarget.isEmpty())
        dict.insert(QStringLiteral("completedTarget"), d.completedTarget);
    // Tests for presence, not for size: an empty list is still written.
    if (d.fileBits) {
        QVariantList bits;
        bits.reserve(d.fileBits->size());
        for (bool bit : *d.fileBits)
            bits << bit;
        dict.insert(QStringLiteral("fileBits"), bits);
    }
    return dict;
}

namespace {

// The members of a JSON object in the dictionary text's form, one per line;
// the caller hands them in the dictionary's (sorted) order of keys.
class StoredObjectText
{
public:
    // The reserved size is only an estimate; the text grows past it when needed.
    explicit StoredObjectText(qsizetype expected) { m_out.reserve(expected); }

    void text(QStringView key, QStringView value)
    {
        member(key);
        NDUtil::appendJsonQuoted(m_out, value);
    }
    // The digits are quoted to match the dictionary's decimal texts, and they need no escaping.
    void number(QStringView key, qint64 value)
    {
        member(key);
        m_out += u'"';
        m_out += QString::number(value);
        m_out += u'"';
    }
    void boolean(QStringView key, bool value)
    {
        member(key);
        m_out += value ? u"true" : u"false";
    }
    // Puts each item on its own line, indented by four spaces, with a comma after all but the
    // last. An empty list still takes two lines, the opening bracket and the indented closing one.
    // The append function writes the bare item, including any quotes.
    template<typename List, typename Append>
    void list(QStringView key, const List &items, Append append)
    {
        member(key);
        m_out += u"[\n";
        for (qsizetype i = 0; i < items.size(); ++i) {
            m_out += u"    ";
            append(m_out, items.at(i));
            if (i + 1 < items.size())
                m_out += u',';
            m_out += u'\n';
        }
        m_out += u"  ]";
    }
    // Moves the buffer out, so the writer is finished after this call. Without members the braces
    // stand on two lines with nothing between them.
    QString close()
    {
        m_out += m_first ? u"{\n}" : u"\n}";
        return std::move(m_out);
    }

private:
    // The separator goes before each member instead of after it, so skipping an optional member
    // never leaves a stray comma.
    void member(QStringView key)
    {
        m_out += m_first ? u"{\n  " : u",\n  ";
        m_first = false;
        NDUtil::appendJsonQuoted(m_out, key);
        m_out += u" : ";
    }

    QString m_out;
    bool m_first = true;
};

} // namespace

QString NDTaskInfo::storedText() const
{
    const QStringList subFileKeys = subFileHashArray();
    qsizetype expected = 1024 + d.path.size() + d.downloadPath.size() + d.localPath.size() + d.message.size();
    // The 8 extra characters are four spaces, two quotes, a comma and a line break, so a key of 32
    // characters takes 40. Escaped characters may need more.
    for (const QString &key : subFileKeys)
        expected += key.size() + 8;
    // A flag takes at most 11 characters: four spaces, "false", a comma and a line break.
    if (d.fileBits)
        expected += d.fileBits->size() * 11;
    StoredObjectText out(expected);
    // From here the order of calls is the order of the keys in the text, and must stay that of a
    // QVariantMap, which sorts by character code: "fileBits", "fileHash", "fileSize". A new key
    // belongs at its sorted place, not at the end.
    out.number(u"block_size", d.block_size);
    if (!d.completedTarget.isEmpty())
        out.text(u"completedTarget", d.completedTarget);
    out.number(u"direction", d.direction);
    out.text(u"downloadPath", d.downloadPath);
    out.number(u"error_Code", d.error_Code);
    if (d.fileBits)
        out.list(u"fileBits", *d.fileBits, [](QString &to, bool bit) { to += bit ? u"true" : u"false"; });
    out.text(u"fileHash", d.fileHash);
    out.number(u"fileSize", d.fileSize);
    out.text(u"from", d.from);
    out.boolean(u"inComplete", d.inComplete);
    out.boolean(u"isAddSubFileFinished", d.isAddSubFileFinished);
    out.boolean(u"isDir", d.isDir);
    out.text(u"localPath", d.localPath);
    out.text(u"message", d.message);
    out.text(u"mtime", d.mtime);
    out.text(u"neid", d.neid);
    out.number(u"overwrite", d.overwrite);
    out.text(u"parentTaskId", d.parentTaskId);
    out.text(u"path", d.path);
    out.text(u"path_type", d.path_type);
    out.text(u"prefix_neid", d.prefix_neid);
    out.text(u"rev", d.rev);
    out.number(u"start_time_ms", d.start_time_ms);
    out.list(u"subFileHashArray", subFileKeys,
             [](QString &to, const QString &key) { NDUtil::appendJsonQuoted(to, key); });
    out.text(u"syncDiskId", storedSyncDiskId());
    out.number(u"task_state", d.task_state);
    out.number(u"total_transferred_bytes", d.total_transferred_bytes);
    out.text(u"version", d.version);
    return out.close();
}

QString NDTaskInfo::storedSyncDiskId() const
{
    // A set folder wins even when its diskId is empty; the field is not consulted then.
    if (d.syncDisk)
        return d.syncDisk->diskId;
    return d.syncDiskId;
}

bool NDTaskInfo::finishAddingSubFiles()
{
    // Set even when children are outstanding, so the record shows that no more will be added and
    // the end depends only on the keys still held.
    setIsAddSubFileFinished(true);
    if (subFileHashCount() > 0 || task_state() == NDTaskStateComplete)
        return false;
    setTask_state(inComplete() ? NDTaskStateError : NDTaskStateComplete);
    // The byte count is set to the full size for a failed folder as well as for a complete one.
    setTotal_transferred_bytes(fileSize());
    return true;
}

NDTaskInfo NDTaskInfo::copy() const
{
    // The copy constructor takes the lock, so the child keys are consistent. The snapshot points
    // to the same SyncDisk object as the source.
    NDTaskInfo snapshot(*this);
    snapshot.d.isOriginalImage = false;
    return snapshot;
}

NDTransferInfo NDTaskInfo::convertTaskToTransfer(const NDTaskInfo &task)
{
    // Progress travels as total_transferred_bytes, but state, error, child keys and the task id do
    // not. For the two sync directions NDTransferInfo::taskid() derives the id from paths and
    // revision or file stamp; for others it makes a new random one on each call.
    const NDTaskInfo::Fields &f = task.d;
    NDTransferInfo info;
    info.setDirection(f.direction);
    info.setFileSize(f.fileSize);
    info.setMtime(f.mtime);
    info.setDownloadPath(f.downloadPath);
    info.setLocalPath(f.localPath);
    info.setPath(f.path);
    info.setPath_type(f.path_type);
    info.setFrom(f.from);
    info.setPrefix_neid(f.prefix_neid);
    info.setNeid(f.neid);
    info.setRev(f.rev);
    info.setIsDir(f.isDir);
    info.setParentTransferId(f.parentTaskId);
    info.setFileHash(f.fileHash);
    info.setIsOriginalImage(f.isOriginalImage);
    info.setVersion(f.version);
    info.setTotal_transferred_bytes(f.total_transferred_bytes);
    info.setSyncDisk(f.syncDisk);
    info.setSyncDiskId(f.syncDiskId);
    return info;
}

void NDTaskInfo::addSubFileHash(const QString &key)
{
    addSubFileHashes(QStringList{key});
}

// With "a" and "b" added and "a" removed, the order list may still read a, b. Adding "a" again
// first compacts it to b and then appends, giving b, a; without that step "a" would be listed
// twice.
void NDTaskInfo::addSubFileHashes(const QStringList &keys)
{
    QMutexLocker lock(&m_subFileLock);
    // A key removed earlier may come back: it then goes to the end of the order.
    compactSubFileOrder();
    for (const QString &key : keys) {
        if (key.isEmpty() || d.subFileKeys.contains(key))
            continue;
        d.subFileKeys.insert(key);
        d.subFileOrder.append(key);
    }
}

// An unknown key changes nothing. With 100 keys still held, the order list is compacted once it
// exceeds 264 entries; the constant 64 keeps short lists from being rebuilt on almost every
// removal.
void NDTaskInfo::removesubFileHash(const QString &key)
{
    QMutexLocker lock(&m_subFileLock);
    if (!d.subFileKeys.remove(key))
        return;
    // Removed keys stay in the order until they are the most of it.
    if (d.subFileOrder.size() > 2 * d.subFileKeys.size() + 64)
        compactSubFileOrder();
}

void NDTaskInfo::compactSubFileOrder()
{
    // Every held key stands in the order list exactly once, so equal sizes prove that no removed
    // key is left there.
    if (d.subFileOrder.size() != d.subFileKeys.size())
        d.subFileOrder.removeIf([this](const QString &key) { return !d.subFileKeys.contains(key); });
}

QStringList NDTaskInfo::subFileHashArray() const
{
    QMutexLocker lock(&m_subFileLock);
    // With nothing to filter out, the list is returned as it is, sharing its data instead of
    // copying each key.
    if (d.subFileOrder.size() == d.subFileKeys.size())
        return d.subFileOrder;
    QStringList keys;
    keys.reserve(d.subFileKeys.size());
    for (const QString &key : d.subFileOrder) {
        if (d.subFileKeys.contains(key))
            keys.append(key);
    }
    return keys;
}

void NDTaskInfo::setSubFileHashArray(const QStringList &keys)
{
    {
        // The inner block releases the lock before addSubFileHashes takes it again: QMutex is not
        // recursive, so holding it across the call would deadlock.
        QMutexLocker lock(&m_subFileLock);
        d.subFileKeys.clear();
        d.subFileOrder.clear();
    }
    addSubFileHashes(keys);
}

qsizetype NDTaskInfo::subFileHashCount() const
{
    QMutexLocker lock(&m_subFileLock);
    // Counts the set, since the order list may still contain removed keys.
    return d.subFileKeys.size();
}
