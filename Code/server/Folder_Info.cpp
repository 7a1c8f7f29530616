#include "Folder_Info.h"

#include "NDUtilJson.h"

NDBaseModelObject::AttributeMap Folder_Info::attributeMapDictionary() const
{
    return {{QStringLiteral("dir_num"), QStringLiteral("dir_num")},
            {QStringLiteral("file_num"), QStringLiteral("file_num")},
            {QStringLiteral("size"), QStringLiteral("size")},
            {QStringLiteral("mtime"), QStringLiteral("mtime")},
            {QStringLiteral("owner"), QStringLiteral("owner")},
            {QStringLiteral("lock_username"), QStringLiteral("lock_username")},
            {QStringLiteral("bytes"), QStringLiteral("bytes")}};
}

qint64 Folder_Info::dir_bytes() const
{
    if (!bytes.isNull())
        return bytes.toLongLong();
    return NDUtil::resultLengh(size);
}
