#include "NBLog.h"
#include "NBDDLogCustomFormatter.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFile>

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

constexpr const char *kLoggerName = "nimbra";

std::mutex &setUpMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Log lines are written later on the logging thread, which keeps only the
// pointers of the file and function texts; texts that are not literals are
// therefore kept here for the life of the process.
const char *intern(const char *text)
{
    static std::mutex mutex;
    static std::unordered_set<std::string> pool;
    if (!text)
        return "";
    std::lock_guard lock(mutex);
    return pool.emplace(text).first->c_str();
}

spdlog::level::level_enum levelForFlag(std::uint64_t flag)
{
    switch (flag) {
    case NBLog::Error: return spdlog::level::err;
    case NBLog::Warning: return spdlog::level::warn;
    case NBLog::Info: return spdlog::level::info;
    case NBLog::Debug: return spdlog::level::debug;
    default: return spdlog::level::trace;
    }
}

std::shared_ptr<spdlog::logger> buildLogger(const NBLog::Options &options)
{
    const QString directory = options.directory.isEmpty() ? NBLog::logDirectory() : options.directory;
    QDir().mkpath(directory);
    QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);


    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(std::make_unique<NBDDLogCustomFormatter>());
    console->set_level(spdlog::level::trace);

    // The system log gets the bare message, errors and warnings only.
    std::shared_ptr<spdlog::sinks::sink> system = options.systemLog;
    if (!system)
        system = std::make_shared<spdlog::sinks::syslog_sink_mt>("NimbraBox", 0, LOG_USER, false);
    system->set_level(spdlog::level::warn);

    const std::string file = QDir(directory).filePath(QStringLiteral("NimbraBox.log")).toStdString();
    const std::size_t rotated = options.maxFiles > 1 ? options.maxFiles - 1 : 0;
    std::shared_ptr<spdlog::sinks::sink> files;
    try {
        files = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, options.maxFileSize, rotated);
        files->set_formatter(std::make_unique<NBDDLogCustomFormatter>());
        files->set_level(spdlog::level::info);
    } catch (const spdlog::spdlog_ex &) {
        files.reset(); // an unwritable log folder leaves console and system log working
    }

    std::vector<spdlog::sink_ptr> sinks{system};
    if (options.console)
        sinks.push_back(console);
    if (files)
        sinks.push_back(files);

    if (!spdlog::thread_pool())
        spdlog::init_thread_pool(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>(kLoggerName, sinks.begin(), sinks.end(),
                                                         spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::err);
    return logger;
}

std::shared_ptr<spdlog::logger> &currentLogger()
{
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

std::shared_ptr<spdlog::logger> logger()
{
    std::lock_guard lock(setUpMutex());
    auto &current = currentLogger();
    if (!current) {
        current = buildLogger({});
        std::atexit([] { spdlog::shutdown(); });
    }
    return current;
}

} // namespace

NBLog &NBLog::shared()
{
    static NBLog instance;
    return instance;
}

void NBLog::setUp(const Options &options)
{
    flush();
    auto fresh = buildLogger(options);
    std::lock_guard lock(setUpMutex());
    currentLogger() = std::move(fresh);
}

void NBLog::flush()
{
    std::shared_ptr<spdlog::logger> current;
    {
        std::lock_guard lock(setUpMutex());
        current = currentLogger();
    }
    if (!current)
        return;
    // The async logger's flush is queued behind every message logged before it,
    // so once the pool has drained it the files hold every earlier line.
    current->flush();
    if (auto pool = spdlog::thread_pool()) {
        while (pool->queue_size() > 0)
            std::this_thread::yield();
    }
    for (const auto &sink : current->sinks())
        sink->flush();
}

QString NBLog::logDirectory()
{
    // The data folder is made owner-only before the log folder goes inside it.
    return NDUtil::dataFolderPath() + QStringLiteral("/log");
}

void NBLog::logFileName(const char *fileName, const char *funcName, std::int64_t lineNum,
                        std::uint64_t level, std::uint64_t flag, const QString &content)
{
    Q_UNUSED(level) // the sinks filter by the message's flag, as their masks do
    const QByteArray message = content.isNull() ? QByteArray("(null)") : content.toUtf8();
    const spdlog::source_loc where{intern(fileName), static_cast<int>(lineNum), intern(funcName)};
    logger()->log(where, levelForFlag(flag), spdlog::string_view_t(message.constData(), message.size()));
}
