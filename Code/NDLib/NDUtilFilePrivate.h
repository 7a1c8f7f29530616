#pragma once

#include <QString>

// Primitives shared by the file utilities and the file manager. Each returns
// 0 on success or the errno value of the failing call.
namespace NDUtil::detail {

// True for the application's data folder ("Documents/nimbra" in the home
// folder) and everything inside it: what is created there is owner-only.
bool isInDataFolder(const QString &path);

// Creates the folder and every missing parent (0700 inside the data folder).
// Succeeds when a folder already exists there.
int makePath(const QString &path);

// Creates an empty file where nothing exists (0600 inside the data folder);
// EEXIST when something is already there. Parent folders must exist.
int createEmptyFile(const QString &path);

} // namespace NDUtil::detail
