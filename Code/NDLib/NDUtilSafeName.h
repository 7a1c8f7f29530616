#pragma once

#include <QStringView>

// The one rule for names and paths that come from the server, a page or an
// address and become local file names. A name passes only when it names one
// item inside the folder it is put in: it can neither climb out ("..", "/")
// nor be cut short by the system (NUL), and the file system can hold it.
//
// Only what Linux file systems refuse or read specially is refused. Control
// characters, "\", and a trailing dot or space are ordinary characters here
// (they matter on other systems' file systems, not on this one); refusing
// them would leave server items that a user can reach nowhere on disk.
//
// Both are pure and may be called from any thread.
namespace NDUtil {

// The longest name, in bytes of its file-system encoding (NAME_MAX).
inline constexpr qsizetype kMaxNameBytes = 255;

// One item's name: not empty, not "." or "..", no "/" or NUL, at most
// kMaxNameBytes bytes.
bool isSafeName(QStringView name);

// A path below a folder: one or more safe names joined by single "/", with
// no "/" at either end.
bool isSafeRelativePath(QStringView path);

// An absolute local path whose every step is a safe name: nothing written
// through it can climb out of the folder it names.
bool isSafeLocalPath(QStringView path);

} // namespace NDUtil
