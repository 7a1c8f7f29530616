#pragma once

#include "Entry.h"
#include "ErrorInfo.h"
#include "NDUserInfo.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// Whether local files may go up into a cloud folder, and queuing them when
// they may: fewer than FileLimit files in one request, then the server's
// authorisation of the bytes (its quota and the folder's rights; its refusal
// carries the message the user sees), then the queue. Any window, tray or
// picker that uploads asks here, so the limits hold whoever calls.
//
// `measure` walks the disk and belongs on a worker thread (`measureLater`
// takes it there); `admit` runs on the main thread, where the server
// answers, and reports there once.
class UploadAdmission
{
public:
    static constexpr int FileLimit = 2000;

    // What a selection holds, walked without following links: its file count
    // (a folder counts its contents; ".DS_Store" inside folders is not
    // counted, a chosen one is) and the bytes of those files.
    struct SelectionSize
    {
        qint64 files = 0;
        qint64 bytes = 0;
        // Every chosen item is a folder whose own items all have names
        // beginning with "." (an empty choice too): nothing the user sees
        // would go up.
        bool onlyEmptyFolders = true;
    };
    static SelectionSize measure(const QStringList &paths);
    // measure() on a worker thread; `measured` runs on the main thread, and
    // not at all once `context` has gone (the window that asked closed).
    using Measured = std::function<void(const SelectionSize &size)>;
    static void measureLater(const QStringList &paths, const QObject *context, Measured measured);

    // The refusal of a selection of FileLimit files or more, naming the count.
    static std::optional<ErrorInfo> tooManyFiles(const SelectionSize &size);
    // Refused before asking the server: the bytes reach the free space of
    // the user's record (quota minus used; equal is too much) and the folder
    // is the user's own private one, neither shared nor a team folder. In
    // any other folder the space that counts is not the user's to know, so
    // the server's authorisation decides.
    static bool exceedsOwnSpace(const SelectionSize &size, const Entry &folder, const NDUserInfo &user);

    // Nothing when the uploads were queued; otherwise the refusal, whose
    // message is the text for the user.
    using Done = std::function<void(const std::optional<ErrorInfo> &refusal)>;
    static void admit(const QStringList &paths, const Entry &target, const SelectionSize &size, Done done);
};
