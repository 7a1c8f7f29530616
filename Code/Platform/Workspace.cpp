#include "Workspace.h"
#include "NBLog.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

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
    return QFile::moveToTrash(path);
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
