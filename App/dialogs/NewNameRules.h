#pragma once

#include <QString>

#include <optional>

// The rules a new name of a remote file or folder must pass before anything
// reaches the server, shared by the rename and the new-name dialogs. A rule
// that refuses answers the string-table key of its message; the first rule
// that applies decides.
//
// The blank tests look at the trimmed name (white space and line breaks
// removed at both ends); every other test, and what is finally sent, use the
// name as typed. Lengths count UTF-16 code units.
namespace NewNameRules {

enum class Dialog {
    Rename,        // the rename dialog
    NewFolder,     // the new-name dialog asking for a folder
    NewDocument,   // the new-name dialog asking for an office document
};

// The longest name in UTF-16 code units the dialogs let through.
constexpr qsizetype MaxNameUnits = 254;

// An empty trimmed name, or "." or "..".
std::optional<QString> blankRefusal(const QString &typed, Dialog dialog);
// A forbidden character (\ / : * ? " < > |), or a name that is too long.
std::optional<QString> contentRefusal(const QString &typed, Dialog dialog);
// Both, in the order the dialogs apply them (the rename dialog looks for an
// unchanged name between the two).
std::optional<QString> refusal(const QString &typed, Dialog dialog);

// The name the user kept: the trimmed name equals the current one.
bool isUnchanged(const QString &typed, const QString &current);

// Whether renaming a file from one path to another changes its extension
// (one added or removed counts).
bool changesExtension(const QString &fromPath, const QString &toPath);

} // namespace NewNameRules
