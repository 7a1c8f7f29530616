#pragma once

#include "NDUserInfo.h"
#include "NDUserSession.h"
#include "SyncDisk.h"

#include <QDir>
#include <QFile>
#include <QString>

// Shared set-up of the sync tests: a signed-in user owns the rows, and folder
// records point at a temporary local root.
namespace SyncTestSupport {

inline void signIn(const QString &uid = QStringLiteral("7001"))
{
    NDUserInfo user;
    user.userName = QStringLiteral("sync user");
    user.uid = uid;
    // Room for what the tests upload: the engine checks it before each file.
    user.quota = QString::number(100LL * 1024 * 1024 * 1024);
    user.used = QStringLiteral("0");
    NDUserSession::shareUserSession()->setLoginUserinfo(user);
}

// A folder record as the creating window fills it; the id names its table.
inline SyncDisk folderAt(const QString &localRoot, const QString &diskId, const QString &remoteRoot = QStringLiteral("/Docs"))
{
    SyncDisk disk;
    disk.diskId = diskId;
    disk.diskPath = localRoot;
    disk.diskName = QDir(localRoot).dirName();
    disk.createTime = QStringLiteral("2026-12-12 10:00:00");
    disk.romteEntry.path = remoteRoot;
    disk.romteEntry.path_type = QStringLiteral("ent");
    disk.romteEntry.isDir = QStringLiteral("1");
    return disk;
}

inline bool writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace SyncTestSupport
