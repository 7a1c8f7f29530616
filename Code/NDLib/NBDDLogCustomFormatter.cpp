/*
 * Turns one spdlog message into text appended to the buffer passed in. The prefix comes from the
 * message's time, source location and level, shortened by fileField and levelWord, and the payload
 * follows unchanged. No state is held between messages, so clone can hand out a fresh object.
 */
#include "NBDDLogCustomFormatter.h"

#include <ctime>

std::unique_ptr<spdlog::formatter> NBDDLogCustomFormatter::clone() const
{
    return std::make_unique<NBDDLogCustomFormatter>();
}

// The flag of a message travels as its spdlog level: 1 err, 2 warn, 4 info,
// 8 debug, anything else trace.
const char *NBDDLogCustomFormatter::levelWord(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::err: return "Error";
    case spdlog::level::warn: return "Warning";
    case spdlog::level::info: return "Info";
    case spdlog::level::debug: return "Debug";
    default: return "Verbose";
    }
}

std::string_view NBDDLogCustomFormatter::fileField(std::string_view path)
{
    // Directories go first, so a dot in a folder name is not taken for an extension: /a.b/run
    // gives run, /a/x.y.cpp gives x.y.
    const auto slash = path.find_last_of('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const auto dot = path.find_last_of('.');
    if (dot != std::string_view::npos)
        path = path.substr(0, dot);
    return path;
}

void NBDDLogCustomFormatter::format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest)
{
    const std::time_t seconds = spdlog::log_clock::to_time_t(msg.time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    const std::size_t dateLength = std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &local);

    // A string_view must not be built from a null pointer, so missing source texts become empty
    // fields.
    const std::string_view file = fileField(msg.source.filename ? msg.source.filename : "");
    const std::string_view function = msg.source.funcname ? msg.source.funcname : "";
    fmt::format_to(std::back_inserter(dest), "{} {} {} : {} <{}> ",
                   std::string_view(date, dateLength), file, function,
                   static_cast<unsigned long>(msg.source.line), levelWord(msg.level));
    dest.append(msg.payload.begin(), msg.payload.end());
    // Only the last character counts: "done" gains a line feed, "done\n" does not.
    if (dest.size() == 0 || dest[dest.size() - 1] != '\n')
        dest.push_back('\n');
}
