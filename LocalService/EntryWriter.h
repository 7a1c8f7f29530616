#pragma once

#include "ServiceContext.h"

#include <QHash>
#include <QJsonObject>

// Writes items and users in the JSON forms the client reads.
class EntryWriter
{
public:
    EntryWriter(ServiceContext &context, const User &viewer);

    QJsonObject entry(const Node &node);
    QJsonObject entryWithChildren(const Node &node, const QList<Node> &children);
    static QJsonObject userRecord(const User &user, qint64 used);

private:
    QString userName(qint64 id);

    ServiceContext &m_context;
    User m_viewer;
    QHash<qint64, QString> m_names;
};
