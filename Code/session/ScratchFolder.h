#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// The online-editing scratch folder, "Documents/nimbra/tmp" below the home
// folder, mirroring the remote folders. Below its root nothing is reached
// through a symbolic link: each folder is opened without following one and
// the copy itself must be a plain file. A link planted there could otherwise
// send a download elsewhere, open another file to the world or send its later
// changes to the server.
class ScratchFolder
{
public:
    static QString root();

    // The copy's path for a remote path; none for one that could leave the root.
    static std::optional<QString> pathFor(const QString &remotePath);

    // Why the copy at `path` must not be used: a component below the root is
    // a link or not of its kind (a folder above, a plain file at the end); a
    // missing copy is fine. With `makeFolders`, missing folders above it are
    // made one by one on the way.
    static std::optional<QString> refusal(const QString &path, bool makeFolders = false);

    // The copy's permissions, set on the file itself and never on a link's target.
    static bool setMode(const QString &path, mode_t mode);
};
