#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <mutex>

// What to let the user choose.
struct FileChooserRequest
{
    enum Mode {
        FilesAndFolders,   // several files and folders at once
        OneFolder,         // one folder; new folders may be made
        SaveFile           // one path to save to, proposing suggestedName
    };
    Mode mode = FilesAndFolders;
    QString title;
    QPointer<QWidget> window;   // the dialog's parent
    QString suggestedName;
};

// File and folder choosers go through here, as alerts go through
// AlertPresenter: the application shows real dialogs, tests install a
// presenter that records the request and answers, so no test ever runs a
// dialog's loop. The answer is the chosen local paths; empty when the user
// cancelled.
class FileChooserPresenter
{
public:
    using Presenter = std::function<QStringList(const FileChooserRequest &)>;

    static FileChooserPresenter &shared();

    // Main thread only: the real dialog is a widget.
    QStringList choose(const FileChooserRequest &request);
    // Empty: the real dialog.
    void setPresenter(Presenter presenter);

private:
    FileChooserPresenter() = default;
    static QStringList showDialog(const FileChooserRequest &request);

    std::mutex m_mutex;
    Presenter m_presenter;
};
