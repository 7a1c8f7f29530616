#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>

// Hands URLs and files to the desktop. Only http and https URLs leave the
// application; tests replace the opener to record what would be opened.
class Workspace
{
public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    static Workspace &shared();

    bool openUrl(const QUrl &url);          // refuses anything but http and https
    bool openFile(const QString &path);     // a local file with its default application
    bool revealInFileManager(const QString &path);
    static bool moveToTrash(const QString &path);

    void setUrlOpener(UrlOpener opener);    // empty: xdg-open

private:
    Workspace() = default;
    bool open(const QUrl &url);
    std::mutex m_mutex;
    UrlOpener m_opener;
};
