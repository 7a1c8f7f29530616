#pragma once

#include "NDBaseModelObject.h"

#include <QString>

// Statistics of one folder or file, as the folder-information answer gives them.
class Folder_Info : public NDBaseModelObject
{
    Q_GADGET
    ND_MODEL_OBJECT
    Q_PROPERTY(QString dir_num MEMBER dir_num)
    Q_PROPERTY(QString file_num MEMBER file_num)
    Q_PROPERTY(QString size MEMBER size)
    Q_PROPERTY(QString mtime MEMBER mtime)
    Q_PROPERTY(QString owner MEMBER owner)
    Q_PROPERTY(QString lock_username MEMBER lock_username)
    Q_PROPERTY(QString bytes MEMBER bytes)

public:
    QString dir_num;
    QString file_num;
    QString size;           // display text with a unit suffix
    QString mtime;
    QString owner;
    QString lock_username;
    QString bytes;

    AttributeMap attributeMapDictionary() const override;

    // The byte count: `bytes` when present, otherwise `size` read as a size text.
    qint64 dir_bytes() const;
};
