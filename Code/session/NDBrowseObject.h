#pragma once

#include <QString>
#include <QtGlobal>

// One visited remote location with the kind of visit and its search words.
class NDBrowseObject
{
public:
    NDBrowseObject() = default;
    NDBrowseObject(const QString &path, qint32 browseType, const QString &searchContent)
        : path(path), type(browseType), searchContent(searchContent)
    {
    }

    QString path;
    qint32 type = 0;
    QString searchContent;
    QString path_type;
    QString from;
    QString neid;
    QString prefix_neid;
};
