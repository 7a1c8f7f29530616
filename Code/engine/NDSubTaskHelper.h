#pragma once

#include "NDTaskInfo.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The hash file of an upload task, "<data folder>/subtask/<task id>.hash":
// no header; slot i holds block i's SHA-256 as 64 lower-case hex digits at
// bytes i*64 .. i*64+63, no separator. Slots are written in any order; one
// never written before the end of the file holds zero bytes, one past the end
// reads as the empty text. The file is owner-only and is removed when its task
// completes or is deleted. Also the way to the sub-task rows of folder uploads.
class NDSubTaskHelper
{
public:
    static constexpr qint64 SlotSize = 64;

    static NDSubTaskHelper &sharedSubTaskHelper();

    // Null for a task id that cannot name a file (empty, or with anything but
    // letters, digits, "-", "_", "{" and "}").
    static QString fileHashPath(const QString &taskId);
    static QString subTaskHashFilePath(const QString &taskId) { return fileHashPath(taskId); }
    static QString subTaskDBPath();

    // Creates the file (and its folder) when missing and writes the slot.
    void markTaskBlockHash(const QString &hash, qint64 index, const QString &taskId);
    static bool writHashToFile(const QString &path, const QString &hash, qint64 index);
    // One entry per block flag of the record; empty without flags or file.
    static QStringList fileHash(const NDTaskInfo &task);
    void deleteHashFile(const QString &taskId);

    // Removes the task's hash file, then every row of its folder task.
    void deleteSubTask(const QString &taskId, const QString &parentTaskId);
    std::optional<NDTaskInfo> subTask(const QString &taskId);
    void setSubTaskFinished(const QString &taskId);

private:
    NDSubTaskHelper() = default;
    // Writes the slot through an open descriptor of the file, making it owner-only first.
    static bool writeSlot(int fd, const QString &hash, qint64 index);
    // Writes and removals of one hash file never interleave. Those of other
    // files need not wait: the four transfer lanes each write and remove a
    // file per uploaded file, and one lock for all had them queue there.
    QMutex &lockOf(const QString &taskId);
    static constexpr size_t LockCount = 64;
    std::array<QMutex, LockCount> m_locks;
};
