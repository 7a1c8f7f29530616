#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

// Appends "——>"-separated lines to one file per name and per day:
// Documents/nimbra/nimbraBox/log/<name>/<yyyy-MM-dd>.log. Lines that cannot
// be written are dropped silently.
class LogOperation
{
public:
    // initWithName: also creates the day's file.
    explicit LogOperation(const QString &name);
    LogOperation(const LogOperation &) = delete;
    LogOperation &operator=(const LogOperation &) = delete;

    QString logName() const { return m_logName; }
    void setLogName(const QString &name) { m_logName = name; }

    QString logFilePath() const;

    // "<now>——><file name of sourcePath>——><function>——><line>——><fileName>——><remark>\n"
    void writeLog(const QString &sourcePath, const QString &function, int lineNumber,
                  const QString &fileName, const QString &remark);
    void writeLogData(const QByteArray &data);

    void clearTmpContent();
    // Removes the day's file (only that one).
    void clearLogFolder();
    qint64 logFolderSize() const;

private:
    QString m_logName;
    QByteArray m_tmpContent;
    std::mutex m_mutex;
};
