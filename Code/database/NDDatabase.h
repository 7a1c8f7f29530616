#pragma once

#include "DBUserInfo.h"

#include <QList>
#include <QString>

#include <optional>

// The task database "NDTask.db": its two tables, [user] (the users who have
// signed in on this machine) and [task] (the legacy task engine's rows), and
// the remembered users. Keeps no state; every call runs on the database's
// serial queue.
class NDDatabase
{
public:
    static QString createUserTableSql();
    static QString createTaskTableSql();

    // Creates the file and whichever of the two tables it lacks (an empty
    // file left by anyone gets both). True only when something was missing
    // and every statement it took succeeded.
    bool createDatabase();

    // Remembers a sign-in: the row of the name gets the current time, the
    // stored form of the password (empty for no password) and the reserved
    // text; a new name gets a new row with a fresh upper-case UUID. The row's
    // id; the empty text when the statement fails; nothing for an empty name.
    std::optional<QString> insertUserWithUserSlug(const QString &name, const QString &password,
                                                  const QString &reserved);
    // The id of the row with that name (the last one read when several).
    std::optional<QString> uuidInDBWithUserSlug(const QString &name);
    // The row with that name, password decoded; an empty record when there
    // is none; nothing when the database cannot be opened.
    std::optional<DBUserInfo> getUserWithUserName(const QString &name);
    // Every row, the latest sign-in first.
    std::optional<QList<DBUserInfo>> getAllUser();
    // Removing a remembered user is not offered: always false.
    bool deleteUserWithId(const QString &userId);
};
