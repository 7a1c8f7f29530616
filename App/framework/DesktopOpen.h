#pragma once

#include <QString>

// Opens web pages and local items with the user's programs, and tells the
// user when none could: an opening the desktop cannot carry out is never
// silent. Both failure roads of `Workspace` end in the same message.
//
//     if (!DesktopOpen::page(jumpAddress)) ...   // false: the message was shown
//
// The page's address is never shown in the message: a signed jump address
// carries the session.
class DesktopOpen
{
public:
    // An http or https page in the user's browser.
    static bool page(const QString &address);
    // A local file or folder with its default program.
    static bool item(const QString &path);

private:
    static void tellPageFailed();
    static void tellItemFailed(const QString &path);
};
