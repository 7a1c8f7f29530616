#pragma once

#include <QString>
#include <QtGlobal>

// The server request parameters of one browse step. A null text is "none".
class NDBrowseParameters
{
public:
    QString path;
    bool includeDeletedItems = false;
    qint64 requestLimit = 1000;
    QString requestOffset = QStringLiteral("0");
    QString sortBy = QStringLiteral("asc");    // the sort direction
    QString orderBy = QStringLiteral("name");  // the field sorted on
    QString pathType = QStringLiteral("ent");
    QString from = QStringLiteral("");
    QString contentType;
    bool withSeed = false;
    bool list = true;
    QString prefixNeid = QStringLiteral("");
    QString neid = QStringLiteral("");
    QString searchContent;                     // the search words of a search step

    bool isIncludeDeletedItems() const { return includeDeletedItems; }
    void setIncludeDeletedItems(bool include) { includeDeletedItems = include; }
    bool isList() const { return list; }
};
