#include "Workspace.h"
#include "NBLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

Workspace &Workspace::shared()
{
    static Workspace workspace;
    return workspace;
}

bool Workspace::openUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        NBLogError(QStringLiteral("refused to open %1").arg(url.toDisplayString()));
        return false;
    }
    return open(url);
}

bool Workspace::openFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    return open(QUrl::fromLocalFile(path));
}

bool Workspace::revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return open(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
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

bool Workspace::open(const QUrl &url)
{
    UrlOpener opener;
    {
        std::lock_guard lock(m_mutex);
        opener = m_opener;
    }
    if (opener)
        return opener(url);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}
