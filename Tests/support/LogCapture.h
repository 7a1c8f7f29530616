#pragma once

#include "NBLog.h"

#include <QString>
#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

// Stands in for the system log (warnings and errors) and keeps the bare
// messages it receives, so that a test can ask what was logged. Reading
// flushes the log first: its lines are written on a thread of their own.
class LogCapture final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QStringList lines()
    {
        NBLog::flush();
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    // Whether one line holds both texts.
    bool has(const QString &first, const QString &second)
    {
        const QStringList kept = lines();
        for (const QString &line : kept) {
            if (line.contains(first) && line.contains(second))
                return true;
        }
        return false;
    }
    void clear()
    {
        NBLog::flush();
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        m_lines << QString::fromUtf8(msg.payload.data(), int(msg.payload.size()));
    }
    void flush_() override {}

private:
    QStringList m_lines;
};
