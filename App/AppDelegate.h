#pragma once

#include <QString>

#include <cstdint>

// The application delegate. So far it holds only the version arithmetic that
// the update check compares with.
class AppDelegate
{
public:
    // The first four "."-separated parts of a version, one byte each, the
    // first in the highest byte: "2.1.0.7" -> 0x02010007. A missing part
    // counts 0; a part that is not a number counts 0; a part above 255 counts
    // 255, so that it cannot spill into the part before it.
    static std::uint32_t versionToInteger(const QString &version);
};
