#pragma once

#include <QString>

// Who the rows of the local databases belong to: the owner the signed-in
// session hands down (SessionParam), read when a statement is asked for.
namespace NDDatabaseUser {

// The login user's userName: the owner of transfer-task rows.
QString loginUserName();
// The login user's server id (uid): the owner of sync-database rows.
QString loginUserId();

} // namespace NDDatabaseUser
