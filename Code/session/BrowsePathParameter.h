#pragma once

#include <QString>
#include <QtGlobal>

// Listing parameters of a remote folder, as one plain record.
class BrowsePathParameter
{
public:
    bool IsIncludeDel = false;
    bool with_seed = false;
    bool list = false;
    qint32 limit = 0;
    QString offset;
    QString sortBy;
    QString orderBy;
    QString path_type;
    QString from;
    QString contentType;
    QString neid;
    QString prefix_neid;
};
