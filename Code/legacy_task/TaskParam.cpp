/*
 * Builds the parameters of new upload and download tasks and converts them to and from the key and
 * value pairs stored with a task. The keys written by objectToDictionary must match those read by
 * initWithAttributes, or a saved task loses the value on reload.
 */
#include "TaskParam.h"

#include "NDDictionaryHelper.h"

using LegacyRecordText::addWhenSet;
using LegacyRecordText::textOf;

namespace {

TaskParam makeTaskParam(bool isDir, const QString &srcPath, const QString &dstPath, qint32 direction,
                        qint64 blockSize)
{
    TaskParam param;
    param.is_dir = isDir;
    param.src_path = srcPath;
    param.dst_path = dstPath;
    param.direction = direction;
    param.block_size = blockSize;
    return param;
}

} // namespace

TaskParam TaskParam::initWithUploadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath)
{
    // Direction 0 marks an upload. Blocks are 4194304 bytes, so a file of 10 MiB takes three: two
    // full ones and one of 2 MiB.
    return makeTaskParam(isDir, srcPath, dstPath, 0, 4 * 1024 * 1024);
}

TaskParam TaskParam::initWithDownloadTaskParam(bool isDir, const QString &srcPath, const QString &dstPath)
{
    // Direction 1 marks a download, with blocks of 131072 bytes, a thirty-second of the upload
    // size.
    return makeTaskParam(isDir, srcPath, dstPath, 1, 128 * 1024);
}

TaskParam TaskParam::initWithAttributes(const QVariant &attributes)
{
    TaskParam param;
    // Assigned ahead of the type check so that these three are zero even when the attributes are
    // not a map.
    param.overwrite = 0;
    param.priority_level = 0;
    param.max_thread_size = 0;
    if (attributes.typeId() != QMetaType::QVariantMap)
        return param;
    const QVariantMap d = attributes.toMap();
    param.is_dir = nd_boolValueForKey(d, QStringLiteral("is_dir"), false);
    param.direction = nd_intValueForKey(d, QStringLiteral("direction"), 0);
    param.sync_id = textOf(d, QStringLiteral("sync_id"));
    LegacyRecordText::readEnds(param, d);
    param.user_oper_type = nd_intValueForKey(d, QStringLiteral("user_oper_type"), 0);
    param.base_path = textOf(d, QStringLiteral("base_path"));
    param.priority_level = nd_intValueForKey(d, QStringLiteral("priority_level"), 0);
    param.overwrite = nd_intValueForKey(d, QStringLiteral("overwrite"), 0);
    param.encryption = nd_intValueForKey(d, QStringLiteral("encryption"), 0);
    param.password = textOf(d, QStringLiteral("password"));
    param.max_thread_size = nd_longlongValueForKey(d, QStringLiteral("max_thread_size"), 0);
    // A record without this key yields 0, not the block size that the upload or download
    // initialiser would choose.
    param.block_size = nd_longlongValueForKey(d, QStringLiteral("block_size"), 0);
    return param;
}

OrderedDictionary TaskParam::objectToDictionary() const
{
    OrderedDictionary pairs;
    LegacyRecordText::addEnds(pairs, *this);
    addWhenSet(pairs, "sync_id", sync_id);
    // Numbers are written as decimal text even when zero, and is_dir as 1 or 0, whereas sync_id
    // goes through addWhenSet.
    pairs.append({QStringLiteral("direction"), QString::number(direction)});
    pairs.append({QStringLiteral("overwrite"), QString::number(overwrite)});
    pairs.append({QStringLiteral("is_dir"), QString::number(is_dir ? 1 : 0)});
    pairs.append({QStringLiteral("encryption"), QString::number(encryption)});
    pairs.append({QStringLiteral("block_size"), QString::number(block_size)});
    pairs.append({QStringLiteral("max_thread_size"), QString::number(max_thread_size)});
    pairs.append({QStringLiteral("user_oper_type"), QString::number(user_oper_type)});
    return pairs;
}

// Unlike plain assignment, this clears four fields in the result. TaskInfo::copy uses plain
// assignment, so the parameters inside its copy keep them.
TaskParam TaskParam::copy() const
{
    TaskParam other = *this;
    other.sync_id = QString();
    other.rev = QString();
    other.base_path = QString();
    other.password = QString();
    return other;
}
