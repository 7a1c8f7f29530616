#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>

// Hands URLs and files to the desktop. Only http and https URLs leave the
// application; tests replace the opener to record what would be opened.
//
// A failure comes back on one of two roads, and callers that tell the user
// take both: false when nothing could be started (a refused address, a
// missing file, no desktop opener), or `failed` when the desktop's opener,
// once started, finds no program for the item. The opener says so within
// moments; a later end is the program it started, never a failure here.
// `failed` runs on the main thread.
class Workspace
{
public:
    using UrlOpener = std::function<bool(const QUrl &)>;
    using Failed = std::function<void()>;

    static Workspace &shared();

    bool openUrl(const QUrl &url, Failed failed = {});       // refuses anything but http and https
    bool openFile(const QString &path, Failed failed = {});  // a local file with its default application
    bool revealInFileManager(const QString &path, Failed failed = {});
    static bool moveToTrash(const QString &path);

    void setUrlOpener(UrlOpener opener);    // empty: xdg-open

private:
    Workspace() = default;
    bool open(const QUrl &url, Failed failed);
    static bool launch(const QUrl &url, Failed failed);
    std::mutex m_mutex;
    UrlOpener m_opener;
};
