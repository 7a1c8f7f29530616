#pragma once

#include <spdlog/formatter.h>

// Formats "yyyy/MM/dd HH:mm:ss File function : line <Level> message" in the
// local time zone; the file field is the source's last path component
// without its last extension. The line ends in exactly one line feed.
class NBDDLogCustomFormatter final : public spdlog::formatter
{
public:
    void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    static const char *levelWord(spdlog::level::level_enum level);
    static std::string_view fileField(std::string_view path);
};
