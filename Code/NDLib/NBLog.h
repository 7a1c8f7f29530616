#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

namespace spdlog::sinks { class sink; }

// The logging facade. Every line goes to the console (every level), the
// system log (errors and warnings, bare message) and the rolling log files
// under Documents/nimbra/nimbraBox/log (info and above). Lines are formatted
// and written in batches on a thread of their own; the caller only pays for a
// copy of its line. Each batch is flushed as soon as it is written, so a line
// is in the file within moments of its call, never held back for a buffer
// to fill: a log read while the program runs, or after it was killed, holds
// everything up to the last moment.
class NBLog
{
public:
    // Level masks and flags of a message: one flag bit per message.
    enum Flag : std::uint64_t { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };
    static constexpr std::uint64_t DebugLevel = 15;
    static constexpr std::uint64_t InfoLevel = 7;
    static constexpr std::uint64_t WarningLevel = 3;
    static constexpr std::uint64_t ErrorLevel = 1;

    struct Options
    {
        QString directory;                                   // empty: the documented log folder
        std::size_t maxFileSize = 209715200;                 // 200 MiB a file
        std::size_t maxFiles = 6;                            // the live file included
        std::shared_ptr<spdlog::sinks::sink> systemLog;      // empty: the system's syslog
        bool console = true;                                 // tests keep their output readable
        // Off until the process knows it is the running instance: a second
        // launch only hands over and exits, and must not write into (or
        // roll) the first one's files.
        bool files = true;
    };

    static NBLog &shared();

    // Replaces the sinks (tests shrink the files and capture the system log).
    static void setUp(const Options &options);
    // Waits until every line logged so far is written.
    static void flush();
    static QString logDirectory();

    void logFileName(const char *fileName, const char *funcName, std::int64_t lineNum,
                     std::uint64_t level, std::uint64_t flag, const QString &content);

    // ---- Log-file helpers (NBLogFiles.cpp) --------------------------------
    // Files named "NimbraBox_<yyyy-MM-dd HH:mm:ss>.log" in logDirectory(),
    // kept apart from the rolling files above. Failures are not reported.
    static void clear();                                 // removes every entry of the folder
    static qint64 fileSize(const QString &name);         // -1 when it cannot be read
    static bool fileCanWrite(const QString &name);       // below 200,000,000 bytes
    static QString newFileName();
    static QString earliestFileName();                   // empty when there is none
    static QString latestFileName();                     // empty when there is none
    // The file to write to: the remembered one while it has room, else a new
    // one, keeping five older files beside it.
    static QString currentFileName();
    static void makeSureFileExist();
    static QString strFromDate(const QDateTime &date);
    static QDateTime dateFromStr(const QString &text);
    // ------------------------------------------------------------------------

private:
    NBLog() = default;
};

#define NBLogInfo(content) \
    NBLog::shared().logFileName(__FILE__, Q_FUNC_INFO, __LINE__, NBLog::InfoLevel, NBLog::Info, (content))
#define NBLogDebug(content) \
    NBLog::shared().logFileName(__FILE__, Q_FUNC_INFO, __LINE__, NBLog::DebugLevel, NBLog::Debug, (content))
#define NBLogWarning(content) \
    NBLog::shared().logFileName(__FILE__, Q_FUNC_INFO, __LINE__, NBLog::WarningLevel, NBLog::Warning, (content))
#define NBLogError(content) \
    NBLog::shared().logFileName(__FILE__, Q_FUNC_INFO, __LINE__, NBLog::ErrorLevel, NBLog::Error, (content))
