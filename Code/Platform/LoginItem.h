#pragma once

#include <QString>

// Starting the application when the user logs in: the XDG autostart entry
// "NimbraBox.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// the variable is unset or not absolute). The entry's Exec names the
// executable, so an entry belongs to us only when its Exec names the same
// executable; any other file there, or an entry of another copy of the
// program, is the user's and is never touched by remove().
class LoginItem
{
public:
    // The autostart file, whether or not it exists.
    static QString entryPath();

    // Writes the entry for the executable, replacing what the file held;
    // false when the path cannot be written into an entry (control
    // characters) or the file could not be written.
    static bool add(const QString &executablePath);
    // Removes the entry only when its Exec names this executable; true when
    // afterwards no entry starts it.
    static bool remove(const QString &executablePath);
    // True when the entry exists, is not hidden and its Exec names this executable.
    static bool isLoginItem(const QString &executablePath);
};
