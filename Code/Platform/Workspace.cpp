#include "Workspace.h"
#include "Clock.h"
#include "MainThread.h"
#include "NBLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// How long the desktop's opener may take to say it found no program. It
// answers a failure at once; with a program found it may stay until that
// program ends, and that end says nothing about the opening.
constexpr int OpenerVerdictMs = 10000;

} // namespace

Workspace &Workspace::shared()
{
    static Workspace workspace;
    return workspace;
}

bool Workspace::openUrl(const QUrl &url, Failed failed)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        NBLogError(QStringLiteral("refused to open %1").arg(url.toDisplayString()));
        return false;
    }
    return open(url, std::move(failed));
}

bool Workspace::openFile(const QString &path, Failed failed)
{
    if (!QFileInfo::exists(path))
        return false;
    return open(QUrl::fromLocalFile(path), std::move(failed));
}

bool Workspace::revealInFileManager(const QString &path, Failed failed)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return open(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()),
                std::move(failed));
}

bool Workspace::moveToTrash(const QString &path)
{
    // Without the user's trash folder, Qt moves the item into "files" below
    // the process's current folder; a first trashing must not scatter the
    // user's items there.
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    for (const QString &part : {QStringLiteral("files"), QStringLiteral("info")}) {
        if (!QDir().mkpath(trash + QLatin1Char('/') + part))
            return false;
    }
    QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString trashed;
    if (!QFile::moveToTrash(path, &trashed))
        return false;
    NBLogInfo(QStringLiteral("moved %1 to the trash as %2").arg(path, trashed));
    return true;
}

void Workspace::setUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
}

bool Workspace::open(const QUrl &url, Failed failed)
{
    UrlOpener opener;
    {
        std::lock_guard lock(m_mutex);
        opener = m_opener;
    }
    if (opener)
        return opener(url);
    return launch(url, std::move(failed));
}

bool Workspace::launch(const QUrl &url, Failed failed)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        NBLogError(QStringLiteral("no desktop opener (xdg-open) to open %1").arg(url.toDisplayString(QUrl::RemoveQuery)));
        return false;
    }
    // Watched rather than detached: a detached opener's "no program for this"
    // would reach nobody. The process object ends with the opener; one left
    // running when the application quits is simply left to the system.
    runOnMain([program, url, failed = std::move(failed)] {
        auto *process = new QProcess;
        process->setProgram(program);
        process->setArguments({url.toString(QUrl::FullyEncoded)});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        auto *clock = new QElapsedTimer;
        clock->start();
        const auto verdict = [process, clock, url, failed](bool opened) {
            const bool early = clock->elapsed() < Clock::intervalMs(OpenerVerdictMs);
            delete clock;
            process->deleteLater();
            if (opened || !early)
                return;
            NBLogError(QStringLiteral("no program could open %1").arg(url.toDisplayString(QUrl::RemoveQuery)));
            if (failed)
                failed();
        };
        QObject::connect(process, &QProcess::finished, process,
                         [process, verdict](int code, QProcess::ExitStatus status) {
                             process->disconnect();
                             verdict(status == QProcess::NormalExit && code == 0);
                         });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, verdict](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            process->disconnect();
            verdict(false);
        });
        process->start();
    });
    return true;
}
