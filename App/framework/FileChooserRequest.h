#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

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
