/*
 * Maps folder statistics and derives their byte count.
 */
#include "Folder_Info.h"

#include "NDUtilJson.h"

NDBaseModelObject::AttributeMap Folder_Info::attributeMapDictionary() const
{
    return attributeMap({"dir_num", "file_num", "size", "mtime", "owner", "lock_username", "bytes"});
}

qint64 Folder_Info::dir_bytes() const
{
    // Only a null text falls back to size; an empty one gives 0.
    if (!bytes.isNull())
        return bytes.toLongLong();
    return NDUtil::resultLengh(size);
}
