#pragma once

#include "NDUserInfo.h"
#include "NDUserSession.h"
#include "SyncDisk.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Takes the permission override from this thread and the threads it starts,
// so that a folder without permissions cannot be listed even by root.
class PermissionsEnforced
{
public:
    PermissionsEnforced()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_reduced = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsEnforced()
    {
        if (m_reduced)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionsEnforced(const PermissionsEnforced &) = delete;
    PermissionsEnforced &operator=(const PermissionsEnforced &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_reduced = false;
};

} // namespace SyncTestSupport
