#pragma once

#include "MetaDatabase.h"

#include <QSet>
#include <QStringList>

// Who may build a file from a stored block without sending its bytes: the
// owner of a file over it (owner 0, the company space, is read by everyone)
// or the user who sent it. A hash then tells nobody what others store.
class BlockHolders
{
public:
    explicit BlockHolders(MetaDatabase &database);

    // Of the given blocks, those the user may use without sending them.
    QSet<QString> heldFor(qint64 user, const QStringList &digests);
    void noteSent(qint64 user, const QString &digest);
    // For a file written under the database lock the caller holds.
    void noteFile(qint64 owner, const QStringList &digests);

private:
    MetaDatabase &m_database;
};
