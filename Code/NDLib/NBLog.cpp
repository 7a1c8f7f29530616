#include "NBLog.h"
#include "NBDDLogCustomFormatter.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFile>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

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

// Empty when the folder cannot be written: console and system log still work.
std::shared_ptr<spdlog::sinks::sink> fileSink(const QString &directory, const NBLog::Options &options)
{
    const std::string file = QDir(directory).filePath(QStringLiteral("NimbraBox.log")).toStdString();
    const std::size_t rotated = options.maxFiles > 1 ? options.maxFiles - 1 : 0;
    try {
        auto files = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, options.maxFileSize, rotated);
        files->set_formatter(std::make_unique<NBDDLogCustomFormatter>());
        files->set_level(spdlog::level::info);
        return files;
    } catch (const spdlog::spdlog_ex &) {
        return nullptr;
    }
}

std::shared_ptr<spdlog::logger> buildLogger(const NBLog::Options &options)
{
    const QString directory = options.directory.isEmpty() ? NBLog::logDirectory() : options.directory;
    if (options.files) {
        QDir().mkpath(directory);
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(std::make_unique<NBDDLogCustomFormatter>());
    console->set_level(spdlog::level::trace);

    // The system log gets the bare message, errors and warnings only.
    std::shared_ptr<spdlog::sinks::sink> system = options.systemLog;
    if (!system)
        system = std::make_shared<spdlog::sinks::syslog_sink_mt>("NimbraBox", 0, LOG_USER, false);
    system->set_level(spdlog::level::warn);

    std::shared_ptr<spdlog::sinks::sink> files;
    if (options.files)
        files = fileSink(directory, options);

    std::vector<spdlog::sink_ptr> sinks{system};
    if (options.console)
        sinks.push_back(console);
    if (files)
        sinks.push_back(files);

    // Called by the line writer alone, so the logger itself needs no thread.
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::err);
    return logger;
}

// Never destroyed: the line writer still writes through it at exit.
std::shared_ptr<spdlog::logger> &currentLogger()
{
    static auto *logger = new std::shared_ptr<spdlog::logger>;
    return *logger;
}

std::shared_ptr<spdlog::logger> logger()
{
    std::lock_guard lock(setUpMutex());
    auto &current = currentLogger();
    if (!current)
        current = buildLogger({});
    return current;
}

struct Line
{
    spdlog::log_clock::time_point time;
    spdlog::source_loc where;
    spdlog::level::level_enum level;
    std::string text;
};

void writeLine(spdlog::logger &target, const Line &line)
{
    target.log(line.time, line.where, line.level, spdlog::string_view_t(line.text));
}

// Lines wait here for a thread of their own that writes them in batches. A
// busy sync logs a few lines per file from many threads: waking a writer for
// each line cost more than the line, on the logging thread and the caller
// alike. A caller now only takes a lock and leaves its line; the first line
// into an empty list wakes the writer, which lets the rest gather for a
// moment. A warning or an error, a full batch and a flush wake it at once.
class LineWriter
{
public:
    static LineWriter &shared()
    {
        // Never destroyed: a line logged late at exit must not meet a
        // destroyed writer; lines logged after its stop are written by
        // their callers.
        static LineWriter *writer = [] {
            auto *made = new LineWriter;
            std::atexit([] { LineWriter::shared().stop(); });
            return made;
        }();
        return *writer;
    }

    void post(Line line)
    {
        const bool urgent = line.level >= spdlog::level::warn;
        std::unique_lock lock(m_mutex);
        // A writer far behind holds its callers back rather than let the list grow.
        m_written.wait(lock, [this] { return m_lines.size() < MaxWaiting || m_stopped; });
        if (m_stopped) {
            lock.unlock();
            const std::shared_ptr<spdlog::logger> target = logger();
            writeLine(*target, line);
            target->flush();
            return;
        }
        const bool first = m_lines.empty();
        m_lines.push_back(std::move(line));
        ++m_posted;
        m_urgent = m_urgent || urgent;
        if (first || urgent || m_lines.size() == BatchLines)
            m_wake.notify_one();
    }

    // Returns once every line posted before the call has been written.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t posted = m_posted;
        if (m_writtenCount >= posted)
            return;
        m_urgent = true;
        m_wake.notify_one();
        m_written.wait(lock, [&] { return m_writtenCount >= posted; });
    }

private:
    static constexpr std::chrono::milliseconds GatherTime{20};
    static constexpr std::size_t BatchLines = 512;
    static constexpr std::size_t MaxWaiting = 8192;

    LineWriter()
        : m_thread([this] { run(); })
    {
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_lines.empty() || m_stopping; });
            m_wake.wait_for(lock, GatherTime,
                            [this] { return m_urgent || m_stopping || m_lines.size() >= BatchLines; });
            std::vector<Line> batch;
            batch.swap(m_lines);
            m_urgent = false;
            lock.unlock();
            if (!batch.empty()) {
                const std::shared_ptr<spdlog::logger> target = logger();
                for (const Line &line : batch)
                    writeLine(*target, line);
                // One flush a batch: the lines are in the file now, not in a
                // buffer that a quiet program fills only after minutes, and a
                // batch costs one write however many lines it holds.
                target->flush();
            }
            lock.lock();
            m_writtenCount += batch.size();
            m_written.notify_all();
            if (m_stopping && m_lines.empty()) {
                m_stopped = true;
                m_written.notify_all();
                return;
            }
        }
    }

    // Writes what waits, then leaves later lines to their callers.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::vector<Line> m_lines;
    std::uint64_t m_posted = 0;
    std::uint64_t m_writtenCount = 0;
    bool m_urgent = false;
    bool m_stopping = false;
    bool m_stopped = false;
    std::thread m_thread;
};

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
    LineWriter::shared().drain();
    std::shared_ptr<spdlog::logger> current;
    {
        std::lock_guard lock(setUpMutex());
        current = currentLogger();
    }
    if (current)
        current->flush();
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
    Line line{spdlog::log_clock::now(),
              {intern(fileName), static_cast<int>(lineNum), intern(funcName)},
              levelForFlag(flag),
              content.isNull() ? std::string("(null)") : content.toStdString()};
    LineWriter::shared().post(std::move(line));
}
