#pragma once

#include "Entry.h"

#include <QList>
#include <QString>

// Downloading server items into a local folder the user chose, whoever asks
// (the web page's selection, a drag out of it, a native list): items whose
// names cannot be one local name ("", ".", "..", "/" or NUL inside) are left
// out with a log line; when items of the same names exist there, the user is
// asked once through the AlertPresenter whether to replace them. An existing
// item is never deleted first: a file is replaced by the engine's atomic
// rename once its download is complete, anything else (a folder, or a file
// where a folder comes) goes to the trash.
//
// Main thread (the question is modal).
class DownloadIntoFolder
{
public:
    struct Outcome
    {
        qsizetype queued = 0;    // items handed to the engine
        bool declined = false;   // the user kept the existing items
    };

    // `question` replaces the question's usual text (one that names the item).
    static Outcome download(const QList<Entry> &entries, const QString &folder, const QString &question = QString());
};
