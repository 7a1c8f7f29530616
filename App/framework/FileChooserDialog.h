#pragma once

#include "FileChooserRequest.h"

#include <QFileDialog>
#include <QStringList>

// The real chooser behind FileChooserPresenter, usable without a loop of
// its own: the application exec()s it, tests open() it and type into it.
//
// The answer is QFileDialog's own reading of what the user chose (rows by
// their full path, a typed name absolute or relative to the shown folder,
// several quoted names), never a name joined to the shown folder: a typed
// "/x/other/notes.txt" while the dialog shows "/x/up" is that file.
//
// When several files and folders may be chosen, accepting takes a selected
// or typed folder as chosen instead of entering it (double-click still
// enters), and a typed path where nothing exists keeps the dialog open and
// says so through AlertPresenter. Every chooser starts in the folder of the
// last accepted choice of this run, or in the user's home: never in the
// process's working folder.
class FileChooserDialog : public QFileDialog
{
public:
    explicit FileChooserDialog(const FileChooserRequest &request);

    // After acceptance: the chosen paths, absolute; one for a single choice.
    QStringList chosenPaths() const;

    // Where the next chooser starts; main thread only.
    static QString startFolder();
    // Forgets the last folder (tests).
    static void forgetLastFolder();

public:
    // The button and Enter in the name field both come here (virtual).
    void accept() override;
    void done(int result) override;

private:
    FileChooserRequest::Mode m_mode;
    QStringList m_chosen;
};
