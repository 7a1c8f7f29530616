/*
 * Builds task records and a signed-in user from constants, so separate processes can produce the
 * same data without passing it between them. The restart helper first puts a user into the shared
 * session, then takes the record list and hands it to the transfer-task table.
 */
#pragma once

#include "NDTaskInfo.h"
#include "NDUserInfo.h"
#include "NDUserSession.h"

#include <QList>

// Task records whose every stored field is set, shared by the transfer-task
// table tests and the restart helper program.
namespace TransferRecordFixture {

// The apostrophe would end a quoted SQL literal early if the name were pasted into a statement
// unescaped.
inline const QString kUserWithQuote = QStringLiteral("O'Brien");

inline void signIn(const QString &userName, const QString &uid = QStringLiteral("1001"))
{
    NDUserInfo user;
    user.userName = userName;
    user.uid = uid;
    NDUserSession::shareUserSession()->setLoginUserinfo(user);
}

// Only the id and the path vary, so two records built here agree in every other field.
inline NDTaskInfo fullRecord(const QString &taskId, const QString &path)
{
    NDTaskInfo task;
    task.setTaskId(taskId);
    task.setParentTaskId(QStringLiteral("PARENT-1"));
    task.setIsDir(true);
    task.setDirection(2);
    task.setFileHash(QStringLiteral("0123456789abcdef0123456789abcdef"));
    // This is 2^53 + 1, which a double cannot hold: a detour through one would give
    // 9007199254740992.
    task.setFileSize(9007199254740993LL);
    task.setMtime(QStringLiteral("2026-12-05 13:47:49"));
    task.setTotal_transferred_bytes(4194304);
    task.setStart_time_ms(1764942469000LL);
    task.setPath(path);
    task.setDownloadPath(QStringLiteral("/home/u/Downloads/it's here/file.txt"));
    task.setLocalPath(QStringLiteral("/home/u/src/a \"quoted\" name.txt"));
    task.setPath_type(QStringLiteral("ent"));
    task.setFrom(QStringLiteral("12"));
    task.setPrefix_neid(QStringLiteral("34"));
    task.setNeid(QStringLiteral("56"));
    task.setRev(QStringLiteral("rev-7"));
    task.setVersion(QStringLiteral("3"));
    task.setOverwrite(1);
    task.setBlock_size(4194304);
    task.setTask_state(4);
    task.setFileBits(QList<bool>{true, false, true});
    task.setSubFileHashArray({QStringLiteral("k1"), QStringLiteral("k2")});
    task.setSyncDiskId(QStringLiteral("DISK-1"));
    task.setError_Code(17091802);
    task.setMessage(QStringLiteral("Request timeout / 请求超时"));
    task.setInComplete(true);
    task.setIsAddSubFileFinished(true);
    return task;
}

// The helper's write mode raises the transferred bytes from 4194304 to 4194305 before its update,
// so compare stored rows with that value.
inline QList<NDTaskInfo> restartRecords()
{
    return {fullRecord(QStringLiteral("TASK-QUOTE"), QStringLiteral("/Team/it's/a file.txt")),
            fullRecord(QStringLiteral("TASK-PLAIN"), QStringLiteral("/Team/plain.txt"))};
}

} // namespace TransferRecordFixture
