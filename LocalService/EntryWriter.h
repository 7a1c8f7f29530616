#pragma once

#include "ServiceContext.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

// Writes items and users in the JSON forms the client reads.
class EntryWriter
{
public:
    EntryWriter(ServiceContext &context, const User &viewer);

    QJsonObject entry(const Node &node);
    // The same record as compact JSON text, written straight: the form of the
    // answers that carry one item, where building the object cost more than
    // the rest of the request.
    QByteArray entryText(const Node &node);
    // A folder's record with its listed children under "content", as text:
    // a page of a thousand objects built and then written took the service
    // longer than everything else it does for a listing.
    QByteArray entryWithChildrenText(const Node &node, const QList<Node> &children);
    // A change-feed page as text: each change is its path key and the item
    // as it stands, or null for one that is gone.
    QByteArray changesText(const ChangePage &page);
    static QJsonObject userRecord(const User &user, qint64 used);

private:
    // Hands every member of an item's record to `put` as (key, value), keys
    // in the order QJsonDocument writes them, so both forms read alike.
    template <typename Put>
    void members(const Node &node, Put &&put);
    // The viewer's bookmark and the share code of an item.
    struct Marks
    {
        QString bookmark;
        QString delivery;
    };
    QString userName(qint64 id);
    Marks marks(qint64 neid);
    // Reads the marks of many items at once (a listing page): two queries in
    // all instead of two per item.
    void loadMarks(const QList<Node> &nodes);
    void appendEntryText(QByteArray &out, const Node &node);

    ServiceContext &m_context;
    User m_viewer;
    QHash<qint64, QString> m_names;
    std::optional<QHash<qint64, Marks>> m_marks;   // while a page is written: its items'
};
