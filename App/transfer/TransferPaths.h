#pragma once

#include <QString>

// The parts of a transfer's path that its windows show.
namespace TransferPaths {

// The path without the slashes that end it ("/" stays "/").
QString trimmed(const QString &path);
// The name a row shows: "/a/b/" -> "b", "/" -> "/", "b" -> "b".
QString lastComponent(const QString &path);

} // namespace TransferPaths
