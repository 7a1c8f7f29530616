#pragma once

#include "EditSession.h"
#include "Entry.h"
#include "NDUserInfo.h"

#include <QString>

#include <functional>
#include <optional>

// Whether a server file may be opened for editing on this computer, and as
// which record: kinds that are edited only in the browser are refused; a file
// under co-editing is refused; otherwise the file's fresh record is read, and
// a file locked by someone else opens read-only only after the user agreed.
// Refusals and the question go through the AlertPresenter; the caller gets
// the fresh record to open, or nothing when nothing is to be opened.
//
// Any window that offers editing asks here. Main thread only (the server's
// answers arrive there); `done` runs at most once, and not at all once the
// context object has gone.
class OnlineEditStart
{
public:
    using Done = std::function<void(const Entry &fresh)>;

    // Kinds (the listing's "type") that open only in the browser's co-editor.
    static bool isEditedHere(const QString &type);

    static void start(const Entry &entry, const QString &type, const std::optional<NDUserInfo> &user,
                      const QObject *context, Done done);

    // start(), and the server's automatic-locking setting ("file_lock_type"
    // of the user's account) asked at the same time: `opened` runs once both
    // the fresh record and the setting's answer are in, so an editor never
    // starts on a record whose lock owner is not yet known. A failed setting
    // answer opens without a setting; a launch that start() ends opens
    // nothing.
    using Opened = std::function<void(const Entry &fresh, const std::optional<QString> &automaticLocking)>;
    static void launch(const Entry &entry, const QString &type, const std::optional<NDUserInfo> &user,
                       const QObject *context, Opened opened);
    // The setting in a configuration answer's text: the first element's
    // "value" of a JSON array; none for an empty text or any other JSON.
    static std::optional<QString> automaticLockingOf(const QString &answer);

    // What to do with the scratch copy's path before the file opens. A copy
    // that holds the server's content (its content hash) is opened as it is;
    // any other copy may hold edits that never went up, so it goes to the
    // trash and never away, and a copy that cannot go to the trash is not
    // downloaded over. The caller has checked the path itself (inside the
    // scratch folder, no link on the way).
    enum class ScratchCopy { Reuse, Download, Refused };
    static ScratchCopy prepareScratchCopy(const QString &path, const Entry &entry);

    // The entry's scratch copy made ready to open: its path below the
    // scratch folder (folders made on the way, no link followed), and
    // prepareScratchCopy()'s answer for it, Reuse or Download. A remote path
    // that would leave the folder, a link on the way or a copy that cannot
    // go to the trash is logged and told through the AlertPresenter; none then.
    struct Scratch
    {
        QString path;
        ScratchCopy copy = ScratchCopy::Download;
    };
    static std::optional<Scratch> prepareScratch(const Entry &entry);

    // Opens the scratch copy at `setup.localPath` with the desktop's
    // application, made read-only first when another user holds the lock,
    // and hands it to the editing loop (EditSession::start). A copy reached
    // through a link, or one no application opens, is told through the
    // AlertPresenter and never watched; false then.
    static bool openScratch(const EditSession::Setup &setup, bool readOnly);
};
