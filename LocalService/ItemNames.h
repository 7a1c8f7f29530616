#pragma once

#include "Outcome.h"

#include <QString>
#include <optional>

// What a new item's path must be so that every request can reach it again.
namespace ItemNames {

// The longest name in bytes, as file systems take it.
constexpr qsizetype MaxNameBytes = 255;

// Why a new item may not take this path: a name with a control character or
// longer than MaxNameBytes, or a path that no request line can carry.
std::optional<Failure> refusal(const QString &path);

} // namespace ItemNames
