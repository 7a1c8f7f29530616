/*
 * Decides whether an editor still has a file: an installed probe answers alone, otherwise an
 * office lock file or another process's open descriptor counts. The probe is the only shared state
 * here, and a mutex guards it.
 */
#include "EditorProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

std::mutex g_mutex;
EditorProbe::Probe g_probe;

} // namespace

bool EditorProbe::holds(const QString &path)
{
    // Copying the probe lets it run after the mutex is released, so a slow probe does not block
    // setProbe.
    Probe probe;
    {
        std::lock_guard lock(g_mutex);
        probe = g_probe;
    }
    if (probe)
        return probe(path);
    return hasOfficeLockFile(path) || openedByAnotherProcess(path);
}

void EditorProbe::setProbe(Probe probe)
{
    std::lock_guard lock(g_mutex);
    g_probe = std::move(probe);
}

bool EditorProbe::openedByAnotherProcess(const QString &path)
{
    // Descriptor links show resolved paths, so the target is resolved as well. A path that does
    // not exist resolves to an empty string.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    // Our own transfers read the file too; they are no editor.
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        // Other users' processes are unreadable here, which is fine: an editor of ours runs as us.
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() == target)
                return true;
        }
    }
    return false;
}

bool EditorProbe::hasOfficeLockFile(const QString &path)
{
    // For /tmp/a.odt this looks for /tmp/.~lock.a.odt#.
    const QFileInfo info(path);
    return QFileInfo::exists(info.absolutePath() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#'));
}
