#pragma once

#include "NDTaskInfo.h"

#include <QString>

#include <mutex>

// What a download task leaves on disk, and how it is taken away again. A task
// owns its temporary file until it completes and, once it has renamed it into
// place, the target as it was at that moment (its size and modification time,
// the stamp kept in the record). Removing a task always takes its temporary
// file, which is never a user's; "with files" also the target it completed. A
// target that is not the one the task completed (a user's file or folder in
// the way, or a file changed since) stays where it is, with a log line.
class NDTaskFiles
{
public:
    // "<size>:<seconds>.<nanoseconds>" of the regular file at the path (not
    // followed through a link); empty for anything else.
    static QString stampOf(const QString &path);

    // Held around the final rename and around a removal "with files" of the
    // same target, so that a removal sees either no rename at all or a rename
    // whose stamp is already in the record.
    static std::unique_lock<std::mutex> lockTarget(const QString &target);

    // A file task: its temporary file unless it completed (the name may be
    // a later task's by now), and with withTarget the target when its stamp
    // is the one recorded at completion.
    static void removeWrittenFiles(const NDTaskInfo &task, bool withTarget);
    // A folder task, after its children removed their files: the folders
    // below the target (and the target itself) that are left empty. Links
    // are never followed; nothing that holds anything is touched.
    static void removeEmptyFolders(const QString &root);
};
