#pragma once

#include <QString>

// The sign-in the login window remembers between runs: the last user's name
// (the configuration's automatic-login user), that user's password (the task
// database's remembered-user row, which the password road writes) and whether
// to sign in by itself (the user default "WebAutoLogin").
struct RememberedSignIn
{
    QString name;
    QString password;
    bool autoLogin = false;

    // What the window shows when it loads. The automatic flag is off while a
    // user is signed in, so that a window loaded during a logout never signs
    // the user in again; a remembered user without a password turns the
    // stored flag off, since there is nothing to sign in with.
    static RememberedSignIn read();
    // After a successful sign-in: the trimmed name becomes the remembered
    // user (an empty one changes nothing) and the flag is stored.
    static void save(const QString &name, bool autoLogin);
    // An explicit logout must not be undone by the next automatic sign-in.
    static void clearAutoLogin();

    static constexpr const char *AutoLoginKey = "WebAutoLogin";
};
